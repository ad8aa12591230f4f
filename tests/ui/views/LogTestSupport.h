#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace vn::test {

// A journal event as a page hands it to its log view.
inline QJsonObject journalEvent(const QString& direction, const QByteArray& bytes, const QString& peer = {},
                                const QString& time = QStringLiteral("2026-01-02T03:04:05.678Z"))
{
    return QJsonObject{{"direction", direction},
                       {"peer", peer},
                       {"hex", QString::fromLatin1(bytes.toHex(' '))},
                       {"time", time},
                       {"size", bytes.size()}};
}

} // namespace vn::test
