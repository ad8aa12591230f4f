#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace vn {

// What a stored object (a page's saved settings, a control's record) holds
// under a key, or the fallback when the key is absent or holds another type:
// a file edited by hand never makes a page fail to open.
inline bool boolOf(const QJsonObject& object, const QString& key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace vn
