/*
 * Measures how a text lays out its lines, so that text inserted into it can match: the line break
 * most of it uses, whether a position opens its line, that line's leading blanks, and one level of
 * indentation. Positions count QString units, and only spaces and tabs count as blanks. lineStart
 * finds where a position's line begins, and the other functions scan forward from there.
 */
#include "ui/agents/TextLayout.h"

namespace vn {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Position 0 or less gives 0. Otherwise the search starts one before the position, so a position
// just after a '\n' opens the new line. With no earlier '\n', lastIndexOf gives -1 and the result
// is 0.
qsizetype lineStart(const QString& text, qsizetype position)
{
    return position <= 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), position - 1) + 1;
}

} // namespace

QString lineBreakOf(const QString& text)
{
    qsizetype crlf = 0;
    qsizetype lf = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('\n')); at >= 0; at = text.indexOf(QLatin1Char('\n'), at + 1)) {
        if (at > 0 && text.at(at - 1) == QLatin1Char('\r'))
            ++crlf;
        else
            ++lf;
    }
    // Ties go to "\n": a text with one CR LF and one LF, or with no line breaks at all, gets "\n".
    return crlf > lf ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

bool beginsLine(const QString& text, qsizetype position)
{
    for (qsizetype at = lineStart(text, position); at < position; ++at) {
        if (!isBlank(text.at(at)))
            return false;
    }
    return true;
}

QString lineIndent(const QString& text, qsizetype position)
{
    const qsizetype start = lineStart(text, position);
    qsizetype end = start;
    while (end < text.size() && isBlank(text.at(end)))
        ++end;
    return text.mid(start, end - start);
}

QString indentUnit(const QString& text)
{
    QString shallowest;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        qsizetype content = start;
        while (content < end && isBlank(text.at(content)))
            ++content;
        // A line of only blanks, or of blanks and then the '\r' of a CR LF ending, is skipped, so
        // trailing whitespace does not set the unit.
        const bool holdsText = content < end && text.at(content) != QLatin1Char('\r');
        if (holdsText && content > start && (shallowest.isEmpty() || content - start < shallowest.size()))
            shallowest = text.mid(start, content - start);
        start = end + 1;
    }
    if (shallowest.isEmpty())
        return QStringLiteral("  ");
    return shallowest.startsWith(QLatin1Char('\t')) ? QStringLiteral("\t") : QString(shallowest.size(), QLatin1Char(' '));
}

} // namespace vn
