/*
 * Drives the send bar, its footer and terminal keys on loopback and network pages. What went out
 * is read back from the engine's journal rather than from the bar. sent() filters the journal to
 * one channel's outgoing "gui" events and decodes their hex, so each test compares exact bytes in
 * order. Data-driven cases cover text encodings, line endings, hex input and the 1 MiB limit.
 * Other tests cover Ctrl+Return and Enter on the button, the width of the target box, and repeat
 * sending with when it stops or is refused. They also check that controls of a page behind another
 * follow its channel, the footer's layout switch at 730 px, and Ctrl+wheel zoom.
 */
#include "PageFixture.h"

#include "tests/support/TestSupport.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SendFooter.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/TerminalView.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpSocket>

using namespace vn;
using namespace vn::test;

namespace {

// The "tx" events of a channel in the journal, oldest first.
QList<QByteArray> sent(const Engine& engine, const Channel* channel)
{
    QList<QByteArray> out;
    // Positions run from 0 to eventCount minus one, so packets come out oldest first.
    for (std::size_t position = 0; position < engine.journal().eventCount(); ++position) {
        const QJsonObject event = engine.journal().object(position);
        // An event must match the channel id, have direction "tx" and carry the message "gui".
        // Received data and other channels are skipped.
        if (event.value("channel_id").toString() == channel->id() && event.value("direction").toString() == "tx"
            && event.value("message").toString() == QLatin1String("gui")) {
            out.append(QByteArray::fromHex(event.value("hex").toString().toLatin1()));
        }
    }
    return out;
}

// Text of `size` ASCII characters in short lines, which a text box lays out quickly.
QString filler(int size)
{
    QString text;
    text.reserve(size);
    // Index 63, 127 and so on become newlines, so lines are 63 'a' plus a newline. The length is
    // exact: filler(5) is "aaaaa".
    while (text.size() < size)
        text.append(text.size() % 64 == 63 ? u'\n' : u'a');
    return text;
}

} // namespace

class SendBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<int>("newline");
        QTest::addColumn<QByteArray>("bytes");
        // The newline index maps 0 to none, 1 to LF, 2 to CR and 3 to CRLF, as the rows show.
        // Empty text still sends the line ending alone.
        QTest::newRow("empty text with CRLF") << "" << false << "utf-8" << 3 << QByteArray("\r\n");
        QTest::newRow("utf-8 none") << "温度" << false << "utf-8" << 0 << QByteArray("\xe6\xb8\xa9\xe5\xba\xa6");
        QTest::newRow("gbk LF") << "温度" << false << "gbk" << 1 << QByteArray("\xce\xc2\xb6\xc8\n");
        QTest::newRow("ascii CR") << "AT" << false << "ascii" << 2 << QByteArray("AT\r");
        QTest::newRow("latin-1 CRLF") << "é" << false << "latin-1" << 3 << QByteArray("\xe9\r\n");
        // In hex mode, blanks and line breaks between bytes are skipped, and the chosen line
        // ending is still appended after the decoded bytes.
        QTest::newRow("hex with blanks and lines") << "01 03\n00 0a" << true << "utf-8" << 1
                                                   << QByteArray("\x01\x03\x00\x0a\n", 5);
        // Mixed-case digits are accepted, and the encoding has no effect on hex input.
        QTest::newRow("hex none") << "aAbB" << true << "gbk" << 0 << QByteArray("\xaa\xbb");
    }

    void encodings()
    {
        QFETCH(QString, text);
        QFETCH(bool, hex);
        QFETCH(QString, encoding);
        QFETCH(int, newline);
        QFETCH(QByteArray, bytes);
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        SendBar* bar = page->sendBar();
        bar->findChild<QPlainTextEdit*>("sendText")->setPlainText(text);
        bar->findChild<vn::IconButton*>("sendHex")->setChecked(hex);
        bar->findChild<vn::Combo*>("sendEncoding")->setCurrentText(encoding);
        bar->findChild<vn::Combo*>("lineEnding")->setCurrentIndex(newline);
        // The send button is enabled only once the page has seen the channel open, so the click
        // waits for it.
        QTRY_VERIFY(bar->findChild<QPushButton*>()->isEnabled());
        QTest::mouseClick(bar->findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(sent(fixture.engine, channel), QList<QByteArray>{bytes});
        // Sending leaves the text box as it was.
        QCOMPARE(bar->findChild<QPlainTextEdit*>("sendText")->toPlainText(), text);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<int>("newline");
        QTest::addColumn<QString>("message");
        const QString hex = QStringLiteral("HEX 需要完整的十六进制字节，例如 01 03 00 00；");
        // "01 0" holds three digits, so the last byte is incomplete. The message counts the
        // digits.
        QTest::newRow("odd hex") << "01 0" << true << 0 << hex + "收到 3 个十六进制数字，最后一个字节不完整";
        QTest::newRow("not hex") << "zz" << true << 0 << hex + "“z” 不是十六进制数字";
        // 1048575 characters plus CRLF makes 1048577 bytes, one over the limit. The message quotes
        // both the limit and the actual size.
        QTest::newRow("1 MiB with its line ending") << filler(1048575) << false << 3
                                                    << "单次发送不能超过 1 MiB（1048576 字节），这次是 1048577 字节";
    }

    void refusals()
    {
        QFETCH(QString, text);
        QFETCH(bool, hex);
        QFETCH(int, newline);
        QFETCH(QString, message);
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        page->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(text);
        page->sendBar()->findChild<vn::IconButton*>("sendHex")->setChecked(hex);
        page->sendBar()->findChild<vn::Combo*>("lineEnding")->setCurrentIndex(newline);
        page->sendCurrent();
        // Refusals reach the window's status line with a failure prefix, and nothing is journaled.
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：") + message);
        QVERIFY(sent(fixture.engine, channel).isEmpty());
    }

    void exactlyOneMebibyte()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // 1048574 characters plus the default CRLF ending is exactly 1048576 bytes, which is still
        // accepted.
        page->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(filler(1048574));
        page->sendCurrent();
        QCOMPARE(sent(fixture.engine, channel).value(0).size(), 1048576);
    }

    void ctrlReturnSends()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // Key events need an active window with focus in the text box.
        QApplication::setActiveWindow(fixture.window.get());
        QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
        page->sendBar()->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("keyed"));
        page->sendBar()->findChild<QPlainTextEdit*>("sendText")->setFocus();
        QTest::keyClick(page->sendBar()->findChild<QPlainTextEdit*>("sendText"), Qt::Key_Return, Qt::ControlModifier);
        // Ctrl+Return sends the text with the default CRLF ending.
        QTRY_COMPARE(sent(fixture.engine, channel), QList<QByteArray>{QByteArray("keyed\r\n")});
    }

    void enterOnTheFocusedSendButtonSends()
    {
        // The program's style, as start-up sets it.
        installKitStyle();
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        QApplication::setActiveWindow(fixture.window.get());
        QVERIFY(QTest::qWaitForWindowActive(fixture.window.get()));
        SendBar* bar = page->sendBar();
        bar->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("by key"));
        QTRY_VERIFY(bar->findChild<QPushButton*>()->isEnabled());
        bar->findChild<QPushButton*>()->setFocus(Qt::TabFocusReason);
        QVERIFY(bar->findChild<QPushButton*>()->hasFocus());
        QTest::keyClick(bar->findChild<QPushButton*>(), Qt::Key_Return);
        QTRY_COMPARE(sent(fixture.engine, channel), QList<QByteArray>{QByteArray("by key\r\n")});
    }

    void targetBoxFitsAnAddressWithPort_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("tcp-server") << "tcp-server";
        QTest::newRow("udp") << "udp";
    }

    void targetBoxFitsAnAddressWithPort()
    {
        QFETCH(QString, kind);
        PageFixture fixture;
        // The bound port is free for the protocol of the kind under test.
        const quint16 bound = kind == QLatin1String("udp") ? freeUdpPort() : freeTcpPort();
        SessionPage* page = fixture.open(network(kind, 9000, bound));
        SendBar* bar = page->sendBar();
        QTRY_VERIFY(bar->findChild<vn::Combo*>("sendTarget")->isVisible());
        const QString address = QStringLiteral("127.0.0.1:49198");
        bar->findChild<vn::Combo*>("sendTarget")->setCurrentText(address);
        QLineEdit* edit = bar->findChild<vn::Combo*>("sendTarget")->lineEdit();
        // The edit must be at least two pixels wider than the text of an address with its port.
        QVERIFY2(edit->width() >= edit->fontMetrics().horizontalAdvance(address) + 2,
                 qPrintable(QStringLiteral("%1 px for %2 px of text").arg(edit->width())
                                .arg(edit->fontMetrics().horizontalAdvance(address))));
    }

    void repeatStartsAndStops()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        SendBar* bar = page->sendBar();
        bar->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("ping"));
        // A 20 ms interval lets several repeats arrive within the QTRY timeout.
        bar->findChild<QSpinBox*>("repeatInterval")->setValue(20);
        QTRY_VERIFY(bar->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        QTest::mouseClick(bar->findChild<vn::IconButton*>("repeatSend"), Qt::LeftButton);
        QVERIFY(bar->findChild<vn::IconButton*>("repeatSend")->isChecked());
        QCOMPARE(bar->findChild<vn::IconButton*>("repeatSend")->toolTip(), QStringLiteral("停止循环发送"));
        QCOMPARE(sent(fixture.engine, channel).size(), 1); // the first packet goes at once
        // Later edits do not change the repeated packet.
        bar->findChild<QPlainTextEdit*>("sendText")->setPlainText(QStringLiteral("changed"));
        QTRY_VERIFY(sent(fixture.engine, channel).size() >= 4);
        for (const QByteArray& packet : sent(fixture.engine, channel))
            QCOMPARE(packet, QByteArray("ping\r\n"));
        // The interval applies at once, also while repeating.
        bar->findChild<QSpinBox*>("repeatInterval")->setValue(500);
        QCOMPARE(bar->repeatInterval(), 500);
        QTest::mouseClick(bar->findChild<vn::IconButton*>("repeatSend"), Qt::LeftButton);
        QVERIFY(!bar->repeating());
        QCOMPARE(bar->findChild<vn::IconButton*>("repeatSend")->toolTip(), QStringLiteral("循环发送"));
    }

    void repeatStopsWithTheConnection()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        SendBar* bar = page->sendBar();
        bar->findChild<QSpinBox*>("repeatInterval")->setValue(20);
        QTRY_VERIFY(bar->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        bar->findChild<vn::IconButton*>("repeatSend")->setChecked(true);
        QVERIFY(bar->repeating());
        // Closing the channel unchecks the repeat button and stops the repeat.
        channel->close();
        QTRY_VERIFY(!bar->findChild<vn::IconButton*>("repeatSend")->isChecked());
        QVERIFY(!bar->repeating());
        // Entering the terminal also stops it.
        channel->open();
        QTRY_VERIFY(bar->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        bar->findChild<vn::IconButton*>("repeatSend")->setChecked(true);
        // Switching to the terminal stops the repeat at once, with no wait.
        page->setTerminal(true);
        QVERIFY(!bar->findChild<vn::IconButton*>("repeatSend")->isChecked());
    }

    // The tick sets the page's buttons only when what they should show
    // changes; a page behind another still follows its channel.
    void controlsFollowTheChannelBehindOtherPages()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        SendBar* bar = page->sendBar();
        QTRY_VERIFY(bar->findChild<QPushButton*>()->isEnabled());
        QVERIFY(page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isVisible());
        QVERIFY(!bar->findChild<vn::Combo*>("sendTarget")->isVisible());

        // Opening a second page hides the first, and the server page shows a target box and no
        // file-transfer button.
        SessionPage* server = fixture.open(network(QStringLiteral("tcp-server"), 9000, freeTcpPort()));
        QTRY_VERIFY(server->sendBar()->findChild<vn::Combo*>("sendTarget")->isVisible());
        QVERIFY(!server->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isVisible());
        QVERIFY(!page->isVisible());

        // The hidden page still disables send, repeat and file transfer on close. exportLog stays
        // enabled because the log is still there.
        channel->close();
        QTRY_VERIFY(!bar->findChild<QPushButton*>()->isEnabled());
        QVERIFY(!bar->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        QVERIFY(!page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isEnabled());
        QVERIFY(page->toolbar()->findChild<vn::IconButton*>("exportLog")->isEnabled());
        channel->open();
        QTRY_VERIFY(bar->findChild<QPushButton*>()->isEnabled());
        QVERIFY(bar->findChild<vn::IconButton*>("repeatSend")->isEnabled());

        // Showing the page again keeps the state it already follows, with no wait.
        fixture.window->showPane(page);
        QVERIFY(bar->findChild<QPushButton*>()->isEnabled());
        QVERIFY(page->toolbar()->findChild<vn::IconButton*>("serialFileTransfer")->isVisible());
        QVERIFY(!bar->findChild<vn::Combo*>("sendTarget")->isVisible());
    }

    void repeatRefusedWhenTheFirstSendFails()
    {
        PageFixture fixture;
        const quint16 port = freeTcpPort();
        Channel* server = nullptr;
        SessionPage* page = fixture.open(network(QStringLiteral("tcp-server"), 9000, port), &server);
        QTcpSocket first;
        QTcpSocket second;
        first.connectToHost(QStringLiteral("127.0.0.1"), port);
        second.connectToHost(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(server->clientPeers().size(), qsizetype(2));
        SendBar* bar = page->sendBar();
        QTRY_VERIFY(bar->findChild<vn::IconButton*>("repeatSend")->isEnabled());
        // With two clients connected and an empty target, the first send has no client to go to.
        // Repeat refuses and unchecks itself.
        bar->findChild<vn::Combo*>("sendTarget")->setCurrentText(QString());
        bar->findChild<vn::IconButton*>("repeatSend")->setChecked(true);
        QVERIFY(!bar->findChild<vn::IconButton*>("repeatSend")->isChecked());
        QVERIFY(!bar->repeating());
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：请选择目标 TCP 客户端"));
    }

    void repeatRefusedWithoutAConnection()
    {
        PageFixture fixture;
        Channel* channel = fixture.engine.open(loopback());
        SessionPage page(fixture.window.get(), fixture.window.get());
        // The page is built by hand so the test can control ticks: one tick while open enables the
        // repeat button.
        page.setChannel(channel);
        page.tick({.whole = true});
        // The close happens after the last tick, so the button is still enabled, and the refusal
        // must come from the send attempt itself.
        channel->close(); // the state changed since the last tick
        page.sendBar()->findChild<vn::IconButton*>("repeatSend")->setChecked(true);
        QVERIFY(!page.sendBar()->findChild<vn::IconButton*>("repeatSend")->isChecked());
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：请先连接设备"));
    }

    void terminalKeysGoOut()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        page->setTerminal(true);
        QTRY_VERIFY(page->terminalView()->interactive());
        QTest::keyClick(page->terminalView(), Qt::Key_Home);
        QTest::keyClick(page->terminalView(), Qt::Key_A);
        // Home goes out as the escape sequence "\x1b[7~", and the A key as lowercase "a" without
        // Shift.
        QTRY_COMPARE(sent(fixture.engine, channel), (QList<QByteArray>{QByteArray("\x1b[7~"), QByteArray("a")}));
    }

    void footerLayoutRule_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("direction");
        QTest::newRow("730 side by side") << 730 << int(QBoxLayout::LeftToRight);
        QTest::newRow("729 stacked") << 729 << int(QBoxLayout::TopToBottom);
    }

    void footerLayoutRule()
    {
        QFETCH(int, width);
        QFETCH(int, direction);
        SendFooter footer;
        // The footer is first shown wide, so the resize to the test width is a change that makes
        // it choose a direction.
        footer.resize(900, 40);
        footer.show();
        footer.resize(width, 80);
        QTRY_COMPARE(int(footer.box()->direction()), direction);
        // The minimum width hint stays 300 in both layouts.
        QCOMPARE(footer.minimumSizeHint().width(), 300);
    }

    void ctrlWheelZooms()
    {
        PageFixture fixture;
        SessionPage* page = fixture.window->newConnection();
        fixture.window->showPane(page);
        QFont font = fixture.window->look().dataFont;
        // Starting from 31 points makes each step of the zoom visible as one point.
        font.setPointSize(31);
        fixture.window->setDataFont(font);
        QWidget* viewport = page->sendBar()->findChild<QPlainTextEdit*>("sendText")->viewport();
        const QPoint centre = viewport->rect().center();
        // A Ctrl wheel turn of 240, two 120 steps, still raises the data font by one point only.
        QWheelEvent up(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton,
                       Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &up);
        QCOMPARE(fixture.window->look().dataFont.pointSize(), 32);
        // The wheel without Ctrl leaves the font alone.
        QWheelEvent plain(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &plain);
        QCOMPARE(fixture.window->look().dataFont.pointSize(), 32);
        // Ctrl with a -120 turn lowers the font by one point.
        QWheelEvent down(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &down);
        QCOMPARE(fixture.window->look().dataFont.pointSize(), 31);
    }
};

QTEST_MAIN(SendBarTest)
#include "SendBarTest.moc"
