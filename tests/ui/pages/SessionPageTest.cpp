/*
 * Drives SessionPage through a PageFixture that supplies a main window and an Engine, on loopback,
 * TCP, UDP, serial, demo and SSH setups. Each case checks the page's toolbar, send bar, log view
 * and terminal view. Most cases open a page with fixture.open and push data into the engine's
 * journal or through real sockets. They then call tick({.whole = true}) so the page reads the
 * journal before the assertions on logView or terminalView text. The received helper writes events
 * straight into the journal, so those checks do not wait on a channel's own receive path. Each
 * slot builds its own fixture.
 */
#include "PageFixture.h"

#include "tests/support/LinkSide.h"
#include "tests/support/TestSupport.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/FileTransferDialog.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include "ui/kit/Combo.h"
#include "ui/views/FilterBox.h"
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

using namespace vn;
using namespace vn::test;

namespace {

// Returns the log view's whole plain text, which the checks search with contains or count.
QString logText(SessionPage* page)
{
    return page->logView()->plainText();
}

// Appends received data for a channel straight into the journal.
void received(Engine& engine, Channel* channel, const QByteArray& data, bool streamReset = false)
{
    // Passes the channel's id and kind, the "default" tag and an empty fifth argument. The
    // file-transfer case passes "file-transfer" in that place instead, to keep its bytes out of
    // the terminal. A true streamReset marks the event as the start of a new stream.
    engine.journal().append(channel->id(), QStringLiteral("rx"), data, QStringLiteral("default"), QString(), streamReset,
                          channel->kind());
}

} // namespace

// Qt Test class; each private slot runs as one test case.
class SessionPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutAndNames()
    {
        PageFixture fixture;
        // newConnection gives a page with no channel, so the controls that need one start
        // disabled.
        SessionPage* page = fixture.window->newConnection();
        // The page's object name is "workspace" and its id is 32 characters long.
        QCOMPARE(page->objectName(), QStringLiteral("workspace"));
        QCOMPARE(page->id().size(), 32);
        // Each listed name must resolve to a child widget; the name is also the failure message,
        // so the output names whichever one is missing.
        for (const char* name : {"page", "monitorToolbar", "receiveSplitter", "receiveBackgroundSurface", "sender",
                                 "terminalMode", "timestamps", "hexDisplay", "wrapLines", "terminalClipboard",
                                 "pauseDisplay", "clearDisplay", "followLatest", "exportLog", "serialFileTransfer",
                                 "sendHex", "repeatSend", "repeatInterval", "primary", "scriptResultsPanel"})
            QVERIFY2(page->findChild<QWidget*>(QLatin1String(name)), name);
        // Export and repeat send stay disabled until a connected channel exists.
        QVERIFY(!page->toolbar()->findChild<vn::IconButton*>("exportLog")->isEnabled());
        QVERIFY(!page->sendBar()->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        // The sender splitter defaults to 600 and 176, and the page's settings store the two sizes
        // as a sender_sizes array.
        QCOMPARE(page->senderSizes(), (QList<int>{600, 176}));
        QCOMPARE(page->settings().value(QStringLiteral("sender_sizes")).toArray().size(), 2);
    }

    void liveLogAndTerminal()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // QTRY_ waits out the asynchronous connect; the send button and export enable only after
        // it completes.
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);
        QTRY_VERIFY(page->toolbar()->findChild<vn::IconButton*>("exportLog")->isEnabled());
        QVERIFY(page->sendBar()->findChild<QPushButton*>()->isEnabled());
        QVERIFY(page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isVisible());
        QVERIFY(!page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isEnabled()); // the loopback has no device

        // The text goes out through the loopback and comes back, so after the click it shows up in
        // the log.
        page->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("hello page"));
        QTest::mouseClick(page->sendBar()->findChild<QPushButton*>(), Qt::LeftButton);
        QTRY_VERIFY(logText(page).contains(QStringLiteral("hello page")));

        // Terminal mode replaces the log with the terminal. It hides the send bar and filter box,
        // shows the clipboard button and changes the mode button's tooltip.
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("terminalMode"), Qt::LeftButton);
        QVERIFY(page->terminalShown());
        QVERIFY(page->sendBar()->isHidden());
        QVERIFY(page->toolbar()->filterBox()->isHidden());
        QVERIFY(!page->toolbar()->findChild<vn::IconButton*>("terminalClipboard")->isHidden());
        QCOMPARE(page->toolbar()->findChild<vn::IconButton*>("terminalMode")->toolTip(), QStringLiteral("返回收发日志"));
        // clearView empties the terminal first, so the check below sees only the new line.
        page->clearView();
        // The terminal picks up this event on a later tick of the window's timer, which is why the
        // next checks use QTRY.
        received(fixture.engine, channel, "in terminal\r\n");
        QTRY_VERIFY(page->terminalView()->text().contains(QStringLiteral("in terminal")));
        QTRY_VERIFY(page->terminalView()->interactive());
        // The tick keeps the user's choice.
        page->tick({.whole = true});
        QVERIFY(page->terminalShown());
        // A second click returns to the log and shows the send bar again; a tick after that keeps
        // the log shown.
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("terminalMode"), Qt::LeftButton);
        QVERIFY(!page->terminalShown());
        QVERIFY(!page->sendBar()->isHidden());
        page->tick({.whole = true});
        QVERIFY(!page->terminalShown());
    }

    void fileTransferBytesStayOutOfTheTerminal()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // A file-transfer event on a serial kind is followed by a plain one, and the log shows
        // both.
        fixture.engine.journal().append(channel->id(), QStringLiteral("rx"), "FILEDATA", QStringLiteral("default"),
                                      QStringLiteral("file-transfer"), false, QStringLiteral("serial"));
        received(fixture.engine, channel, "TEXT");
        page->tick({.whole = true});
        QVERIFY(logText(page).contains(QStringLiteral("FILEDATA")));
        // The terminal takes what came for it once it is on screen.
        page->setTerminal(true);
        page->tick({.whole = true});
        // Once the terminal is shown, it skips the file-transfer event and takes only the plain
        // text.
        QVERIFY(!page->terminalView()->text().contains(QStringLiteral("FILEDATA")));
        QVERIFY(page->terminalView()->text().contains(QStringLiteral("TEXT")));
    }

    void fiveHundredEventsPerTickAndGapNotice()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // The first tick moves the read cursor up to the journal's end before the overflow starts.
        page->tick({.whole = true});
        // Overflow the journal before the page reads: its cursor falls behind the oldest event.
        const qint64 start = fixture.engine.journal().lastSeq();
        // Appending MaxEvents + 700 events pushes the journal past its capacity, so events just
        // after start are dropped, as the QVERIFY confirms.
        for (int index = 0; index < Journal::MaxEvents + 700; ++index)
            received(fixture.engine, channel, QByteArray::number(index) + "\n");
        QVERIFY(fixture.engine.journal().oldestSeq() > start + 1);
        // The window's tick timer is stopped so that only the explicit ticks below move the
        // cursor, which keeps the counts exact.
        fixture.window->findChild<QTimer*>(QStringLiteral("tickTimer"))->stop();

        // Reading across the gap adds the notice once and jumps the cursor to oldestSeq. The
        // cursor then ends kEventsPerRead - 1 past it; with oldest at 1000 and 500 per read, it
        // ends at 1499.
        page->tick({.whole = true});
        QCOMPARE(logText(page).count(QStringLiteral("部分旧数据已被历史缓冲区覆盖")), 1);
        const qint64 oldest = fixture.engine.journal().oldestSeq();
        QCOMPARE(page->receiveArea()->readCursor(), oldest + LogReader::kEventsPerRead - 1);
        // The second tick reads the next batch, ending at oldest + 2 × kEventsPerRead - 1, and no
        // second notice appears because no new gap opened.
        page->tick({.whole = true});
        QCOMPARE(page->receiveArea()->readCursor(), oldest + 2 * LogReader::kEventsPerRead - 1);
        QCOMPARE(logText(page).count(QStringLiteral("部分旧数据已被历史缓冲区覆盖")), 1);
    }

    void pauseAndResume()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        page->tick({.whole = true});
        // Pausing changes the tooltip. The cursor is recorded to show that ticks read nothing from
        // the journal while paused.
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("pauseDisplay"), Qt::LeftButton);
        QCOMPARE(page->toolbar()->findChild<vn::IconButton*>("pauseDisplay")->toolTip(), QStringLiteral("继续显示，后台仍在接收"));
        const qint64 cursor = page->receiveArea()->readCursor();
        received(fixture.engine, channel, "while paused\n");
        page->tick({.whole = true});
        QCOMPARE(page->receiveArea()->readCursor(), cursor);
        QVERIFY(!logText(page).contains(QStringLiteral("while paused")));
        // Resuming lets the next tick read on from the recorded cursor, so the event received
        // during the pause still appears.
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("pauseDisplay"), Qt::LeftButton);
        page->tick({.whole = true});
        QVERIFY(logText(page).contains(QStringLiteral("while paused")));
    }

    void clearAndReplay()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        received(fixture.engine, channel, "before clear\n");
        page->tick({.whole = true});
        QVERIFY(logText(page).contains(QStringLiteral("before clear")));
        // Clear empties the log at once, without waiting for a tick.
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("clearDisplay"), Qt::LeftButton);
        QVERIFY(!logText(page).contains(QStringLiteral("before clear")));
        received(fixture.engine, channel, "after clear\n");
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("hexDisplay"), Qt::LeftButton); // replays from the clear point
        page->tick({.whole = true});
        QVERIFY(!logText(page).contains(QStringLiteral("before clear")));
        // After the replay only the later event shows, as uppercase hex bytes separated by spaces;
        // for example, "after clear" starts "61 66 74".
        QVERIFY(logText(page).contains(QString::fromLatin1(QByteArray("after clear").toHex(' ').toUpper())));
    }

    void streamResetRestartsTheTerminal()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // The terminal is shown first, so each tick feeds it directly.
        page->setTerminal(true);
        received(fixture.engine, channel, "old screen");
        page->tick({.whole = true});
        QVERIFY(page->terminalView()->text().contains(QStringLiteral("old screen")));
        // The reset flag on the second event restarts the terminal, so the old text is gone and
        // only the new screen remains.
        received(fixture.engine, channel, "new screen", true);
        page->tick({.whole = true});
        QVERIFY(!page->terminalView()->text().contains(QStringLiteral("old screen")));
        QVERIFY(page->terminalView()->text().contains(QStringLiteral("new screen")));
    }

    void demoPageIsReadOnly()
    {
        PageFixture fixture;
        Channel* demo = fixture.engine.waveformDemo();
        // The demo channel may already have a pane in the window; if not, a new page is bound to
        // it.
        SessionPage* page = fixture.window->findPane(demo);
        if (!page) {
            page = fixture.window->newConnection();
            page->setChannel(demo);
        }
        fixture.window->showPane(page);
        page->tick({.whole = true});
        // Send and repeat send stay disabled for the demo channel, while its log still fills.
        QVERIFY(!page->sendBar()->findChild<QPushButton*>()->isEnabled());
        QVERIFY(!page->sendBar()->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        QTRY_VERIFY(!logText(page).isEmpty());
    }

    void tcpPagesFollowTheirPeers()
    {
        PageFixture fixture;
        // A free port becomes the server's listening port; the client later gets the same port as
        // its second argument, so it connects to this server.
        const quint16 port = freeTcpPort();
        Channel* server = nullptr;
        SessionPage* serverPage = fixture.open(network(QStringLiteral("tcp-server"), 9000, port), &server);
        // The server is Listening straight after opening, and its send bar shows a target combo
        // for picking a client.
        QCOMPARE(server->state(), ConnectionState::Listening);
        serverPage->tick({.whole = true});
        QVERIFY(serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->isVisible());

        Channel* client = nullptr;
        SessionPage* clientPage = fixture.open(network(QStringLiteral("tcp-client"), port, 0), &client);
        QTRY_COMPARE(client->state(), ConnectionState::Connected);
        // Both ends must settle: the client Connected and the server listing exactly one peer.
        QTRY_COMPARE(server->clientPeers().size(), qsizetype(1));
        fixture.window->showPane(serverPage);
        serverPage->tick({.whole = true});
        QCOMPARE(serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->count(), 1);

        // Server to its one client with an empty target.
        serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->setCurrentText(QString());
        serverPage->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("to client"));
        // With only one client connected, an empty target sends to that client.
        serverPage->sendCurrent();
        fixture.window->showPane(clientPage);
        QTRY_VERIFY(logText(clientPage).contains(QStringLiteral("to client")));
        // A client page shows no target combo.
        QVERIFY(!clientPage->sendBar()->findChild<vn::Combo*>("sendTarget")->isVisible());

        // Client to server.
        clientPage->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("to server"));
        clientPage->sendCurrent();
        fixture.window->showPane(serverPage);
        QTRY_VERIFY(logText(serverPage).contains(QStringLiteral("to server")));

        // A second client makes the empty target ambiguous; the list follows.
        QTcpSocket second;
        // A raw QTcpSocket acts as the second client.
        second.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(second.waitForConnected(5000));
        QTRY_COMPARE(server->clientPeers().size(), qsizetype(2));
        serverPage->tick({.whole = true});
        QCOMPARE(serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->count(), 2);
        serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->setCurrentText(QString());
        // With two peers, an empty target is ambiguous, so the send fails and the status bar shows
        // the choose-a-client message.
        serverPage->sendCurrent();
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：请选择目标 TCP 客户端"));
        // The chosen client stays chosen while it stays connected.
        const QString chosen = QStringLiteral("127.0.0.1:%1").arg(test::localPortOf(*client));
        serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->setCurrentText(chosen);
        second.disconnectFromHost();
        QTRY_COMPARE(server->clientPeers().size(), qsizetype(1));
        serverPage->tick({.whole = true});
        QCOMPARE(serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->count(), 1);
        QCOMPARE(serverPage->sendBar()->findChild<vn::Combo*>("sendTarget")->currentText(), chosen);
    }

    void udpPageSendsToItsTarget()
    {
        PageFixture fixture;
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        Channel* channel = nullptr;
        // The peer socket's port goes in as the second argument and a free UDP port as the third;
        // a UDP page shows the target combo.
        SessionPage* page = fixture.open(network(QStringLiteral("udp"), peer.localPort(), freeUdpPort()), &channel);
        page->tick({.whole = true});
        QVERIFY(page->sendBar()->findChild<vn::Combo*>("sendTarget")->isVisible());
        page->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("datagram"));
        page->sendBar()->findChild<vn::Combo*>("sendTarget")->setCurrentText(QStringLiteral("127.0.0.1:%1").arg(peer.localPort()));
        page->sendCurrent();
        QTRY_VERIFY(peer.hasPendingDatagrams());
        // The datagram arrives with CRLF appended to the typed text.
        QCOMPARE(peer.receiveDatagram().data(), QByteArray("datagram\r\n"));
        // Each malformed target (no port, port 0 and port 65536) fails with a message that quotes
        // it. The status bar is cleared first, so each comparison sees only its own message.
        for (const QString& bad : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1:0"),
                                   QStringLiteral("127.0.0.1:65536")}) {
            fixture.window->statusBar()->clearMessage();
            page->sendBar()->findChild<vn::Combo*>("sendTarget")->setCurrentText(bad);
            page->sendCurrent();
            QCOMPARE(fixture.statusMessage(),
                     QStringLiteral("操作失败：UDP 目标需要有效 IP:端口（端口 1..65535），收到的是 “%1”").arg(bad));
        }
        // An empty target still gets a datagram to the peer, whose port was given when the channel
        // opened.
        page->sendBar()->findChild<vn::Combo*>("sendTarget")->setCurrentText(QString());
        page->sendCurrent();
        QTRY_VERIFY(peer.hasPendingDatagrams());
    }

    void unboundPageFallsBack()
    {
        PageFixture fixture;
        // The channel is opened on the engine directly rather than through fixture.open.
        Channel* channel = fixture.engine.open(loopback());
        // A page of its own, outside the window's tabs, so the window does not close it with its channel.
        SessionPage page(fixture.window.get(), fixture.window.get());
        // Binding the channel and ticking once enables both send and export.
        page.setChannel(channel);
        page.tick({.whole = true});
        QVERIFY(page.sendBar()->findChild<QPushButton*>()->isEnabled());
        QVERIFY(page.toolbar()->findChild<vn::IconButton*>("exportLog")->isEnabled());
        // Removing the channel from the engine unbinds the page asynchronously, hence QTRY.
        fixture.engine.remove(channel->id());
        QTRY_VERIFY(!page.channel());
        page.tick({.whole = true});
        QVERIFY(!page.sendBar()->findChild<QPushButton*>()->isEnabled());
        QVERIFY(!page.toolbar()->findChild<vn::IconButton*>("exportLog")->isEnabled());
        QCOMPARE(page.config().port, QStringLiteral("loop://"));
        // Sending with no channel fails with the connect-first status message.
        page.sendCurrent();
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：请先连接设备"));
    }

    void serialPortOpensTheFileTransfer()
    {
        // SocatPair provides a pseudo-serial port pair, so the channel is a real serial one and
        // the file transfer button can enable.
        SocatPair pair;
        QVERIFY(pair.start());
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(serialOn(pair.portA()), &channel);
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);
        QTRY_VERIFY(page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isEnabled());
        // A one-hour interval keeps repeat send from firing during the test; opening the transfer
        // unchecks it.
        page->sendBar()->findChild<QSpinBox*>("repeatInterval")->setValue(3600000);
        page->sendBar()->findChild<vn::IconButton*>("repeatSend")->setChecked(true);
        QVERIFY(page->sendBar()->findChild<vn::IconButton*>("repeatSend")->isChecked());
        QTest::mouseClick(page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer"), Qt::LeftButton);
        QVERIFY(!page->sendBar()->findChild<vn::IconButton*>("repeatSend")->isChecked());
        // The dialog is a window-modal child of the main window that deletes itself on close, so
        // findChild finds none afterwards.
        auto* dialog = fixture.window->findChild<FileTransferDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        dialog->close();
        QTRY_VERIFY(!fixture.window->findChild<FileTransferDialog*>());
        fixture.engine.remove(channel->id());
    }

    void controlPageFollowsItsSource()
    {
        PageFixture fixture;
        ControlPage* control = fixture.window->newInstrument(QStringLiteral("json"), nullptr, false, QString());
        QVERIFY(control);
        control->restore(QJsonObject{{"kind", "json"}, {"source_key", "serial:loop://"}});
        QVERIFY(!control->channel());
        Channel* channel = nullptr;
        SessionPage* session = fixture.open(loopback(), &channel);
        // The session page's send encoding is set to gbk before refreshFollowed binds the control
        // to the loopback channel whose key matches.
        session->sendBar()->findChild<vn::Combo*>("sendEncoding")->setCurrentText(QStringLiteral("gbk"));
        control->refreshFollowed();
        QCOMPARE(control->channel(), channel);
        QCOMPARE(control->followedKey(), QStringLiteral("serial:loop://"));
        // The record parser of the source decodes with its session page's encoding.
        QCOMPARE(channel->parserMode(), QStringLiteral("auto"));
        QCOMPARE(channel->encoding(), QStringLiteral("gbk"));
        // A later encoding change reaches the channel at once, without another refresh.
        session->sendBar()->findChild<vn::Combo*>("sendEncoding")->setCurrentText(QStringLiteral("latin-1"));
        QCOMPARE(channel->encoding(), QStringLiteral("latin-1"));
        // A control page never reads the journal into views of its own.
        QVERIFY(!control->findChild<LogView*>());
        // A tick on the control page must run even though it has no LogView.
        control->tick({.whole = true});
    }

    void sshPageStaysInTheTerminal()
    {
        PageFixture fixture;
        SessionPage* page = fixture.window->newConnection();
        // Setting the kind to ssh pins the page to the terminal: setTerminal(false) has no effect
        // and the mode button is hidden.
        setConnectionKind(*page, QStringLiteral("ssh"));
        QVERIFY(!page->terminalView()->keyboardSelection());
        page->setTerminal(false);
        QVERIFY(page->terminalShown());
        QVERIFY(page->toolbar()->findChild<vn::IconButton*>("terminalMode")->isHidden());
        // Keyboard selection turns on only after a tick.
        page->tick({.whole = true});
        QVERIFY(page->terminalView()->keyboardSelection());

        // Shift+Left selects on the SSH screen rather than sending ESC[1;2D.
        page->terminalView()->feed("abc");
        QTest::keyClick(page->terminalView(), Qt::Key_Left, Qt::ShiftModifier);
        QVERIFY(page->terminalView()->hasSelection());
    }
};

// QTEST_MAIN creates the application and runs every slot; the moc include supplies the Q_OBJECT
// code for a class defined in a .cpp file.
QTEST_MAIN(SessionPageTest)
#include "SessionPageTest.moc"
