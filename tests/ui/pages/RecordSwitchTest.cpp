// A session page's "记录到文件" switch in a real window: it records the page's
// channel, says where, is saved with the page, takes the default for new
// pages, and is refused where it is set when the folder cannot be used.

#include "PageFixture.h"

#include "core/ChannelRecorder.h"
#include "core/RecordingWriter.h"
#include "tests/core/RecordingFiles.h"
#include "tests/support/TestSupport.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/SessionToolbar.h"

#include <QTest>

using namespace vn;
using namespace vn::test;

namespace {

// The switch is looked up by object name, so a null return means the page has no switch.
IconButton* recordSwitch(SessionPage* page)
{
    return page->findChild<IconButton*>(QStringLiteral("recordToFile"));
}

void sendAndEcho(Channel* channel, const QByteArray& bytes)
{
    // The loop port echoes what is sent, so the received count grows by the message's size. For 9
    // bytes the wait ends at before + 9, once the bytes have come back through the channel.
    const qint64 before = channel->rxBytes();
    channel->send(bytes);
    QTRY_COMPARE(channel->rxBytes(), before + bytes.size());
}

} // namespace

class RecordSwitchTest : public QObject {
    Q_OBJECT

    static RecordingSettings settingsIn(const QString& folder)
    {
        // Only the folder is set; every other recording setting keeps its default.
        RecordingSettings settings;
        settings.folder = folder;
        return settings;
    }

private Q_SLOTS:
    void switchRecordsThePagesChannel()
    {
        PageFixture fixture;
        const QString folder = fixture.folder.filePath(QStringLiteral("recordings"));
        fixture.engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        QTRY_VERIFY(channel->isConnected());
        IconButton* button = recordSwitch(page);
        QVERIFY(button);
        QVERIFY(button->isVisible());
        QVERIFY(!button->isChecked());
        QVERIFY(!channel->recording());
        QCOMPARE(button->toolTip(), QStringLiteral("记录到文件"));

        // A click turns recording on at once, and the page's saved settings carry the new state.
        button->click();
        QVERIFY(button->isChecked());
        QVERIFY(channel->recording());
        QVERIFY(page->settings().value(QStringLiteral("record_to_file")).toBool());
        // The page shows where it records, in its tip and as a status row.
        QTRY_VERIFY(button->toolTip().startsWith(QStringLiteral("正在记录到 ") + folder));
        sendAndEcho(channel, "recorded\n");

        button->click();
        QVERIFY(!button->isChecked());
        QVERIFY(!channel->recording());
        QVERIFY(!page->settings().value(QStringLiteral("record_to_file")).toBool());
        sendAndEcho(channel, "not recorded\n");
        // Finishing the writer puts what was recorded into the folder before the folder is read.
        fixture.engine.recordingWriter()->finish();
        const QList<RecPart> parts = readFolder(folder);
        // One part holds the first message under both keys and nothing of the second, which was
        // sent while the switch was off.
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().bytes('r'), QByteArray("recorded\n"));
        QCOMPARE(parts.first().bytes('t'), QByteArray("recorded\n"));
    }

    // The terminal shows the switch too: recording is no view's.
    void shownInTheTerminal()
    {
        PageFixture fixture;
        SessionPage* page = fixture.open(loopback());
        // Switched to the terminal, the page still shows the switch.
        page->setTerminal(true);
        QVERIFY(recordSwitch(page)->isVisible());
    }

    void refusedWhereItIsSet()
    {
        PageFixture fixture;
        // A plain file stands where the folder should be, so recording there is refused.
        const QString file = fixture.folder.filePath(QStringLiteral("a-file"));
        QVERIFY(writeBytes(file, "x"));
        fixture.engine.setRecordingSettings(settingsIn(file));
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        IconButton* button = recordSwitch(page);
        button->click();
        // The refused click leaves the switch, the page and the channel all off, and the status
        // line gives the path and the reason.
        QVERIFY(!button->isChecked());
        QVERIFY(!page->recordsToFile());
        QVERIFY(!channel->recording());
        const QString said = fixture.statusMessage();
        QVERIFY2(said.contains(QStringLiteral("无法记录到文件：")) && said.contains(file)
                     && said.contains(QStringLiteral("不是文件夹")),
                 qPrintable(said));

        // A template that names no file is refused the same way.
        RecordingSettings bad = settingsIn(fixture.folder.filePath(QStringLiteral("ok")));
        bad.nameTemplate = QStringLiteral("{nothing}");
        fixture.engine.setRecordingSettings(bad);
        // The switch was left off, so this click tries again with the new settings.
        button->click();
        QVERIFY(!button->isChecked());
        QVERIFY(fixture.statusMessage().contains(QStringLiteral("{nothing} 不是可用的占位符")));
    }

    void savedWithThePage()
    {
        PageFixture fixture;
        const QString folder = fixture.folder.filePath(QStringLiteral("saved"));
        fixture.engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // Restoring saved settings, not clicking, drives the switch both ways here.
        QJsonObject settings = page->settings();
        settings.insert(QStringLiteral("record_to_file"), true);
        page->restore(settings);
        QVERIFY(recordSwitch(page)->isChecked());
        QVERIFY(channel->recording());
        settings.insert(QStringLiteral("record_to_file"), false);
        page->restore(settings);
        QVERIFY(!recordSwitch(page)->isChecked());
        QVERIFY(!channel->recording());
    }

    // One switch in the settings turns recording on for every new page,
    // whoever opens it.
    void newPagesTakeTheDefault()
    {
        PageFixture fixture;
        RecordingSettings settings = settingsIn(fixture.folder.filePath(QStringLiteral("new")));
        // recordNewPages turns the switch on for every page opened after it is set.
        settings.recordNewPages = true;
        fixture.engine.setRecordingSettings(settings);
        SessionPage* fresh = fixture.window->newConnection();
        QVERIFY(recordSwitch(fresh)->isChecked());
        // Opened with no page's word (an agent's connection): recorded from
        // its first event, and its page comes with the switch on.
        Channel* channel = fixture.engine.open(loopback());
        QVERIFY(channel->recording());
        fixture.engine.recordingWriter()->finish();
        // The recorder has a file name once the writer has finished, so it is polled until it
        // does.
        QTRY_VERIFY(!channel->recorder()->file().isEmpty());
        SessionPage* page = fixture.open(loopback());
        // Opening the same port again hands the page the channel that already exists, and the page
        // takes that channel's recording as it found it.
        QCOMPARE(page->channel(), channel);
        QVERIFY(recordSwitch(page)->isChecked());
        QVERIFY(channel->recording());
        const QList<RecPart> parts = readFolder(settings.folder);
        QCOMPARE(parts.size(), 1);
        // The file's first event is open, so recording began with the connection itself, before
        // any page showed it.
        QCOMPARE(parts.first().events().value(0), QStringLiteral("open"));
    }

    // The page's decoding and HEX display reach the recording's .log.
    void followsThePagesDecoding()
    {
        PageFixture fixture;
        fixture.engine.setRecordingSettings(settingsIn(fixture.folder.filePath(QStringLiteral("look"))));
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        recordSwitch(page)->click();
        QVERIFY(channel->recording());
        // Each click on hexDisplay flips the recorder's description: on, then off.
        page->toolbar()->findChild<vn::IconButton*>("hexDisplay")->click();
        QCOMPARE(channel->recorder()->description().hex, true);
        page->setTitle(QStringLiteral("Board A"));
        page->toolbar()->findChild<vn::IconButton*>("hexDisplay")->click();
        QCOMPARE(channel->recorder()->description().hex, false);
        // The title set between the two clicks is in the description after the second one.
        QCOMPARE(channel->recorder()->description().page, QStringLiteral("Board A"));
    }
};

QTEST_MAIN(RecordSwitchTest)
#include "RecordSwitchTest.moc"
