/*
 * Shows the script results of a channel in a collapsible panel that sits below a splitter.
 * refresh() decides whether the panel is visible. It asks the channel for records after each
 * source's cursor, keeps only those newer than the last clear point, and passes them to append(),
 * which keeps at most MaxRows rows. clear() moves every cursor to its source's current seq and
 * records a clear point, so earlier results stay out. The panel's height is remembered from
 * splitter moves and toggleCollapsed(), and resizePanel() applies it through splitSizes().
 */
#include "ui/pages/ScriptResultsPanel.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/pages/SessionToolbar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vn {

// The panel starts hidden until refresh() decides to show it. The event filter refits the fields
// column after a font change. A splitter move updates the remembered height only while the panel
// is shown and expanded, so a collapsed height is never kept.
ScriptResultsPanel::ScriptResultsPanel(QSplitter* receiveSplitter, QWidget* parent)
    : QFrame(parent)
    , m_splitter(receiveSplitter)
{
    setObjectName(QStringLiteral("scriptResultsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 0, 14, 8);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new QLabel(QStringLiteral("脚本解析")));
    m_status = withRole(wrappedLabel(QStringLiteral("等待解析"), QStringLiteral("muted")), Role::MutedText);
    header->addWidget(m_status, 1);
    m_clearButton = new IconButton(QStringLiteral("trash"), QStringLiteral("清空脚本结果显示，保留共享历史"));
    m_clearButton->setObjectName(QStringLiteral("clearScriptResults"));
    m_clearButton->setFixedSize(28, 28);
    m_collapseButton = new IconButton(QStringLiteral("scriptCollapse"), QStringLiteral("收起脚本结果"));
    m_collapseButton->setObjectName(QStringLiteral("collapseScriptResults"));
    m_collapseButton->setFixedSize(28, 28);
    header->addWidget(m_clearButton);
    header->addWidget(m_collapseButton);
    column->addLayout(header);

    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("scriptResults"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("解析字段")});
    m_tree->setHeaderHidden(true);
    m_tree->setColumnWidth(0, 116);
    // The fields column grows to the widest row appended, measured once per
    // row: sized to its contents, the header would measure all 200 rows again
    // for every row that arrives.
    m_tree->setColumnWidth(1, m_tree->header()->minimumSectionSize());
    m_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_tree->header()->setStretchLastSection(false);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setAlternatingRowColors(true);
    m_tree->setMinimumHeight(54);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(QStringLiteral("复制解析结果"), m_tree);
    copy->setObjectName(QStringLiteral("copyScriptResults"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_tree->addAction(copy);
    column->addWidget(m_tree, 1);
    m_tree->installEventFilter(this);
    hide();

    connect(m_clearButton, &IconButton::clicked, this, [this]() { Q_EMIT clearRequested(); });
    connect(m_collapseButton, &IconButton::clicked, this, &ScriptResultsPanel::toggleCollapsed);
    connect(copy, &QAction::triggered, this, &ScriptResultsPanel::copySelection);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this]() {
        if (!isHidden() && !m_collapsed)
            rememberHeight();
    });
}

// Takes 12 characters starting at index 11 of an ISO stamp, which gives the time of day with
// milliseconds, such as 09:15:30.250.
QString ScriptResultsPanel::timeOfDay(const QString& isoTime)
{
    return isoTime.mid(11, 12);
}

QString ScriptResultsPanel::fieldsText(const QJsonObject& value)
{
    QStringList names = value.keys();
    std::sort(names.begin(), names.end());
    QStringList parts;
    for (const QString& name : std::as_const(names))
        parts.append(name + QStringLiteral(" = ") + QString::number(value.value(name).toDouble(), 'g', 9));
    return parts.join(QStringLiteral("    "));
}

// With no cursors and a clear point of 0, the next refresh() reads every source from its start.
void ScriptResultsPanel::restart()
{
    m_cursors = QJsonObject();
    m_clearPoint = 0;
    m_tree->clear();
    m_tree->setColumnWidth(1, m_tree->header()->minimumSectionSize());
}

void ScriptResultsPanel::refresh(const Context& context)
{
    Channel* channel = context.channel;
    // Without a channel, the page's setting decides. A peer whose source still holds a script
    // keeps the panel shown even when scripts are off.
    const bool enabled = channel ? channel->scriptEnabled() : context.pageEnabled;
    bool held = false;
    if (channel) {
        for (const auto& [peer, source] : channel->peers()) {
            if (source && !source->script().empty())
                held = true;
        }
    }
    QString error = channel ? channel->scriptError() : QString();
    if (error.isEmpty())
        error = context.pageError;

    // The panel shows only where scripts are supported, and then only when one is enabled, held or
    // in error. When it becomes visible it is sized now and once more on the next turn, after the
    // splitter has been laid out.
    const bool show = context.supported && (enabled || held || !error.isEmpty());
    const bool wasHidden = isHidden();
    setVisible(show);
    if (show && wasHidden) {
        resizePanel();
        QTimer::singleShot(0, this, &ScriptResultsPanel::resizePanel);
    }
    if (!show)
        return;

    // While paused nothing is read, but the status below is still updated.
    if (channel && !context.paused) {
        const QJsonObject result = channel->scriptResults(0, MaxRows, m_cursors);
        const QJsonObject sources = result.value(QLatin1String("sources")).toObject();
        QList<QJsonObject> fresh;
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            // Each source's cursor moves to its next_cursor so the same records are not read
            // twice. Records at or before the clear point are dropped.
            m_cursors.insert(it.key(), entry.value(QLatin1String("next_cursor")));
            for (const QJsonValue& value : entry.value(QLatin1String("records")).toArray()) {
                QJsonObject record = value.toObject();
                if (record.value(QLatin1String("event_seq")).toInteger(0) > m_clearPoint)
                    fresh.append(std::move(record));
            }
        }
        append(fresh, context.follow);
    }

    if (!error.isEmpty())
        m_status->setText(QStringLiteral("已停用 · ") + error);
    else if (channel)
        m_status->setText(m_tree->topLevelItemCount() > 0
                            ? QStringLiteral("%1 条结果").arg(m_tree->topLevelItemCount())
                            : (enabled ? QStringLiteral("等待解析") : QStringLiteral("已停用")));
    else
        m_status->setText(QStringLiteral("连接后开始解析"));
    m_status->setToolTip(plainToolTip(error));
}

void ScriptResultsPanel::append(const QList<QJsonObject>& records, bool follow)
{
    if (records.isEmpty())
        return;
    // Of a batch longer than the panel holds, only its newest rows would stay.
    const qsizetype first = std::max<qsizetype>(0, records.size() - MaxRows);
    QList<QTreeWidgetItem*> items;
    items.reserve(records.size() - first);
    const QFontMetrics metrics = m_tree->fontMetrics();
    // The item delegate's text margins, one focus-frame margin and a pixel on either side.
    const int margins = 2 * (m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1);
    // The column width only grows here, to the widest fields text plus margins. A narrower batch
    // keeps the current width.
    int widest = m_tree->columnWidth(1);
    for (qsizetype index = first; index < records.size(); ++index) {
        const QJsonObject& record = records.at(index);
        auto* item = new QTreeWidgetItem;
        item->setText(0, timeOfDay(record.value(QLatin1String("time")).toString()));
        item->setData(0, Qt::UserRole, record);
        const QString fields = fieldsText(record.value(QLatin1String("value")).toObject());
        item->setText(1, fields);
        // Field names come from the script and values from the device.
        item->setToolTip(1, plainToolTip(record.value(QLatin1String("pretty")).toString()));
        widest = std::max(widest, metrics.horizontalAdvance(fields) + margins);
        items.append(item);
    }
    // The oldest rows make room in one removal, the batch goes in at once, and
    // the view scrolls once to its newest row.
    const int excess = m_tree->topLevelItemCount() + int(items.size()) - MaxRows;
    if (excess >= m_tree->topLevelItemCount())
        m_tree->clear();
    else if (excess > 0)
        m_tree->model()->removeRows(0, excess);
    m_tree->addTopLevelItems(items);
    if (widest != m_tree->columnWidth(1))
        m_tree->setColumnWidth(1, widest);
    // The view scrolls only while following, so a reader who has scrolled back stays where they
    // are.
    if (follow)
        m_tree->scrollToItem(items.constLast());
}

// resizeColumnToContents may narrow the column as well as widen it. The event is still passed on
// to the base class, not consumed.
bool ScriptResultsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The rows measured in the old font: the column fits them again once.
    if (watched == m_tree && event->type() == QEvent::FontChange && m_tree->topLevelItemCount() > 0)
        m_tree->resizeColumnToContents(1);
    return QFrame::eventFilter(watched, event);
}

// Every cursor moves to its source's current seq, and records with event_seq at or below latest
// are dropped later. Only the panel's rows are cleared; the channel's results are not touched.
void ScriptResultsPanel::clear(Channel* channel, qint64 latest)
{
    m_tree->clear();
    m_tree->setColumnWidth(1, m_tree->header()->minimumSectionSize());
    QJsonObject fresh;
    if (channel) {
        for (const auto& [peer, source] : channel->peers()) {
            if (source)
                fresh.insert(peer, source->script().seq());
        }
    }
    m_cursors = fresh;
    m_clearPoint = latest;
    m_status->setText(QStringLiteral("0 条结果"));
}

// The splitter's second size is this panel's, never less than MinHeight. The old height is kept
// when the splitter has fewer than two sizes.
void ScriptResultsPanel::rememberHeight()
{
    const QList<int> sizes = m_splitter->sizes();
    m_panelHeight = std::max(sizes.size() >= 2 ? sizes.at(1) : m_panelHeight, MinHeight);
}

// Nothing happens when the state is unchanged; otherwise the panel is resized to it.
void ScriptResultsPanel::setCollapsed(bool on)
{
    if (m_collapsed == on)
        return;
    m_collapsed = on;
    resizePanel();
}

// Nothing happens when the height is unchanged; otherwise the splitter is resized to the new
// height.
void ScriptResultsPanel::setPanelHeight(int height)
{
    if (m_panelHeight == height)
        return;
    m_panelHeight = height;
    resizePanel();
}

// The time column is as wide as "00:00:00.000" in the new font plus 22 pixels.
void ScriptResultsPanel::setRowFont(const QFont& font)
{
    m_tree->setFont(font);
    m_tree->setColumnWidth(0, QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00.000")) + 22);
}

QString ScriptResultsPanel::statusText() const
{
    return m_status->text();
}

QString ScriptResultsPanel::statusTip() const
{
    return m_status->toolTip();
}

// The height is remembered before collapsing, so expanding again restores it.
void ScriptResultsPanel::toggleCollapsed()
{
    if (!m_collapsed)
        rememberHeight();
    m_collapsed = !m_collapsed;
    resizePanel();
    Q_EMIT collapseToggled();
}

// Nothing is sized while the panel is hidden. The space is the splitter's height minus its handle.
void ScriptResultsPanel::resizePanel()
{
    if (isHidden())
        return;
    m_tree->setVisible(!m_collapsed);
    setMinimumHeight(m_collapsed ? CollapsedHeight : MinHeight);
    m_collapseButton->setIconName(m_collapsed ? QStringLiteral("scriptExpand") : QStringLiteral("scriptCollapse"));
    setButtonTip(m_collapseButton, m_collapsed ? QStringLiteral("展开脚本结果") : QStringLiteral("收起脚本结果"));

    const QList<int> sizes =
        splitSizes(m_splitter->height() - m_splitter->handleWidth(), m_panelHeight, m_collapsed);
    m_splitter->setSizes(sizes);
}

// Collapsed with a space of 400 gives {400 - CollapsedHeight, CollapsedHeight}; a space of 180 or
// less gives {148, CollapsedHeight}. Expanded, with a space of 600 and 250 remembered, the limit
// is 300 and the result is {350, 250}. At 193 or less the panel is capped at MinHeight and the
// list keeps at least 80.
QList<int> ScriptResultsPanel::splitSizes(int space, int remembered, bool collapsed)
{
    if (collapsed)
        return space > 180 ? QList<int>{space - CollapsedHeight, CollapsedHeight} : QList<int>{148, CollapsedHeight};
    const int available = std::max(space, 180);
    const int limit = space > 193 ? space / 2 : MinHeight;
    const int panel = std::min(remembered, limit);
    return {std::max(available - panel, 80), panel};
}

// Copies the "text" field of each selected row's record, one per line, in selectedItems() order.
// The clipboard is left alone when nothing is selected.
void ScriptResultsPanel::copySelection() const
{
    QStringList texts;
    for (const QTreeWidgetItem* item : m_tree->selectedItems())
        texts.append(item->data(0, Qt::UserRole).toJsonObject().value(QLatin1String("text")).toString());
    if (!texts.isEmpty())
        QApplication::clipboard()->setText(texts.join(u'\n'));
}

} // namespace vn
