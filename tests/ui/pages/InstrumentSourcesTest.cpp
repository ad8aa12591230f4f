/*
 * Drives a control page whose serial source runs over a virtual port pair through an unplug and
 * replug of the device end, checking that the page, its source combo and its receive monitor stay
 * bound to one reconnecting channel. The test opens the channel through the fixture, builds the
 * control page on it, opens the monitor, has the device send a line and types a command before
 * stopping the pair. While the channel is Reconnecting it runs the window's port listing,
 * connection sync and a whole tick, then checks that a send is refused with the text kept.
 * Restarting the pair must bring the same channel back and let the kept command reach the device
 * end.
 */
#include "PageFixture.h"

#include "tests/support/TestSupport.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/controls/SerialMonitorDialog.h"
#include "ui/kit/Combo.h"
#include "ui/pages/PanelInstrument.h"
#include "ui/views/LogView.h"
#include "ui/window/PortPoll.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

using namespace vn;
using namespace vn::test;

namespace {

// What the device end reads until it holds `wanted`, or 20 s have passed.
QByteArray readUntil(QSerialPort& port, const QByteArray& wanted)
{
    QByteArray got;
    QDeadlineTimer deadline(20000);
    // Polls in 10 ms steps; qWait lets the event loop run, so the port can fill its buffer between
    // reads. Each round appends all that arrived, so the result may hold bytes past `wanted`, and
    // it is returned short of it when the deadline passes.
    while (!got.contains(wanted) && !deadline.hasExpired()) {
        QTest::qWait(10);
        got += port.readAll();
    }
    return got;
}

} // namespace

class InstrumentSourcesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs the scenario once with the monitor left open across the outage and once with it hidden,
    // so both the shown and the hidden refresh of the monitor are crossed by the reconnect.
    void reconnectingSourceStays_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("monitor window shown") << true;
        QTest::newRow("monitor window hidden") << false;
    }

    // The device of a control page's serial source is unplugged and comes
    // back: the reconnecting channel stays the page's source and the monitor
    // window's, which keeps its log and the command typed into it; a send
    // meanwhile is refused and the command stays for when the device is back.
    void reconnectingSourceStays()
    {
        QFETCH(bool, shown);
        // The port pair needs an external executable; without it there is no device end, so the
        // test is skipped rather than failed.
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        SocatPair pair;
        QVERIFY(pair.start());
        PageFixture fixture;
        Channel* channel = nullptr;
        // The fixture hands the opened channel back through the out pointer; its identity and id
        // are what every later check compares against.
        fixture.open(serialOn(pair.portA()), &channel);
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);

        // The page is created directly on the channel, so its source is set before any tick runs,
        // as the comparison after the cast confirms.
        ControlPage* control = fixture.window->newInstrument(QStringLiteral("control"), channel, true, QString());
        QVERIFY(control);
        auto* instrument = qobject_cast<PanelInstrument*>(control->instrument());
        QVERIFY(instrument);
        QCOMPARE(control->channel(), channel);
        instrument->panel()->showMonitor(true);
        SerialMonitorDialog* monitor = instrument->panel()->receiveMonitor();
        QVERIFY(monitor);
        QCOMPARE(monitor->channelId(), channel->id());
        const LogView* log = monitor->searchedLog();
        auto* payload = monitor->findChild<QLineEdit*>(QStringLiteral("serialMonitorPayload"));
        auto* message = monitor->findChild<QLabel*>(QStringLiteral("serialMonitorMessage"));
        auto* send = monitor->findChild<QPushButton*>(QStringLiteral("serialMonitorSend"));
        QVERIFY(payload && message && send);

        // The second port of the pair is the device end: what is written here is what the channel
        // receives, and what the channel sends is read back here.
        std::unique_ptr<QSerialPort> peer = openPeer(pair.portB());
        QVERIFY(peer);
        peer->write("DEVICE READY\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QStringLiteral("DEVICE READY")), 20000);
        QTest::keyClicks(payload, QStringLiteral("AT+PING"));
        // The title is captured while connected, so the later comparison shows the outage did not
        // turn it back into the no-port title checked on the next line.
        const QString title = monitor->windowTitle();
        QVERIFY(title != QStringLiteral("串口收发 · 未选择串口"));
        if (!shown)
            instrument->panel()->showMonitor(false);

        // The device end is closed before the pair is stopped, so the port vanishes under an open
        // channel, which must move to Reconnecting rather than close.
        peer.reset();
        pair.stop();
        QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ConnectionState::Reconnecting, 20000);
        // The window's port listing and its page sync run while the device is gone.
        QSignalSpy listed(fixture.window->portPoll(), &PortPoll::listed);
        fixture.window->refreshPorts();
        // A single emission shows the listing ran exactly once while the port was gone; the checks
        // after the sync and whole tick confirm that none of them rebinds the page, the combo or
        // the monitor to another source.
        QCOMPARE(listed.count(), 1);
        fixture.window->syncConnections();
        control->tick({.whole = true});
        QCOMPARE(control->channel(), channel);
        QCOMPARE(instrument->sourceCombo()->currentData().toString(), channel->config().key());
        QCOMPARE(monitor->channelId(), channel->id());

        if (!shown)
            instrument->panel()->showMonitor(true);
        monitor->refresh();
        QCOMPARE(monitor->windowTitle(), title);
        QVERIFY(log->toPlainText().contains(QStringLiteral("DEVICE READY")));
        QCOMPARE(payload->text(), QStringLiteral("AT+PING"));
        // While reconnecting the button is disabled, yet Return in the payload still attempts a
        // send; the refusal must show the message, keep the text and leave the transmit byte count
        // unchanged.
        QVERIFY(!send->isEnabled());
        const qint64 sent = channel->txBytes();
        QTest::keyClick(payload, Qt::Key_Return);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("请先在控件页选择已建立的串口连接"));
        QCOMPARE(payload->text(), QStringLiteral("AT+PING"));
        QCOMPARE(channel->txBytes(), sent);

        // The device is back: the same window sends the command it kept.
        QVERIFY(pair.start());
        // The same channel reconnects on its own once the ports exist again; the device end must
        // be reopened afterwards because the old peer object was reset.
        QTRY_COMPARE_WITH_TIMEOUT(channel->state(), ConnectionState::Connected, 20000);
        peer = openPeer(pair.portB());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(send->isEnabled(), 20000);
        QCOMPARE(monitor->channelId(), channel->id());
        QCOMPARE(control->channel(), channel);
        QTest::keyClick(payload, Qt::Key_Return);
        QVERIFY(!message->isVisible());
        // readUntil can return bytes past the first CRLF, so comparing with exactly the command
        // and its CRLF shows it went out once, with nothing sent ahead of it.
        QCOMPARE(readUntil(*peer, "\r\n"), QByteArray("AT+PING\r\n"));
        QVERIFY(log->toPlainText().contains(QStringLiteral("DEVICE READY")));
    }
};

QTEST_MAIN(InstrumentSourcesTest)
#include "InstrumentSourcesTest.moc"
