#pragma once

#include "core/Utf16.h"

#include <QString>
#include <QStringList>

namespace vn {

// A text as it came, in quotes, short enough for one line and with its
// control characters and lone surrogates written out: a refusal names the
// value without a line break or an escape sequence taking over where it is
// shown, and survives being carried as UTF-8.
inline QString shownText(const QString& given)
{
    const QString cut = given.size() > 40 ? given.left(40) : given;
    QString shown;
    shown.reserve(cut.size() + 2);
    for (qsizetype i = 0; i < cut.size(); ++i) {
        const QChar c = cut.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c.isSurrogate() && isLoneSurrogate(cut, i))
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return QStringLiteral("“") + shown + (given.size() > 40 ? QStringLiteral("…”") : QStringLiteral("”"));
}

// The refusal of a value outside a closed set names the value that came and
// every value that would have been taken, so that whoever gave it (a user, an
// agent, a stored file) can put it right without guessing.
inline QString notOneOf(const QString& given, const QStringList& valid)
{
    return QStringLiteral("%1不是可选值；可选：%2").arg(shownText(given), valid.join(QStringLiteral("、")));
}

inline QString choiceRefusal(const QString& what, const QString& given, const QStringList& valid)
{
    return what + QStringLiteral("：") + notOneOf(given, valid);
}

// The same for a number outside its range: "波特率 0 不在 1..12000000 之内".
inline QString notWithin(const QString& what, qint64 given, qint64 low, qint64 high)
{
    return QStringLiteral("%1 %2 不在 %3..%4 之内").arg(what).arg(given).arg(low).arg(high);
}

} // namespace vn
