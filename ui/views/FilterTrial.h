#pragma once

#include "ui/views/SearchFilter.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace vn {

class LogView;

// The rows a filter box filters, as the trial of a filter sees them.
struct FilterRows {
    // How many rows the view has taken in since it was made; only grows.
    std::function<qint64()> taken;
    // How many rows it holds now.
    std::function<qint64()> held;
    // Runs the filter over the held rows from `from` on (0: the oldest) until
    // the deadline passes, as the view would; where to go on, or -1 once the
    // newest row is done.
    std::function<qint64(const SearchFilter&, qint64 from, const QDeadlineTimer&)> run;

    explicit operator bool() const { return bool(taken) && bool(held) && bool(run); }

    // The rows of a log view.
    static FilterRows of(LogView* view);
    // The top-level rows of a tree, each matched by the text `text` gives.
    static FilterRows of(QTreeWidget* tree, std::function<QString(const QTreeWidgetItem*)> text);
};

// Holds a filter an agent set to the trial its search passed: matching every
// row the view holds within a second. The agent may have set it on a view
// with few rows or none, so the trial is run again whenever the rows have
// changed a lot since the last one: by half of the rows that one went over,
// and by at least kMinRows. It runs a slice each turn of the event loop, so
// the window keeps answering while a slow filter is found out. A filter that
// runs past the second has failed: `failed` is emitted once and the trial ends.
class FilterTrial : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kBudgetMillis = 1000;
    static constexpr qint64 kSliceMillis = 8;
    static constexpr int kWatchMillis = 250;
    static constexpr qint64 kMinRows = 32;
    // What the filter box says of criteria that failed.
    static inline const QString kSwitchedOffText = QStringLiteral("搜索条件匹配耗时过长，已停用；请简化表达式");

    // The filter has just passed a trial over the rows held now.
    FilterTrial(const SearchFilter& filter, FilterRows rows, QObject* parent = nullptr);

    const SearchFilter& filter() const { return m_filter; }
    bool running() const { return m_running; }
    bool ended() const { return m_ended; }
    // Trials run to their end, passed or failed.
    int trials() const { return m_trials; }

Q_SIGNALS:
    void failed();

private:
    void watch();
    void step();

    SearchFilter m_filter;
    FilterRows m_rows;
    QTimer m_watch;
    QTimer m_slice;
    qint64 m_takenAtTrial = 0;
    qint64 m_heldAtTrial = 0;
    qint64 m_cursor = 0;
    qint64 m_spentNanos = 0;
    int m_trials = 0;
    bool m_running = false;
    bool m_ended = false;
};

} // namespace vn
