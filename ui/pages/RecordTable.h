#pragma once

#include "core/GuardedFilter.h"
#include "ui/kit/Theme.h"

#include <QJsonObject>
#include <QList>
#include <QTimer>
#include <QTreeWidget>

namespace vn {

// The structured-record table of a "json" or "xml" page. Each row carries its
// whole record in column 0 under Qt::UserRole, so the filter, the detail pane
// and the JSON assistant read the record back from the row: the table is the
// only store of the records this page shows.
//
// The table's filter goes over the rows the way a log's does: a bounded piece
// a turn of the window (LogView::kRenderBudgetNanos), newest first, each row
// tried once and held to what one row may cost (GuardedFilter); the view
// draws how far a new filter has got. A row not yet looked at keeps what it
// showed, and a new row waits hidden until the filter has taken it.
class RecordTable : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int MaxRows = 200;
    static constexpr int MaxText = 200;

    explicit RecordTable(QWidget* parent = nullptr);

    // The colours of the note drawn while a filter goes over the rows.
    Theme theme;

    // Appends one row at the end, shown once the filter takes the record's
    // full text; a new row the filter takes becomes current, so the detail
    // follows the newest visible record. The oldest rows go past MaxRows.
    void append(const QJsonObject& record, const QString& source);
    // The same for a batch, in its order: one insertion and one removal of
    // the oldest rows, however many records.
    struct Entry {
        QJsonObject record;
        QString source;
    };
    void append(const QList<Entry>& entries);
    // The rows are shown by `filter` from now on, as far as this turn's
    // budget goes and the rest over the next turns; when through, a hidden or
    // missing current row gives way to the first visible one (or none). A
    // filter given up on (a row it cannot decide, or one too slow) shows
    // every row and is said once by filterGaveUp().
    void setFilter(const SearchFilter& filter);
    const SearchFilter& filter() const { return m_filter.filter(); }
    // Whether the filter takes the row's record, worked out when asked (as
    // the table will show it once through) and kept for the sweep.
    bool isShown(const QTreeWidgetItem* item) const;
    // The rows a new filter has still to look at, while it goes; 0 otherwise.
    qint64 rowsLeftToFilter() const;

    static QJsonObject recordOf(const QTreeWidgetItem* item);
    // The current row's record; empty when no row is current.
    QJsonObject currentRecord() const;

Q_SIGNALS:
    // The filter set last was given up on: every row is shown, and the owner
    // of the filter says `reason` in its box.
    void filterGaveUp(const QString& reason);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Brings the rows' visibility to the filter's, newest first, until the
    // budget is spent; whether every row follows it now.
    bool filterWithin(qint64 budgetNanos);
    void step();
    void giveUpFilter();

    GuardedFilter m_filter;
    // Counts filters, so that a row knows what it was shown by.
    quint32 m_generation = 1;
    // The rows a new filter has to go over, while it goes; 0 otherwise.
    qint64 m_filterPass = 0;
    QTimer m_steps;
};

} // namespace vn
