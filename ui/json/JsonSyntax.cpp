/*
 * Checks JSON text by recursive descent over one shared position. value() picks the branch from
 * the next character: string, object, array, one of the three literals, or a number. object() and
 * array() call value() one level deeper for each member. take() and next() skip whitespace before
 * they look, and next() decides between the closing bracket, a comma that is followed by another
 * member, and a fault. A fault is stored by fail(), which returns false, and that false travels up
 * unchanged through every caller, so `position` stays where the fault was met.
 */
#include "ui/json/JsonSyntax.h"

#include <QStringView>

namespace vn {

namespace {

bool isSpace(QChar c)
{
    // Only JSON's own four: form feed, vertical tab and Unicode spaces are faults here.
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

// Returns false so a caller can write `return fail(...)` in one step; position is left untouched.
bool JsonSyntax::fail(const QString& message)
{
    error = message;
    return false;
}

void JsonSyntax::whitespace()
{
    while (!atEnd() && isSpace(current()))
        ++position;
}

// Whitespace is consumed even when the character does not match, so a failed take still moves
// position past it.
bool JsonSyntax::take(QChar c)
{
    whitespace();
    if (!atEnd() && current() == c) {
        ++position;
        return true;
    }
    return false;
}

// Only checks the string; nothing is decoded or kept.
bool JsonSyntax::string()
{
    whitespace();
    if (atEnd() || current() != u'"')
        return fail(QStringLiteral("字段名和字符串必须使用双引号"));
    ++position;
    for (;;) {
        if (atEnd())
            return fail(QStringLiteral("字符串缺少结束双引号"));
        const QChar c = current();
        ++position;
        if (c == u'"')
            return true;
        // Rejects raw characters 0x00–0x1F, such as a literal tab or line break between the
        // quotes.
        if (c.unicode() <= 0x1F)
            return fail(QStringLiteral("字符串中不能直接出现换行或控制字符，请使用转义"));
        if (c != u'\\')
            continue;
        if (atEnd())
            return fail(QStringLiteral("字符串转义未结束"));
        const QChar letter = current();
        ++position;
        // Four hex digits are required and only counted. Pairing of surrogate escapes is not
        // checked.
        if (letter == u'u') {
            for (int i = 0; i < 4; ++i) {
                if (atEnd() || !isHexDigit(current()))
                    return fail(QStringLiteral("Unicode 转义需要四位十六进制数字"));
                ++position;
            }
            continue;
        }
        switch (letter.unicode()) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            break;
        default:
            return fail(QStringLiteral("不支持的字符串转义"));
        }
    }
}

bool JsonSyntax::object(int depth)
{
    // value() has already seen the brace at position.
    ++position; // the opening brace
    if (take(u'}'))
        return true;
    for (;;) {
        if (!string())
            return false;
        if (!take(u':'))
            return fail(QStringLiteral("字段名后缺少冒号 :"));
        if (!value(depth + 1))
            return false;
        // Closed ends the object with success, Failed ends it with the stored message, and More
        // goes on to the next member.
        if (const Next after = next(u'}', QStringLiteral("对象成员间缺少逗号，或缺少 }")); after != Next::More)
            return after == Next::Closed;
    }
}

bool JsonSyntax::array(int depth)
{
    ++position; // the opening bracket
    if (take(u']'))
        return true;
    for (;;) {
        if (!value(depth + 1))
            return false;
        if (const Next after = next(u']', QStringLiteral("数组元素间缺少逗号，或缺少 ]")); after != Next::More)
            return after == Next::Closed;
    }
}

// What follows a member or an element: the closing `close` (taken), or a
// comma and then another one; anything else fails, `missing` saying why.
JsonSyntax::Next JsonSyntax::next(QChar close, const QString& missing)
{
    if (take(close))
        return Next::Closed;
    if (!take(u',')) {
        fail(missing);
        return Next::Failed;
    }
    whitespace();
    // Example: in `[1, ]` the comma is taken, the space is skipped, and `]` is then seen, so the
    // trailing-comma message is stored with position at the bracket.
    if (!atEnd() && current() == close) {
        fail(QStringLiteral("最后一个成员后不能加逗号"));
        return Next::Failed;
    }
    return Next::More;
}

// value() calls this only when the current character is '-' or a digit, so the first look needs no
// end check.
bool JsonSyntax::number()
{
    const QString bad = QStringLiteral("数字格式不正确");
    if (current() == u'-') {
        ++position;
        if (atEnd())
            return fail(bad);
    }
    // A leading zero takes no further digits. In `012` the number ends after 0, and the caller
    // then fails at `1`.
    if (current() == u'0') {
        ++position;
    } else {
        if (!isDigit(current()))
            return fail(bad);
        while (!atEnd() && isDigit(current()))
            ++position;
    }
    if (atEnd())
        return true;
    if (current() == u'.') {
        ++position;
        if (atEnd() || !isDigit(current()))
            return fail(QStringLiteral("小数点后需要数字"));
        while (!atEnd() && isDigit(current()))
            ++position;
    }
    if (atEnd())
        return true;
    if (current() == u'e' || current() == u'E') {
        ++position;
        if (!atEnd() && (current() == u'+' || current() == u'-'))
            ++position;
        if (atEnd() || !isDigit(current()))
            return fail(QStringLiteral("指数部分需要数字"));
        while (!atEnd() && isDigit(current()))
            ++position;
    }
    return true;
}

bool JsonSyntax::value(int depth)
{
    whitespace();
    // The depth bound also bounds this recursion, so hostile nesting ends in a message.
    if (depth > MaxDepth)
        return fail(QStringLiteral("对象或数组嵌套超过 128 层"));
    if (atEnd())
        return fail(QStringLiteral("缺少 JSON 值"));
    const QChar c = current();
    if (c == u'"')
        return string();
    if (c == u'{')
        return object(depth);
    if (c == u'[')
        return array(depth);
    // Literals are matched by prefix: in `trueish` the checker takes `true` and leaves `ish`,
    // which the caller rejects.
    const QStringView rest = QStringView(*text).mid(position);
    for (const char16_t* literal : {u"true", u"false", u"null"}) {
        const QStringView word(literal);
        if (rest.startsWith(word)) {
            position += word.size();
            return true;
        }
    }
    if (c == u'-' || isDigit(c))
        return number();
    return fail(QStringLiteral("值不合法；字符串使用双引号，布尔值使用 true 或 false"));
}

} // namespace vn
