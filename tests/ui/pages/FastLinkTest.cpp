// The real window on links faster than it can show: a TCP peer that writes
// flat out from the moment it is connected, and UDP datagrams that come
// faster than the journal takes them or than the system's buffer holds.
// Nothing the journal held is lost to the page, and what the system dropped
// is said on the page.

#include "PageFixture.h"
#include "core/UdpLink.h"
#include "tests/support/LinkSide.h"
#include "tests/support/LoopbackSockets.h"
#include "tests/support/TurnWork.h"

#include "ui/pages/ReceiveArea.h"
#include "ui/views/LogView.h"
#include "ui/window/LoopProbe.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QLocale>
#include <QUdpSocket>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace vn;
using namespace vn::test;

namespace {

QLabel* banner(SessionPage* page)
{
    return page->findChild<QLabel*>(QStringLiteral("receiveMissing"));
}

QString droppedText(qint64 datagrams)
{
    return QStringLiteral("系统丢弃了 %1 个数据报").arg(QLocale(QLocale::Chinese, QLocale::China).toString(datagrams));
}

// "n=0000000042 data xxx…\r\n", kLineBytes a line: long enough that what
// the history holds makes fewer lines than the log keeps, so the log never
// lets the first line go.
constexpr int kLineBytes = 1000;

QByteArray numberedLines(qint64 first, qint64 count)
{
    QByteArray out;
    out.reserve(count * kLineBytes);
    for (qint64 n = first; n < first + count; ++n) {
        QByteArray line = "n=" + QByteArray::number(n).rightJustified(10, '0') + " data ";
        line += QByteArray(kLineBytes - 2 - line.size(), 'x') + "\r\n";
        out += line;
    }
    return out;
}

// Listens on 127.0.0.1 and, from the moment the channel's connection is
// taken, writes `bytes` of numbered lines as fast as the link takes them,
// from a thread of its own so that nothing of the window paces it.
class FlatOutPeer {
public:
    explicit FlatOutPeer(qint64 lines)
    {
        m_thread = std::thread([this, lines] {
            const int fd = ::accept(m_listen.fd(), nullptr, nullptr);
            if (fd < 0)
                return;
            for (qint64 line = 0; line < lines; line += 200) {
                const QByteArray block = numberedLines(line, std::min<qint64>(200, lines - line));
                if (!test::sendWhole(fd, block))
                    break;
                sent += block.size();
            }
            // What is still on its way goes out before the end of the stream.
            ::close(fd);
            done = true;
        });
    }
    ~FlatOutPeer()
    {
        m_listen.shutdown();
        m_thread.join();
    }
    FlatOutPeer(const FlatOutPeer&) = delete;
    FlatOutPeer& operator=(const FlatOutPeer&) = delete;

    quint16 port() const { return m_listen.port(); }

    std::atomic<qint64> sent{0};
    std::atomic<bool> done{false};

private:
    test::LoopbackListener m_listen;
    std::thread m_thread;
};

// 64-byte datagrams to a port on 127.0.0.1 at a steady rate, from a thread.
class DatagramSender {
public:
    DatagramSender(quint16 port, double bytesPerSecond, int milliseconds)
        : m_thread([this, port, bytesPerSecond, milliseconds] {
            const test::LoopbackDatagrams out(port);
            const auto began = std::chrono::steady_clock::now();
            const auto until = began + std::chrono::milliseconds(milliseconds);
            char datagram[64] = {};
            for (auto now = began; now < until; now = std::chrono::steady_clock::now()) {
                const double seconds = std::chrono::duration<double>(now - began).count();
                const qint64 due = qint64(bytesPerSecond * seconds / 64) - sent;
                if (due <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                for (qint64 i = 0; i < due; ++i) {
                    std::snprintf(datagram, sizeof datagram, "d=%010lld", static_cast<long long>(sent.load()));
                    if (out.send(datagram, sizeof datagram))
                        ++sent;
                }
            }
            done = true;
        })
    {
    }
    ~DatagramSender() { m_thread.join(); }
    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;

    std::atomic<qint64> sent{0};
    std::atomic<bool> done{false};

private:
    std::thread m_thread;
};

} // namespace

class FastLinkTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A peer that writes flat out from the first moment: the page's first
    // line is the peer's first line, and the history never overwrites
    // anything the page had not read.
    void flatOutPeerFromTheFirstMoment()
    {
        constexpr qint64 Lines = 6000;   // 6 MB, three times what the history holds
        PageFixture f;
        FlatOutPeer peer(Lines);
        auto* tick = f.window->findChild<QTimer*>(QStringLiteral("tickTimer"));
        SessionPage* page = nullptr;
        QString firstRow;
        bool gap = false;
        // After the window's own tick: what the page took in it.
        connect(tick, &QTimer::timeout, tick, [&] {
            if (!page)
                return;
            const QString shown = page->logView()->plainText();
            gap = gap || shown.contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖"));
            if (const qsizetype at = shown.indexOf(QStringLiteral("n=")); firstRow.isEmpty() && at >= 0)
                firstRow = shown.mid(at, 17);
        });
        // As the user connects: the sidebar's form, then its button.
        f.window->findChild<QComboBox*>(QStringLiteral("protocolSelector"))->setCurrentIndex(1);
        f.window->findChild<QSpinBox*>(QStringLiteral("remotePort"))->setValue(peer.port());
        QPushButton* connectButton =
            f.window->findChild<QWidget*>(QStringLiteral("sidebar"))->findChild<QPushButton*>(QStringLiteral("primary"));
        QTest::mouseClick(connectButton, Qt::LeftButton);
        page = f.window->current()->asSession();
        QVERIFY(page && page->channel());
        Channel* channel = page->channel();
        QCOMPARE(channel->kind(), QStringLiteral("tcp-client"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.done && channel->rxBytes() == peer.sent, 120000);
        QTRY_VERIFY(page->receiveArea()->readCursor() >= f.engine.journal().tally(channel->id()).lastSeq);
        QCOMPARE(firstRow, QStringLiteral("n=0000000000 data"));
        QVERIFY(!gap);
        QVERIFY(!page->logView()->plainText().contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖")));
        QVERIFY(page->logView()->plainText().contains(
            QString::fromLatin1("n=" + QByteArray::number(Lines - 1).rightJustified(10, '0'))));
    }

    // Datagrams the system dropped because the socket's buffer was full are
    // said above both views, as datagrams, until the view is cleared.
    void droppedDatagramsAreSaid()
    {
        PageFixture f;
        Channel* channel = nullptr;
        SessionPage* page = f.open(network(QStringLiteral("udp"), 9000, 0), &channel);
        page->tick({});
        QUdpSocket sender;
        QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
        const quint16 port = test::localPortOf(*channel);
        // No turn of the loop runs meanwhile: well past what the buffer holds.
        const int sent = int(channel->udpReceiveBuffer() / 256);
        int received = 0;
        connect(channel, &Channel::bytesReceived, channel, [&] { ++received; });
        for (int i = 0; i < sent; ++i)
            QCOMPARE(sender.writeDatagram(QByteArray(64, 'd'), QHostAddress::LocalHost, port), qint64(64));
        QTRY_COMPARE_WITH_TIMEOUT(received + channel->datagramsDropped(), qint64(sent), 30000);
        QVERIFY(channel->datagramsDropped() > 0);
        QTRY_VERIFY(banner(page)->isVisible());
        QTRY_VERIFY(banner(page)->text().contains(droppedText(channel->datagramsDropped())));
        page->setTerminal(true);
        QVERIFY(banner(page)->text().contains(droppedText(channel->datagramsDropped())));
        page->setTerminal(false);
        page->clearView();
        QTRY_VERIFY(banner(page)->isHidden());
        // Only what was dropped since is said after a clear.
        const qint64 before = channel->datagramsDropped();
        for (int i = 0; i < sent; ++i)
            sender.writeDatagram(QByteArray(64, 'e'), QHostAddress::LocalHost, port);
        QTRY_VERIFY(channel->datagramsDropped() > before);
        QTRY_VERIFY(banner(page)->text().contains(droppedText(channel->datagramsDropped() - before)));
    }

    // 64-byte datagrams at 3 MB/s for 5 s, some 47,000 a second, to a page on
    // screen: no turn of the loop takes more than a bounded number of them,
    // and what the system dropped is said. How long the turns take is the
    // benchmark's to judge (bench_fast_link); here it is only printed.
    void smallDatagramsAtThreeMegabytesASecond()
    {
        PageFixture f;
        Channel* channel = nullptr;
        SessionPage* page = f.open(network(QStringLiteral("udp"), 9000, 0), &channel);
        qint64 received = 0;
        int thisTurn = 0;
        int mostInATurn = 0;
        QTimer turns;
        connect(&turns, &QTimer::timeout, &turns, [&] { thisTurn = 0; });
        connect(channel, &Channel::bytesReceived, channel, [&] {
            ++received;
            mostInATurn = std::max(mostInATurn, ++thisTurn);
        });
        QTRY_VERIFY(page->isVisible());
        LoopProbe probe;
        probe.start();
        test::TurnWork work;
        turns.start(0);
        DatagramSender sender(test::localPortOf(*channel), 3e6, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(sender.done && received + channel->datagramsDropped() >= sender.sent, 60000);
        turns.stop();
        const double longest = work.longestMs();
        qInfo("longest turn %.1f ms of work (%.1f ms on the clock), %d datagrams at most in a turn; "
              "%lld datagrams sent, %lld dropped by the system",
              longest, probe.takeLongestMs(), mostInATurn, static_cast<long long>(sender.sent.load()),
              static_cast<long long>(channel->datagramsDropped()));
        QVERIFY2(mostInATurn <= UdpLink::UdpTurnDatagrams, qPrintable(QString::number(mostInATurn)));
        if (channel->datagramsDropped() > 0)
            QTRY_VERIFY(banner(page)->text().contains(droppedText(channel->datagramsDropped())));
        else
            QVERIFY(!banner(page)->text().contains(QStringLiteral("数据报")));
    }
};

QTEST_MAIN(FastLinkTest)
#include "FastLinkTest.moc"
