#pragma once

#include "core/SearchFilter.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <vector>

namespace vn {

// What a trial may spend. A filter's own cost is the processor time of the
// thread that matches, which a busy machine does not change: a filter that
// is quick alone stays quick with every core taken. The wall clock, which a
// busy machine stretches, is only the backstop for a thread that gets so
// little of a processor that its caller would otherwise wait many budgets.
struct TrialBudget {
    static constexpr qint64 kWallFactor = 5;

    qint64 cpuNanos = 0;
    qint64 wallNanos = 0;

    static constexpr TrialBudget ofMillis(qint64 millis)
    {
        return TrialBudget{millis * 1'000'000, millis * 1'000'000 * kWallFactor};
    }
    // Whether a trial that has used `cpu` of processor time and `wall` since
    // it began has spent its budget.
    constexpr bool spent(qint64 cpu, qint64 wall) const { return cpu >= cpuNanos || wall >= wallNanos; }
};

// The clocks a trial reads, in nanoseconds from any start: the matching
// thread's processor time and a steady wall clock.
struct TrialClocks {
    std::function<qint64()> cpu;
    std::function<qint64()> wall;

    // The calling thread's processor time (the wall clock where the system
    // cannot say) and the steady clock.
    static TrialClocks ofThisThread();
};

// The text a filter's trial goes over, copied out of a view's rows so that a
// worker thread can match it while the view goes on taking rows in: each
// row's text as the view matches it, one after another in one buffer (a
// single allocation, however many rows), and for a row that goes on from
// another, the two joined, tried only when the row alone does not match.
class TrialText {
public:
    enum class Outcome { Passed, Slow, Stopped, Undecided };

    // Room for `chars` characters in `rows` rows, so that adding them
    // allocates once.
    void reserve(qsizetype chars, qsizetype rows);
    void add(QStringView text);
    // The text of the row just added joined with the row it goes on from.
    void addJoined(QStringView text);

    qsizetype rows() const { return m_rows; }
    qsizetype chars() const { return m_chars.size(); }

    // Matches every row with the filter until the last is done (Passed), the
    // budget is spent first (Slow), `stop` is set (Stopped) or the expression
    // engine gives up on a row (Undecided: see SearchFilter::Verdict). One
    // row's match is not interrupted: the filter's step limit bounds it.
    Outcome run(const SearchFilter& filter, const TrialBudget& budget, const TrialClocks& clocks,
                const std::atomic<bool>& stop) const;

private:
    struct Span {
        qsizetype start = 0;
        qsizetype length = 0;
        bool ifMissed = false;  // tried only when the span before it did not match
    };
    QString m_chars;
    std::vector<Span> m_spans;
    qsizetype m_rows = 0;
};

} // namespace vn
