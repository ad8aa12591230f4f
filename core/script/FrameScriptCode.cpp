/*
 * Lowers a parsed frame script into the flat Code arrays that the interpreter runs: statements,
 * expressions, index lists, interned names and strings, and numbered variable slots. Lowering
 * takes two passes. collect walks the tree to give each block and loop its own scope and each
 * scope the names it may declare. run then lays those scopes out as consecutive slot ranges, and
 * statement and expression emit nodes that refer to one another by index. A name reference keeps
 * every slot it might mean, innermost first, so the choice is made at run time; lower() is the
 * entry point.
 */
#include "core/script/FrameScriptCode.h"

#include <QHash>
#include <QMap>

namespace vn::script {

// Type names map to variable types; int and any other name not listed here fall back to Int32.
VarType varType(const QString& t)
{
    if (t == u"double")
        return VarType::Double;
    if (t == u"float")
        return VarType::Float;
    if (t == u"bool")
        return VarType::Bool;
    if (t == u"byte" || t == u"uint8_t")
        return VarType::UInt8;
    if (t == u"char" || t == u"int8_t")
        return VarType::Int8;
    if (t == u"uint16_t")
        return VarType::UInt16;
    if (t == u"short" || t == u"int16_t")
        return VarType::Int16;
    if (t == u"uint32_t" || t == u"size_t")
        return VarType::UInt32;
    return VarType::Int32;
}

namespace {

// The names one scope can declare: slots gives each its index inside the scope, and order lists
// them by first declaration, so that index equals the name's position in order.
struct ScopeInfo {
    QMap<QString, int> slots;   // name -> index within the scope
    QList<QString> order;
};

// Turns one statement tree into a Code object, keeping the growing Code and the scope tables
// between the two passes, so each instance lowers one body.
class Lowering {
public:
    Lowering(const QString& dataName, const QString& lengthName)
        : m_dataName(dataName), m_lengthName(lengthName)
    {
    }

    std::shared_ptr<const Code> run(const StatementPtr& body)
    {
        // Main's own scope holds nothing; the body block pushes the first real one.
        const int mainScope = newScope();
        collect(body.get(), mainScope);
        // Scopes are laid end to end: scopes with 0, 2 and 1 names start at slots 0, 0 and 2, and
        // slotCount ends at 3.
        for (ScopeInfo& info : m_scopes) {
            Scope s;
            s.firstSlot = m_code->slotCount;
            s.slotCount = int(info.order.size());
            m_code->slotCount += s.slotCount;
            m_code->scopes.push_back(s);
        }
        // The chain is the stack of scopes visible at the statement being lowered, outermost
        // first.
        std::vector<int> chain{mainScope};
        m_code->root = statement(body.get(), chain);
        return m_code;
    }

private:
    int newScope()
    {
        m_scopes.push_back(ScopeInfo());
        return int(m_scopes.size()) - 1;
    }

    // First pass: which names each scope may hold, in every order the
    // interpreter can declare them.
    void collect(const Statement* s, int scope)
    {
        if (!s)
            return;
        switch (s->kind) {
        case Statement::Block: {
            const int inner = newScope();
            m_scopeOf.insert(s, inner);
            for (const StatementPtr& child : s->statements)
                collect(child.get(), inner);
            break;
        }
        case Statement::Declaration: {
            ScopeInfo& info = m_scopes[scope];
            // A name declared twice in one scope keeps one slot, the one from its first
            // declaration.
            if (!info.slots.contains(s->name)) {
                info.slots.insert(s->name, int(info.order.size()));
                info.order.push_back(s->name);
            }
            break;
        }
        // An if makes no scope of its own: a declaration directly under it, not inside a block,
        // belongs to the enclosing scope.
        case Statement::If:
            collect(s->body.get(), scope);
            collect(s->otherwise.get(), scope);
            break;
        case Statement::While:
        // A loop's scope holds its init declaration, so a variable declared there is visible in
        // the condition, step and body but not after the loop.
        case Statement::For: {
            const int inner = newScope();
            m_scopeOf.insert(s, inner);
            collect(s->init.get(), inner);
            collect(s->body.get(), inner);
            break;
        }
        default:
            break;
        }
    }

    // Each distinct text is kept once in `pool`: its index there.
    static int interned(const QString& text, std::vector<QString>& pool, QHash<QString, int>& indexOf)
    {
        const auto found = indexOf.constFind(text);
        if (found != indexOf.cend())
            return *found;
        pool.push_back(text);
        const int index = int(pool.size()) - 1;
        indexOf.insert(text, index);
        return index;
    }

    int nameIndex(const QString& name) { return interned(name, m_code->names, m_nameIndex); }
    int stringIndex(const QString& text) { return interned(text, m_code->strings, m_stringIndex); }

    // The absolute slot of a name in a scope; a name the scope does not hold gives the scope's
    // first slot, so callers make sure the scope holds it.
    int slotOf(int scope, const QString& name) const
    {
        return m_code->scopes[size_t(scope)].firstSlot + m_scopes[size_t(scope)].slots.value(name);
    }

    int add(const ENode& node)
    {
        m_code->exprs.push_back(node);
        return int(m_code->exprs.size()) - 1;
    }

    // Each node is pushed after its children, so children always have lower indices and the
    // returned root is the last statement added; a null statement gives -1.
    int statement(const Statement* s, std::vector<int>& chain)
    {
        if (!s)
            return -1;
        SNode n;
        n.kind = s->kind;
        n.line = s->line;
        switch (s->kind) {
        case Statement::Block: {
            // The scope number comes from the collect pass, looked up by the statement's address,
            // so both passes agree on it.
            n.scope = m_scopeOf.value(s);
            chain.push_back(n.scope);
            std::vector<int> children;
            for (const StatementPtr& child : s->statements)
                children.push_back(statement(child.get(), chain));
            chain.pop_back();
            // Children are gathered in a local vector and appended only after all are lowered,
            // because lowering them appends lists of their own; this keeps a block's children
            // contiguous from first.
            n.first = int(m_code->lists.size());
            n.count = int(children.size());
            m_code->lists.insert(m_code->lists.end(), children.begin(), children.end());
            break;
        }
        case Statement::Declaration:
            // A declaration goes to the innermost scope on the chain, the same scope collect
            // recorded its name in.
            n.scope = chain.back();
            n.slot = slotOf(n.scope, s->name);
            // Static declarations are numbered consecutively in lowering order; all others get -1.
            n.staticIndex = s->isStatic ? m_code->staticCount++ : -1;
            n.type = varType(s->type);
            n.isConst = s->isConst;
            n.name = nameIndex(s->name);
            // The initializer is lowered with the declaring scope on the chain, so a name in it
            // may resolve to that scope's slots.
            n.expr = expression(s->expression.get(), chain);
            break;
        case Statement::Expression:
            n.expr = expression(s->expression.get(), chain);
            break;
        case Statement::If:
            n.expr = expression(s->expression.get(), chain);
            n.body = statement(s->body.get(), chain);
            n.otherwise = statement(s->otherwise.get(), chain);
            break;
        case Statement::While:
        case Statement::For:
            // Init, condition, step and body all see the loop's scope, which is popped once the
            // body is lowered.
            n.scope = m_scopeOf.value(s);
            chain.push_back(n.scope);
            n.init = statement(s->init.get(), chain);
            n.expr = expression(s->expression.get(), chain);
            n.step = expression(s->step.get(), chain);
            n.body = statement(s->body.get(), chain);
            chain.pop_back();
            break;
        default:
            break;
        }
        m_code->stmts.push_back(n);
        return int(m_code->stmts.size()) - 1;
    }

    int expression(const Expr* e, const std::vector<int>& chain)
    {
        if (!e)
            return -1;
        ENode n;
        n.line = e->token.line;
        switch (e->kind) {
        case Expr::Number: {
            n.op = Op::Const;
            const QString& t = e->text;
            // Hex literals are read as unsigned 64-bit and are always integral: 0x1F gives 31, and
            // 0xE stays integral even though it contains an 'e'.
            if (t.size() >= 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
                n.number = double(t.mid(2).toULongLong(nullptr, 16));
                n.integral = true;
            } else {
                n.number = t.toDouble();
                // A decimal is integral unless it has a point or an exponent: 42 is integral, 1e3
                // is 1000 but not integral, and 2.0 is not.
                n.integral = !t.contains(u'.') && !t.contains(u'e') && !t.contains(u'E');
            }
            break;
        }
        case Expr::String:
            n.op = Op::Str;
            n.name = stringIndex(e->text);
            break;
        case Expr::Name:
            n.isName = true;
            n.name = nameIndex(e->text);
            if (e->text == m_dataName) {
                n.op = Op::Data;
            } else if (e->text == u"buffer") {
                n.op = Op::Buffer;
            } else if (e->text == m_lengthName) {
                n.op = Op::Length;
            } else if (e->text == u"true" || e->text == u"false") {
                n.op = Op::Const;
                n.number = e->text == u"true" ? 1 : 0;
                n.integral = true;
            } else {
                // Those four names can never be declared, so only other
                // names get candidate slots; a store to them finds none.
                n.op = Op::Var;
            }
            // refStart and refCount are set for every name; only Var adds candidates, so the other
            // ops get an empty range.
            if (n.op == Op::Var || n.op == Op::Const || n.op == Op::Length || n.op == Op::Data
                || n.op == Op::Buffer) {
                n.refStart = int(m_code->lists.size());
                if (n.op == Op::Var) {
                    // Candidates run from the innermost scope outward, one for each visible scope
                    // that declares the name anywhere, since which of them has been declared is
                    // known only when the expression runs.
                    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                        if (m_scopes[size_t(*it)].slots.contains(e->text))
                            m_code->lists.push_back(slotOf(*it, e->text));
                    }
                }
                n.refCount = int(m_code->lists.size()) - n.refStart;
            }
            break;
        case Expr::Index:
            n.op = Op::Index;
            n.a = expression(e->children[0].get(), chain);
            n.b = expression(e->children[1].get(), chain);
            break;
        case Expr::Call: {
            n.op = Op::Call;
            n.sub = std::uint8_t(builtin(e->text));
            std::vector<int> args;
            for (const ExprPtr& child : e->children)
                args.push_back(expression(child.get(), chain));
            // Arguments go into lists the same way a block's children do, b of them starting at a,
            // which is where call() reads them.
            n.a = int(m_code->lists.size());
            n.b = int(args.size());
            m_code->lists.insert(m_code->lists.end(), args.begin(), args.end());
            break;
        }
        case Expr::Unary: {
            const QString& t = e->text;
            // Any unary operator that is not -, +, !, ~ or ++ is taken as pre-decrement.
            n.op = t == u"-" ? Op::Neg : t == u"+" ? Op::Plus : t == u"!" ? Op::Not
                 : t == u"~" ? Op::BitNot : t == u"++" ? Op::PreInc : Op::PreDec;
            n.a = expression(e->children[0].get(), chain);
            break;
        }
        case Expr::Postfix:
            n.op = e->text == u"++" ? Op::PostInc : Op::PostDec;
            n.a = expression(e->children[0].get(), chain);
            break;
        case Expr::Binary:
            n.sub = std::uint8_t(binOp(e->text));
            // && and || get their own ops, while sub still holds their BinOp.
            n.op = e->text == u"&&" ? Op::LogAnd : e->text == u"||" ? Op::LogOr : Op::Binary;
            n.a = expression(e->children[0].get(), chain);
            n.b = expression(e->children[1].get(), chain);
            break;
        case Expr::Assign:
            n.op = Op::Assign;
            // A compound assignment drops its '=' to find the operator, so += gives Add and <<=
            // gives Shl; a plain = gives None.
            n.sub = std::uint8_t(e->text == u"=" ? BinOp::None : binOp(e->text.chopped(1)));
            n.a = expression(e->children[0].get(), chain);
            n.b = expression(e->children[1].get(), chain);
            break;
        case Expr::Cast:
            n.op = Op::Cast;
            // A cast stores its target type in sub, using the same type names as declarations.
            n.sub = std::uint8_t(varType(e->text));
            n.a = expression(e->children[0].get(), chain);
            break;
        case Expr::Conditional:
            n.op = Op::Cond;
            n.a = expression(e->children[0].get(), chain);
            n.b = expression(e->children[1].get(), chain);
            n.c = expression(e->children[2].get(), chain);
            break;
        }
        return add(n);
    }

    static BinOp binOp(const QString& t)
    {
        static const QHash<QString, BinOp> table = {
            {QStringLiteral("+"), BinOp::Add},     {QStringLiteral("-"), BinOp::Sub},
            {QStringLiteral("*"), BinOp::Mul},     {QStringLiteral("/"), BinOp::Div},
            {QStringLiteral("%"), BinOp::Mod},     {QStringLiteral("&"), BinOp::BitAnd},
            {QStringLiteral("|"), BinOp::BitOr},   {QStringLiteral("^"), BinOp::BitXor},
            {QStringLiteral("<<"), BinOp::Shl},    {QStringLiteral(">>"), BinOp::Shr},
            {QStringLiteral("=="), BinOp::Eq},     {QStringLiteral("!="), BinOp::Ne},
            {QStringLiteral("<"), BinOp::Lt},      {QStringLiteral(">"), BinOp::Gt},
            {QStringLiteral("<="), BinOp::Le},     {QStringLiteral(">="), BinOp::Ge},
            {QStringLiteral("&&"), BinOp::LogAnd}, {QStringLiteral("||"), BinOp::LogOr}};
        // An operator not in the table yields BinOp::None.
        return table.value(t, BinOp::None);
    }

    static Builtin builtin(const QString& name)
    {
        static const QHash<QString, Builtin> table = {
            {QStringLiteral("buffer_append"), Builtin::BufferAppend},
            {QStringLiteral("buffer_size"), Builtin::BufferSize},
            {QStringLiteral("buffer_drop"), Builtin::BufferDrop},
            {QStringLiteral("buffer_clear"), Builtin::BufferClear},
            {QStringLiteral("emit"), Builtin::Emit},
            {QStringLiteral("emit_frame"), Builtin::EmitFrame},
            {QStringLiteral("read_u8"), Builtin::ReadU8},
            {QStringLiteral("read_i8"), Builtin::ReadI8},
            {QStringLiteral("read_u16_le"), Builtin::ReadU16Le},
            {QStringLiteral("read_u16_be"), Builtin::ReadU16Be},
            {QStringLiteral("read_i16_le"), Builtin::ReadI16Le},
            {QStringLiteral("read_i16_be"), Builtin::ReadI16Be},
            {QStringLiteral("read_u32_le"), Builtin::ReadU32Le},
            {QStringLiteral("read_u32_be"), Builtin::ReadU32Be},
            {QStringLiteral("read_i32_le"), Builtin::ReadI32Le},
            {QStringLiteral("read_i32_be"), Builtin::ReadI32Be},
            {QStringLiteral("read_f32_le"), Builtin::ReadF32Le},
            {QStringLiteral("read_f32_be"), Builtin::ReadF32Be},
            {QStringLiteral("sum8"), Builtin::Sum8},
            {QStringLiteral("xor8"), Builtin::Xor8},
            {QStringLiteral("crc16_modbus"), Builtin::Crc16Modbus},
            {QStringLiteral("min"), Builtin::Min},
            {QStringLiteral("max"), Builtin::Max},
            {QStringLiteral("abs"), Builtin::Abs}};
        return table.value(name, Builtin::BufferSize);
    }

    QString m_dataName;
    QString m_lengthName;
    // Built as mutable while lowering and handed out as a const Code.
    std::shared_ptr<Code> m_code = std::make_shared<Code>();
    std::vector<ScopeInfo> m_scopes;
    // The scope number for each block or loop statement, filled by collect and read by statement.
    QHash<const Statement*, int> m_scopeOf;
    QHash<QString, int> m_nameIndex;
    QHash<QString, int> m_stringIndex;
};

} // namespace

// Lowers a script body whose data array and length go by the given names; each call builds a fresh
// Code.
std::shared_ptr<const Code> lower(const StatementPtr& body, const QString& dataName,
                                  const QString& lengthName)
{
    return Lowering(dataName, lengthName).run(body);
}

} // namespace vn::script
