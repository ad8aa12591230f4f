#include "ui/views/FilterTrial.h"

#include "ui/views/LogView.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>

namespace vn {

FilterRows FilterRows::of(LogView* view)
{
    const QPointer<LogView> guard(view);
    FilterRows rows;
    // Row ids count up and are never used again, so the next id counts
    // every row ever opened.
    rows.taken = [guard]() -> qint64 { return guard ? guard->lines().endId() : 0; };
    rows.held = [guard]() -> qint64 { return guard ? guard->lines().size() : 0; };
    rows.run = [guard](const SearchFilter& filter, qint64 from, const QDeadlineTimer& deadline) -> qint64 {
        return guard ? guard->lines().tryFilter(filter, from, deadline) : -1;
    };
    return rows;
}

FilterRows FilterRows::of(QTreeWidget* tree, std::function<QString(const QTreeWidgetItem*)> text)
{
    const QPointer<QTreeWidget> guard(tree);
    auto taken = std::make_shared<qint64>(tree->topLevelItemCount());
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, tree,
                     [taken](const QModelIndex& parent, int first, int last) {
                         if (!parent.isValid())
                             *taken += last - first + 1;
                     });
    FilterRows rows;
    rows.taken = [taken]() -> qint64 { return *taken; };
    rows.held = [guard]() -> qint64 { return guard ? guard->topLevelItemCount() : 0; };
    rows.run = [guard, text](const SearchFilter& filter, qint64 from, const QDeadlineTimer& deadline) -> qint64 {
        if (!guard)
            return -1;
        const qint64 count = guard->topLevelItemCount();
        for (qint64 index = from; index < count; ++index) {
            filter.matches(text(guard->topLevelItem(int(index))));
            if (deadline.hasExpired())
                return index + 1 < count ? index + 1 : -1;
        }
        return -1;
    };
    return rows;
}

FilterTrial::FilterTrial(const SearchFilter& filter, FilterRows rows, QObject* parent)
    : QObject(parent)
    , m_filter(filter)
    , m_rows(std::move(rows))
{
    m_takenAtTrial = m_rows.taken();
    m_heldAtTrial = m_rows.held();
    // Looking costs two numbers; a coarse timer shares its wake-ups.
    m_watch.setInterval(kWatchMillis);
    m_watch.setTimerType(Qt::CoarseTimer);
    connect(&m_watch, &QTimer::timeout, this, &FilterTrial::watch);
    m_watch.start();
    m_slice.setSingleShot(true);
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, &FilterTrial::step);
}

void FilterTrial::watch()
{
    if (m_running || m_ended)
        return;
    const qint64 taken = m_rows.taken();
    if (taken - m_takenAtTrial < std::max(kMinRows, m_heldAtTrial / 2))
        return;
    m_takenAtTrial = taken;
    m_heldAtTrial = m_rows.held();
    m_cursor = 0;
    m_spentNanos = 0;
    m_running = true;
    m_slice.start();
}

void FilterTrial::step()
{
    constexpr qint64 budget = kBudgetMillis * 1'000'000;
    QElapsedTimer clock;
    clock.start();
    QDeadlineTimer deadline;
    deadline.setPreciseRemainingTime(0, std::min(kSliceMillis * 1'000'000, budget - m_spentNanos));
    m_cursor = m_rows.run(m_filter, m_cursor, deadline);
    m_spentNanos += clock.nsecsElapsed();
    if (m_spentNanos >= budget) {
        m_running = false;
        m_ended = true;
        ++m_trials;
        m_watch.stop();
        Q_EMIT failed();
        return;
    }
    if (m_cursor < 0) {
        m_running = false;
        ++m_trials;
        return;
    }
    // The next slice after whatever else this turn of the loop has to do.
    m_slice.start();
}

} // namespace vn
