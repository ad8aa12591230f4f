#include "ui/pages/RecordTable.h"

#include "ui/views/FilterProgress.h"
#include "ui/views/LogView.h"

#include <QElapsedTimer>
#include <QHeaderView>

#include <algorithm>

namespace vn {

namespace {

// A row of the table, with what the filter made of its record.
class RecordItem : public QTreeWidgetItem {
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 1;

    explicit RecordItem(const QStringList& texts) : QTreeWidgetItem(texts, kType) {}

    // The filter whose verdict `taken` holds; looked at when asked.
    mutable quint32 decidedFor = 0;
    mutable bool taken = false;
    // The filter the row's visibility follows; 0 for a row never shown by one.
    quint32 shownFor = 0;
};

const RecordItem* asRecord(const QTreeWidgetItem* item)
{
    return item && item->type() == RecordItem::kType ? static_cast<const RecordItem*>(item) : nullptr;
}

RecordItem* asRecord(QTreeWidgetItem* item)
{
    return item && item->type() == RecordItem::kType ? static_cast<RecordItem*>(item) : nullptr;
}

} // namespace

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
    // The rest of a sweep waits for the next turn, after whatever else is
    // waiting: a millisecond on, so that timers that came due run first.
    m_steps.setSingleShot(true);
    m_steps.setInterval(1);
    m_steps.setTimerType(Qt::PreciseTimer);
    connect(&m_steps, &QTimer::timeout, this, &RecordTable::step);
    // Told while a row is being looked at: the table acts on it after.
    m_filter.onGaveUp([this] { QMetaObject::invokeMethod(this, &RecordTable::giveUpFilter, Qt::QueuedConnection); });
}

void RecordTable::append(const QJsonObject& record, const QString& source)
{
    append(QList<Entry>{Entry{record, source}});
}

void RecordTable::append(const QList<Entry>& entries)
{
    // Of a batch longer than the table holds, only its newest rows would stay.
    const qsizetype first = std::max<qsizetype>(0, entries.size() - MaxRows);
    QList<QTreeWidgetItem*> items;
    items.reserve(entries.size() - first);
    for (qsizetype index = first; index < entries.size(); ++index) {
        const QJsonObject& record = entries.at(index).record;
        // Device texts go into item texts only, which never interpret markup.
        auto* item = new RecordItem(QStringList{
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
    // A filter shows only what it took: new rows wait hidden for it, though
    // most are taken within this turn.
    const SearchFilter& filter = m_filter.filter();
    if (m_filter.filtering() && filter.error.isEmpty() && m_filter.gaveUp() == GuardedFilter::GaveUp::No) {
        for (QTreeWidgetItem* item : std::as_const(items))
            item->setHidden(true);
    }
    step();
}

void RecordTable::setFilter(const SearchFilter& filter)
{
    m_filter.set(filter);
    ++m_generation;
    m_filterPass = m_filter.filtering() ? topLevelItemCount() : 0;
    step();
}

bool RecordTable::isShown(const QTreeWidgetItem* item) const
{
    if (!m_filter.filtering() || m_filter.gaveUp() != GuardedFilter::GaveUp::No)
        return true;
    const RecordItem* row = asRecord(item);
    if (!row)
        return item && !item->isHidden();
    if (row->decidedFor != m_generation) {
        row->decidedFor = m_generation;
        row->taken = m_filter.decide(recordOf(row).value(QStringLiteral("text")).toString())
                     != SearchFilter::Verdict::Missed;
    }
    return row->taken || m_filter.gaveUp() != GuardedFilter::GaveUp::No;
}

qint64 RecordTable::rowsLeftToFilter() const
{
    if (!m_filterPass)
        return 0;
    qint64 left = 0;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const RecordItem* item = asRecord(topLevelItem(row));
        left += item && item->shownFor != m_generation ? 1 : 0;
    }
    return left;
}

bool RecordTable::filterWithin(qint64 budgetNanos)
{
    QElapsedTimer clock;
    clock.start();
    QTreeWidgetItem* newestTaken = nullptr;
    bool looked = false;
    bool done = true;
    // Newest first: those are the rows the detail follows.
    for (int index = topLevelItemCount() - 1; index >= 0; --index) {
        RecordItem* row = asRecord(topLevelItem(index));
        if (!row || row->shownFor == m_generation)
            continue;
        // One row a turn at least, however slow the filter: the guard
        // bounds it.
        if (looked && clock.nsecsElapsed() >= budgetNanos) {
            done = false;
            break;
        }
        looked = true;
        const bool fresh = row->shownFor == 0;
        const bool shown = isShown(row);
        // Given up on: every row is shown once the look is over.
        if (m_filter.gaveUp() != GuardedFilter::GaveUp::No)
            return false;
        row->shownFor = m_generation;
        if (row->isHidden() == shown)
            row->setHidden(!shown);
        if (fresh && shown && !newestTaken)
            newestTaken = row;
    }
    QTreeWidgetItem* current = currentItem();
    if (newestTaken && (!current || indexOfTopLevelItem(current) < indexOfTopLevelItem(newestTaken))) {
        setCurrentItem(newestTaken);
    } else if (done && looked && (!current || current->isHidden())) {
        QTreeWidgetItem* firstVisible = nullptr;
        for (int index = 0; index < topLevelItemCount() && !firstVisible; ++index) {
            if (!topLevelItem(index)->isHidden())
                firstVisible = topLevelItem(index);
        }
        setCurrentItem(firstVisible);
    }
    return done;
}

// A table spends on its filter in a turn what a log spends on its rows.
void RecordTable::step()
{
    const bool done = filterWithin(LogView::kRenderBudgetNanos);
    const bool gaveUp = m_filter.gaveUp() != GuardedFilter::GaveUp::No;
    if (m_filterPass) {
        if (done || gaveUp)
            m_filterPass = 0;
        viewport()->update();
    }
    if (done || gaveUp)
        m_steps.stop();
    else
        m_steps.start();
}

void RecordTable::giveUpFilter()
{
    const GuardedFilter::GaveUp why = m_filter.gaveUp();
    // A later filter has replaced the one given up on.
    if (why == GuardedFilter::GaveUp::No)
        return;
    // The rows decided before it gave up were right, but a filter that
    // cannot decide every row hides none of them.
    QTreeWidgetItem* newestFresh = nullptr;
    for (int index = 0; index < topLevelItemCount(); ++index) {
        QTreeWidgetItem* item = topLevelItem(index);
        if (RecordItem* row = asRecord(item)) {
            if (row->shownFor == 0)
                newestFresh = row;
            row->shownFor = m_generation;
        }
        item->setHidden(false);
    }
    m_filterPass = 0;
    m_steps.stop();
    viewport()->update();
    QTreeWidgetItem* current = currentItem();
    if (newestFresh && (!current || indexOfTopLevelItem(current) < indexOfTopLevelItem(newestFresh)))
        setCurrentItem(newestFresh);
    else if (!current)
        setCurrentItem(topLevelItem(0));
    Q_EMIT filterGaveUp(GuardedFilter::reason(why));
}

void RecordTable::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    if (const qint64 left = rowsLeftToFilter(); left > 0) {
        const qint64 total = std::max(m_filterPass, left);
        paintFilterProgress(viewport(), theme, total - left, total);
    }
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
