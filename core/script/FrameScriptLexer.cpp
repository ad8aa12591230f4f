/*
 * Turns script source into a flat list of tokens, each with a kind, its text and the line it
 * starts on, and always ends the list with an End token. tokenize walks the text once, skipping
 * whitespace and both comment forms while counting newlines. It picks the reader for each token by
 * its first character: identifiers are scanned inline, numbers go to readNumber, strings to
 * readString, and anything else takes the longest operator from operatorLength. Oversized source,
 * too many tokens, an unclosed comment or string, or a character nothing accepts raises
 * ScriptError with a line number. isType lists the type keywords that the parser checks
 * identifiers against.
 */
#include "core/script/FrameScriptLexer.h"

#include "core/Hex.h"
#include "core/script/ScriptError.h"

#include <QStringList>

namespace vn::script {

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isAsciiDigit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9';
}

// Accepts decimal digits from any script, not only ASCII, so readNumber keeps such digits inside a
// literal.
bool isDecimalDigit(QChar c)
{
    return isAsciiDigit(c) || c.category() == QChar::Number_DecimalDigit;
}

// Below 0x80 only ASCII letters and the underscore start an identifier, so a character like '$'
// falls through to operatorLength and is rejected; letters beyond ASCII are accepted.
bool startsIdentifier(QChar c)
{
    return isAsciiLetter(c) || c == u'_' || (c.unicode() > 0x7F && c.isLetter());
}

bool continuesIdentifier(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_'
        || (c.unicode() > 0x7F && c.isLetterOrNumber());
}

bool isHexDigit(QChar c)
{
    // Any non-negative value from hexDigitValue counts as a hex digit.
    return hexDigitValue(c.unicode()) >= 0;
}

// Past the comment that opens at `i` ("/*"), counting the lines it spans.
qsizetype skipBlockComment(const QString& source, qsizetype i, int& line)
{
    const qsizetype close = source.indexOf(QStringLiteral("*/"), i + 2);
    if (close < 0)
        throw ScriptError(line, QStringLiteral("注释缺少 */"));
    const QChar* s = source.constData();
    // The main loop never sees these newlines, so they are counted here to keep later tokens on
    // their true line.
    for (qsizetype k = i + 2; k < close; ++k) {
        if (s[k] == u'\n')
            ++line;
    }
    return close + 2;
}

// The number that starts at `i`, which moves past it and any suffix; a float
// suffix on a whole number makes it read as one with a fraction.
QString readNumber(const QString& source, qsizetype& i)
{
    const qsizetype n = source.size();
    const QChar* s = source.constData();
    const qsizetype start = i;
    QString text;
    if (s[i] == u'0' && i + 1 < n && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        i += 2;
        while (i < n && isHexDigit(s[i]))
            ++i;
        text = source.mid(start, i - start);
    } else {
        while (i < n && (isDecimalDigit(s[i]) || s[i] == u'.'))
            ++i;
        // An exponent takes an optional sign and then digits, so "2e-3" is read whole, while "2e"
        // keeps the bare "e" and fails validation later.
        if (i < n && (s[i] == u'e' || s[i] == u'E')) {
            ++i;
            if (i < n && (s[i] == u'+' || s[i] == u'-'))
                ++i;
            while (i < n && isDecimalDigit(s[i]))
                ++i;
        }
        text = source.mid(start, i - start);
    }
    // Only one suffix character is consumed. "10u" yields "10", "3f" yields "3.0" and "1.5f" stays
    // "1.5"; with "10ul" the "l" starts a separate identifier.
    if (i < n && (s[i] == u'u' || s[i] == u'U' || s[i] == u'f' || s[i] == u'F')) {
        const bool isFloat = s[i] == u'f' || s[i] == u'F';
        ++i;
        if (isFloat && !text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E'))
            text += QStringLiteral(".0");
    }
    return text;
}

// The text of the string literal whose quote is at `i`, escapes resolved;
// `i` moves past its closing quote.
QString readString(const QString& source, qsizetype& i, int line)
{
    const qsizetype n = source.size();
    const QChar* s = source.constData();
    ++i;
    QString text;
    for (;;) {
        // A raw newline is an error, so a string never spans lines and the line passed in stays
        // correct for every error raised here.
        if (i >= n || s[i] == u'\n')
            throw ScriptError(line, QStringLiteral("字符串缺少结束引号"));
        const QChar d = s[i];
        if (d == u'"') {
            ++i;
            return text;
        }
        if (d == u'\\') {
            if (i + 1 >= n)
                throw ScriptError(line, QStringLiteral("字符串转义不完整"));
            const QChar e = s[i + 1];
            if (e == u'"')
                text += u'"';
            else if (e == u'\\')
                text += u'\\';
            else if (e == u'n')
                text += u'\n';
            else if (e == u'r')
                text += u'\r';
            else if (e == u't')
                text += u'\t';
            else
                throw ScriptError(line, QStringLiteral("不支持的字符串转义"));
            // Consumes both the backslash and the escape letter.
            i += 2;
            continue;
        }
        text += d;
        ++i;
    }
}

// Length of the operator at `i`, longest match first; 0 when none starts there.
int operatorLength(const QString& source, qsizetype i)
{
    // Three-character operators are tried before two- and one-character ones, so "a<<=1" yields
    // "<<=" rather than "<<" followed by "=".
    static const char* const three[] = {"<<=", ">>="};
    static const char* const two[] = {"++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=",
                                      "^=", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>"};
    // The literal's terminating zero unit ends the single-character scan below.
    static const char16_t one[] = u"{}()[];,+-*/%&|^~!<>=?:";
    const qsizetype n = source.size();
    const QChar* s = source.constData();
    auto matches = [&](const char* op, int len) {
        if (i + len > n)
            return false;
        for (int k = 0; k < len; ++k) {
            if (s[i + k].unicode() != char16_t(op[k]))
                return false;
        }
        return true;
    };
    for (const char* op : three) {
        if (matches(op, 3))
            return 3;
    }
    for (const char* op : two) {
        if (matches(op, 2))
            return 2;
    }
    for (const char16_t* p = one; *p; ++p) {
        if (s[i].unicode() == *p)
            return 1;
    }
    return 0;
}

} // namespace

bool isType(const QString& name)
{
    static const QStringList types = {
        QStringLiteral("int"),      QStringLiteral("float"),    QStringLiteral("double"),
        QStringLiteral("bool"),     QStringLiteral("byte"),     QStringLiteral("char"),
        QStringLiteral("short"),    QStringLiteral("long"),     QStringLiteral("size_t"),
        QStringLiteral("uint8_t"),  QStringLiteral("uint16_t"), QStringLiteral("uint32_t"),
        QStringLiteral("int8_t"),   QStringLiteral("int16_t"),  QStringLiteral("int32_t"),
        QStringLiteral("unsigned"), QStringLiteral("signed")};
    return types.contains(name);
}

QList<Token> tokenize(const QString& source)
{
    // A QString never holds more UTF-8 bytes than three per code unit, so the
    // exact count is only needed near the limit.
    if (source.size() > MaxSourceBytes / 3 && source.toUtf8().size() > MaxSourceBytes)
        throw ScriptError(0, QStringLiteral("脚本最多 64 KiB"));

    QList<Token> tokens;
    const qsizetype n = source.size();
    const QChar* s = source.constData();
    int line = 1;
    qsizetype i = 0;

    // Checks each pushed token against MaxTokens, so an oversized script fails as soon as the
    // limit is passed; the final End token is appended without this check.
    auto push = [&](Token::Kind kind, QString text, int tokenLine) {
        tokens.append(Token{kind, std::move(text), tokenLine});
        if (tokens.size() > MaxTokens)
            throw ScriptError(tokenLine, QStringLiteral("脚本过于复杂"));
    };

    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            if (c == u'\n')
                ++line;
            ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && s[i + 1] == u'/') {
            // Leaves the newline for the whitespace branch, so the line count still advances.
            while (i < n && s[i] != u'\n')
                ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            i = skipBlockComment(source, i, line);
            continue;
        }

        // Captured before any reader advances, so multi-character tokens report the line they
        // start on.
        const int tokenLine = line;
        if (startsIdentifier(c)) {
            const qsizetype start = i++;
            while (i < n && continuesIdentifier(s[i]))
                ++i;
            push(Token::Identifier, source.mid(start, i - start), tokenLine);
            continue;
        }

        // A dot starts a number only when a digit follows it, so ".5" is a number; a lone "." has
        // no operator entry and is rejected.
        const bool numberStart = isAsciiDigit(c)
            || (c == u'.' && i + 1 < n && isDecimalDigit(s[i + 1]))
            || (c.unicode() > 0x7F && c.category() == QChar::Number_DecimalDigit);
        if (numberStart) {
            push(Token::NumberLiteral, readNumber(source, i), tokenLine);
            continue;
        }

        if (c == u'"') {
            push(Token::StringLiteral, readString(source, i, line), tokenLine);
            continue;
        }

        const int length = operatorLength(source, i);
        if (length == 0) {
            // Report a whole surrogate pair as the one character the user typed.
            QString shown(c);
            // The low half is added only when it directly follows a high half; an unpaired
            // surrogate is shown on its own.
            if (c.isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate())
                shown += s[i + 1];
            throw ScriptError(line, QStringLiteral("无法识别的字符：") + shown);
        }
        push(Token::Punctuator, source.mid(i, length), tokenLine);
        i += length;
    }

    // End carries the last line counted, so errors at the end of input point at the final line.
    tokens.append(Token{Token::End, QString(), line});
    return tokens;
}

} // namespace vn::script
