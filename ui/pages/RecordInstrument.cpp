/*
 * Shows the structured records of one format (m_kind) that a channel's sources decoded, in a
 * filterable table with the selected record's pretty text below it. The constructor builds the
 * controls and wires them to the page. Each tick pulls new records through one cursor per source,
 * kept in m_cursors. It appends those matching m_kind as one batch, then refreshes the detail, the
 * record count and the dropped-text notice. clearDisplay moves the cursors and the dropped
 * baseline to the channel's current state, while startAfresh resets both to nothing; the search
 * methods hand the table itself to a search.
 */
#include "ui/pages/RecordInstrument.h"

#include "core/Channel.h"
#include "core/Source.h"
#include "ui/json/JsonAssistant.h"
#include "ui/kit/Factories.h"
#include "ui/kit/FoldingRow.h"
#include "ui/kit/Splitter.h"
#include "ui/kit/Theme.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/RecordTable.h"
#include "ui/views/FilterBox.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace vn {

RecordInstrument::RecordInstrument(ControlPage* page, const QString& kind, QWidget* parent)
    : Instrument(page, QStringLiteral("数据来源"), parent)
    , m_kind(kind)
{
    // buildDisplayRow() runs before build(), which puts the JSON assistant button into
    // displayRow().
    buildDisplayRow();
    build();
    addStatusLabel();
    wireToPage();
}

RecordInstrument::~RecordInstrument() = default;

void RecordInstrument::build()
{
    m_table = new RecordTable;
    m_filter = new FilterBox;
    m_filter->setPlaceholderText(QStringLiteral("筛选解析记录"));
    sourceRow()->addWidget(m_filter, 0, FoldingRow::OwnLineWhenFolded);
    // Only a "json" page gets the assistant, which opens on the current record's "text".
    if (m_kind == QLatin1String("json")) {
        m_assistant = button(QStringLiteral("JSON 助手"), QString());
        m_assistant->setObjectName(QStringLiteral("jsonAssistant"));
        displayRow()->addWidget(m_assistant);
        connect(m_assistant, &QPushButton::clicked, this, [this]() {
            showJsonAssistant(this, m_table->currentRecord().value(QStringLiteral("text")).toString());
        });
    }
    m_detail = new QPlainTextEdit;
    m_detail->setObjectName(QStringLiteral("recordDetail"));
    m_detail->setReadOnly(true);
    auto* splitter = new Splitter(Qt::Vertical);
    splitter->addWidget(m_table);
    splitter->addWidget(m_detail);
    splitter->setSizes({360, 200});
    mainLayout()->addWidget(splitter, 1);
    m_droppedNotice = new QLabel;
    m_droppedNotice->setObjectName(QStringLiteral("recordsDropped"));
    m_droppedNotice->setWordWrap(true);
    m_droppedNotice->hide();
    mainLayout()->addWidget(m_droppedNotice);

    // A filter the table gave up on is switched off in the box, so the box and the table stay in
    // step.
    connect(m_filter, &FilterBox::criteriaChanged, this, [this]() { m_table->setFilter(m_filter->filter); });
    connect(m_table, &RecordTable::filterGaveUp, m_filter, &FilterBox::switchOff);
    // The box matches rows on the record's "text", the same field RecordTable decides its filter
    // on.
    m_filter->setRows(FilterRows::of(m_table, [](const QTreeWidgetItem* item) {
        return RecordTable::recordOf(item).value(QStringLiteral("text")).toString();
    }));
    // recordOf yields an empty object for a null item, so losing the current row empties the
    // detail.
    connect(m_table, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        m_detail->setPlainText(RecordTable::recordOf(current).value(QStringLiteral("pretty")).toString());
    });
}

// --- Refresh -------------------------------------------------------------------

void RecordInstrument::tick(Channel* live)
{
    remember(live);
    if (!live || paused())
        return;
    QTreeWidgetItem* before = m_table->currentItem();
    {
        // One detail update for the whole batch instead of one per appended row.
        const QSignalBlocker blocker(m_table);
        QList<RecordTable::Entry> fresh;
        // Records of other formats are read but not kept.
        readNewRecords(live->peers(), m_cursors, 100, [this, &fresh](const QString& source, QJsonObject record) {
            if (record.value(QStringLiteral("format")).toString() == m_kind)
                fresh.append(RecordTable::Entry{std::move(record), source});
        });
        m_table->append(fresh);
    }
    // The blocker swallowed currentItemChanged, so the detail is set here once if the current row
    // moved or there was none before the batch.
    if (m_table->currentItem() != before || !before)
        m_detail->setPlainText(m_table->currentRecord().value(QStringLiteral("pretty")).toString());
    statusLabel()->setText(
        QStringLiteral("%1 条解析记录 · 原始报文仍保留在收发页").arg(m_table->topLevelItemCount()));
    showDropped(droppedChars(live->peers()));
}

// The notice counts only characters dropped since the baseline m_droppedBefore. For example, with
// a baseline of 500, a total that falls to 300 moves the baseline to 300 and shows nothing. A
// later total of 350 then shows 50.
void RecordInstrument::showDropped(qint64 channelTotal)
{
    // A source that went (a 33rd peer) takes its count with it.
    m_droppedBefore = std::min(m_droppedBefore, channelTotal);
    const qint64 dropped = channelTotal - m_droppedBefore;
    if (dropped <= 0) {
        m_droppedNotice->hide();
        return;
    }
    const QString text = QStringLiteral("已丢弃 %1 个字符（未闭合的记录超过 64 Ki 字符）")
                             .arg(QLocale(QLocale::Chinese, QLocale::China).toString(dropped));
    if (m_droppedNotice->text() != text)
        m_droppedNotice->setText(text);
    m_droppedNotice->show();
}

// Each cursor moves to its source's newest structured seq, so later ticks read only records after
// the clear. The baseline becomes the sum of droppedChars over all peers; without a channel, only
// the display is emptied.
void RecordInstrument::clearDisplay()
{
    if (Channel* live = channel()) {
        m_droppedBefore = 0;
        for (const auto& [name, source] : live->peers()) {
            m_cursors[name] = source->structured().seq;
            m_droppedBefore += source->droppedChars();
        }
    }
    forgetShown();
    statusLabel()->setText(QStringLiteral("已清空，等待新数据"));
}

void RecordInstrument::forgetShown()
{
    m_droppedNotice->hide();
    m_table->clear();
    m_detail->clear();
}

// With no cursors and a zero baseline, every character the channel has dropped counts again.
void RecordInstrument::startAfresh()
{
    m_cursors.clear();
    m_droppedBefore = 0;
    forgetShown();
}

// --- Search --------------------------------------------------------------------

void RecordInstrument::addSearchViews(QList<SearchView*>& views, const Channel*)
{
    views.append(this);
}

QString RecordInstrument::searchId() const
{
    return page() ? page()->id() : QString();
}

QString RecordInstrument::searchTitle() const
{
    return page() ? page()->title() : QString();
}

const QTreeWidget* RecordInstrument::searchedRecords() const
{
    return m_table;
}

bool RecordInstrument::recordShown(const QTreeWidgetItem* item) const
{
    return m_table->isShown(item);
}

// Runs one tick on the page's channel, or on the remembered one when there is no page, so a search
// sees the newest records.
void RecordInstrument::catchUpForSearch()
{
    tick(page() ? page()->channel() : channel());
}

// --- Settings and appearance ---------------------------------------------------

void RecordInstrument::addSettings(QJsonObject& object) const
{
    object.insert(QStringLiteral("search_filter"), m_filter->savedSettings());
}

void RecordInstrument::restoreOwn(const QJsonObject& settings)
{
    m_filter->restore(settings.value(QStringLiteral("search_filter")).toObject());
}

void RecordInstrument::applyOwnAppearance(const Theme& theme, const QFont& dataFont)
{
    // The dropped notice is drawn in the theme's amber; the table keeps the theme for painting its
    // filter progress.
    QPalette colours = m_droppedNotice->palette();
    colours.setColor(QPalette::All, QPalette::WindowText, theme.amber);
    m_droppedNotice->setPalette(colours);
    for (QWidget* view : {static_cast<QWidget*>(m_table), static_cast<QWidget*>(m_detail)})
        view->setFont(dataFont);
    m_table->theme = theme;
}

} // namespace vn
