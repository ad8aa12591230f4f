#pragma once

#include <QString>
#include <QStringList>

namespace vn {

// The refusal of a value outside a closed set names the value that came and
// every value that would have been taken, so that whoever gave it (a user, an
// agent, a stored file) can put it right without guessing.
inline QString notOneOf(const QString& given, const QStringList& valid)
{
    const QString shown = given.size() > 40 ? given.left(40) + QStringLiteral("…") : given;
    return QStringLiteral("“%1”不是可选值；可选：%2").arg(shown, valid.join(QStringLiteral("、")));
}

inline QString choiceRefusal(const QString& what, const QString& given, const QStringList& valid)
{
    return what + QStringLiteral("：") + notOneOf(given, valid);
}

} // namespace vn
