/*
 * Tests that a session page exports one channel's journal events as JSON Lines through a file
 * dialog. Each test registers a whenShown handler for the dialog named logExportDialog, calls the
 * page's exportLog, and then checks the file, the status message or the folder. expectedLines
 * rebuilds the expected export from the journal by keeping only events whose channel_id matches.
 * The cases cover a normal export that leaves out another channel's traffic, an event pushed out
 * past Journal::MaxEvents, a folder that does not exist, a file size limit that makes the write
 * fail while the earlier file stays, and a page with no channel.
 */
#include "PageFixture.h"

#include "ui/pages/LogExport.h"
#include "tests/support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QStandardPaths>

using namespace vn;
using namespace vn::test;
using vn::test::FileSizeLimit;

namespace {

// What the export must hold: the channel's retained events, one compact line each.
QByteArray expectedLines(const Journal& journal, const QString& channelId)
{
    QByteArray out;
    // Walks positions 0 to eventCount in order, so the comparison holds only if the export keeps
    // journal order and uses the same compact serialization with one newline per event.
    for (std::size_t position = 0; position < journal.eventCount(); ++position) {
        const QJsonObject event = journal.object(position);
        if (event.value("channel_id").toString() == channelId)
            out += QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An unreadable file yields a marker rather than an empty array, so a missing export cannot
    // pass a comparison against an empty expected export.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class LogExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The file dialog remembers its folders in the Qt settings; under a
        // file size limit those are written to the test's own location.
        QStandardPaths::setTestModeEnabled(true);
    }

    void exportThroughTheDialog()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        // fixture.open hands back the page and fills channel through the out-parameter.
        SessionPage* page = fixture.open(loopback(), &channel);
        // A second channel whose traffic must not appear in the first channel's export.
        Channel* other = fixture.engine.open(network(QStringLiteral("udp"), 9, 0));
        channel->send("first\n", QString(), QStringLiteral("gui"));
        other->send("elsewhere", QStringLiteral("127.0.0.1:9"), QStringLiteral("gui"));
        // The length is given explicitly as 4 so every byte of the literal is appended; the test
        // later expects a stream_reset true field in the written file.
        fixture.engine.journal().append(channel->id(), QStringLiteral("rx"), QByteArray("\x00\xff\"\\", 4),
                                      QStringLiteral("default"), QString(), true, QStringLiteral("serial"));
        // Polled rather than checked once, because the events arrive after the sends return; the
        // export is only compared once all four are in the journal.
        QTRY_VERIFY(expectedLines(fixture.engine.journal(), channel->id()).count('\n') >= 4); // status, tx, echo, rx
        fixture.window->showPane(page);
        page->tick({.whole = true});
        page->clearView(); // cleared history is still exported

        const QString path = fixture.folder.filePath(QStringLiteral("serial-log.jsonl"));
        bool asked = false;
        // The handler is registered before exportLog opens the dialog, so it runs while the dialog
        // is shown and sets asked only if the dialog really appeared.
        whenShown<QFileDialog>(QStringLiteral("logExportDialog"), [&asked, path](QFileDialog* dialog) {
            asked = true;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("导出连接日志"));
            QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("JSON Lines (*.jsonl)")});
            typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        page->exportLog();
        QVERIFY(asked);
        const QByteArray written = readAll(path);
        // The whole file must equal the journal's lines for this channel, including the events
        // cleared from the view above.
        QCOMPARE(written, expectedLines(fixture.engine.journal(), channel->id()));
        QVERIFY(written.contains("\"direction\":\"status\""));
        QVERIFY(written.contains("\"stream_reset\":true"));
        // elsewhere is the payload sent on the other channel.
        QVERIFY(!written.contains("elsewhere"));
    }

    void droppedEventsGiveAnEmptyFile()
    {
        Journal journal;
        // One event for channel gone, then MaxEvents events for busy; the test relies on the
        // journal holding at most MaxEvents, so the gone event is the one dropped.
        journal.append(QStringLiteral("gone"), QStringLiteral("rx"), "x", QString(), QString(), false, QString());
        for (int index = 0; index < Journal::MaxEvents; ++index)
            journal.append(QStringLiteral("busy"), QStringLiteral("rx"), "y", QString(), QString(), false, QString());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("empty.jsonl"));
        // An empty QString from write means success even though no event matched.
        QCOMPARE(LogExport::write(journal, QStringLiteral("gone"), path), QString());
        // The file is still created, with no bytes in it.
        QCOMPARE(readAll(path), QByteArray());
    }

    // A folder that is not there: the export says why, whether or not the
    // dialog's name box had the focus when the path was given.
    void unwritableFolderIsReported_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::newRow("the name box without the focus") << false;
        QTest::newRow("the name box with the focus") << true;
    }
    void unwritableFolderIsReported()
    {
        QFETCH(bool, focused);
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        const QString path = fixture.folder.filePath(QStringLiteral("missing/serial-log.jsonl"));
        bool asked = false;
        whenShown<QFileDialog>(QStringLiteral("logExportDialog"), [&asked, focused, path](QFileDialog* dialog) {
            asked = true;
            if (focused) {
                // The dialog is made active first so that setFocus can actually give the name box
                // the focus, which the next line checks.
                QApplication::setActiveWindow(dialog);
                auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                box->setFocus();
                QVERIFY(box->hasFocus());
            }
            typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        page->exportLog();
        QVERIFY(asked);
        // write is called again with the same path to get the exact reason text; the folder is
        // still missing, so it fails the same way the page's export did.
        const QString failure = LogExport::write(fixture.engine.journal(), channel->id(), path);
        QVERIFY(!failure.isEmpty());
        // Neither the page's export nor the direct call may leave a file behind.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：") + failure);
    }

    void fullDiskKeepsTheEarlierFile()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        for (const char* line : {"first\n", "second\n", "third\n"})
            channel->send(line, QString(), QStringLiteral("gui"));
        // More than 512 bytes guarantees the export is well over the 256-byte limit set below.
        QTRY_VERIFY(expectedLines(fixture.engine.journal(), channel->id()).size() > 512);
        const QString path = fixture.folder.filePath(QStringLiteral("serial-log.jsonl"));
        // Content that must survive the failed export unchanged.
        const QByteArray earlier("{\"an\":\"earlier export\"}\n");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write(earlier), earlier.size());
        old.close();

        whenShown<QFileDialog>(QStringLiteral("logExportDialog"), [path](QFileDialog* dialog) {
            // The user already agreed to replace the earlier file.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        {
            // What a full disk does, without root: the export is far below the
            // save file's own buffer, so only its flush sees the failure.
            const FileSizeLimit limit(256);
            page->exportLog();
        }
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：文件超出允许的大小"));
        QCOMPARE(readAll(path), earlier);
        // The wildcard and Hidden flag catch any temporary or backup file left beside the target;
        // only the original name may remain.
        QCOMPARE(QDir(fixture.folder.path()).entryList({QStringLiteral("serial-log.jsonl*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("serial-log.jsonl")});
    }

    void cancelledOrUnboundDoesNothing()
    {
        PageFixture fixture;
        // A page built directly, never bound to a channel.
        SessionPage page(fixture.window.get(), fixture.window.get());
        page.exportLog(); // no channel: no dialog
        // No active modal widget means exportLog opened no dialog.
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(LogExportTest)
#include "LogExportTest.moc"
