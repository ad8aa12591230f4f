/*
 * Builds statement and expression trees from the lexer's tokens by recursive descent. Parser keeps
 * a position into the token list. current, at, accept and expect read and consume tokens, and any
 * read past the end returns the final End token. statement dispatches on keywords and falls back
 * to simple for declarations and expression statements, while expression climbs precedence using
 * the precedence table. Number literals, function names, argument counts and type spellings are
 * checked during parsing, and statementDepth, loopDepth and node depth limit nesting so that
 * overly deep input raises ScriptError.
 */
#include "core/script/FrameScriptParser.h"

#include "core/script/ScriptError.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace vn::script {

namespace {

// This is the largest integer such that a double holds it and every smaller integer exactly;
// integral literals beyond it are rejected.
constexpr double MaxExactInteger = 9007199254740991.0;   // 2^53 - 1

// identifier() refuses these words as variable names, in addition to every type name.
const QStringList& reservedWords()
{
    static const QStringList words = {
        QStringLiteral("void"),  QStringLiteral("main"),     QStringLiteral("const"),
        QStringLiteral("static"), QStringLiteral("if"),      QStringLiteral("else"),
        QStringLiteral("for"),   QStringLiteral("while"),    QStringLiteral("break"),
        QStringLiteral("continue"), QStringLiteral("return"), QStringLiteral("true"),
        QStringLiteral("false")};
    return words;
}

// Checks a number literal the way the interpreter will read it.
void validateNumber(const Token& token)
{
    const QString& text = token.text;
    bool ok = false;
    double value = 0;
    bool integral = true;
    // Hex digits are parsed as an unsigned 64-bit value. A bare "0x" never calls toULongLong, so
    // ok stays false and the literal is rejected.
    if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        const QString digits = text.mid(2);
        const qulonglong v = digits.isEmpty() ? 0 : digits.toULongLong(&ok, 16);
        value = double(v);
        if (ok && v > 9007199254740991ULL)
            ok = false;
    } else {
        value = text.toDouble(&ok);
        // Decimal text with no dot or exponent is integral, so "9007199254740992" fails the range
        // check while "9007199254740992.0" passes. "1e400" fails because it is not finite.
        integral = !text.contains(u'.') && !text.contains(u'e') && !text.contains(u'E');
    }
    if (!ok || !std::isfinite(value) || (integral && std::fabs(value) > MaxExactInteger))
        throw ScriptError(token.line, QStringLiteral("数值字面量无效或超出精确数值范围"));
}

// Type names are identifiers: a string literal that spells one ("int") is
// still a string, so a parenthesised field name is not taken for a cast.
bool isTypeName(const Token& token)
{
    return token.kind == Token::Identifier && isType(token.text);
}

// Raises a depth counter for the lifetime of one parse step.
class DepthGuard {
public:
    explicit DepthGuard(int& counter) : m_counter(counter) { ++m_counter; }
    ~DepthGuard() { --m_counter; }
    // Copying is deleted because each copy would lower the counter again when it is destroyed.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& m_counter;
};

} // namespace

const QMap<QString, std::pair<int, int>>& functions()
{
    // expression() checks each call against these bounds: buffer_append takes one or two
    // arguments, emit exactly two, sum8 three.
    static const QMap<QString, std::pair<int, int>> entries = {
        {QStringLiteral("buffer_append"), {1, 2}}, {QStringLiteral("buffer_size"), {0, 0}},
        {QStringLiteral("buffer_clear"), {0, 0}},  {QStringLiteral("emit_frame"), {0, 0}},
        {QStringLiteral("buffer_drop"), {1, 1}},   {QStringLiteral("abs"), {1, 1}},
        {QStringLiteral("emit"), {2, 2}},          {QStringLiteral("min"), {2, 2}},
        {QStringLiteral("max"), {2, 2}},           {QStringLiteral("read_u8"), {2, 2}},
        {QStringLiteral("read_i8"), {2, 2}},       {QStringLiteral("read_u16_le"), {2, 2}},
        {QStringLiteral("read_u16_be"), {2, 2}},   {QStringLiteral("read_i16_le"), {2, 2}},
        {QStringLiteral("read_i16_be"), {2, 2}},   {QStringLiteral("read_u32_le"), {2, 2}},
        {QStringLiteral("read_u32_be"), {2, 2}},   {QStringLiteral("read_i32_le"), {2, 2}},
        {QStringLiteral("read_i32_be"), {2, 2}},   {QStringLiteral("read_f32_le"), {2, 2}},
        {QStringLiteral("read_f32_be"), {2, 2}},   {QStringLiteral("sum8"), {3, 3}},
        {QStringLiteral("xor8"), {3, 3}},          {QStringLiteral("crc16_modbus"), {3, 3}}};
    return entries;
}

Parser::Parser(QList<Token> tokens_) : tokens(std::move(tokens_))
{
    // An empty list gets an End token, so current() always has a token to return.
    if (tokens.isEmpty())
        tokens.append(Token{Token::End, QString(), 1});
}

const Token& Parser::current() const
{
    // Clamping to the last token means reads past the end keep returning End instead of going out
    // of range.
    return tokens.at(std::min<qsizetype>(position, tokens.size() - 1));
}

bool Parser::at(QStringView text) const
{
    // A string literal never matches, so "else" written in quotes is not the keyword.
    return current().kind != Token::StringLiteral && current().text == text;
}

bool Parser::accept(const QString& text)
{
    if (!at(text))
        return false;
    ++position;
    return true;
}

void Parser::expect(const QString& text)
{
    if (!accept(text))
        throw ScriptError(current().line, QStringLiteral("应为 ") + text);
}

int Parser::precedence(const QString& op)
{
    // Higher numbers bind tighter. A token that maps to 0 is not an infix operator and ends an
    // expression.
    static const QMap<QString, int> table = [] {
        QMap<QString, int> t;
        for (const char* o : {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="})
            t.insert(QString::fromLatin1(o), 1);
        t.insert(QStringLiteral("?"), 2);
        t.insert(QStringLiteral("||"), 3);
        t.insert(QStringLiteral("&&"), 4);
        t.insert(QStringLiteral("|"), 5);
        t.insert(QStringLiteral("^"), 6);
        t.insert(QStringLiteral("&"), 7);
        for (const char* o : {"==", "!="})
            t.insert(QString::fromLatin1(o), 8);
        for (const char* o : {"<", ">", "<=", ">="})
            t.insert(QString::fromLatin1(o), 9);
        for (const char* o : {"<<", ">>"})
            t.insert(QString::fromLatin1(o), 10);
        for (const char* o : {"+", "-"})
            t.insert(QString::fromLatin1(o), 11);
        for (const char* o : {"*", "/", "%"})
            t.insert(QString::fromLatin1(o), 12);
        return t;
    }();
    return table.value(op, 0);
}

ExprPtr Parser::node(Expr::Kind kind, const Token& token, const QString& text,
                     std::vector<ExprPtr> children)
{
    auto e = std::make_shared<Expr>();
    e->kind = kind;
    e->token = token;
    e->text = text;
    // Depth is one more than the deepest child. This bounds the finished tree separately from the
    // recursion depth that expression() counts.
    int deepest = 0;
    for (const ExprPtr& child : children)
        deepest = std::max(deepest, child->depth);
    e->depth = deepest + 1;
    e->children = std::move(children);
    if (e->depth > MaxNesting)
        throw ScriptError(token.line, QStringLiteral("表达式嵌套超过 64 层"));
    return e;
}

ExprPtr Parser::expression(int minPrecedence, int depth)
{
    if (depth > MaxNesting)
        throw ScriptError(current().line, QStringLiteral("表达式嵌套超过 64 层"));

    // The primary token is consumed before anything is checked, so an error raised for it still
    // points at its line.
    const Token primary = current();
    ++position;
    ExprPtr result;
    const QString& p = primary.text;
    if (primary.kind == Token::NumberLiteral) {
        validateNumber(primary);
        result = node(Expr::Number, primary, p, {});
    } else if (primary.kind == Token::StringLiteral) {
        result = node(Expr::String, primary, p, {});
    } else if (p == u"(" && isTypeName(current())) {
        const QString t = type();
        expect(QStringLiteral(")"));
        result = node(Expr::Cast, primary, t, {expression(13, depth + 1)});
    } else if (p == u"(") {
        // Inside parentheses parsing restarts at 1, so assignments and conditionals are allowed
        // within a group.
        result = expression(1, depth + 1);
        expect(QStringLiteral(")"));
    } else if (p == u"+" || p == u"-" || p == u"!" || p == u"~" || p == u"++" || p == u"--") {
        // Prefix operators also parse their operand at 13, so "-a * b" is (-a) * b.
        result = node(Expr::Unary, primary, p, {expression(13, depth + 1)});
    } else if (primary.kind != Token::Identifier) {
        throw ScriptError(primary.line, QStringLiteral("需要表达式"));
    } else if (at(u"(")) {
        ++position;
        std::vector<ExprPtr> args;
        if (!at(u")")) {
            do {
                args.push_back(expression(1, depth + 1));
            } while (accept(QStringLiteral(",")));
        }
        expect(QStringLiteral(")"));
        const auto& table = functions();
        const auto found = table.constFind(p);
        if (found == table.cend())
            throw ScriptError(primary.line, QStringLiteral("未知函数：") + p);
        const int count = int(args.size());
        if (count < found->first || count > found->second)
            throw ScriptError(primary.line, QStringLiteral("函数参数个数不正确：") + p);
        result = node(Expr::Call, primary, p, std::move(args));
    } else {
        result = node(Expr::Name, primary, p, {});
    }

    // Indexing and postfix ++/-- are applied before precedence is checked, so they bind to the
    // primary at any level: "-a[0]" negates the element.
    for (;;) {
        const Token op = current();
        // A string literal after an operand ends the expression even when its text spells an
        // operator.
        if (op.kind == Token::StringLiteral)
            return result;
        if (op.text == u"[") {
            ++position;
            ExprPtr index = expression(1, depth + 1);
            expect(QStringLiteral("]"));
            // The indexed operand always starts at the primary token.
            result = node(Expr::Index, primary, QString(), {result, index});
            continue;
        }
        if (op.text == u"++" || op.text == u"--") {
            ++position;
            if (result->kind != Expr::Name)
                throw ScriptError(op.line, QStringLiteral("自增 / 自减仅支持变量"));
            result = node(Expr::Postfix, op, op.text, {result});
            continue;
        }
        const int prec = precedence(op.text);
        // An operator that binds looser than the caller allows is left to the caller. In "a - b -
        // c" the right operand of the first "-" is parsed at 12 and stops at the second "-", and
        // this loop then builds (a - b) - c.
        if (prec == 0 || prec < minPrecedence)
            return result;
        ++position;
        if (op.text == u"?") {
            // The middle runs from precedence 1 up to ":", while the last part starts at 2, which
            // admits another "?" but no assignment. "a ? b : c ? d : e" therefore nests to the
            // right.
            ExprPtr middle = expression(1, depth + 1);
            expect(QStringLiteral(":"));
            ExprPtr last = expression(2, depth + 1);
            result = node(Expr::Conditional, op, QString(), {result, middle, last});
        } else if (prec == 1) {
            // Only a bare name can be assigned, so "a[0] = 1" is rejected. The value is parsed at
            // 1, so "a = b = c" assigns c to b first.
            if (result->kind != Expr::Name)
                throw ScriptError(op.line, QStringLiteral("字节数组只读，只能给变量赋值"));
            ExprPtr value = expression(1, depth + 1);
            result = node(Expr::Assign, op, op.text, {result, value});
        } else {
            ExprPtr right = expression(prec + 1, depth + 1);
            result = node(Expr::Binary, op, op.text, {result, right});
        }
    }
}

StatementPtr Parser::statement()
{
    DepthGuard guard(statementDepth);
    if (statementDepth > MaxNesting)
        throw ScriptError(current().line, QStringLiteral("语句嵌套超过 64 层"));

    auto s = std::make_shared<Statement>();
    s->line = current().line;
    const QString text = current().kind == Token::StringLiteral ? QString() : current().text;
    if (text == u"{") {
        ++position;
        // End is checked first so that a missing "}" gives its own error instead of a generic
        // expression error.
        while (!at(u"}")) {
            if (current().kind == Token::End)
                throw ScriptError(current().line, QStringLiteral("缺少 }"));
            s->statements.push_back(statement());
        }
        expect(QStringLiteral("}"));
        s->kind = Statement::Block;
    } else if (text == u"if") {
        ++position;
        s->expression = condition();
        s->body = statement();
        if (accept(QStringLiteral("else")))
            s->otherwise = statement();
        s->kind = Statement::If;
    } else if (text == u"while") {
        ++position;
        s->expression = condition();
        // loopDepth is raised only while the body is parsed, which is where break and continue are
        // then accepted, nested statements included.
        DepthGuard loop(loopDepth);
        s->body = statement();
        s->kind = Statement::While;
    } else if (text == u"for") {
        ++position;
        expect(QStringLiteral("("));
        // Each of the three clauses may be empty. simple() consumes its own ";", so the init
        // clause needs no expect here.
        if (!accept(QStringLiteral(";")))
            s->init = simple();
        if (!accept(QStringLiteral(";"))) {
            s->expression = expression(1, 0);
            expect(QStringLiteral(";"));
        }
        if (!accept(QStringLiteral(")"))) {
            s->step = expression(1, 0);
            expect(QStringLiteral(")"));
        }
        DepthGuard loop(loopDepth);
        s->body = statement();
        s->kind = Statement::For;
    } else if (text == u"break" || text == u"continue") {
        // Checked before the keyword is consumed, so the error reports the keyword's own line.
        if (loopDepth == 0)
            throw ScriptError(current().line, QStringLiteral("break / continue 只能用于循环"));
        ++position;
        expect(QStringLiteral(";"));
        s->kind = text == u"break" ? Statement::Break : Statement::Continue;
    } else if (text == u"return") {
        ++position;
        expect(QStringLiteral(";"));
        s->kind = Statement::Return;
    } else if (text == u";") {
        ++position;
        s->kind = Statement::Empty;
    } else {
        --statementDepth;
        StatementPtr result = simple();
        ++statementDepth;   // the guard lowers it again
        return result;
    }
    return s;
}

ExprPtr Parser::condition()
{
    expect(QStringLiteral("("));
    ExprPtr made = expression(1, 0);
    expect(QStringLiteral(")"));
    return made;
}

StatementPtr Parser::simple()
{
    auto s = std::make_shared<Statement>();
    // Records the index of the statement's first token, clamped to the last token the same way
    // current() clamps.
    s->position = std::min<int>(position, int(tokens.size()) - 1);
    s->line = current().line;
    // static has to come before const. In "const static int x;" const is taken, then "static" is
    // found where a type belongs, and the statement is rejected.
    s->isStatic = accept(QStringLiteral("static"));
    s->isConst = accept(QStringLiteral("const"));
    if (isTypeName(current())) {
        s->kind = Statement::Declaration;
        s->type = type();
        s->name = identifier();
        // A declaration may not reuse the parameter names in dataName and lengthName, nor the name
        // buffer.
        if (s->name == dataName || s->name == lengthName || s->name == u"buffer")
            throw ScriptError(s->line, QStringLiteral("不能覆盖 main 参数或 buffer"));
        if (accept(QStringLiteral("=")))
            s->expression = expression(1, 0);
    } else if (s->isStatic || s->isConst) {
        throw ScriptError(s->line, QStringLiteral("需要变量类型"));
    } else {
        s->kind = Statement::Expression;
        s->expression = expression(1, 0);
    }
    expect(QStringLiteral(";"));
    return s;
}

QString Parser::type()
{
    if (!isTypeName(current()))
        throw ScriptError(current().line, QStringLiteral("不支持的类型"));
    const QString t = current().text;
    ++position;
    // signed and unsigned fold into fixed-width names. "unsigned char" gives uint8_t, "signed long
    // int" gives int32_t and a bare "unsigned" gives uint32_t. Any other base, such as float, is
    // rejected.
    if (t != u"signed" && t != u"unsigned")
        return t;
    const bool isUnsigned = t == u"unsigned";
    QString base = QStringLiteral("int");
    if (isTypeName(current())) {
        base = current().text;
        ++position;
    }
    if (base == u"char")
        return isUnsigned ? QStringLiteral("uint8_t") : QStringLiteral("int8_t");
    if (base == u"short") {
        accept(QStringLiteral("int"));
        return isUnsigned ? QStringLiteral("uint16_t") : QStringLiteral("int16_t");
    }
    if (base == u"long") {
        accept(QStringLiteral("int"));
        return isUnsigned ? QStringLiteral("uint32_t") : QStringLiteral("int32_t");
    }
    if (base == u"int")
        return isUnsigned ? QStringLiteral("uint32_t") : QStringLiteral("int32_t");
    throw ScriptError(current().line,
                      QStringLiteral("signed / unsigned 仅支持 char、short、int 或 long"));
}

QString Parser::identifier()
{
    const Token& t = current();
    if (t.kind != Token::Identifier)
        throw ScriptError(t.line, QStringLiteral("需要变量名"));
    // Type names are checked as well as reserved words, because the lexer gives both the
    // Identifier kind.
    if (isType(t.text) || reservedWords().contains(t.text))
        throw ScriptError(t.line, QStringLiteral("变量名不能使用关键字"));
    ++position;
    return t.text;
}

} // namespace vn::script
