/*
 * Turns the five criteria fields into compiled groups and then judges lines against them.
 * compile() empties `error` and `groups`, splits the text into terms when `logical` is set,
 * escapes literal terms, wraps whole-word terms, and caps the steps of user-written expressions.
 * decide() reads only what compile() left behind. settings() and restore() carry the criteria
 * through JSON, and restore() recompiles.
 */
#include "core/SearchFilter.h"

#include <QJsonValue>
#include <QStringList>

namespace vn {

namespace {

const QString kEmptyOperand = QStringLiteral("逻辑运算符两侧需要填写内容");
const QString kOpenQuote = QStringLiteral("双引号没有闭合");

// Splits a logical expression into groups of terms; `&&` binds tighter than
// `||`. Returns false with `error` set when the expression is malformed.
bool splitLogical(const QString& text, QList<QStringList>& groups, QString& error)
{
    // The list starts with one empty group so the first term has a place, and each `||` opens
    // another: "a && b || c" gives [[a, b], [c]].
    groups = {QStringList()};
    QString buffer;
    bool quoted = false;
    const qsizetype n = text.size();
    auto closeTerm = [&]() {
        const QString term = buffer.trimmed();
        if (term.isEmpty()) {
            error = kEmptyOperand;
            return false;
        }
        groups.last().append(term);
        buffer.clear();
        return true;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        // Only an escaped quote loses its backslash. Any other pair is kept whole, so `\d` reaches
        // the regex intact. A lone trailing backslash falls through and is kept as is.
        if (ch == u'\\' && i + 1 < n) {
            const QChar next = text.at(i + 1);
            if (next == u'"') {
                buffer += u'"';
            } else {
                buffer += ch;
                buffer += next;
            }
            ++i;
        } else if (ch == u'"') {
            // The quote marks themselves are dropped. Between them, `&&` and `||` are plain text.
            quoted = !quoted;
        } else if (quoted) {
            buffer += ch;
        } else if (i + 1 < n && ((ch == u'&' && text.at(i + 1) == u'&')
                                 || (ch == u'|' && text.at(i + 1) == u'|'))) {
            // An operator with nothing before it fails here, as in "&& b" or "a || || b".
            if (!closeTerm())
                return false;
            if (ch == u'|')
                groups.append(QStringList());
            ++i;
        } else {
            buffer += ch;
        }
    }
    if (quoted) {
        error = kOpenQuote;
        return false;
    }
    // The last term is closed too, so "a &&" fails here with kEmptyOperand.
    return closeTerm();
}

bool readBool(const QJsonObject& json, const char* key)
{
    const QJsonValue value = json.value(QLatin1String(key));
    // A missing or non-boolean value counts as false.
    return value.isBool() && value.toBool();
}

} // namespace

void SearchFilter::compile()
{
    error.clear();
    groups.clear();
    // With no text, `groups` stays empty and decide() lets every line through.
    if (text.isEmpty())
        return;

    QList<QStringList> terms;
    if (logical) {
        if (!splitLogical(text, terms, error))
            return;
    } else {
        // Without `logical`, the whole text is one term, and `&&` is matched literally.
        terms = {QStringList{text}};
    }

    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!case_sensitive)
        options |= QRegularExpression::CaseInsensitiveOption;

    QList<QList<QRegularExpression>> built;
    for (const QStringList& group : std::as_const(terms)) {
        QList<QRegularExpression> expressions;
        for (const QString& term : group) {
            // Only an expression the user wrote can backtrack: a literal
            // term is matched in one pass.
            QString pattern = regex ? term : QRegularExpression::escape(term);
            if (whole_word) {
                // A word character is any letter or number (CJK included) or
                // the underscore.
                pattern = QStringLiteral("(?<![\\p{L}\\p{N}_])(?:") + pattern
                          + QStringLiteral(")(?![\\p{L}\\p{N}_])");
            }
            // The limit is prepended after the whole-word wrapping because it must stay at the
            // very start of the pattern.
            if (regex)
                pattern = QStringLiteral("(*LIMIT_MATCH=%1)").arg(kMatchStepLimit) + pattern;
            QRegularExpression expression(pattern, options);
            if (!expression.isValid()) {
                error = QStringLiteral("正则表达式无效：%1").arg(expression.errorString());
                // The first invalid term stops compiling. `groups` stays empty from the clear
                // above, and the terms built so far are dropped.
                return;
            }
            expression.optimize();
            expressions.append(expression);
        }
        built.append(expressions);
    }
    // `groups` is assigned only once every term has compiled.
    groups = built;
}

SearchFilter::Verdict SearchFilter::decide(QStringView line) const
{
    if (text.isEmpty() || !error.isEmpty())
        return Verdict::Matched;
    bool undecided = false;
    for (const auto& group : groups) {
        Verdict verdict = Verdict::Matched;
        for (const QRegularExpression& expression : group) {
            const QRegularExpressionMatch found = expression.match(line);
            // Invalid from a valid expression: the engine gave up on the line.
            if (!found.isValid()) {
                // No break here: a later miss in the same group still turns the group into Missed.
                verdict = Verdict::Undecided;
            } else if (!found.hasMatch()) {
                verdict = Verdict::Missed;
                break;
            }
        }
        if (verdict == Verdict::Matched)
            return Verdict::Matched;
        // For example, with [[a], [b]] where `a` is undecided and `b` misses, the line is
        // Undecided.
        undecided = undecided || verdict == Verdict::Undecided;
    }
    return undecided ? Verdict::Undecided : Verdict::Missed;
}

QJsonObject SearchFilter::settings() const
{
    return QJsonObject{
        {QStringLiteral("text"), text},
        {QStringLiteral("case_sensitive"), case_sensitive},
        {QStringLiteral("whole_word"), whole_word},
        {QStringLiteral("regex"), regex},
        {QStringLiteral("logical"), logical},
    };
}

void SearchFilter::restore(const QJsonObject& json)
{
    const QJsonValue value = json.value(QLatin1String("text"));
    // A text that is not a string becomes empty, which disables the filter.
    text = value.isString() ? value.toString() : QString();
    case_sensitive = readBool(json, "case_sensitive");
    whole_word = readBool(json, "whole_word");
    regex = readBool(json, "regex");
    logical = readBool(json, "logical");
    compile();
}

} // namespace vn
