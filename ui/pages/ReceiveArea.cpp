#include "ui/pages/ReceiveArea.h"

#include "core/Journal.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vn {

namespace {

const QString kOverwritten = QStringLiteral("部分旧数据已被历史缓冲区覆盖");
const QString kJumped = QStringLiteral("积压超过视图能保留的数据，已跳到最新数据");
const QString kTerminalSkipped = QStringLiteral("终端跟不上接收速度，已跳到最新数据");
const QString kTerminalHeld = QStringLiteral("终端显示之前收到的数据过多，只保留了最新部分");

QString bytesText(qint64 bytes)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(bytes) + QStringLiteral(" 字节未显示");
}

QString droppedText(qint64 datagrams)
{
    return QStringLiteral("系统丢弃了 %1 个数据报").arg(QLocale(QLocale::Chinese, QLocale::China).toString(datagrams));
}

// The notice line, with the size of what is missing when the journal could tell it.
QString noticeText(const QString& what, qint64 bytes)
{
    return bytes > 0 ? what + QStringLiteral(" · ") + bytesText(bytes) : what;
}

// Log rows an event of the channel makes at least: one in hex display, else
// one a line end (a line broken only by CR counts as well).
struct RowCount {
    qint64 lf = 0;
    qint64 cr = 0;
    void add(const Journal& journal, std::size_t position, bool hex)
    {
        if (hex) {
            ++lf;
            return;
        }
        // Line ends are single characters in the decoded text, whatever
        // else the bytes are.
        const QString text = journal.textOf(position);
        lf += text.count(u'\n');
        cr += text.count(u'\r');
    }
    qint64 rows() const { return lf > 0 ? lf : cr; }
};

} // namespace

ReceiveArea::ReceiveArea(QWidget* parent)
    : BackgroundSurface(parent)
{
    setObjectName(QStringLiteral("receiveBackgroundSurface"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    missing = new QLabel;
    missing->setObjectName(QStringLiteral("receiveMissing"));
    missing->setWordWrap(true);
    missing->hide();
    stack = new QStackedWidget;
    log = new LogView;
    terminal = new TerminalView;
    stack->addWidget(log);
    stack->addWidget(terminal);
    stack->setCurrentWidget(log);
    layout->addWidget(missing);
    layout->addWidget(stack, 1);
    m_terminalFeed = std::make_unique<TerminalFeed>(*terminal);
}

ReceiveArea::~ReceiveArea() = default;

bool ReceiveArea::terminalShown() const
{
    return stack->currentWidget() == terminal;
}

void ReceiveArea::noteMissing(qint64 bytes, bool inLog, bool inTerminal, const QString& reason)
{
    if (bytes <= 0)
        return;
    if (inLog) {
        logMissing += bytes;
        m_logReason = reason;
    }
    if (inTerminal) {
        terminalMissing += bytes;
        m_terminalReason = reason;
    }
}

void ReceiveArea::showMissing()
{
    const bool inTerminal = terminalShown();
    const qint64 bytes = inTerminal ? terminalMissing : logMissing;
    if (bytes <= 0 && droppedDatagrams <= 0) {
        missing->hide();
        return;
    }
    QStringList parts;
    if (bytes > 0)
        parts << bytesText(bytes) << (inTerminal ? m_terminalReason : m_logReason);
    if (droppedDatagrams > 0)
        parts << droppedText(droppedDatagrams);
    const QString text = parts.join(QStringLiteral(" · "));
    if (missing->text() != text)
        missing->setText(text);
    QString tip = QStringLiteral("这部分接收数据没有显示在当前视图中；仍在历史缓冲区中的部分可以导出连接日志取得。清空显示后此提示消失。");
    if (droppedDatagrams > 0)
        tip += QStringLiteral("\n系统丢弃的数据报是在程序读取之前因接收缓冲区已满而丢弃的，它们不在历史缓冲区中。");
    if (missing->toolTip() != tip)
        missing->setToolTip(tip);
    missing->show();
}

void ReceiveArea::jumpToNewest(const Journal& journal, const QString& channelId, const QString& terminalEncoding)
{
    // The channel's newest kKeptBytes, and never so much of the history that
    // what comes before the next tick would take it past its bounds: one walk
    // from the newest event back over what is kept, and no further.
    qint64 held = 0;
    qint64 heldEvents = 0;
    qint64 kept = 0;
    RowCount rows;
    qint64 cursor = journal.oldestSeq() - 1;
    qint64 seq = journal.lastSeq;
    for (std::size_t position = journal.eventCount(); position-- > 0; --seq) {
        const qint64 size = journal.json(position).size();
        if (held + size > kKeptHeldBytes || heldEvents + 1 > kKeptHeldEvents) {
            cursor = seq;
            break;
        }
        held += size;
        ++heldEvents;
        if (journal.channelOf(position) != channelId)
            continue;
        kept += journal.payloadSize(position);
        if (rows.rows() < LogView::kMaxLines)
            rows.add(journal, position, log->hexMode);
        if (kept >= kKeptBytes) {
            cursor = seq - 1;
            break;
        }
    }
    if (cursor <= readCursor)
        return;
    const qint64 bytes = journal.tally(channelId).bytes - kept;
    const qint64 skipped = std::max<qint64>(0, bytes - readBytes);
    readCursor = cursor;
    readBytes = std::max(readBytes, bytes);
    // When what is kept fills the log by itself, what was skipped would have
    // left it anyway: the log has lost nothing to say. Its streams start afresh
    // either way, so that no line is joined across the skip.
    if (rows.rows() >= LogView::kMaxLines) {
        log->restartStreams();
    } else {
        log->markGap(noticeText(kJumped, skipped));
        noteMissing(skipped, true, false, kJumped);
    }
    // What still waits for the terminal is older than the part skipped.
    const qsizetype stale = m_terminalFeed->clear();
    m_terminalFeed->resetHere(terminalEncoding);
    noteMissing(skipped + stale, false, true, kJumped);
}

void ReceiveArea::takeDropped(qint64 datagramsDropped)
{
    if (datagramsDropped > m_dropsSeen)
        droppedDatagrams += datagramsDropped - m_dropsSeen;
    m_dropsSeen = datagramsDropped;
}

int ReceiveArea::pull(const Journal& journal, const QString& channelId, const QString& terminalEncoding,
                      const Pull& how)
{
    const bool logged = !how.terminalOnly;
    const bool bounded = !how.whole;
    // A log that is not seen only takes its rows in, which costs less: it
    // gets less of the tick. The terminal on screen takes its bytes from the
    // same events, so a page in terminal view reads as a page in front does.
    const bool seen = log->isVisible() || terminal->isVisible();
    const ReadShare inFront{seen ? kFeedBudgetNanos : kHiddenFeedBudgetNanos, kFeedFloorBytes, kFeedFloorEvents,
                            terminal->isVisible() ? kTerminalBudgetNanos : kHiddenTerminalBudgetNanos};
    const ReadShare& share = how.share ? *how.share : inFront;
    if (channelId != m_channelId) {
        // A page bound to another channel keeps its cursor; what it has seen
        // is counted anew for that channel.
        m_channelId = channelId;
        readBytes = journal.bytesThrough(channelId, readCursor);
        m_dropsSeen = 0;
        // What came before the first pull came all at once, as far as the
        // page can tell: it reads it from the start.
        m_lastSeen = journal.lastSeq;
    }
    const qint64 dropsBefore = droppedDatagrams;
    takeDropped(how.datagramsDropped);
    const Journal::Tally tally = journal.tally(channelId);
    // Nothing of the channel after the cursor, and nothing the terminal could
    // take: a page that is not in front, or whose channel is closed, costs no
    // more than this look.
    if (tally.lastSeq <= readCursor && (m_terminalFeed->waiting() == 0 || !terminal->hasBeenShown())) {
        readCursor = std::max(readCursor, journal.lastSeq);
        m_lastSeen = journal.lastSeq;
        if (droppedDatagrams != dropsBefore)
            showMissing();
        return 0;
    }
    if (tally.bytes - readBytes > kMaxBacklogBytes)
        jumpToNewest(journal, channelId, terminalEncoding);

    // Events are made objects one by one as the log takes them: what waits
    // for the next tick costs nothing now.
    const Journal::Page page = journal.page(readCursor, EventsPerTick, channelId);
    const bool gap = page.gap;
    if (gap) {
        // Events of this channel were dropped before the page read them.
        // Every decoding stream starts again after the notice, so no half
        // line or half character is joined across the gap.
        const qint64 dropped = journal.tally(channelId).droppedBytes;
        const qint64 lost = std::max<qint64>(0, dropped - readBytes);
        readBytes = std::max(readBytes, dropped);
        log->markGap(noticeText(kOverwritten, lost));
        m_terminalFeed->resetHere(terminalEncoding);
        noteMissing(lost, logged, true, kOverwritten);
    }

    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    int taken = 0;
    for (const std::size_t position : page.positions) {
        // The log takes what the share allows; the rest waits for the next
        // read, the cursor on the last event taken.
        if (bounded && logged && (fed >= share.floorBytes || taken >= share.floorEvents)
            && clock.nsecsElapsed() >= share.feedNanos)
            break;
        const QJsonObject event = journal.object(position);
        const QByteArray payload = Journal::payload(event);
        if (logged)
            log->feed(event, payload);
        if (event.value(QLatin1String("stream_reset")).toBool())
            m_terminalFeed->resetHere(terminalEncoding);
        if (event.value(QLatin1String("direction")).toString() == QLatin1String("rx")
            && event.value(QLatin1String("message")).toString() != QLatin1String("file-transfer"))
            m_terminalFeed->add(payload);
        const qint64 size = event.value(QLatin1String("size")).toInteger();
        readBytes += size;
        fed += size;
        readCursor = event.value(QLatin1String("seq")).toInteger();
        ++taken;
    }
    if (taken == qsizetype(page.positions.size()))
        readCursor = page.nextCursor;
    // What was read first is shown first, the start of a stream included;
    // then the page makes room for what comes before its next tick. Right
    // after a gap it reads on from the oldest event held, as it would had the
    // events all come at once.
    if (bounded && !gap && nearTheTrim(journal))
        jumpToNewest(journal, channelId, terminalEncoding);
    m_lastSeen = journal.lastSeq;

    if (terminal->hasBeenShown()) {
        const qsizetype skipped =
            m_terminalFeed->run((bounded ? share : inFront).terminalNanos, terminalEncoding);
        noteMissing(skipped, false, true, kTerminalSkipped);
    } else {
        noteMissing(m_terminalFeed->hold(terminalEncoding), false, true, kTerminalHeld);
    }
    showMissing();
    return taken;
}

bool ReceiveArea::waiting(const Journal& journal) const
{
    if (m_channelId.isEmpty())
        return false;
    return journal.tally(m_channelId).lastSeq > readCursor
        || (terminal->hasBeenShown() && m_terminalFeed->waiting() > 0);
}

bool ReceiveArea::nearTheTrim(const Journal& journal) const
{
    // As much again as came since the last pull, on top of what the page has
    // not read yet.
    if (journal.lastSeq <= m_lastSeen || readCursor >= journal.lastSeq)
        return false;
    const Journal::Held unread = journal.heldAfter(readCursor, kNearTrimBytes);
    const Journal::Held arrived = journal.heldAfter(m_lastSeen, kNearTrimBytes);
    return unread.bytes + arrived.bytes > kNearTrimBytes || unread.events + arrived.events > kNearTrimEvents;
}

void ReceiveArea::restart()
{
    logMissing = 0;
    terminalMissing = 0;
    m_logReason.clear();
    m_terminalReason.clear();
    m_terminalFeed->clear();
    showMissing();
}

void ReceiveArea::clear(const Journal& journal, const QString& channelId, const QString& terminalEncoding,
                        qint64 datagramsDropped)
{
    readCursor = journal.lastSeq;
    baseCursor = journal.lastSeq;
    m_channelId = channelId;
    m_dropsSeen = datagramsDropped;
    droppedDatagrams = 0;
    readBytes = journal.tally(channelId).bytes;
    baseBytes = readBytes;
    restart();
    log->reset();
    terminal->reset(terminalEncoding);
}

void ReceiveArea::replay(const QString& terminalEncoding)
{
    readCursor = baseCursor;
    readBytes = baseBytes;
    restart();
    log->reset();
    terminal->reset(terminalEncoding);
}

void ReceiveArea::showTerminal(bool on)
{
    stack->setCurrentWidget(on ? static_cast<QWidget*>(terminal) : static_cast<QWidget*>(log));
    showMissing();
}

} // namespace vn
