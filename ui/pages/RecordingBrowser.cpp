/*
 * Shows one connection's recording parts, one part's entries a page at a time, and a text search
 * over the chosen part's day. The constructor builds the widgets, connects the catalog, pager and
 * search run, and then calls refresh(). When the catalog answers, listed() refills the part box
 * and calls partChosen(). partChosen() asks the pager for the part's first page and restarts the
 * search when the day has changed. A page that arrives while the dialog is hidden is kept in
 * m_page with m_pageWaiting set and is drawn by showEvent(). Search batches build up in m_hits,
 * and listSomeHits() turns them into list rows over several turns of the window. Choosing a hit
 * asks the pager for the page around that hit's offset.
 */
#include "ui/pages/RecordingBrowser.h"

#include "core/RecordingTimes.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/FileTransferDialog.h"
#include "ui/views/FilterBox.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vn {

namespace {

// The widest a hit's text is shown in the list; the page shows it whole.
constexpr qsizetype kHitChars = 240;

// QDateTime::fromMSecsSinceEpoch gives local time, so every day key made with "yyyy-MM-dd" is a
// local day. That key is what partChosen() compares with m_searchedDay.
QString localText(qint64 ms, const QString& format)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(format);
}

// The first .arg fills %1 and %2 in one call, and the next two fill %3 and %4. For a part running
// from 09:00 to 17:30 on a single day, the end is shown as "17:30:00" without repeating the date.
QString partText(const RecordingPart& part)
{
    if (!part.hasTimes())
        return QStringLiteral("%1 · 第 %2 部分 · %3（还没有记录）")
            .arg(part.stem)
            .arg(part.header.part)
            .arg(transferAmount(part.bytes()));
    // Raising lastMs to at least firstMs means the range is never shown running backwards.
    const qint64 last = std::max(part.firstMs, part.lastMs);
    const bool oneDay = recording::LogClock::localDate(part.firstMs) == recording::LogClock::localDate(last);
    return QStringLiteral("%1 – %2 · 第 %3 部分 · %4")
        .arg(localText(part.firstMs, QStringLiteral("yyyy-MM-dd HH:mm:ss")),
             localText(last, oneDay ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(part.header.part)
        .arg(transferAmount(part.bytes()));
}

// An entry's line as the .log wrote it; a line that continues an entry is
// set under that entry's text.
QString entryLine(const RecordingEntry& entry)
{
    // An entry with no direction continues the previous one. Its text is pushed right by the stamp
    // length plus four spaces, which stands in for the stamp, the direction and the separators.
    if (entry.direction.isEmpty())
        return QString(qsizetype(recording::StampLength) + 4, QLatin1Char(' ')) + entry.text;
    QString line = entry.time + QLatin1Char(' ') + entry.direction + QLatin1Char(' ');
    if (!entry.peer.isEmpty())
        line += QLatin1Char('[') + entry.peer + QStringLiteral("] ");
    // A cut entry ends with " …" so that its shortened text is not read as the whole line.
    return line + entry.text + (entry.cut ? QStringLiteral(" …") : QString());
}

} // namespace

// build() runs before the connections so the widgets exist when listed() first fills them. The
// connections come before refresh() so the first listing is not missed.
RecordingBrowser::RecordingBrowser(const QString& folder, const QString& key, const QString& pageTitle, QWidget* parent)
    : QDialog(parent)
    , m_folder(folder)
    , m_key(key)
    , m_theme(Theme::make(false))
{
    setObjectName(QStringLiteral("recordingBrowser"));
    setWindowTitle(QStringLiteral("记录 · ") + pageTitle);
    build();
    connect(&m_catalog, &RecordingCatalog::listed, this, &RecordingBrowser::listed);
    connect(&m_pager, &RecordingPager::read, this, &RecordingBrowser::pageCame);
    connect(&m_search, &RecordingSearchRun::progressed, this, &RecordingBrowser::progressed);
    refresh();
}

RecordingBrowser::~RecordingBrowser() = default;

// The earlier and later buttons start disabled; only showPage() enables them, once a page with
// entries has come. The hit list's row numbers match indexes into m_hits, because rows are
// appended in m_hits order and both are cleared together in startSearch().
void RecordingBrowser::build()
{
    resize(1000, 640);
    setMinimumSize(640, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    auto* top = horizontal(nullptr);
    top->addWidget(label(QStringLiteral("记录文件"), QStringLiteral("recordingPartsLabel")));
    m_partBox = combo({}, QString(), false);
    m_partBox->setObjectName(QStringLiteral("recordingParts"));
    m_partBox->setMinimumContentsLength(40);
    top->addWidget(m_partBox, 1);
    m_refresh = button(QStringLiteral("刷新"), QStringLiteral("outline"));
    m_refresh->setObjectName(QStringLiteral("recordingRefresh"));
    m_refresh->setToolTip(QStringLiteral("重新查找这个连接的记录文件"));
    top->addWidget(m_refresh);
    layout->addLayout(top);

    auto* searchRow = horizontal(nullptr);
    m_filter = new FilterBox;
    m_filter->setObjectName(QStringLiteral("recordingFilter"));
    m_filter->setPlaceholderText(QStringLiteral("搜索这一天的记录"));
    searchRow->addWidget(m_filter, 1);
    // What the search says may quote the criteria and the engine.
    m_progress = plainLabel(QString(), QStringLiteral("recordingSearchProgress"));
    m_progress->setMinimumWidth(260);
    searchRow->addWidget(m_progress);
    layout->addLayout(searchRow);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("recordingSplitter"));
    m_entries = new QPlainTextEdit;
    m_entries->setObjectName(QStringLiteral("recordingEntries"));
    m_entries->setReadOnly(true);
    m_entries->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_entries->setUndoRedoEnabled(false);
    split->addWidget(m_entries);
    auto* side = new QWidget;
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(6);
    sideColumn->addWidget(label(QStringLiteral("命中"), QStringLiteral("recordingHitsLabel")));
    m_hitList = new QTreeWidget;
    m_hitList->setObjectName(QStringLiteral("recordingHits"));
    m_hitList->setColumnCount(3);
    m_hitList->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("方向"), QStringLiteral("内容")});
    m_hitList->setRootIsDecorated(false);
    m_hitList->setUniformRowHeights(true);
    m_hitList->setAlternatingRowColors(true);
    m_hitList->setSelectionMode(QAbstractItemView::SingleSelection);
    sideColumn->addWidget(m_hitList, 1);
    split->addWidget(side);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    auto* bottom = horizontal(nullptr);
    m_earlier = button(QStringLiteral("较早"), QStringLiteral("outline"));
    m_earlier->setObjectName(QStringLiteral("recordingEarlier"));
    m_later = button(QStringLiteral("较晚"), QStringLiteral("outline"));
    m_later->setObjectName(QStringLiteral("recordingLater"));
    m_earlier->setEnabled(false);
    m_later->setEnabled(false);
    bottom->addWidget(m_earlier);
    bottom->addWidget(m_later);
    // File names come from the folder: plain text.
    m_pageInfo = plainLabel(QString(), QStringLiteral("recordingPageInfo"));
    bottom->addWidget(m_pageInfo, 1);
    m_hitInfo = plainLabel(QString(), QStringLiteral("recordingHitTime"));
    bottom->addWidget(m_hitInfo);
    layout->addLayout(bottom);
    // What the folder holds or why it cannot be read names paths and quotes the system.
    m_note = wrappedLabel(QString(), QStringLiteral("recordingNote"));
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_note);

    connect(m_refresh, &QPushButton::clicked, this, &RecordingBrowser::refresh);
    connect(m_partBox, &QComboBox::currentIndexChanged, this, &RecordingBrowser::partChosen);
    connect(m_filter, &FilterBox::criteriaChanged, this, &RecordingBrowser::startSearch);
    connect(m_hitList, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { showHit(m_hitList->indexOfTopLevelItem(item)); });
    connect(m_hitList, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { showHit(m_hitList->indexOfTopLevelItem(item)); });
    connect(m_earlier, &QPushButton::clicked, this, &RecordingBrowser::earlier);
    connect(m_later, &QPushButton::clicked, this, &RecordingBrowser::later);
}

// The page is redrawn only when it is visible and not waiting. A waiting page is drawn by
// showEvent(), and that draw also picks up the new accent colour for the marked line.
void RecordingBrowser::setAppearance(const Theme& theme, const QFont& dataFont)
{
    m_theme = theme;
    m_entries->setFont(dataFont);
    m_hitList->setFont(dataFont);
    // The filter box's clear button draws with the theme it is given, as the
    // page's buttons do; without it the cross is dark on a dark box.
    for (IconButton* button : findChildren<IconButton*>()) {
        button->theme = theme;
        button->update();
    }
    if (isVisible() && !m_pageWaiting)
        showPage();
}

// This note stays on screen until listed() replaces it with what the catalog found.
void RecordingBrowser::refresh()
{
    m_note->setText(QStringLiteral("正在查找记录…"));
    m_catalog.look(m_folder);
}

// The stem chosen before a refresh stays chosen when it is still listed. Otherwise the last part
// is chosen, or none (-1) when there are no parts.
void RecordingBrowser::listed()
{
    const RecordingListing& listing = m_catalog.listing();
    const QString chosen = chosenPart() ? chosenPart()->stem : QString();
    m_parts = listing.partsOf(m_key);
    int index = int(m_parts.size()) - 1;
    {
        // The blocker keeps clear() and addItem() from calling partChosen() once per change. It is
        // called a single time, with the final index, at the end of this method.
        const QSignalBlocker quiet(m_partBox);
        m_partBox->clear();
        for (std::size_t k = 0; k < m_parts.size(); ++k) {
            m_partBox->addItem(partText(m_parts[k]));
            m_partBox->setItemData(
                int(k), plainToolTip(m_parts[k].logFile.isEmpty() ? m_parts[k].recFile : m_parts[k].logFile),
                Qt::ToolTipRole);
            if (m_parts[k].stem == chosen)
                index = int(k);
        }
        m_partBox->setCurrentIndex(index);
    }
    // A listing error wins, then a missing folder, then a folder with no parts for this key. Notes
    // about skipped files and a cut listing are added after whichever of these applies.
    QString note;
    if (!listing.error.isEmpty())
        note = listing.error;
    else if (listing.missing)
        note = QStringLiteral("还没有记录：打开“记录到文件”后，收发的数据会保存在 %1").arg(listing.folder);
    else if (m_parts.empty())
        note = QStringLiteral("这个连接在 %1 中还没有记录").arg(listing.folder);
    else
        note = QStringLiteral("记录保存在 %1").arg(listing.folder);
    if (!listing.skipped.isEmpty())
        note += QStringLiteral("；另有 %1 个文件不是完整的记录，已略过").arg(listing.skipped.size());
    if (listing.cut)
        note += QStringLiteral("；目录中的文件过多，只查看了前 %1 个").arg(RecordingListing::MaxFiles);
    m_note->setText(note);
    // The tooltip names at most the first 20 skipped files.
    m_note->setToolTip(listing.skipped.isEmpty() ? QString()
                                                 : plainToolTip(listing.skipped.mid(0, 20).join(QLatin1Char('\n'))));
    partChosen(index);
}

// Returns null before the box exists or when nothing is chosen. The pointer is into m_parts, so it
// lasts only until listed() replaces that vector.
const RecordingPart* RecordingBrowser::chosenPart() const
{
    const int index = m_partBox ? m_partBox->currentIndex() : -1;
    return index >= 0 && index < int(m_parts.size()) ? &m_parts[std::size_t(index)] : nullptr;
}

// With no part, the page is emptied and startSearch() clears the hits; it finds no day, so it
// starts nothing. A part with no .log shows its note as the page error. Otherwise the pager reads
// from offset 0 and the page arrives later through pageCame().
void RecordingBrowser::partChosen(int index)
{
    const RecordingPart* part = index >= 0 && index < int(m_parts.size()) ? &m_parts[std::size_t(index)] : nullptr;
    if (!part) {
        m_page = RecordingPage();
        m_entries->clear();
        m_pageInfo->clear();
        m_earlier->setEnabled(false);
        m_later->setEnabled(false);
        startSearch();
        return;
    }
    if (part->logFile.isEmpty()) {
        m_page = RecordingPage();
        m_page.error = part->note;
        showPage();
    } else {
        m_pager.from(m_folder, part->logFile, 0);
    }
    qint64 from = 0;
    qint64 to = 0;
    dayParts(&from, &to);
    // Moving between parts of the same day keeps the running search and its hits. Only a different
    // day starts a new search.
    if (localText(from, QStringLiteral("yyyy-MM-dd")) != m_searchedDay)
        startSearch();
}

// Both bounds are -1 when no part is chosen or the chosen part has no times. Otherwise they run
// from the local midnight of the part's first entry to the next local midnight. Using addDays(1)
// rather than adding 24 hours keeps a 23- or 25-hour day right across a clock change. Only parts
// that have a .log file and overlap those bounds are returned.
std::vector<RecordingPart> RecordingBrowser::dayParts(qint64* fromMs, qint64* toMs) const
{
    std::vector<RecordingPart> parts;
    const RecordingPart* chosen = chosenPart();
    if (!chosen || !chosen->hasTimes()) {
        *fromMs = *toMs = -1;
        return parts;
    }
    const QDate day = recording::LogClock::localDate(chosen->firstMs);
    *fromMs = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
    *toMs = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
    for (const RecordingPart& part : m_parts) {
        if (!part.logFile.isEmpty() && part.overlaps(*fromMs, *toMs))
            parts.push_back(part);
    }
    return parts;
}

void RecordingBrowser::startSearch()
{
    // Criteria the search gave up on stay in the box, marked, with what the
    // search found before.
    if (m_filter->isSwitchedOff())
        return;
    // Everything from the last search is dropped, m_searchedDay included, so that partChosen()
    // tries again for any day.
    m_search.stop();
    m_hits.clear();
    m_listedHits = 0;
    m_hitList->clear();
    m_hitInfo->clear();
    m_searchedDay.clear();
    const SearchFilter& filter = m_filter->filter();
    qint64 from = -1;
    qint64 to = -1;
    std::vector<RecordingPart> parts = dayParts(&from, &to);
    // An empty text, a filter error or a day with nothing to read leaves the hit list empty and
    // starts no search.
    if (filter.text.isEmpty() || !filter.error.isEmpty() || parts.empty()) {
        m_progress->clear();
        return;
    }
    m_searchedDay = localText(from, QStringLiteral("yyyy-MM-dd"));
    m_progress->setText(QStringLiteral("正在搜索 %1 的记录…").arg(m_searchedDay));
    m_search.start(m_folder, std::move(parts), filter, from, to);
}

// Each batch adds its hits and lists some of them straight away. The percentage uses integer
// division: 3 MB done of 8 MB shows 37%, and a total of 0 shows 0%.
void RecordingBrowser::progressed(const RecordingSearchBatch& batch)
{
    m_hits.insert(m_hits.end(), batch.hits.begin(), batch.hits.end());
    listSomeHits();
    const qint64 found = qint64(m_hits.size());
    if (!batch.finished) {
        const int percent = batch.totalBytes > 0 ? int(batch.doneBytes * 100 / batch.totalBytes) : 0;
        m_progress->setText(QStringLiteral("正在搜索 %1 · %2% · 已找到 %3 条").arg(m_searchedDay).arg(percent).arg(found));
        return;
    }
    // The error switches the filter box off. From then on startSearch() returns early and leaves
    // this day's hits in place until the box is switched on again.
    if (!batch.error.isEmpty()) {
        // An engine that gave up is an error, never "nothing found".
        m_progress->setText(QStringLiteral("搜索已停止：%1").arg(batch.error));
        m_filter->switchOff(batch.error);
    } else if (batch.hitLimit) {
        // Both %2 take the number found, which is where the search stopped.
        m_progress->setText(QStringLiteral("%1 的匹配超过 %2 条，只列出前 %2 条").arg(m_searchedDay).arg(found));
    } else if (found == 0) {
        m_progress->setText(QStringLiteral("%1 的记录中没有匹配的行").arg(m_searchedDay));
    } else {
        m_progress->setText(QStringLiteral("%1 的记录中找到 %2 条").arg(m_searchedDay).arg(found));
    }
    // searchEnded is emitted only for the finished batch, not for progress batches.
    Q_EMIT searchEnded();
}

// The flag is cleared first so this call can schedule the next one. With 450 hits waiting, the
// rows go in as 200, then 200, then 50 over three turns.
void RecordingBrowser::listSomeHits()
{
    m_listingSoon = false;
    const std::size_t end = std::min(m_hits.size(), m_listedHits + std::size_t(HitsPerTurn));
    QList<QTreeWidgetItem*> items;
    for (; m_listedHits < end; ++m_listedHits) {
        const RecordingHit& hit = m_hits[m_listedHits];
        QString text = hit.entry.text.left(kHitChars);
        auto* item = new QTreeWidgetItem(
            {hit.entry.time.mid(11), hit.entry.direction, text.replace(QLatin1Char('\n'), QLatin1Char(' '))});
        item->setToolTip(2, plainToolTip(QStringLiteral("%1 · %2").arg(hit.entry.time, hit.file)));
        items.append(item);
    }
    m_hitList->addTopLevelItems(items);
    // Columns 0 and 1 are fitted only when this batch is the first in the list, so later batches
    // are not measured again.
    if (m_hitList->topLevelItemCount() == int(items.size()) && !items.isEmpty()) {
        m_hitList->resizeColumnToContents(0);
        m_hitList->resizeColumnToContents(1);
    }
    // The rest in the next turns, so one turn of the window lists a bounded number.
    if (m_listedHits < m_hits.size() && !m_listingSoon) {
        m_listingSoon = true;
        QTimer::singleShot(0, this, &RecordingBrowser::listSomeHits);
    }
}

// Out-of-range indexes are ignored. The part box is changed with signals blocked, so partChosen()
// neither reads the part's first page nor restarts the search. The pager's page around the hit
// replaces whatever page was shown.
void RecordingBrowser::showHit(int index)
{
    if (index < 0 || index >= int(m_hits.size()))
        return;
    const RecordingHit& hit = m_hits[std::size_t(index)];
    const auto part = std::find_if(m_parts.begin(), m_parts.end(),
                                   [&hit](const RecordingPart& each) { return each.logFile == hit.file; });
    if (part != m_parts.end()) {
        const QSignalBlocker quiet(m_partBox);
        m_partBox->setCurrentIndex(int(part - m_parts.begin()));
    }
    // The list selection is brought into step when showHit() is called from outside the list as
    // well.
    if (QTreeWidgetItem* item = m_hitList->topLevelItem(index); item && m_hitList->currentItem() != item) {
        const QSignalBlocker quiet(m_hitList);
        m_hitList->setCurrentItem(item);
    }
    m_hitInfo->setText(QStringLiteral("命中 · %1%2")
                           .arg(hit.entry.time, hit.entry.direction.isEmpty() ? QString()
                                                                              : QStringLiteral(" · ") + hit.entry.direction));
    m_pager.around(m_folder, hit.file, hit.entry.offset);
}

// Asks for the page that ends before the first entry shown, in the same file; nothing happens when
// the page is empty.
void RecordingBrowser::earlier()
{
    if (!m_page.entries.empty())
        m_pager.before(m_folder, m_page.file, m_page.entries.front().offset);
}

// Continues from the offset that follows the last entry shown.
void RecordingBrowser::later()
{
    if (!m_page.entries.empty())
        m_pager.from(m_folder, m_page.file, m_page.entries.back().next);
}

// The page is marked as waiting before it is drawn, and showPage() clears the mark. pageRead is
// emitted whether or not the page was drawn.
void RecordingBrowser::pageCame(const RecordingPage& page)
{
    m_page = page;
    m_pageWaiting = true;
    if (isVisible())
        showPage();
    Q_EMIT pageRead();
}

void RecordingBrowser::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_pageWaiting)
        showPage();
}

// An error page empties the text, shows the error in the page info and disables both paging
// buttons.
void RecordingBrowser::showPage()
{
    m_pageWaiting = false;
    if (!m_page.error.isEmpty()) {
        m_entries->clear();
        m_pageInfo->setText(m_page.error);
        m_earlier->setEnabled(false);
        m_later->setEnabled(false);
        return;
    }
    QStringList lines;
    lines.reserve(qsizetype(m_page.entries.size()));
    // The focus is the entry whose offset equals the page's focus. Its position in lines is the
    // block that gets marked.
    int focus = -1;
    for (const RecordingEntry& entry : m_page.entries) {
        if (entry.offset == m_page.focus)
            focus = int(lines.size());
        lines.append(entryLine(entry));
    }
    m_entries->setPlainText(lines.join(QLatin1Char('\n')));
    // The mark is the accent colour at alpha 90 across the whole width. The cursor is moved onto
    // it and centred. Without a focus the view goes back to the top, and an empty list clears any
    // earlier mark.
    QList<QTextEdit::ExtraSelection> marks;
    if (focus >= 0) {
        QTextEdit::ExtraSelection mark;
        QColor back = m_theme.accent;
        back.setAlpha(90);
        mark.format.setBackground(back);
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(m_entries->document()->findBlockByNumber(focus));
        marks.append(mark);
        m_entries->setTextCursor(mark.cursor);
        m_entries->centerCursor();
    } else {
        m_entries->verticalScrollBar()->setValue(0);
    }
    m_entries->setExtraSelections(marks);
    // Each button is enabled only when the page is not at that end of the file and has entries.
    m_earlier->setEnabled(!m_page.atStart && !m_page.entries.empty());
    m_later->setEnabled(!m_page.atEnd && !m_page.entries.empty());
    if (m_page.entries.empty()) {
        m_pageInfo->setText(QStringLiteral("这一部分还没有内容"));
    } else {
        m_pageInfo->setText(QStringLiteral("%1 · %2 – %3 · %4 行")
                                .arg(m_page.file, m_page.entries.front().time.mid(11),
                                     m_page.entries.back().time.mid(11))
                                .arg(m_page.entries.size()));
    }
}

} // namespace vn
