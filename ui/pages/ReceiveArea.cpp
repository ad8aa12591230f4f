#include "ui/pages/ReceiveArea.h"

#include "core/Journal.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vn {

namespace {

const QString kTerminalSkipped = QStringLiteral("终端跟不上接收速度，已跳到最新数据");
const QString kTerminalHeld = QStringLiteral("终端显示之前收到的数据过多，只保留了最新部分");

QString droppedText(qint64 datagrams)
{
    return QStringLiteral("系统丢弃了 %1 个数据报").arg(QLocale(QLocale::Chinese, QLocale::China).toString(datagrams));
}

} // namespace

// The terminal takes the received bytes of the events the log reads, and
// starts afresh where the log's reader lost or skipped some.
class ReceiveArea::TerminalSide final : public LogReader::Beside {
public:
    TerminalSide(ReceiveArea& area, const QString& encoding) : m_area(area), m_encoding(encoding) {}

    void lost(qint64 bytes, const QString& reason) override
    {
        m_area.m_terminalFeed->resetHere(m_encoding);
        m_area.noteTerminalMissing(bytes, reason);
    }

    void skipped(qint64 bytes, const QString& reason) override
    {
        // What still waits for the terminal is older than the part skipped.
        const qsizetype stale = m_area.m_terminalFeed->clear();
        m_area.m_terminalFeed->resetHere(m_encoding);
        m_area.noteTerminalMissing(bytes + stale, reason);
    }

    void take(const QJsonObject& event, const QByteArray& payload) override
    {
        if (event.value(QLatin1String("stream_reset")).toBool())
            m_area.m_terminalFeed->resetHere(m_encoding);
        if (event.value(QLatin1String("direction")).toString() == QLatin1String("rx")
            && event.value(QLatin1String("message")).toString() != QLatin1String("file-transfer"))
            m_area.m_terminalFeed->add(payload);
    }

private:
    ReceiveArea& m_area;
    const QString& m_encoding;
};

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
    m_reader = std::make_unique<LogReader>(*log);
    m_terminalFeed = std::make_unique<TerminalFeed>(*terminal);
}

ReceiveArea::~ReceiveArea() = default;

bool ReceiveArea::terminalShown() const
{
    return stack->currentWidget() == terminal;
}

void ReceiveArea::noteTerminalMissing(qint64 bytes, const QString& reason)
{
    if (bytes <= 0)
        return;
    m_terminalMissing += bytes;
    m_terminalReason = reason;
}

void ReceiveArea::showMissing()
{
    const bool inTerminal = terminalShown();
    const qint64 bytes = inTerminal ? m_terminalMissing : m_reader->logMissing();
    if (bytes <= 0 && m_droppedDatagrams <= 0) {
        missing->hide();
        return;
    }
    QStringList parts;
    if (bytes > 0)
        parts << LogReader::missingText(bytes) << (inTerminal ? m_terminalReason : m_reader->logReason());
    if (m_droppedDatagrams > 0)
        parts << droppedText(m_droppedDatagrams);
    const QString text = parts.join(QStringLiteral(" · "));
    if (missing->text() != text)
        missing->setText(text);
    QString tip = QStringLiteral("这部分接收数据没有显示在当前视图中；仍在历史缓冲区中的部分可以导出连接日志取得。清空显示后此提示消失。");
    if (m_droppedDatagrams > 0)
        tip += QStringLiteral("\n系统丢弃的数据报是在程序读取之前因接收缓冲区已满而丢弃的，它们不在历史缓冲区中。");
    if (missing->toolTip() != tip)
        missing->setToolTip(tip);
    missing->show();
}

void ReceiveArea::takeDropped(qint64 datagramsDropped)
{
    if (datagramsDropped > m_dropsSeen)
        m_droppedDatagrams += datagramsDropped - m_dropsSeen;
    m_dropsSeen = datagramsDropped;
}

int ReceiveArea::pull(const Journal& journal, const QString& channelId, const QString& terminalEncoding,
                      const Pull& how)
{
    // A log that is not seen only takes its rows in, which costs less: it
    // gets less of the tick. The terminal on screen takes its bytes from the
    // same events, so a page in terminal view reads as a page in front does.
    const bool seen = log->isVisible() || terminal->isVisible();
    const ReadShare inFront{seen ? LogReader::kShownNanos : LogReader::kHiddenNanos, LogReader::kFloorBytes,
                            LogReader::kFloorEvents,
                            terminal->isVisible() ? kTerminalBudgetNanos : kHiddenTerminalBudgetNanos};
    const ReadShare& share = how.share ? *how.share : inFront;
    // A page bound to another channel keeps its cursor; what it has seen is
    // counted anew for that channel.
    if (m_reader->follow(journal, channelId))
        m_dropsSeen = 0;
    const qint64 dropsBefore = m_droppedDatagrams;
    takeDropped(how.datagramsDropped);
    // Nothing of the channel after the cursor, and nothing the terminal could
    // take: a page that is not in front, or whose channel is closed, costs no
    // more than this look.
    if (!m_reader->hasNew(journal) && (m_terminalFeed->waiting() == 0 || !terminal->hasBeenShown())) {
        m_reader->passQuiet(journal);
        if (m_terminalFeed->waiting() == 0)
            terminal->holdAnswers(false);
        if (m_droppedDatagrams != dropsBefore)
            showMissing();
        return 0;
    }

    TerminalSide side(*this, terminalEncoding);
    const int taken = m_reader->read(journal, {.budget = {share.feedNanos, share.floorBytes, share.floorEvents},
                                               .toLog = !how.terminalOnly,
                                               .whole = how.whole,
                                               .beside = &side});
    if (terminal->hasBeenShown()) {
        const qsizetype skipped =
            m_terminalFeed->run((how.whole ? inFront : share).terminalNanos, terminalEncoding);
        noteTerminalMissing(skipped, kTerminalSkipped);
    } else {
        noteTerminalMissing(m_terminalFeed->hold(terminalEncoding), kTerminalHeld);
    }
    // Caught up with the journal after a replay: what comes now is new.
    if (terminal->answersHeld() && !m_reader->hasNew(journal) && m_terminalFeed->waiting() == 0)
        terminal->holdAnswers(false);
    showMissing();
    return taken;
}

bool ReceiveArea::waiting(const Journal& journal) const
{
    if (m_reader->channelId().isEmpty())
        return false;
    return m_reader->hasNew(journal) || (terminal->hasBeenShown() && m_terminalFeed->waiting() > 0);
}

void ReceiveArea::restart()
{
    m_terminalMissing = 0;
    m_terminalReason.clear();
    m_terminalFeed->clear();
    showMissing();
}

void ReceiveArea::clear(const Journal& journal, const QString& channelId, const QString& terminalEncoding,
                        qint64 datagramsDropped)
{
    m_reader->clear(journal, channelId);
    m_dropsSeen = datagramsDropped;
    m_droppedDatagrams = 0;
    restart();
    log->reset();
    terminal->reset(terminalEncoding);
}

void ReceiveArea::replay(const QString& terminalEncoding)
{
    m_reader->rewind();
    restart();
    log->reset();
    terminal->reset(terminalEncoding);
    // What the host asked in the bytes read again was answered when it came.
    terminal->holdAnswers(true);
}

void ReceiveArea::showTerminal(bool on)
{
    stack->setCurrentWidget(on ? static_cast<QWidget*>(terminal) : static_cast<QWidget*>(log));
    showMissing();
}

} // namespace vn
