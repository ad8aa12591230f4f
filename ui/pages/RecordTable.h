#pragma once

#include <QJsonObject>
#include <QList>
#include <QTreeWidget>

namespace vn {

struct SearchFilter;

// The structured-record table of a "json" or "xml" page. Each row carries its
// whole record in column 0 under Qt::UserRole, so the filter, the detail pane
// and the JSON assistant read the record back from the row: the table is the
// only store of the records this page shows.
class RecordTable : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int MaxRows = 200;
    static constexpr int MaxText = 200;

    explicit RecordTable(QWidget* parent = nullptr);

    // Appends one row at the end, hidden unless the filter accepts the
    // record's full text; a visible new row becomes current, so the detail
    // follows the newest visible record. The oldest rows go past MaxRows.
    void append(const QJsonObject& record, const QString& source, const SearchFilter& filter);
    // The same for a batch, in its order: one insertion, one removal of the
    // oldest rows and one change of the current row, however many records.
    struct Entry {
        QJsonObject record;
        QString source;
    };
    void append(const QList<Entry>& entries, const SearchFilter& filter);
    // Hides every row the filter refuses; a hidden or missing current row
    // gives way to the first visible one (or none). A row the filter cannot
    // decide (see SearchFilter::Verdict) stops it: every row is shown and
    // filterUndecided() is emitted, as by append() for such a new row.
    void applyFilter(const SearchFilter& filter);

    static QJsonObject recordOf(const QTreeWidgetItem* item);
    // The current row's record; empty when no row is current.
    QJsonObject currentRecord() const;

Q_SIGNALS:
    void filterUndecided();
};

} // namespace vn
