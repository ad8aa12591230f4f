#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>

namespace vn {

// How a refusal writes the value that came: a text as it came, in quotes, or
// a JSON value in the JSON an agent wrote it in (a string keeps JSON's own
// quotes and escapes, so that "yes" and true read apart).
enum class ShownAs { Text, Json };

// A refusal names at most this many characters of a value.
inline constexpr qsizetype ShownLength = 40;

// The value for a one-line message: cut after at most ShownLength characters,
// never inside a surrogate pair or, in JSON, inside an escape such as \u00e9,
// with "…" where it was cut; control and invisible formatting characters, line
// separators and lone surrogates written out, so that no line break or escape
// sequence takes over where it is shown, a hidden character that made the
// value wrong shows, and the text survives being carried as UTF-8.
inline QString shownValue(const QString& given, ShownAs as)
{
    qsizetype cut = 0;
    while (cut < given.size()) {
        qsizetype step = 1;
        if (as == ShownAs::Json && given.at(cut) == QLatin1Char('\\') && cut + 1 < given.size()) {
            step = given.at(cut + 1) == QLatin1Char('u') ? 6 : 2;
            // A character beyond the first 65536 as the two escapes of its pair.
            const auto escaped = [&given](qsizetype at) {
                return at + 6 <= given.size() ? given.mid(at + 2, 4).toUShort(nullptr, 16) : ushort(0);
            };
            if (step == 6 && QChar::isHighSurrogate(escaped(cut)) && given.mid(cut + 6, 2) == QLatin1String("\\u")
                && QChar::isLowSurrogate(escaped(cut + 6)))
                step = 12;
        } else if (given.at(cut).isHighSurrogate() && cut + 1 < given.size() && given.at(cut + 1).isLowSurrogate()) {
            step = 2;
        }
        if (cut + step > ShownLength)
            break;
        cut += std::min(step, given.size() - cut);
    }

    QString shown;
    shown.reserve(cut + 4);
    for (qsizetype i = 0; i < cut; ++i) {
        const QChar c = given.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < cut && given.at(i + 1).isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(c, given.at(i + 1)) : c.unicode();
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control) {
            // JSON has no \x escape: there a control character reads as JSON writes it.
            shown += as == ShownAs::Json ? QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'))
                                         : QStringLiteral("\\x%1").arg(uint(code), 2, 16, QLatin1Char('0'));
        } else if (category == QChar::Other_Format || category == QChar::Separator_Line
                   || category == QChar::Separator_Paragraph || (c.isSurrogate() && !pair)) {
            // As JSON writes it: a character beyond the first 65536 as its pair.
            for (qsizetype unit = i; unit <= i + (pair ? 1 : 0); ++unit)
                shown += QStringLiteral("\\u%1").arg(given.at(unit).unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
            if (pair)
                shown += given.at(i + 1);
        }
        i += pair ? 1 : 0;
    }
    const bool whole = cut == given.size();
    if (as == ShownAs::Json)
        return whole ? shown : shown + QStringLiteral("…");
    return QStringLiteral("“") + shown + (whole ? QStringLiteral("”") : QStringLiteral("…”"));
}

// The refusal of a value outside a closed set names the value that came and
// every value that would have been taken, so that whoever gave it (a user, an
// agent, a stored file) can put it right without guessing.
inline QString notOneOf(const QString& given, const QStringList& valid)
{
    return QStringLiteral("%1不是可选值；可选：%2").arg(shownValue(given, ShownAs::Text), valid.join(QStringLiteral("、")));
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
