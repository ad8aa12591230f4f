// The real window on a link faster than it can show. A session page on a TCP
// client channel whose peer on 127.0.0.1 writes numbered 100-byte lines flat
// out and at 1, 5 and 20 MB/s, in the log view, the log view with a line
// filter and the terminal view; then a UDP page fed by two senders at
// 3.2 MB/s in all, and the TCP page at 5 MB/s read by 8 agents polling
// read_events. All the while a 10 ms probe timer runs on the GUI thread and a
// client calls get_status over the MCP HTTP endpoint every 100 ms.
//
// Each row prints: the longest gap between two probe timeouts (the longest
// turn of the event loop), the longest get_status, the largest journal event,
// the bytes that reached the journal against those sent, the bytes the
// history dropped before the page read them, and how long after the burst's
// last line was sent the view showed it. Targets stand next to the figures.
//
// Rows more: a quiet TCP page behind the TCP page flooding flat out (what the
// quiet page lost, which must be nothing the history held for a tick); the
// flooding page behind with 6 quiet pages behind (flood opened first, then
// last) and with 30, a quiet page in front (no quiet line lost, no notice,
// longest turn within its target); 64-byte UDP datagrams at 3 MB/s (what the
// system dropped, and what the page says of it); and 8 agents of which 7 poll
// read_events while one takes a large answer at 30 KB/s for longer than the
// connection's time limit (it must not be cut off).
//
//   bench_fast_link [--seconds N] [--only tcp,udp,agents,hidden,flood-behind,udp64,slow-agent]
#include "bench/mcp/BenchClient.h"
#include "bench/window/LinkPeers.h"
#include "bench/window/LoopRuns.h"
#include "bench/window/StatusPoller.h"
#include "tests/support/LinkSide.h"
#include "tests/support/TurnWork.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"
#include "ui/window/LoopProbe.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

using namespace vn;
using namespace vn::bench;

namespace {

// Drives the real window, offscreen by default, with loopback links faster than it can show and
// prints one row of figures per case. Peer threads write numbered lines or datagrams into channels
// opened on the Engine. JournalWatch follows each chunk from the channel's bytesReceived to the
// page's read cursor to count what the history dropped unread. LoopProbe and StatusPoller take the
// longest loop turn and get_status while each burst runs. Agent and SlowAgent threads call
// read_events over the MCP port. main opens the three long-lived channels, then runs the rows
// picked by --only in a fixed order and exits 1 if the poller counted failures.
constexpr double MiB = 1048576.0;
constexpr double StallTargetMs = 50;
constexpr double StatusTargetMs = 100;
constexpr double NewestTargetMs = 250;
constexpr qint64 EventTarget = 1048576;
constexpr int DrainMs = 10000;

// Returns the first three fields of /proc/loadavg (the 1, 5 and 15 minute averages), or "?" where
// the file cannot be opened, as on systems without /proc.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// What one channel journals, and what of it the history dropped before the
// page's cursor got there: checked after every append, the only time the
// history drops anything.
class JournalWatch : public QObject {
public:
    JournalWatch(Engine& engine, Channel* channel, SessionPage* page)
        : m_engine(engine)
        , m_page(page)
    {
        // Each chunk is queued with the journal's last sequence number as it stands when the
        // signal fires, which the check below takes as that chunk's place in the history.
        connect(channel, &Channel::bytesReceived, this, [this](const QByteArray& data) {
            largest = std::max(largest, qint64(data.size()));
            bytes += data.size();
            ++events;
            m_unread.emplace_back(m_engine.journal().lastSeq(), data.size());
        });
        // Checking on every eventAdded means an entry is judged before a later append could push
        // it out of the history unseen.
        connect(&engine, &Engine::eventAdded, this, &JournalWatch::check);
    }

    // Called at the start of a row so its figures cover only that row's burst; pending entries
    // from earlier rows are discarded with the counts.
    void reset()
    {
        largest = bytes = events = dropped = 0;
        m_unread.clear();
    }

    // Pops, from the front, entries the page has read (sequence at or below its cursor) or the
    // history no longer holds (below the oldest sequence), counting bytes only in the second case.
    // Example: cursor 10, oldest 15, queue 8, 12, 16: 8 goes uncounted, 12 adds its size to
    // dropped, 16 stays. The loop stops at the first entry that is neither read nor dropped, so
    // entries behind it wait for a later check.
    void check()
    {
        const Journal& journal = m_engine.journal();
        const qint64 oldest = journal.oldestSeq();
        const qint64 cursor = m_page->receiveArea()->readCursor();
        while (!m_unread.empty() && (m_unread.front().first <= cursor || m_unread.front().first < oldest)) {
            if (m_unread.front().first > cursor)
                dropped += m_unread.front().second;
            m_unread.pop_front();
        }
    }

    qint64 largest = 0;
    qint64 bytes = 0;
    qint64 events = 0;
    qint64 dropped = 0;

private:
    Engine& m_engine;
    SessionPage* m_page;
    // Pairs of (journal sequence, byte count), one per received chunk, in arrival order.
    std::deque<std::pair<qint64, qint64>> m_unread;
};

enum class View { Log, Filtered, Terminal };

const char* viewName(View view)
{
    return view == View::Log ? "log" : view == View::Filtered ? "log+filter" : "terminal";
}

// The filtered view is the log view with the filter text "mark"; the other two views clear the
// filter, so a row never inherits the previous row's filter.
void showView(SessionPage* page, View view)
{
    page->setTerminal(view == View::Terminal);
    page->filterBox()->setText(view == View::Filtered ? QStringLiteral("mark") : QString());
}

// Whether the page's current view shows the line.
bool shows(SessionPage* page, const QString& needle)
{
    // In the terminal view the line counts as shown if it is anywhere in the visible text.
    if (page->terminalShown())
        return page->terminalView()->visibleText().contains(needle);
    // In the log view only the last visible, non-empty block counts, found by walking back at most
    // 64 blocks; blocks hidden by the filter and empty ones are skipped, and false comes back if
    // none is found within that reach.
    QTextBlock block = page->logView()->document()->lastBlock();
    for (int steps = 0; block.isValid() && steps < 64; ++steps, block = block.previous()) {
        if (block.isVisible() && !block.text().isEmpty())
            return block.text().contains(needle);
    }
    return false;
}

// References to the objects main owns for the TCP page, so every row shares one probe, poller,
// watch and peer; milliseconds is the length of a burst.
struct Link {
    Engine& engine;
    SessionPage* page;
    Channel* channel;
    TcpLinePeer& peer;
    JournalWatch& watch;
    LoopProbe& probe;
    StatusPoller& status;
    int milliseconds;
};

// One burst on the TCP page; the figures of its row.
void tcpRow(Link& link, double bytesPerSecond, View view)
{
    // View first, then clearing and half a second of loop, so the switch's own work lands before
    // the readings are reset.
    showView(link.page, view);
    link.page->clearView();
    runFor(500);
    link.watch.reset();
    // The readings taken here are discarded; those taken after the burst are the row's.
    link.probe.takeLongestMs();
    link.status.takeLongestMs();

    Burst burst;
    // A rate of 0 makes the peer write flat out, printed as "max" below.
    link.peer.start(burst, bytesPerSecond, link.milliseconds);
    // The limit allows the burst's length plus two minutes of slack before giving up.
    runUntil([&burst] { return burst.done.load(); }, link.milliseconds + 120000);
    link.peer.join();
    // The needle is the number text of the burst's last line, so the check below sees whether that
    // exact line reached the view.
    const QString needle = QString::fromLatin1(LineMaker::numberText(burst.lastLine));
    double newestMs = -1;
    // The newest time is fixed the first time the view shows the last line, measured from when the
    // burst ended; the wait goes on until the journal also holds every sent byte, up to DrainMs.
    // If the line never shows, newestMs stays at -1 and prints as "never".
    runUntil([&] {
        if (newestMs < 0 && shows(link.page, needle))
            newestMs = std::chrono::duration<double, std::milli>(LinkClock::now() - burst.ended).count();
        return newestMs >= 0 && link.watch.bytes >= burst.sentBytes;
    }, DrainMs);
    // A final check so entries appended during the drain are judged against the cursor the page
    // reached.
    link.watch.check();
    const double stall = link.probe.takeLongestMs();
    const double status = link.status.takeLongestMs();

    const QString rate = bytesPerSecond > 0 ? QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1e6) : QStringLiteral("max");
    // Rate actually sent over the burst's length: 75,000,000 bytes over 15 s gives 5.0 MB/s.
    const double sentRate = double(burst.sentBytes) / (link.milliseconds / 1000.0) / 1e6;
    // Each figure is followed by two spaces or " !", so aligned rows show off-target figures at a
    // glance.
    std::printf("tcp %-7s %-10s  stall %7.1f ms%s  get_status %7.1f ms%s  largest event %6.2f MiB%s  "
                "journal %7.1f/%7.1f MB (%5.1f MB/s sent)  dropped before the page read %7.1f MB  "
                "newest shown %s%s\n",
                qPrintable(rate), viewName(view), stall, stall <= StallTargetMs ? "  " : " !", status,
                status <= StatusTargetMs ? "  " : " !", double(link.watch.largest) / MiB,
                link.watch.largest <= EventTarget ? "  " : " !", double(link.watch.bytes) / 1e6,
                double(burst.sentBytes) / 1e6, sentRate, double(link.watch.dropped) / 1e6,
                newestMs < 0 ? qPrintable(QStringLiteral("never (%1 s)").arg(DrainMs / 1000))
                             : qPrintable(QStringLiteral("+%1 ms").arg(newestMs, 0, 'f', 0)),
                newestMs >= 0 && newestMs <= NewestTargetMs ? "" : " !");
    std::fflush(stdout);
}

// The kernel's drop counter of the UDP socket bound to the port.
qint64 udpDrops(quint16 port)
{
    // Returns -1 where /proc/net/udp cannot be read or no line matches the port.
    QFile file(QStringLiteral("/proc/net/udp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // /proc/net/udp lists the local address as hex IP, colon, four hex digits of port in upper
    // case; port 40000 becomes ":9C40".
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Lines with fewer than 13 fields, such as the header or a trailing empty line, are
        // skipped; the last field is the socket's drop count.
        if (fields.size() >= 13 && fields[1].endsWith(local))
            return fields.last().toLongLong();
    }
    return -1;
}

void udpRow(Engine& engine, SessionPage* page, Channel* channel, LoopProbe& probe, StatusPoller& status,
            int milliseconds)
{
    // The UDP page is brought to front, since this row measures it on screen.
    windowOf(page)->showPane(page);
    showView(page, View::Log);
    page->clearView();
    runFor(500);
    const quint16 port = test::localPortOf(*channel);
    // Read before the burst; it is printed to judge whether the kernel drops count against the 4
    // MiB target.
    const int granted = channel->udpReceiveBuffer();
    qint64 datagrams = 0;
    qint64 largest = 0;
    // Used as the connection's context, so the lambda holding references to these locals is
    // disconnected when counter goes out of scope at the end of the row.
    QObject counter;
    QObject::connect(channel, &Channel::bytesReceived, &counter, [&](const QByteArray& data) {
        ++datagrams;
        largest = std::max(largest, qint64(data.size()));
    });
    // The kernel's counter is cumulative, so its value now is subtracted after the burst.
    const qint64 drops = udpDrops(port);
    probe.takeLongestMs();
    status.takeLongestMs();

    UdpLineSender first(port, 0);
    UdpLineSender second(port, 5000000000LL);
    // Two senders at 1.6 MB/s each make the 3.2 MB/s of the row.
    first.start(1.6e6, milliseconds);
    second.start(1.6e6, milliseconds);
    runUntil([&] { return first.done && second.done; }, milliseconds + 60000);
    first.join();
    second.join();
    const qint64 sent = first.datagrams + second.datagrams;
    // Waits at most 3 s for the journal to catch up; datagrams the kernel dropped never arrive, so
    // the wait may time out.
    runUntil([&] { return datagrams >= sent; }, 3000);
    const qint64 dropped = udpDrops(port) - drops;
    const double stall = probe.takeLongestMs();
    const double longestStatus = status.takeLongestMs();
    Q_UNUSED(engine);
    std::printf("udp 3.2 MB/s log, page on screen, receive buffer %d B as the kernel reports it (after a "
                "request, twice what it lets data use; net.core.rmem_max caps the request):\n"
                "    stall %.1f ms%s  get_status %.1f ms%s  datagrams sent %lld, journaled %lld, kernel drops %lld "
                "(target 0 where the buffer is >= 4 MiB)%s  largest event %lld B\n",
                granted, stall, stall <= StallTargetMs ? "" : " !", longestStatus,
                longestStatus <= StatusTargetMs ? "" : " !", static_cast<long long>(sent),
                static_cast<long long>(datagrams), static_cast<long long>(dropped),
                dropped == 0 || granted < 4 * 1048576 ? "" : " !", static_cast<long long>(largest));
    std::fflush(stdout);
}

// One agent polling read_events with its own cursor, adding up what it gets.
class Agent {
public:
    // The thread starts at once; it is declared after every counter, so all of them are
    // initialised before run can touch them, and m_thread must stay the last member.
    Agent(quint16 port, const QString& channelId, qint64 after)
        : m_thread([this, port, channelId, after] { run(port, channelId, after); })
    {
    }
    // run checks stop only between calls, so join waits for the call in flight to get its answer.
    ~Agent()
    {
        stop = true;
        m_thread.join();
    }

    std::atomic<bool> stop{false};
    std::atomic<qint64> bytes{0};
    std::atomic<qint64> calls{0};
    std::atomic<qint64> gaps{0};
    std::atomic<bool> finished{false};
    // Written by the agent's thread without a lock, so it is safe to read only after finished is
    // set.
    std::vector<double> times; // read once finished

private:
    // Parses the unsigned decimal right after the first key at or after from: -1 where the key is
    // absent, 0 where no digit follows it; a minus sign is not read.
    static qint64 numberAfter(const QByteArray& reply, const QByteArray& key, qsizetype from)
    {
        const qsizetype at = reply.indexOf(key, from);
        if (at < 0)
            return -1;
        qsizetype i = at + key.size();
        qint64 value = 0;
        while (i < reply.size() && reply[i] >= '0' && reply[i] <= '9')
            value = value * 10 + (reply[i++] - '0');
        return value;
    }

    // Each call starts after the cursor of the previous reply, so the agent reads the channel's
    // events in order once each unless a gap is reported.
    void run(quint16 port, const QString& channelId, qint64 after)
    {
        const QString session = initialize(port);
        qint64 cursor = after;
        while (!stop) {
            const QJsonObject message = toolCall(
                QStringLiteral("read_events"),
                {{"channel_id", channelId}, {"after", cursor}, {"limit", 1000}, {"wait_ms", 200}});
            // The clock covers only the exchange, not building the request.
            const auto started = Clock::now();
            const QByteArray reply = exchange(port, message, session);
            times.push_back(millisecondsSince(started));
            ++calls;
            // Only the structured copy is looked at; its keys come sorted, the
            // events (and their sizes) before the cursors.
            const qsizetype structured = reply.indexOf("\"structuredContent\":");
            // A reply without structured content leaves the cursor as it was, so the next call
            // asks for the same events again.
            if (structured < 0)
                continue;
            // Every "size" key after the structured copy is summed, so sizes in the text copy that
            // comes before it are not counted twice.
            for (qsizetype at = reply.indexOf("\"size\":", structured); at >= 0;
                 at = reply.indexOf("\"size\":", at + 7))
                bytes += numberAfter(reply, "\"size\":", at);
            // Counts replies, not gaps: one reply saying gap twice counts once.
            if (reply.indexOf("\"gap\":true", structured) >= 0)
                ++gaps;
            const qint64 next = numberAfter(reply, "\"next_cursor\":", structured);
            if (next >= 0)
                cursor = next;
        }
        finished = true;
    }

    std::thread m_thread;
};

// Eight agents on the TCP page while its peer writes at 5 MB/s; the row reports the window's
// figures and the agents' latencies and takes.
void agentsRow(Link& link, quint16 port, int milliseconds)
{
    windowOf(link.page)->showPane(link.page);
    showView(link.page, View::Log);
    link.page->clearView();
    runFor(500);
    link.watch.reset();
    link.probe.takeLongestMs();
    link.status.takeLongestMs();
    std::vector<std::unique_ptr<Agent>> agents;
    for (int i = 0; i < 8; ++i)
        agents.push_back(std::make_unique<Agent>(port, link.channel->id(), link.engine.journal().lastSeq()));
    Burst burst;
    link.peer.start(burst, 5e6, milliseconds);
    runUntil([&burst] { return burst.done.load(); }, milliseconds + 120000);
    link.peer.join();
    runUntil([&] { return link.watch.bytes >= burst.sentBytes; }, DrainMs);
    // One more second of loop lets the agents' pending calls catch up to the end of the burst
    // before their takes are summed.
    runFor(1000);
    // Taken before the agents stop, so the stop and wind-down are not part of the figures.
    const double stall = link.probe.takeLongestMs();
    const double status = link.status.takeLongestMs();
    // Their last calls still need the loop to be answered.
    for (auto& agent : agents)
        agent->stop = true;
    // Waits up to 30 s for every agent's loop to end; their times vectors are only read after
    // this.
    runUntil([&agents] {
        return std::all_of(agents.begin(), agents.end(), [](const auto& agent) { return agent->finished.load(); });
    }, 30000);
    std::vector<double> times;
    qint64 bytes = 0;
    qint64 calls = 0;
    qint64 gaps = 0;
    for (const auto& agent : agents) {
        times.insert(times.end(), agent->times.begin(), agent->times.end());
        bytes += agent->bytes;
        calls += agent->calls;
        gaps += agent->gaps;
    }
    // Destroying the agents joins their threads.
    agents.clear();
    std::printf("agents: 8 polling read_events (limit 1000, wait_ms 200) on the TCP page at 5 MB/s, log view:\n"
                "    stall %.1f ms%s  get_status %.1f ms%s  read_events p50 %.1f ms, p99 %.1f ms, max %.1f ms over "
                "%lld calls  an agent read %.1f of %.1f MB on average, %lld replies with a gap\n",
                stall, stall <= StallTargetMs ? "" : " !", status, status <= StatusTargetMs ? "" : " !",
                percentile(times, 50), percentile(times, 99), percentile(times, 100), static_cast<long long>(calls),
                double(bytes) / 8 / 1e6, double(link.watch.bytes) / 1e6, static_cast<long long>(gaps));
    std::fflush(stdout);
}

// Numbered lines of a burst the page's log holds, counted once each.
qint64 linesShown(SessionPage* page)
{
    qint64 lines = 0;
    const QString text = page->logView()->plainText();
    for (qsizetype at = text.indexOf(QLatin1String("n=")); at >= 0; at = text.indexOf(QLatin1String("n="), at + 2))
        ++lines;
    return lines;
}

// A quiet TCP page, not in front, beside the TCP page flooding flat out:
// every line of the quiet one must reach its view.
void hiddenRow(Link& link, SessionPage* quietPage, Channel* quietChannel, TcpLinePeer& quietPeer)
{
    windowOf(link.page)->showPane(link.page);
    showView(link.page, View::Log);
    link.page->clearView();
    quietPage->clearView();
    runFor(500);
    // Made after the clear so it counts only this row's quiet traffic.
    JournalWatch quietWatch(link.engine, quietChannel, quietPage);
    link.watch.reset();
    link.probe.takeLongestMs();
    link.status.takeLongestMs();
    Burst flood;
    Burst quiet;
    link.peer.start(flood, 0, link.milliseconds);
    // 2000 B/s of 100-byte lines is 20 lines a second; the flood starts at 0, flat out.
    quietPeer.start(quiet, 2000, link.milliseconds);   // 20 lines a second
    runUntil([&] { return flood.done.load() && quiet.done.load(); }, link.milliseconds + 120000);
    link.peer.join();
    quietPeer.join();
    // Waits for both pages' journals to hold all that was sent, up to DrainMs.
    runUntil([&] { return quietWatch.bytes >= quiet.sentBytes && link.watch.bytes >= flood.sentBytes; }, DrainMs);
    runFor(500);
    // The last check settles what the quiet page's history dropped before its cursor reached it.
    quietWatch.check();
    const double stall = link.probe.takeLongestMs();
    const double status = link.status.takeLongestMs();
    // Whole lines sent: 15 s at 2000 B/s is 30,000 bytes, 300 lines of LineMaker::LineBytes each.
    const qint64 sentLines = quiet.sentBytes / LineMaker::LineBytes;
    const qint64 shownLines = linesShown(quietPage);
    std::printf("hidden: a quiet TCP page (20 lines/s) not in front, beside the TCP page flat out (%.1f MB journaled):\n"
                "    stall %.1f ms%s  get_status %.1f ms%s  quiet page shows %lld of %lld lines%s, dropped before it "
                "read them %lld B%s, in front: %s\n",
                double(link.watch.bytes) / 1e6, stall, stall <= StallTargetMs ? "" : " !", status,
                status <= StatusTargetMs ? "" : " !", static_cast<long long>(shownLines),
                static_cast<long long>(sentLines), shownLines == sentLines ? "" : " !",
                static_cast<long long>(quietWatch.dropped), quietWatch.dropped == 0 ? "" : " !",
                quietPage->isVisible() ? "yes !" : "no");
    std::fflush(stdout);
}

// Pages behind the page in front while one of them floods: the TCP page
// whose peer writes flat out, opened first or last, and `quietCount` quiet TCP
// pages (20 lines a second), none of them in front; in front, one more quiet
// page. Every quiet line must reach its page's log, with no notice of
// anything missing, whatever the flood's place among the pages.
void floodBehindRow(Link& link, int quietCount, bool floodLast)
{
    // Opens quietCount quiet peers and channels plus one for the page in front, then, when
    // floodLast, one flooding channel opened after them; otherwise the flood is the link's TCP
    // page, opened before all of these in main.
    Engine& engine = link.engine;
    Window* window = windowOf(link.page);
    std::vector<std::unique_ptr<TcpLinePeer>> peers;
    std::vector<Channel*> opened;
    // peers and opened grow together, so index i of each names the same link.
    const auto openPeer = [&](const QString& name) {
        peers.push_back(std::make_unique<TcpLinePeer>());
        Config config;
        config.kind = QStringLiteral("tcp-client");
        config.host = QStringLiteral("127.0.0.1");
        config.network_port = peers.back()->port();
        config.name = name;
        opened.push_back(engine.open(config));
    };
    for (int i = 0; i < quietCount; ++i)
        openPeer(QStringLiteral("quiet %1").arg(i + 1));
    openPeer(QStringLiteral("quiet in front"));
    if (floodLast)
        openPeer(QStringLiteral("flood"));
    // Every new channel must be connected and its peer must have accepted, within 10 s; the
    // outcome is kept and checked together with the pages below.
    const bool connected = runUntil([&] {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (opened[i]->state() != ConnectionState::Connected || !peers[i]->accepted())
                return false;
        }
        return true;
    }, 10000);
    // With floodLast the flood peer and channel are the last opened; otherwise they are the
    // link's.
    TcpLinePeer& floodPeer = floodLast ? *peers.back() : link.peer;
    Channel* floodChannel = floodLast ? opened.back() : link.channel;
    std::vector<SessionPage*> quietPages;
    // Index quietCount is the "quiet in front" page, so quietPages holds the pages behind then the
    // one in front.
    for (int i = 0; i <= quietCount; ++i)
        quietPages.push_back(window->findPane(opened[std::size_t(i)]));
    SessionPage* floodPage = window->findPane(floodChannel);
    // A missing page, or a timeout above, ends the row after one line of output, leaving the
    // channels it opened in place.
    if (!connected || !floodPage || std::find(quietPages.begin(), quietPages.end(), nullptr) != quietPages.end()) {
        std::printf("flood behind: the channels did not connect !\n");
        return;
    }
    // The last quiet page goes in front; every other page, flood included, stays behind.
    SessionPage* front = quietPages.back();
    window->showPane(front);
    showView(floodPage, View::Log);
    floodPage->clearView();
    std::vector<std::unique_ptr<JournalWatch>> watches;
    for (SessionPage* page : quietPages) {
        showView(page, View::Log);
        page->clearView();
        watches.push_back(std::make_unique<JournalWatch>(engine, page->channel(), page));
    }
    runFor(500);
    JournalWatch floodWatch(engine, floodChannel, floodPage);
    // TurnWork measures the window thread's processor time per turn; after 50 ms of loop its first
    // reading is discarded with the others.
    test::TurnWork work;
    runFor(50);
    link.probe.takeLongestMs();
    link.status.takeLongestMs();
    work.takeLongestMs();

    Burst flood;
    std::vector<std::unique_ptr<Burst>> quiet;
    // The flood starts first, flat out; each quiet peer, including the one in front, then sends at
    // 2000 B/s.
    floodPeer.start(flood, 0, link.milliseconds);
    for (int i = 0; i <= quietCount; ++i) {
        quiet.push_back(std::make_unique<Burst>());
        peers[std::size_t(i)]->start(*quiet.back(), 2000, link.milliseconds);
    }
    const auto quietDone = [&] {
        return std::all_of(quiet.begin(), quiet.end(), [](const auto& burst) { return burst->done.load(); });
    };
    runUntil([&] { return flood.done.load() && quietDone(); }, link.milliseconds + 120000);
    floodPeer.join();
    for (int i = 0; i <= quietCount; ++i)
        peers[std::size_t(i)]->join();
    // The drain waits for each quiet page's journal to reach what its peer sent, then for the
    // flood's, up to DrainMs.
    runUntil([&] {
        for (std::size_t i = 0; i < quiet.size(); ++i) {
            if (watches[i]->bytes < quiet[i]->sentBytes)
                return false;
        }
        return floodWatch.bytes >= flood.sentBytes;
    }, DrainMs);
    runFor(500);
    const double stall = link.probe.takeLongestMs();
    const double status = link.status.takeLongestMs();
    const double worked = work.takeLongestMs();
    qint64 sentLines = 0;
    qint64 lostLines = 0;
    qint64 dropped = 0;
    int noticed = 0;
    // Lines lost are counted per page and never negative; a page counts as noticing if its log or
    // terminal reports anything missing.
    for (std::size_t i = 0; i < quietPages.size(); ++i) {
        watches[i]->check();
        const qint64 sent = quiet[i]->sentBytes / LineMaker::LineBytes;
        sentLines += sent;
        lostLines += std::max<qint64>(0, sent - linesShown(quietPages[i]));
        dropped += watches[i]->dropped;
        const ReceiveArea* area = quietPages[i]->receiveArea();
        if (area->logMissing() > 0 || area->terminalMissing() > 0)
            ++noticed;
    }
    floodWatch.check();
    std::printf("flood behind (opened %s), %d quiet pages behind (20 lines/s each) and one in front, %.1f MB "
                "journaled for the flood:\n"
                "    stall %.1f ms%s (the window thread's processor time in its longest turn %.1f ms)  get_status "
                "%.1f ms%s  quiet lines lost %lld of %lld%s (dropped before their page read them %lld B), quiet "
                "pages saying something is missing %d%s; the flood's page did not show %.1f MB of it (said)\n",
                floodLast ? "last" : "first", quietCount, double(floodWatch.bytes) / 1e6, stall,
                stall <= StallTargetMs ? "" : " !", worked, status, status <= StatusTargetMs ? "" : " !",
                static_cast<long long>(lostLines), static_cast<long long>(sentLines), lostLines == 0 ? "" : " !",
                static_cast<long long>(dropped), noticed, noticed == 0 ? "" : " !",
                double(floodPage->receiveArea()->logMissing()) / 1e6);
    std::fflush(stdout);

    // The watches go before the channels they watch are removed; the 200 ms of loop after removal
    // lets it settle before the next row.
    watches.clear();
    for (Channel* channel : opened)
        engine.remove(channel->id());
    runFor(200);
}

// 64-byte datagrams at 3 MB/s, some 47,000 a second, to the UDP page on screen.
void smallDatagramRow(SessionPage* page, Channel* channel, LoopProbe& probe, StatusPoller& status, int milliseconds)
{
    windowOf(page)->showPane(page);
    showView(page, View::Log);
    page->clearView();
    runFor(500);
    qint64 datagrams = 0;
    QObject counter;
    // Counted per bytesReceived signal, one per datagram as the row reads it; counter ends the
    // connection when the row returns.
    QObject::connect(channel, &Channel::bytesReceived, &counter, [&] { ++datagrams; });
    // The channel's own drop count is cumulative, so only its growth during this row counts.
    const qint64 droppedBefore = channel->datagramsDropped();
    probe.takeLongestMs();
    status.takeLongestMs();
    UdpSmallSender sender(test::localPortOf(*channel), 64);
    // 3e6 B/s of 64-byte datagrams is about 46,900 a second.
    sender.start(3e6, milliseconds);
    runUntil([&] { return sender.done.load(); }, milliseconds + 60000);
    sender.join();
    const qint64 sent = sender.datagrams;
    // Done when every sent datagram is either journaled or counted as dropped by the channel, up
    // to 10 s.
    runUntil([&] { return datagrams + channel->datagramsDropped() - droppedBefore >= sent; }, 10000);
    runFor(200);
    const double stall = probe.takeLongestMs();
    const double longestStatus = status.takeLongestMs();
    const qint64 dropped = channel->datagramsDropped() - droppedBefore;
    // The page's notice label, found by object name; where it is absent or hidden the row prints
    // "(none)".
    const auto* notice = page->findChild<QLabel*>(QStringLiteral("receiveMissing"));
    const QString said = notice && notice->isVisible() ? notice->text() : QStringLiteral("(none)");
    std::printf("udp 64-byte datagrams at 3 MB/s, page on screen:\n"
                "    stall %.1f ms%s  get_status %.1f ms%s  datagrams sent %lld, journaled %lld, dropped by the "
                "system %lld; the page says: %s\n",
                stall, stall <= StallTargetMs ? "" : " !", longestStatus, longestStatus <= StatusTargetMs ? "" : " !",
                static_cast<long long>(sent), static_cast<long long>(datagrams), static_cast<long long>(dropped),
                qPrintable(said));
    std::fflush(stdout);
}

// One agent that asks for a large read_events answer and takes it at
// `bytesPerSecond` through a small receive buffer, for `milliseconds` or
// until the answer ends; whether the server let it have it all.
class SlowAgent {
public:
    // As in Agent, the thread is the last member and starts once the counters are initialised.
    SlowAgent(quint16 port, const QString& channelId, qint64 after, double bytesPerSecond, int milliseconds)
        : m_thread([=, this] { run(port, channelId, after, bytesPerSecond, milliseconds); })
    {
    }
    // No stop flag: the thread ends by itself when the answer is complete, the connection ends or
    // the time is up.
    ~SlowAgent() { m_thread.join(); }

    std::atomic<qint64> taken{0};
    std::atomic<qint64> length{-1};    // the answer's Content-Length once its head came
    std::atomic<bool> cutOff{false};   // the server ended the connection before the end
    std::atomic<bool> finished{false};

private:
    void run(quint16 port, const QString& channelId, qint64 after, double bytesPerSecond, int milliseconds)
    {
        const QString session = initialize(port);
        // A plain socket instead of the shared client, so the receive buffer can be kept small and
        // the reads paced.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 16384;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QJsonObject message =
            toolCall(QStringLiteral("read_events"), {{"channel_id", channelId}, {"after", after}, {"limit", 1000}});
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && sendAll(fd, requestBytes(message, session))) {
            const auto began = Clock::now();
            QByteArray head;
            qint64 body = -1;
            char chunk[4096];
            // Reading is paced: due is what the rate allows so far minus what is taken. At 30,000
            // B/s and 2,000 ms elapsed with 52,000 taken, due is 8,000, read in pieces of at most
            // 4,096; when due is zero or less the thread sleeps 10 ms.
            while (millisecondsSince(began) < milliseconds) {
                const qint64 due = qint64(bytesPerSecond * millisecondsSince(began) / 1000.0) - taken;
                if (due <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                const ssize_t n = ::recv(fd, chunk, size_t(std::min<qint64>(due, sizeof chunk)), 0);
                // An end or error before the head is complete, or before the body reaches its
                // Content-Length, counts as being cut off.
                if (n <= 0) {
                    cutOff = length < 0 || body < length;
                    break;
                }
                // taken counts head and body bytes alike, as the pacing is on bytes off the
                // socket.
                taken += n;
                // Until the blank line that ends the head arrives, chunks are collected; once it
                // does, Content-Length (0 if absent) is read and the bytes already past the head
                // start the body count. Example: head buffer of 4,096 with the blank line at 200
                // gives a body of 4,096 - 200 - 4 = 3,892.
                if (body < 0) {
                    head.append(chunk, n);
                    const qsizetype end = head.indexOf("\r\n\r\n");
                    if (end >= 0) {
                        const qsizetype at = head.indexOf("Content-Length: ");
                        length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
                        body = head.size() - end - 4;
                    }
                } else {
                    body += n;
                }
                // A complete answer ends the loop; running out of time also ends it but leaves
                // cutOff false.
                if (length >= 0 && body >= length)
                    break;
            }
        }
        ::close(fd);
        finished = true;
    }

    std::thread m_thread;
};

void slowAgentRow(Link& link, quint16 port, int milliseconds)
{
    // Longer than the connection's 20 s time limit, whatever the row's length.
    const int slowMs = std::max(milliseconds, 25000);
    windowOf(link.page)->showPane(link.page);
    showView(link.page, View::Log);
    link.page->clearView();
    // A history of large events first, for an answer of many megabytes.
    Burst fill;
    // Two seconds of the peer flat out fill the history before the agents start.
    link.peer.start(fill, 0, 2000);
    runUntil([&fill] { return fill.done.load(); }, 120000);
    link.peer.join();
    runFor(500);
    link.watch.reset();
    link.probe.takeLongestMs();
    link.status.takeLongestMs();
    // The slow agent reads from sequence 0, the whole history, while the seven others start at the
    // journal's current end.
    SlowAgent slow(port, link.channel->id(), 0, 30000, slowMs);
    std::vector<std::unique_ptr<Agent>> agents;
    for (int i = 0; i < 7; ++i)
        agents.push_back(std::make_unique<Agent>(port, link.channel->id(), link.engine.journal().lastSeq()));
    Burst burst;
    link.peer.start(burst, 5e6, milliseconds);
    runUntil([&burst] { return burst.done.load(); }, milliseconds + 120000);
    link.peer.join();
    // Waits for the slow agent to finish, giving it a minute beyond its own time.
    runUntil([&] { return slow.finished.load(); }, slowMs + 60000);
    const double stall = link.probe.takeLongestMs();
    const double status = link.status.takeLongestMs();
    // The seven polling agents stop only after the slow one is done; their latencies alone make
    // the percentiles.
    for (auto& agent : agents)
        agent->stop = true;
    runUntil([&agents] {
        return std::all_of(agents.begin(), agents.end(), [](const auto& agent) { return agent->finished.load(); });
    }, 30000);
    std::vector<double> times;
    for (const auto& agent : agents)
        times.insert(times.end(), agent->times.begin(), agent->times.end());
    agents.clear();
    std::printf("agents: 7 polling read_events on the TCP page at 5 MB/s, one taking a %.1f MB answer at 30 KB/s "
                "for %d s:\n"
                "    stall %.1f ms%s  get_status %.1f ms%s  read_events p50 %.1f ms, p99 %.1f ms  the slow agent "
                "took %.2f MB, %s\n",
                double(slow.length.load()) / 1e6, slowMs / 1000, stall, stall <= StallTargetMs ? "" : " !", status,
                status <= StatusTargetMs ? "" : " !", percentile(times, 50), percentile(times, 99),
                double(slow.taken.load()) / 1e6,
                slow.cutOff ? "and was cut off !" : "and was still being served (not cut off)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults to the offscreen platform unless one is set, so the bench runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 15;
    QStringList only{QStringLiteral("tcp"),    QStringLiteral("udp"),          QStringLiteral("agents"),
                     QStringLiteral("hidden"), QStringLiteral("flood-behind"), QStringLiteral("udp64"),
                     QStringLiteral("slow-agent")};
    const QStringList arguments = app.arguments();
    // Each flag takes the next argument as its value; a flag given last, without a value, is
    // ignored. --seconds is held at least 1, and --only replaces the default list of every row.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--only"))
            only = arguments[++i].split(QLatin1Char(','));
    }
    const int milliseconds = seconds * 1000;

    QTemporaryDir folder;
    Engine engine;
    McpServer server(&engine);
    // The port is read back from the server for the agents and the status poller.
    if (!server.start(0))
        return 1;
    const quint16 mcpPort = server.serverPort();
    // Settings go to a temporary folder, so the bench does not touch a user's settings.
    auto window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window->resize(1280, 800);
    window->show();

    TcpLinePeer peer;
    Config tcp;
    tcp.kind = QStringLiteral("tcp-client");
    tcp.host = QStringLiteral("127.0.0.1");
    tcp.network_port = peer.port();
    tcp.name = QStringLiteral("fast tcp");
    Channel* tcpChannel = engine.open(tcp);
    Config udp;
    udp.kind = QStringLiteral("udp");
    udp.bind_host = QStringLiteral("127.0.0.1");
    udp.bind_port = 0;
    udp.name = QStringLiteral("fast udp");
    Channel* udpChannel = engine.open(udp);
    TcpLinePeer quietPeer;
    // The quiet channel copies the fast TCP config, changing only its peer's port and name.
    Config quiet = tcp;
    quiet.network_port = quietPeer.port();
    quiet.name = QStringLiteral("quiet tcp");
    Channel* quietChannel = engine.open(quiet);
    // Both TCP channels must connect and their peers must accept within 10 s; the UDP channel is
    // checked once, after that wait.
    if (!runUntil([&] {
            return tcpChannel->isConnected() && peer.accepted()
                && quietChannel->isConnected() && quietPeer.accepted();
        }, 10000)
        || !udpChannel->isConnected()) {
        std::fprintf(stderr, "bench_fast_link: the channels did not connect\n");
        return 1;
    }
    SessionPage* tcpPage = window->findPane(tcpChannel);
    SessionPage* udpPage = window->findPane(udpChannel);
    SessionPage* quietPage = window->findPane(quietChannel);
    if (!tcpPage || !udpPage || !quietPage)
        return 1;
    window->showPane(tcpPage);

    LoopProbe probe;
    probe.start();
    StatusPoller status(mcpPort);
    JournalWatch watch(engine, tcpChannel, tcpPage);
    // The link bundles the TCP page's objects for the rows that share them.
    Link link{engine, tcpPage, tcpChannel, peer, watch, probe, status, milliseconds};

    std::printf("fast link against the real window (offscreen, 1280x800), %d s a burst of 100-byte numbered lines; "
                "load %s\n",
                seconds, qPrintable(loadAverage()));
    std::printf("targets: stall <= %.0f ms, get_status <= %.0f ms, no event over 1 MiB, newest line shown "
                "<= %.0f ms after the burst; '!' marks a figure off target\n",
                StallTargetMs, StatusTargetMs, NewestTargetMs);
    std::fflush(stdout);
    // Twelve rows: rates of flat out, 1, 5 and 20 MB/s, each in the three views.
    if (only.contains(QLatin1String("tcp"))) {
        for (const double rate : {0.0, 1e6, 5e6, 20e6})
            for (const View view : {View::Log, View::Filtered, View::Terminal})
                tcpRow(link, rate, view);
    }
    if (only.contains(QLatin1String("udp")))
        udpRow(engine, udpPage, udpChannel, probe, status, milliseconds);
    if (only.contains(QLatin1String("agents")))
        agentsRow(link, mcpPort, milliseconds);
    if (only.contains(QLatin1String("hidden")))
        hiddenRow(link, quietPage, quietChannel, quietPeer);
    // Flood opened first then last with 6 quiet pages, then first with 30.
    if (only.contains(QLatin1String("flood-behind"))) {
        for (const bool last : {false, true})
            floodBehindRow(link, 6, last);
        floodBehindRow(link, 30, false);
    }
    if (only.contains(QLatin1String("udp64")))
        smallDatagramRow(udpPage, udpChannel, probe, status, milliseconds);
    if (only.contains(QLatin1String("slow-agent")))
        slowAgentRow(link, mcpPort, milliseconds);
    std::printf("load at the end %s\n", qPrintable(loadAverage()));
    std::fflush(stdout);
    // The window is destroyed while the application still exists.
    window.reset();
    // The exit status depends only on the status poller's failure count, not on any figure being
    // off target.
    return status.failures == 0 ? 0 : 1;
}
