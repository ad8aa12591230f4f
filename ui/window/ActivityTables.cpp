#include "ui/window/ActivityTables.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/kit/PlainText.h"

#include <QJsonObject>
#include <QScrollBar>
#include <QTreeWidget>

#include <vector>

namespace vn {

namespace {

constexpr const char* SequenceProperty = "lastSequence";
// Which history the rows were made from, and how many records it had taken then.
constexpr const char* HistoryProperty = "shownHistory";
constexpr const char* AppendedProperty = "shownAppended";

qint64 sequenceOf(const QTreeWidgetItem* item)
{
    if (!item)
        return -1;
    return item->data(0, Qt::UserRole).toJsonObject().value(QStringLiteral("seq")).toInteger(-1);
}

} // namespace

void fillConnectionsOverview(QTreeWidget* tree, const Engine* engine)
{
    tree->setUpdatesEnabled(false);
    tree->clear();
    for (const auto& entry : engine->channels()) {
        const Channel* channel = entry.second;
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, channel->name());
        item->setText(1, channel->kind());
        item->setText(2, stateText(channel->state()));
        item->setText(3, channel->id());
        item->setText(4, QStringLiteral("%1 / %2").arg(channel->rxBytes()).arg(channel->txBytes()));
    }
    tree->setUpdatesEnabled(true);
}

void fillCallLog(QTreeWidget* tree, const McpServer* server)
{
    const QVariant seen = tree->property(SequenceProperty);
    if (seen.isValid() && seen.toLongLong() == server->callCount())
        return;
    tree->setProperty(SequenceProperty, server->callCount());

    QScrollBar* bar = tree->verticalScrollBar();
    const int value = bar->value();
    // The last two pixels count as the end, so a reader there follows new rows.
    const int nearEnd = bar->maximum() - 2;
    const qint64 currentSeq = sequenceOf(tree->currentItem());
    const qint64 topSeq = sequenceOf(tree->itemAt(QPoint(1, 1)));

    // The history keeps its records as JSON text, and a full one read anew
    // took about 100 ms at every refresh while agents call. The rows' records
    // that the history still holds are taken over as they are (it never
    // changes a record); only the newer ones are read.
    const ActivityHistory& history = server->history();
    std::vector<QJsonObject> shown;
    qint64 shownEnd = 0;
    if (tree->property(HistoryProperty).value<quintptr>() == quintptr(&history)) {
        shownEnd = tree->property(AppendedProperty).toLongLong();
        shown.reserve(size_t(tree->topLevelItemCount()));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            shown.push_back(tree->topLevelItem(i)->data(0, Qt::UserRole).toJsonObject());
    }
    const qint64 shownFirst = shownEnd - qint64(shown.size());
    const qint64 first = history.appended() - history.size();
    tree->setProperty(HistoryProperty, QVariant::fromValue(quintptr(&history)));
    tree->setProperty(AppendedProperty, history.appended());

    tree->setUpdatesEnabled(false);
    tree->clear();
    QTreeWidgetItem* top = nullptr;
    for (qsizetype i = 0; i < history.size(); ++i) {
        const qint64 n = first + i;
        const QJsonObject record = n >= shownFirst && n < shownEnd ? shown[size_t(n - shownFirst)] : history.at(i);
        const QString summary = record.value(QStringLiteral("summary")).toString();
        const QString tool = record.value(QStringLiteral("tool")).toString();
        auto* item = new QTreeWidgetItem(tree);
        // The clock part hh:mm:ss.zzz of the ISO time.
        item->setText(0, record.value(QStringLiteral("time")).toString().mid(11, 12));
        item->setText(1, record.value(QStringLiteral("client")).toString());
        item->setText(2, summary.isEmpty() ? tool : summary);
        item->setText(3, record.value(QStringLiteral("status")).toString() == QLatin1String("ok")
                             ? QStringLiteral("成功")
                             : QStringLiteral("失败"));
        item->setText(4, QString::number(record.value(QStringLiteral("duration_ms")).toInteger()));
        item->setText(5, record.value(QStringLiteral("error")).toString());
        item->setData(0, Qt::UserRole, record);
        item->setToolTip(0, plainToolTip(tool));
        const qint64 seq = record.value(QStringLiteral("seq")).toInteger(-2);
        if (seq == currentSeq)
            tree->setCurrentItem(item);
        if (seq == topSeq)
            top = item;
    }
    tree->setUpdatesEnabled(true);

    if (value < nearEnd || tree->topLevelItemCount() == 0) {
        if (top)
            tree->scrollToItem(top, QAbstractItemView::PositionAtTop);
        else
            bar->setValue(value);
    } else {
        tree->scrollToBottom();
    }
}

} // namespace vn
