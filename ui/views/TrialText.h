#pragma once

#include "ui/views/SearchFilter.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringView>

#include <atomic>
#include <vector>

namespace vn {

// The text a filter's trial goes over, copied out of a view's rows so that a
// worker thread can match it while the view goes on taking rows in: each
// row's text as the view matches it, one after another in one buffer (a
// single allocation, however many rows), and for a row that goes on from
// another, the two joined, tried only when the row alone does not match.
class TrialText {
public:
    enum class Outcome { Passed, Slow, Stopped };

    // Room for `chars` characters in `rows` rows, so that adding them
    // allocates once.
    void reserve(qsizetype chars, qsizetype rows);
    void add(QStringView text);
    // The text of the row just added joined with the row it goes on from.
    void addJoined(QStringView text);

    qsizetype rows() const { return m_rows; }
    qsizetype chars() const { return m_chars.size(); }

    // Matches every row with the filter until the last is done (Passed), the
    // deadline passes first (Slow) or `stop` is set (Stopped). One row's
    // match is not interrupted: the expression engine's own step limit
    // bounds it.
    Outcome run(const SearchFilter& filter, const QDeadlineTimer& deadline, const std::atomic<bool>& stop) const;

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
