#pragma once

#include "core/SearchFilter.h"

#include <QString>

#include <functional>

namespace vn {

// A user's filter as a view applies it to its rows, one row at a time over
// several turns of the window: each row is tried once, and the filter is
// given up at the first row it cannot answer in time. The engine may give
// up on a row (the filter cannot say which rows it lets through), or
// matching one row may take longer than kMaxRowNanos of the thread's
// processor time (a regular expression slow without backtracking steps the
// engine counts, such as a back-reference in a look-ahead over a long row).
// A filter given up on lets every row through until it is replaced, and the
// view's filter box says why (reason()). A search through a recording holds
// its lines to the same rules on its worker thread.
class GuardedFilter {
public:
    enum class GaveUp { No, Undecided, Slow };
    // What one row may cost: a view looks at its rows a bounded piece a
    // turn, and one such row is all a turn may take.
    static constexpr qint64 kMaxRowNanos = 30'000'000;
    // What the filter box says of criteria that took too long on a row.
    static inline const QString kSlowText = QStringLiteral("搜索条件匹配耗时过长，已停用；请简化表达式");

    // A new filter: whatever the last one gave up on is forgotten.
    void set(const SearchFilter& filter);
    const SearchFilter& filter() const { return m_filter; }
    bool filtering() const { return !m_filter.text.isEmpty(); }
    GaveUp gaveUp() const { return m_gaveUp; }
    // `handler` is told once a filter, at the moment it gives up: during a
    // look at a row, so it must not change the rows.
    void onGaveUp(std::function<void()> handler) { m_onGaveUp = std::move(handler); }
    // The filter's verdict on one row, minding what the row cost.
    SearchFilter::Verdict decide(QStringView text) const;

    // What the filter box says of a filter given up on.
    static QString reason(GaveUp why);

private:
    void giveUp(GaveUp why) const;

    SearchFilter m_filter;
    mutable GaveUp m_gaveUp = GaveUp::No;
    std::function<void()> m_onGaveUp;
};

} // namespace vn
