// A page that is not in front reads its channel on every tick all the same:
// another page's traffic turns the shared history over within minutes, and
// what a page had not read by then would be lost to it. Its views only take
// the rows in; a terminal not yet shown keeps the bytes until it knows its
// width.

#include "PageFixture.h"

#include "tests/support/LinkSide.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

using namespace vn;
using namespace vn::test;

namespace {

QLabel* banner(Pane* page)
{
    return page->findChild<QLabel*>(QStringLiteral("receiveMissing"));
}

qint64 oldestSeq(const Journal& journal)
{
    return journal.oldestSeq();
}

QString quietLine(int index)
{
    return QStringLiteral("quiet %1").arg(index, 4, 10, QLatin1Char('0'));
}

} // namespace

class HiddenPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A quiet TCP page behind a flooding UDP page: thousands of events more
    // than the history holds go by, and the quiet page still holds every one
    // of its lines, in order, without a notice.
    void quietPageBehindAFloodKeepsEveryLine()
    {
        constexpr int QuietLines = 120;
        constexpr int FloodEvents = Journal::MaxEvents + 4000;
        PageFixture f;
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        Channel* quietChannel = nullptr;
        SessionPage* quiet = f.open(network(QStringLiteral("tcp-client"), peer.serverPort(), 0), &quietChannel);
        QTRY_VERIFY(peer.hasPendingConnections());
        std::unique_ptr<QTcpSocket> quietPeer(peer.nextPendingConnection());
        QTRY_COMPARE(quietChannel->state(), ConnectionState::Connected);

        Channel* floodChannel = nullptr;
        SessionPage* flood = f.open(network(QStringLiteral("udp"), 9000, 0), &floodChannel);
        QVERIFY(quiet != flood);
        QTRY_VERIFY(flood->isVisible());
        QVERIFY(!quiet->isVisible());

        // A line of the quiet peer between every few hundred datagrams of the
        // flood, sent a step a turn so that the window keeps ticking.
        QUdpSocket flooder;
        QVERIFY(flooder.bind(QHostAddress::LocalHost, 0));
        const quint16 floodPort = test::localPortOf(*floodChannel);
        const qint64 firstSeq = f.engine.journal().lastSeq() + 1;
        int sentLines = 0;
        int sentDatagrams = 0;
        int received = 0;
        connect(floodChannel, &Channel::bytesReceived, floodChannel, [&] { ++received; });
        QTimer step;
        connect(&step, &QTimer::timeout, &step, [&] {
            // Never more ahead of the channel than the socket's buffer takes.
            if (sentDatagrams - received > 2000)
                return;
            if (sentLines < QuietLines)
                quietPeer->write(quietLine(sentLines++).toLatin1() + "\r\n");
            for (int i = 0; i < FloodEvents / QuietLines + 1 && sentDatagrams < FloodEvents; ++i)
                flooder.writeDatagram("flood " + QByteArray::number(sentDatagrams++), QHostAddress::LocalHost,
                                      floodPort);
        });
        step.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(sentLines == QuietLines && received + floodChannel->datagramsDropped() >= FloodEvents,
                                 120000);
        step.stop();
        // The last lines may still be on their way from the peer when the
        // flood's last datagram is in: wait until the journal has them all.
        const qint64 quietBytes = QuietLines * (quietLine(0).size() + 2);
        QTRY_COMPARE(f.engine.journal().tally(quietChannel->id()).bytes, quietBytes);
        QTRY_VERIFY(quiet->receiveArea()->readCursor() >= f.engine.journal().tally(quietChannel->id()).lastSeq);
        // The history has turned over since the first line was sent.
        QVERIFY(oldestSeq(f.engine.journal()) > firstSeq);
        QVERIFY(!quiet->isVisible());

        const QStringList shown = quiet->logView()->plainText().split(QLatin1Char('\n'));
        int next = 0;
        for (const QString& row : shown) {
            if (next < QuietLines && row.endsWith(quietLine(next)))
                ++next;
        }
        QCOMPARE(next, QuietLines);
        QVERIFY(!quiet->logView()->plainText().contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖")));
        QCOMPARE(quiet->receiveArea()->logMissing(), qint64(0));
        QVERIFY(banner(quiet)->isHidden());
    }

    // Text that comes while a page's terminal has never been on screen is
    // wrapped at the terminal's own width once it is, not at a made-up one.
    void terminalWrapsEarlierTextAtItsOwnWidth()
    {
        PageFixture f;
        f.window->resize(900, 700);
        Channel* channel = nullptr;
        SessionPage* page = f.open(loopback(), &channel);
        SessionPage* front = f.open(network(QStringLiteral("udp"), 9000, 0));
        QTRY_VERIFY(front->isVisible());
        page->setTerminal(true);
        QVERIFY(!page->terminalView()->hasBeenShown());

        QByteArray line;
        for (int i = 0; line.size() < 400; ++i)
            line += char('a' + i % 26);
        channel->receive(line + "\r\nend of the text\r\n", QString());
        QTRY_VERIFY(page->receiveArea()->readCursor() >= f.engine.journal().lastSeq());

        f.window->showPane(page);
        TerminalView* terminal = page->terminalView();
        QTRY_VERIFY(terminal->isVisible());
        QTRY_VERIFY(terminal->text().contains(QStringLiteral("end of the text")));
        const int cols = terminal->cols();
        // The window is narrower than the grid a hidden terminal starts with.
        QVERIFY2(cols < 120, qPrintable(QString::number(cols)));
        int row = -1;
        for (int r = 0; r < terminal->screen().documentRows() && row < 0; ++r) {
            if (terminal->documentCell(r, 0).code == U'a')
                row = r;
        }
        QVERIFY(row >= 0);
        for (int r = 0; r * cols < line.size(); ++r) {
            for (int c = 0; c < cols && r * cols + c < line.size(); ++c)
                QCOMPARE(terminal->documentCell(row + r, c).code, char32_t(uchar(line.at(r * cols + c))));
        }
    }
};

QTEST_MAIN(HiddenPageTest)
#include "HiddenPageTest.moc"
