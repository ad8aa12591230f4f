/*
 * Colours frame-script text one line at a time for the editor. highlightBlock applies a fixed list
 * of regular expressions in order, then carries an unclosed block comment to the next line through
 * the block state (1 while open, 0 otherwise). The palette is chosen per line from the owning
 * editor's text lightness. The theme used is recorded so that staleForTheme can tell the editor
 * whether a palette change needs a full rehighlight.
 */
#include "ui/script/CodeColors.h"

#include "ui/script/CodeEdit.h"

#include <QRegularExpression>

#include <array>

namespace vn {

namespace {

// The editor has its own word list rather than the lexer's: it colours type
// names and constants the language accepts, whatever the parser calls them.
const QRegularExpression& keywordPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(void|const|static|int|float|double|bool|byte|char|short|long|unsigned|signed|size_t|"
        "u?int(8|16|32)_t|if|else|while|for|break|continue|return|true|false)\\b"));
    return pattern;
}

const QRegularExpression& numberPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\b(0[xX][0-9a-fA-F]+|\\d+(\\.\\d+)?([eE][+-]?\\d+)?)\\b"));
    return pattern;
}

const QRegularExpression& functionPattern()
{
    // The lookahead checks for "(" without taking it into the match, so only the name itself gets
    // the function colour.
    static const QRegularExpression pattern(QStringLiteral("\\b[a-zA-Z_]\\w*(?=\\s*\\()"));
    return pattern;
}

const QRegularExpression& stringPattern()
{
    // A backslash takes the next character with it, so an escaped quote does not end the string;
    // an unclosed quote matches nothing.
    static const QRegularExpression pattern(QStringLiteral("\"(?:\\\\.|[^\"\\\\])*\""));
    return pattern;
}

const QRegularExpression& lineCommentPattern()
{
    static const QRegularExpression pattern(QStringLiteral("//.*$"));
    return pattern;
}

} // namespace

CodeColors::CodeColors(QTextDocument* document, CodeEdit* owner)
    : QSyntaxHighlighter(document), editor(owner)
{
}

CodeColors::Palette CodeColors::palette(bool dark)
{
    if (dark)
        return {QColor(0xe9, 0xbb, 0x78), QColor(0x9f, 0xc9, 0xb5), QColor(0xb6, 0xcd, 0xdb),
                QColor(0xb6, 0xce, 0x9b), QColor(0x91, 0xa1, 0x8b)};
    return {QColor(0x94, 0x53, 0x26), QColor(0x28, 0x76, 0x6c), QColor(0x3c, 0x65, 0x82),
            QColor(0x58, 0x77, 0x44), QColor(0x75, 0x83, 0x71)};
}

bool CodeColors::darkTheme() const
{
    // Light text (lightness above 128 of 255) means a dark background; with no editor the light
    // palette is used.
    return editor && editor->palette().color(QPalette::Text).lightness() > 128;
}

bool CodeColors::staleForTheme() const
{
    // False until some line has been coloured, because the optional stays empty until then.
    return colouredDark && *colouredDark != darkTheme();
}

void CodeColors::highlightBlock(const QString& text)
{
    const bool dark = darkTheme();
    colouredDark = dark;
    const Palette colors = palette(dark);
    const std::array<std::pair<const QRegularExpression*, QColor>, 5> rules{{
        {&keywordPattern(), colors.keyword},
        {&numberPattern(), colors.number},
        {&functionPattern(), colors.function},
        {&stringPattern(), colors.string},
        {&lineCommentPattern(), colors.comment},
    }};
    // Rules run in list order and each setFormat overwrites earlier ones, so a string's colour
    // covers keywords inside it and a line comment's colour covers everything before it on the
    // line.
    for (const auto& [pattern, colour] : rules) {
        QRegularExpressionMatchIterator matches = pattern->globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            setFormat(int(match.capturedStart()), int(match.capturedLength()), colour);
        }
    }

    // Block comments: an opener counts anywhere, even inside a string or after
    // "//"; the colouring is a reading aid, not a parse.
    setCurrentBlockState(0);
    // Block state 1 means the previous line ended inside a block comment, so this line starts
    // inside one at index 0.
    const bool continued = previousBlockState() == 1;
    qsizetype start = continued ? 0 : text.indexOf(QLatin1String("/*"));
    if (start < 0)
        return;
    qsizetype from = continued ? 0 : start + 2;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1String("*/"), from);
        if (end < 0) {
            setFormat(int(start), int(text.size() - start), colors.comment);
            setCurrentBlockState(1);
            return;
        }
        setFormat(int(start), int(end + 2 - start), colors.comment);
        start = text.indexOf(QLatin1String("/*"), end + 2);
        if (start < 0)
            return;
        from = start + 2;
    }
}

} // namespace vn
