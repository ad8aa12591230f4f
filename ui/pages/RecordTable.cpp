#include "ui/pages/RecordTable.h"

#include "ui/views/SearchFilter.h"

#include <QHeaderView>

#include <algorithm>

namespace vn {

RecordTable::RecordTable(QWidget* parent)
    : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    setHeaderLabels({QStringLiteral("时间"), QStringLiteral("格式"), QStringLiteral("来源"), QStringLiteral("内容")});
    setColumnWidth(0, 150); // the selected row is drawn a few pixels in: a time of 12 digits must still fit
    setColumnWidth(1, 80);
    setColumnWidth(2, 150);
}

void RecordTable::append(const QJsonObject& record, const QString& source, const SearchFilter& filter)
{
    append(QList<Entry>{Entry{record, source}}, filter);
}

void RecordTable::append(const QList<Entry>& entries, const SearchFilter& filter)
{
    // Of a batch longer than the table holds, only its newest rows would stay.
    const qsizetype first = std::max<qsizetype>(0, entries.size() - MaxRows);
    QList<QTreeWidgetItem*> items;
    items.reserve(entries.size() - first);
    for (qsizetype index = first; index < entries.size(); ++index) {
        const QJsonObject& record = entries.at(index).record;
        // Device texts go into item texts only, which never interpret markup.
        auto* item = new QTreeWidgetItem(QStringList{
            record.value(QStringLiteral("time")).toString().mid(11, 12),
            record.value(QStringLiteral("format")).toString().toUpper(),
            entries.at(index).source,
            record.value(QStringLiteral("text")).toString().left(MaxText),
        });
        item->setData(0, Qt::UserRole, record);
        items.append(item);
    }
    if (items.isEmpty())
        return;
    const int excess = topLevelItemCount() + int(items.size()) - MaxRows;
    if (excess >= topLevelItemCount())
        clear();
    else if (excess > 0)
        model()->removeRows(0, excess);
    addTopLevelItems(items);
    // Rows are hidden once in the table; the newest visible one becomes current.
    // Once the filter gave up on one, the rest are shown without a try.
    QTreeWidgetItem* newest = nullptr;
    bool undecided = false;
    for (qsizetype index = 0; index < items.size(); ++index) {
        const SearchFilter::Verdict verdict
            = undecided ? SearchFilter::Verdict::Matched
                        : filter.decide(entries.at(first + index).record.value(QStringLiteral("text")).toString());
        undecided = undecided || verdict == SearchFilter::Verdict::Undecided;
        const bool visible = verdict != SearchFilter::Verdict::Missed;
        items.at(index)->setHidden(!visible);
        if (visible)
            newest = items.at(index);
    }
    if (newest)
        setCurrentItem(newest);
    if (undecided)
        Q_EMIT filterUndecided();
}

void RecordTable::applyFilter(const SearchFilter& filter)
{
    QTreeWidgetItem* firstVisible = nullptr;
    bool undecided = false;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = topLevelItem(row);
        const SearchFilter::Verdict verdict
            = undecided ? SearchFilter::Verdict::Matched
                        : filter.decide(recordOf(item).value(QStringLiteral("text")).toString());
        undecided = undecided || verdict == SearchFilter::Verdict::Undecided;
        const bool visible = verdict != SearchFilter::Verdict::Missed;
        item->setHidden(!visible);
        if (visible && !firstVisible)
            firstVisible = item;
    }
    // The rows before the one it gave up on were decided, but a filter that
    // cannot decide every row hides none of them.
    if (undecided) {
        for (int row = 0; row < topLevelItemCount(); ++row)
            topLevelItem(row)->setHidden(false);
        firstVisible = topLevelItem(0);
    }
    QTreeWidgetItem* current = currentItem();
    if (!current || current->isHidden())
        setCurrentItem(firstVisible);
    if (undecided)
        Q_EMIT filterUndecided();
}

QJsonObject RecordTable::recordOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toJsonObject() : QJsonObject();
}

QJsonObject RecordTable::currentRecord() const
{
    return recordOf(currentItem());
}

} // namespace vn
