#pragma once

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace vn {

// The line filter shared by the log views, the filter boxes, the agents'
// search and the search through recordings on disk: plain text, whole words,
// regular expressions and `&&`/`||` expressions. A copyable value; the
// compiled expressions travel with it.
// Criteria a user typed never throw: a filter that does not compile carries
// its reason in `error` and lets every line through.
struct SearchFilter {
    // What a line makes of the filter. The expression engine gives up on a
    // line past kMatchStepLimit steps (an expression that backtracks without
    // end, such as "(x+)+\d" on a long run of x): the filter cannot say
    // whether that line matches, and says so rather than call it a miss.
    enum class Verdict { Missed, Matched, Undecided };
    // Steps of the expression engine a regular expression may take on one
    // line: a line costs at most a few milliseconds however the expression
    // backtracks, so a view filtering a bounded piece per turn stays within
    // its turn. Expressions that decide a line at all decide it with far
    // fewer; the engine's own limit is fifty times this, some 50 to 100 ms
    // of a line.
    static constexpr int kMatchStepLimit = 200000;
    // What the filter box says of criteria the engine gave up on.
    static inline const QString kUndecidedText = QStringLiteral("正则表达式过于复杂，无法判断");

    QString text;
    bool case_sensitive = false;
    bool whole_word = false;
    bool regex = false;
    bool logical = false;

    QString error;
    // An OR of ANDs: a line matches when every expression of one group does.
    QList<QList<QRegularExpression>> groups;

    // Rebuilds `error` and `groups` from the five criteria fields.
    void compile();
    // A line the filter cannot decide counts as a match: it is let through,
    // as by criteria that do not compile. Whoever must tell the difference
    // asks decide().
    bool matches(const QString& line) const { return decide(line) != Verdict::Missed; }
    // Each expression is tried once on the line; an undecided expression
    // makes its group undecided unless another of the group misses, and the
    // line undecided unless another group matches.
    Verdict decide(QStringView line) const;

    QJsonObject settings() const;
    void restore(const QJsonObject& json);
};

} // namespace vn
