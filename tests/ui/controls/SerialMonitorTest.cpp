#include "core/Channel.h"
#include "core/Engine.h"
#include "tests/support/LinkSide.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/controls/SerialMonitorDialog.h"
#include "ui/kit/IconButton.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace vn;

namespace {

// Only the port is set, so every other Config field keeps its default; the pointer comes straight
// from Engine::open.
Channel* loopChannel(Engine& engine)
{
    Config c;
    c.port = QStringLiteral("loop://");
    return engine.open(c);
}

// Appends one rx journal event for each i in [from, to) under channelId, with the tag and i
// zero-padded to three digits in brackets. For example, tag "e" and i 7 give "[e007]\n". Values of
// 1000 or more would widen past three digits and break the tests' "[tagNNN]" searches.
void journalLines(Engine& engine, const QString& channelId, int from, int to, const char* tag)
{
    for (int i = from; i < to; ++i)
        engine.journal().append(channelId, QStringLiteral("rx"),
                              QStringLiteral("[%1%2]\n").arg(QLatin1String(tag)).arg(i, 3, 10, QLatin1Char('0')).toUtf8(),
                              QString(), QString(), false, QStringLiteral("serial"));
}

// Looks a child up by object name and aborts the whole run with qFatal when it is absent, so a
// renamed widget fails loudly instead of being dereferenced as null.
template <typename T>
T* part(SerialMonitorDialog& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no part %s", name);
    return found;
}

} // namespace

class SerialMonitorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // With no channel the dialog shows its unselected texts, has Send disabled and a 32-character
    // search id; binding a tcp-client channel is refused and leaves it unbound.
    void unboundWindow()
    {
        SerialMonitorDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("serialMonitorDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("串口收发 · 未选择串口"));
        QCOMPARE(part<QLabel>(dialog, "serialMonitorConnection")->text(), QStringLiteral("未选择"));
        QVERIFY(!part<QPushButton>(dialog, "serialMonitorSend")->isEnabled());
        QCOMPARE(dialog.searchId().size(), 32);
        QCOMPARE(dialog.searchedLog()->objectName(), QStringLiteral("serialMonitorLog"));

        Engine engine;
        // Built directly with only a tcp-client kind; after setChannel the empty channelId and the
        // source label show the dialog did not accept it.
        Channel tcp(&engine, Config::fromJson({{"kind", "tcp-client"}}));
        dialog.setChannel(&tcp);
        QCOMPARE(dialog.channelId(), QString());
        QCOMPARE(part<QLabel>(dialog, "serialMonitorSource")->text(), QStringLiteral("未选择串口"));
    }

    void replayShowsTheNewest200OfItsChannel()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        // 300 lines, e000 to e299: the replay keeps the newest 200, so e100 through e299 appear
        // and e099 does not.
        journalLines(engine, ch->id(), 0, 300, "e");
        // Lines under another channel id share the journal but must never reach this channel's
        // replay.
        journalLines(engine, QStringLiteral("elsewhere"), 0, 5, "x");
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        QCOMPARE(dialog.channelId(), ch->id());
        QCOMPARE(part<QLabel>(dialog, "serialMonitorConnection")->text(), QStringLiteral("已连接"));
        QVERIFY(part<QPushButton>(dialog, "serialMonitorSend")->isEnabled());
        const QString shown = dialog.searchedLog()->plainText();
        QVERIFY(shown.contains("[e299]"));
        QVERIFY(shown.contains("[e100]"));
        QVERIFY(!shown.contains("[e099]"));
        QVERIFY(!shown.contains("[x"));
        // Once the replay is done, the read position is the journal's last sequence, so nothing
        // already replayed is read twice.
        QCOMPARE(dialog.readPosition(), engine.journal().lastSeq());
    }

    void clearPointAndPauseLimitReplays()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        journalLines(engine, ch->id(), 0, 3, "old");
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        QVERIFY(dialog.searchedLog()->plainText().contains("[old000]"));
        // Clear empties the log and sets a clear point: later replays skip every event before it.
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorClear"), Qt::LeftButton);
        QCOMPARE(dialog.searchedLog()->plainText(), QString());
        journalLines(engine, ch->id(), 0, 2, "new");
        // Switching to hex and changing the encoding each replay the journal; hex shows bytes as
        // uppercase space-separated pairs, so expected text is built the same way with toHex('
        // ').toUpper().
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorHex"), Qt::LeftButton);
        auto* encoding = part<QComboBox>(dialog, "serialMonitorEncoding");
        encoding->setCurrentText("GBK");
        QString shown = dialog.searchedLog()->plainText();
        // Only the prefix is checked, since none of the old lines may come back past the clear
        // point.
        QVERIFY(!shown.contains(QString::fromLatin1(QByteArray("[old").toHex(' ').toUpper())));
        QVERIFY(shown.contains(QString::fromLatin1(QByteArray("[new000]").toHex(' ').toUpper())));
        // Back to text mode so the paused checks below can search plain text.
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorHex"), Qt::LeftButton);

        // Paused: a replay shows nothing newer than what was shown.
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorPause"), Qt::LeftButton);
        QCOMPARE(part<IconButton>(dialog, "serialMonitorPause")->toolTip(), QStringLiteral("继续小窗显示"));
        // Appended while paused, after the last line that was shown.
        journalLines(engine, ch->id(), 0, 1, "late");
        // Changing the encoding forces a replay, which must stop at what was shown when the pause
        // began: new001 is there, late000 is not.
        encoding->setCurrentText("utf-8");
        shown = dialog.searchedLog()->plainText();
        QVERIFY(shown.contains("[new001]"));
        QVERIFY(!shown.contains("[late000]"));
    }

    // A character cut between two reads, in the window's own encoding.
    void splitCharacterKeepsTheNextByte_data()
    {
        // Each row gives the window's encoding, the bytes of the first and second read, and the
        // line expected once both are in.
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("line");
        // A lone utf-8 lead byte followed by '@', which cannot continue it: the lead byte becomes
        // U+FFFD and '@' is kept, not swallowed into the broken character.
        QTest::newRow("utf-8 lead byte, then @") << QStringLiteral("utf-8") << QByteArray("BND1 \xdb")
                                                 << QByteArray("@after\r\n") << QStringLiteral("BND1 \ufffd@after");
        // The two bytes of one GBK character arrive in separate reads and must be joined into that
        // character.
        QTest::newRow("GBK character split") << QStringLiteral("GBK") << QByteArray("BND2 \xd6")
                                             << QByteArray("\xd0!\r\n") << QString::fromUtf8("BND2 中!");
    }
    void splitCharacterKeepsTheNextByte()
    {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, line);
        Engine engine;
        Channel* ch = loopChannel(engine);
        SerialMonitorDialog dialog;
        // The encoding is chosen before binding, so the very first decode already uses it.
        part<QComboBox>(dialog, "serialMonitorEncoding")->setCurrentText(encoding);
        dialog.setChannel(ch);
        dialog.show();
        ch->receive(first, QString());
        // Waiting until the first read is consumed makes the second receive a separate read, so
        // the character really is cut between reads.
        QTRY_VERIFY(dialog.readPosition() == engine.journal().lastSeq());
        ch->receive(second, QString());
        QTRY_VERIFY(dialog.searchedLog()->plainText().contains(line));
    }

    void journalGapIsAnnounced()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        dialog.show();
        // Paused, the dialog does not read while the journal fills past its capacity.
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorPause"), Qt::LeftButton);
        // MaxEvents + 10 events: the oldest ones, g000 among them, are overwritten before the
        // dialog has read them.
        journalLines(engine, ch->id(), 0, Journal::MaxEvents + 10, "g");
        // Resuming reads from the old position, finds it overwritten and adds the gap notice
        // instead of the lost lines.
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorPause"), Qt::LeftButton);
        const QString shown = dialog.searchedLog()->plainText();
        QVERIFY(shown.contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖")));
        QVERIFY(!shown.contains(QStringLiteral("[g000]")));
    }

    // Closed by the user, the window goes on reading its channel, so the
    // history turning over under other channels' traffic takes nothing of
    // its own: shown again, it holds every line.
    void closedWindowKeepsReading()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        dialog.show();
        dialog.hide();
        journalLines(engine, ch->id(), 0, 1, "q");
        QTRY_VERIFY(dialog.searchedLog()->plainText().contains("[q000]"));
        const qint64 first = engine.journal().lastSeq();
        constexpr int Lines = 120;
        for (int i = 1; i < Lines; ++i) {
            // 200 events for another channel per round, 120 rounds in all, turn the shared history
            // over many times around this channel's sparse lines.
            journalLines(engine, QStringLiteral("elsewhere"), 0, 200, "x");
            journalLines(engine, ch->id(), i, i + 1, "q");
            // Each round's refresh lets the hidden window read its new line before the foreign
            // traffic overwrites it.
            dialog.refresh();
        }
        QVERIFY(engine.journal().oldestSeq() > first);
        const QString shown = dialog.searchedLog()->plainText();
        // Each search starts at the previous hit, so the loop also proves the 120 lines are in
        // order.
        qsizetype at = 0;
        for (int i = 0; i < Lines; ++i) {
            at = shown.indexOf(QStringLiteral("[q%1]").arg(i, 3, 10, QLatin1Char('0')), at);
            QVERIFY2(at >= 0, qPrintable(QString::number(i)));
        }
        // Nothing of its own was overwritten unread, so no gap notice may appear.
        QVERIFY(!shown.contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖")));
        QVERIFY(!shown.contains("[x"));
        QCOMPARE(dialog.readPosition(), engine.journal().lastSeq());
    }

    void journalGapShowsThroughTheFilter()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        dialog.show();
        QTest::keyClicks(dialog.searchFilter(), QStringLiteral("nothing-matches-this"));
        // The filter reaches the log asynchronously; waiting for it ensures the gap is produced
        // under the filter.
        QTRY_COMPARE(dialog.searchedLog()->filter().text, QStringLiteral("nothing-matches-this"));
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorPause"), Qt::LeftButton);
        journalLines(engine, ch->id(), 0, Journal::MaxEvents + 10, "g");
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorPause"), Qt::LeftButton);
        // Every journal line is hidden by the filter, but the single gap notice is still shown.
        const LogLines& lines = dialog.searchedLog()->lines();
        int notices = 0;
        for (int i = 0; i < lines.size(); ++i) {
            const LogLine& line = lines.at(i);
            if (line.text.contains(QStringLiteral("部分旧数据已被历史缓冲区覆盖"))) {
                ++notices;
                QVERIFY(lines.isShown(line));
            } else {
                QVERIFY(!lines.isShown(line));
            }
        }
        QCOMPARE(notices, 1);
    }

    // A port another program holds is refused here as everywhere: the
    // window's log says who holds it, and nothing can be sent.
    void heldPortIsShownRefused()
    {
        // SocatPair provides linked ports, and PortHolder locks portA with flock, so opening it
        // through the engine ends in the Error state.
        test::SocatPair pair;
        QVERIFY(pair.start());
        test::PortHolder holder;
        QVERIFY(holder.start(test::PortHolder::Way::Flock, pair.portA()));
        Engine engine;
        Config c;
        c.port = pair.portA();
        Channel* ch = engine.open(c);
        QCOMPARE(ch->state(), ConnectionState::Error);
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        // The log names the port and the holder's pid; on failure the log's text is printed.
        QVERIFY2(dialog.searchedLog()->plainText().contains(
                     QStringLiteral("串口 %1 正被其他程序占用（flock，进程 %2）").arg(pair.portA()).arg(holder.pid())),
                 qPrintable(dialog.searchedLog()->plainText()));
        QCOMPARE(part<QLabel>(dialog, "serialMonitorConnection")->text(), QStringLiteral("未连接"));
        QVERIFY(!part<QPushButton>(dialog, "serialMonitorSend")->isEnabled());
    }

    void sendingAndItsRefusals()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        SerialMonitorDialog dialog;
        dialog.setChannel(ch);
        dialog.show();
        auto* payload = part<QLineEdit>(dialog, "serialMonitorPayload");
        auto* newline = part<QComboBox>(dialog, "serialMonitorNewline");
        // The newline is chosen by item data "lf", so "hello" plus one byte gives 6 transmitted
        // bytes.
        newline->setCurrentIndex(newline->findData("lf"));
        QTest::keyClicks(payload, "hello");
        // Return sends, and the payload is kept for repeating; no error message is shown.
        QTest::keyClick(payload, Qt::Key_Return);
        QCOMPARE(ch->txBytes(), qint64(6));
        QCOMPARE(payload->text(), QStringLiteral("hello"));
        QVERIFY(!part<QLabel>(dialog, "serialMonitorMessage")->isVisible());
        QTRY_VERIFY(dialog.searchedLog()->plainText().contains("hello"));
        // The loop echoes what is sent, so both counters reach 6 B.
        QTRY_COMPARE(part<QLabel>(dialog, "serialMonitorStatistics")->text(), QStringLiteral("发送 6 B    接收 6 B"));
        // A send from this window is journaled with "control-monitor" as its message, which at
        // least one event must carry.
        const QJsonArray events = engine.journal().read(0, 100, ch->id()).value("events").toArray();
        bool fromMonitor = false;
        for (const QJsonValue& e : events)
            fromMonitor = fromMonitor || e.toObject().value("message").toString() == QLatin1String("control-monitor");
        QVERIFY(fromMonitor);

        {
            QObject transfer;
            // While a file transfer is underway, refresh disables Send and Return only shows the
            // busy message.
            ch->beginTransfer(&transfer);
            dialog.refresh();
            QVERIFY(!part<QPushButton>(dialog, "serialMonitorSend")->isEnabled());
            QCOMPARE(part<QLabel>(dialog, "serialMonitorConnection")->text(), QStringLiteral("文件传输中"));
            QTest::keyClick(payload, Qt::Key_Return);
            QCOMPARE(part<QLabel>(dialog, "serialMonitorMessage")->text(),
                     QStringLiteral("串口正在传输文件，请在传输完成后发送"));
            QVERIFY(part<QLabel>(dialog, "serialMonitorMessage")->isVisible());
        }
        // With the transfer object gone at the end of the block, sending works again: another 6
        // bytes, message hidden.
        dialog.sendCurrent();
        QVERIFY(!part<QLabel>(dialog, "serialMonitorMessage")->isVisible());
        QCOMPARE(ch->txBytes(), qint64(12));

        // A Reconnecting status refuses sends even before the button catches up: nothing is sent,
        // the payload stays and the button is disabled later.
        test::linkSide(*ch).status(ConnectionState::Reconnecting, QStringLiteral("串口已断开"));
        QTest::mouseClick(part<QPushButton>(dialog, "serialMonitorSend"), Qt::LeftButton);   // disabled soon
        dialog.sendCurrent();
        auto* message = part<QLabel>(dialog, "serialMonitorMessage");
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("请先在控件页选择已建立的串口连接"));
        QCOMPARE(ch->txBytes(), qint64(12));
        QCOMPARE(payload->text(), QStringLiteral("hello"));
        QTRY_VERIFY(!part<QPushButton>(dialog, "serialMonitorSend")->isEnabled());
    }

    void settingsRoundTrip()
    {
        SerialMonitorDialog dialog;
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorHex"), Qt::LeftButton);
        // Timestamps start on, so this click turns them off, as the saved false shows.
        QTest::mouseClick(part<IconButton>(dialog, "serialMonitorTimestamps"), Qt::LeftButton);
        part<QComboBox>(dialog, "serialMonitorEncoding")->setCurrentText("GBK");
        // Item 2 of the newline box is saved by its data, "cr".
        part<QComboBox>(dialog, "serialMonitorNewline")->setCurrentIndex(2);
        dialog.searchFilter()->setText("abc");
        // rebuild applies the typed text so settings picks it up.
        dialog.searchFilter()->rebuild();
        const QJsonObject saved = dialog.settings();
        QCOMPARE(saved.value("hex").toBool(), true);
        QCOMPARE(saved.value("timestamps").toBool(), false);
        QCOMPARE(saved.value("follow").toBool(), true);
        QCOMPARE(saved.value("encoding").toString(), QStringLiteral("GBK"));
        QCOMPARE(saved.value("newline").toString(), QStringLiteral("cr"));
        QCOMPARE(saved.value("search_filter").toObject().value("text").toString(), QStringLiteral("abc"));
        // Geometry is saved base64-encoded and must decode to something.
        QVERIFY(!QByteArray::fromBase64(saved.value("geometry").toString().toLatin1()).isEmpty());

        SerialMonitorDialog other;
        QSignalSpy changed(&other, &SerialMonitorDialog::configurationChanged);
        // Restoring the saved object reproduces hex, newline, encoding and filter in a fresh
        // dialog.
        other.restore(saved);
        QCOMPARE(other.settings().value("hex"), saved.value("hex"));
        QCOMPARE(other.settings().value("newline"), saved.value("newline"));
        QCOMPARE(other.settings().value("encoding"), saved.value("encoding"));
        QCOMPARE(other.searchFilter()->text(), QStringLiteral("abc"));
        QCOMPARE(other.searchedLog()->hexMode(), true);
        QCOMPARE(other.searchedLog()->timestamps(), false);

        // Data matching is exact: "LF" is no item's data, so the first item is chosen;
        // an unknown encoding leaves the current one.
        other.restore({{"newline", "LF"}, {"encoding", "latin9"}});
        QCOMPARE(part<QComboBox>(other, "serialMonitorNewline")->currentIndex(), 0);
        QCOMPARE(part<QComboBox>(other, "serialMonitorEncoding")->currentText(), QStringLiteral("GBK"));
        // Keys absent from a restore go back to defaults, so hex is off again.
        QCOMPARE(other.settings().value("hex").toBool(), false);
    }

    void appearanceReachesTheLogAndButtons()
    {
        SerialMonitorDialog dialog;
        QFont font(QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("WenQuanYi Micro Hei")}, -1,
                   QFont::Bold, true);
        font.setPointSizeF(10.5);
        const Theme dark = Theme::make(true);
        // Applies a dark theme and a bold italic 10.5 point font with two families.
        dialog.setAppearance(dark, font);
        // The data font itself, no sheet over it.
        QVERIFY(dialog.searchedLog()->styleSheet().isEmpty());
        QCOMPARE(dialog.searchedLog()->font().families(), font.families());
        QCOMPARE(dialog.searchedLog()->font().pointSizeF(), 10.5);
        QCOMPARE(dialog.searchedLog()->font().weight(), QFont::Bold);
        QVERIFY(dialog.searchedLog()->font().italic());
        QCOMPARE(dialog.searchedLog()->theme(), dark);
        // Every IconButton in the dialog carries the same theme.
        for (IconButton* b : dialog.findChildren<IconButton*>())
            QCOMPARE(b->theme, dark);
        // A second call must replace the earlier font, not merge with it.
        font.setPointSize(12);
        font.setItalic(false);
        dialog.setAppearance(dark, font);
        QCOMPARE(dialog.searchedLog()->font().pointSize(), 12);
        QVERIFY(!dialog.searchedLog()->font().italic());
    }

    void panelOwnsTheWindow()
    {
        Engine engine;
        Channel* ch = loopChannel(engine);
        SerialControlPanel panel;
        // The monitor's settings are stored in the panel and applied when the window is made.
        panel.restore({{"monitor", QJsonObject{{"hex", true}}}});
        panel.setChannel(ch);
        panel.show();
        // No window exists until the toggle is clicked; it then opens bound to the panel's channel
        // with the stored hex.
        QCOMPARE(panel.receiveMonitor(), nullptr);
        auto* toggle = panel.findChild<QPushButton*>("controlMonitorToggle");
        QTest::mouseClick(toggle, Qt::LeftButton);
        SerialMonitorDialog* window = panel.receiveMonitor();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->channelId(), ch->id());
        QCOMPARE(window->settings().value("hex").toBool(), true);

        QSignalSpy changed(&panel, &SerialControlPanel::changed);
        // Closing the window unchecks the toggle, and the panel emits changed, waited for up to 20
        // seconds, keeping the monitor's settings.
        window->close();
        QVERIFY(!toggle->isChecked());
        QVERIFY(changed.wait(20000));
        QCOMPARE(panel.settings().value("monitor").toObject().value("hex").toBool(), true);

        // Switching the panel's channel rebinds the window.
        panel.setChannel(nullptr);
        QCOMPARE(window->channelId(), QString());
        QSignalSpy zoom(&panel, &SerialControlPanel::zoomRequested);
        // A zoom request from the window's log is forwarded once as the panel's zoomRequested.
        Q_EMIT part<LogView>(*window, "serialMonitorLog")->zoomRequested(1);
        QCOMPARE(zoom.count(), 1);
    }
};

// QTEST_MAIN builds the test application; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(SerialMonitorTest)
#include "SerialMonitorTest.moc"
