#pragma once

#include "ui/views/SearchFilter.h"

#include <QString>

#include <functional>

class QWidget;

namespace vn {

struct Theme;

// A user's filter as a view applies it to its rows, one row at a time over
// several turns of the window: each row is tried once, and the filter is
// given up at the first row it cannot answer in time. The engine may give
// up on a row (the filter cannot say which rows it lets through), or
// matching one row may take longer than kMaxRowNanos of the thread's
// processor time (a regular expression slow without backtracking steps the
// engine counts, such as a back-reference in a look-ahead over a long row).
// A filter given up on lets every row through until it is replaced, and the
// view's filter box says why (reason()).
class GuardedFilter {
public:
    enum class GaveUp { No, Undecided, Slow };
    // What one row may cost: a view looks at its rows a bounded piece a
    // turn, and one such row is all a turn may take.
    static constexpr qint64 kMaxRowNanos = 30'000'000;

    // A new filter: whatever the last one gave up on is forgotten.
    void set(const SearchFilter& filter);
    const SearchFilter& filter() const { return m_filter; }
    bool filtering() const { return !m_filter.text.isEmpty(); }
    GaveUp gaveUp() const { return m_gaveUp; }
    // `handler` is told once a filter, at the moment it gives up: during a
    // look at a row, so it must not change the rows.
    void onGaveUp(std::function<void()> handler) { m_onGaveUp = std::move(handler); }
    // The filter's verdict on one row, minding what the row cost.
    SearchFilter::Verdict decide(const QString& text) const;

    // What the filter box says of a filter given up on.
    static QString reason(GaveUp why);

private:
    void giveUp(GaveUp why) const;

    SearchFilter m_filter;
    mutable GaveUp m_gaveUp = GaveUp::No;
    std::function<void()> m_onGaveUp;
};

// The note a view draws in the top right corner of `viewport` while a new
// filter goes over its rows: how many it has looked at of how many.
void paintFilterProgress(QWidget* viewport, const Theme& theme, qint64 done, qint64 total);

} // namespace vn
