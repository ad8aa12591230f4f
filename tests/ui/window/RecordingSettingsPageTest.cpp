// The settings dialog's "记录" page over a real window and engine: the
// default for new pages, the folder and the name template refused where they
// are set with the path and the cause, the preview of the name, the sizes and
// the policy for a name taken, all kept in the workspace file; and the keys an
// administrator or a test sets in that file before the start.

#include "core/Channel.h"
#include "core/ChannelRecorder.h"
#include "core/RecordingWriter.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/TestSupport.h"
#include "ui/kit/Combo.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/McpBridge.h"
#include "ui/window/SettingsDialog.h"

#include "WorkspaceFixture.h"

#include <QCheckBox>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace vn;
using vn::test::WorkspaceFixture;

// Each test function gets a fresh WorkspaceFixture from init, and window stays null until a test
// calls openWindow. A test can therefore write keys into the workspace file first and have the
// window read them when it starts.
class RecordingSettingsPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Rebuilt by init before every test function and dropped by cleanup, so no file or setting
    // carries from one test to the next.
    std::unique_ptr<WorkspaceFixture> fixture;
    // Set only by openWindow; the helpers below dereference it, so they need openWindow to have
    // run.
    Window* window = nullptr;

    // Opens over the fixture's file as it stands at this moment, so any writeFile must come before
    // this call. Agent lookup is pointed at the test's temporary home.
    void openWindow()
    {
        window = fixture->open();
        window->mcpBridge()->setAgentEnvironment([path = home.path()]() { return vn::test::agentsAt(path); });
        window->show();
    }

    // The first call opens the settings dialog, and later calls reuse it. Returns null when no
    // child has that object name and type, which is why the tests check the result before using
    // it.
    template <typename T>
    T* control(const QString& name)
    {
        if (!window->settingsDialog())
            window->openSettings();
        return window->settingsDialog()->findChild<T*>(name);
    }

    // Select-all then Backspace empties the field first, so an empty text leaves it empty, which
    // the default-folder case uses. Return is the step that commits; the keys typed before it only
    // edit.
    void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Reads the engine's live settings rather than the file, so a comparison shows what took
    // effect, not only what was written.
    const RecordingSettings& settings() const { return fixture->engine.recordingSettings(); }

private Q_SLOTS:
    // The default folder is made when it is checked: in the test's own home,
    // never the user's.
    void initTestCase()
    {
        // The temporary directory must exist before anything points at it.
        QVERIFY(home.isValid());
        // Set before any window opens, so RecordingSettings::defaultFolder resolves under this
        // test's home/data. folderTakenAndMadePrivate relies on that when it checks the prefix.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    }

    void init()
    {
        fixture = std::make_unique<WorkspaceFixture>();
        window = nullptr;
    }
    void cleanup()
    {
        fixture.reset();
    }

    // Set in the file before the start: new pages record, into that folder,
    // an agent's connection too.
    void keysSetBeforeTheStart()
    {
        // Written before openWindow because these keys are read only at start.
        const QString folder = fixture->folder.filePath(QStringLiteral("night"));
        fixture->writeFile(QJsonObject{{QStringLiteral("record_new_pages"), true},
                                       {QStringLiteral("recording_folder"), folder},
                                       {QStringLiteral("recording_file_mib"), 16},
                                       {QStringLiteral("recording_existing"), QStringLiteral("number")}});
        openWindow();
        QCOMPARE(settings().recordNewPages, true);
        QCOMPARE(settings().folder, folder);
        QCOMPARE(settings().fileMiB, 16);
        QCOMPARE(settings().existing, ExistingRecording::Number);
        SessionPage* page = window->newConnection();
        QVERIFY(page->recordsToFile());
        // No page is involved here: the engine opens the channel the way an agent would, and
        // record_new_pages alone makes it record.
        Channel* channel = fixture->engine.open(test::loopback());
        QVERIFY(channel->recording());
        // The recorder's file name may appear only after the writer finishes, hence the QTRY that
        // follows rather than a plain check.
        fixture->engine.recordingWriter()->finish();
        QTRY_VERIFY(!channel->recorder()->file().isEmpty());
        QVERIFY(channel->recorder()->file().startsWith(folder + QLatin1Char('/')));
        // Written back as read.
        window->saveSettings();
        // A round trip: every key read at start must come back with the same value and spelling,
        // including the "number" policy.
        const QJsonObject file = fixture->fileObject();
        QCOMPARE(file.value(QStringLiteral("record_new_pages")).toBool(), true);
        QCOMPARE(file.value(QStringLiteral("recording_folder")).toString(), folder);
        QCOMPARE(file.value(QStringLiteral("recording_file_mib")).toInt(), 16);
        QCOMPARE(file.value(QStringLiteral("recording_existing")).toString(), QStringLiteral("number"));
    }

    // A connection whose page was saved recording records again when an
    // agent opens it, from its first event.
    void savedPageRecordsAgain()
    {
        const QString folder = fixture->folder.filePath(QStringLiteral("saved"));
        // Only the loopback connection has a saved view with record_to_file, and record_new_pages
        // is absent. The loopback connection records, while the UDP one, with no saved view, does
        // not.
        fixture->writeFile(QJsonObject{
            {QStringLiteral("recording_folder"), folder},
            {QStringLiteral("views"),
             QJsonObject{{test::loopback().key(), QJsonObject{{QStringLiteral("record_to_file"), true}}}}}});
        openWindow();
        QVERIFY(!settings().recordNewPages);
        QVERIFY(fixture->engine.open(test::loopback())->recording());
        QVERIFY(!fixture->engine.open(test::network(QStringLiteral("udp"), 9, 0))->recording());
    }

    void defaultForNewPages()
    {
        openWindow();
        // Only the folder is set, inside the fixture, so recordings stay out of the default folder
        // and every other field keeps its default, with recordNewPages off.
        fixture->engine.setRecordingSettings([&] {
            RecordingSettings s;
            s.folder = fixture->folder.filePath(QStringLiteral("pages"));
            return s;
        }());
        auto* box = control<QCheckBox>(QStringLiteral("recordNewPages"));
        QVERIFY(box);
        QVERIFY(!box->isChecked());
        // The click applies at once and writes the file with no explicit save, as the check on
        // record_new_pages below shows.
        box->click();
        QVERIFY(settings().recordNewPages);
        QVERIFY(window->newConnection()->recordsToFile());
        QCOMPARE(fixture->fileObject().value(QStringLiteral("record_new_pages")).toBool(), true);
        box->click();
        QVERIFY(!settings().recordNewPages);
        QVERIFY(!window->newConnection()->recordsToFile());
    }

    // Each row names how the path gets in the way and the cause text the refusal must contain.
    void folderRefusedWhereItIsSet_data()
    {
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("cause");
        QTest::newRow("a file") << "file" << "不是文件夹";
        QTest::newRow("a link") << "link" << "不是本用户的文件夹";
        QTest::newRow("relative") << "relative" << "不是绝对路径";
    }

    void folderRefusedWhereItIsSet()
    {
        QFETCH(QString, thing);
        QFETCH(QString, cause);
        openWindow();
        // For "file" a plain file takes the name, and for "link" a symlink to the fixture folder
        // does. "relative" replaces the path altogether, so nothing is created on disk.
        QString path = fixture->folder.filePath(QStringLiteral("in-the-way"));
        if (thing == QLatin1String("file"))
            QVERIFY(test::writeBytes(path, "x"));
        else if (thing == QLatin1String("link"))
            QVERIFY(QFile::link(fixture->folder.path(), path));
        else
            path = QStringLiteral("relative/folder");
        // A snapshot taken before typing; comparing against it after the refusal proves nothing
        // was applied.
        const RecordingSettings before = settings();
        auto* field = control<QLineEdit>(QStringLiteral("recordingFolder"));
        auto* refusal = control<QLabel>(QStringLiteral("recordingError"));
        QVERIFY(field && refusal);
        type(field, path);
        QVERIFY(!refusal->isHidden());
        // The refusal must carry both the offending path and the cause; on failure its text is
        // printed.
        QVERIFY2(refusal->text().contains(cause) && refusal->text().contains(path), qPrintable(refusal->text()));
        QCOMPARE(settings(), before);
        // The field falls back to the folder still in force rather than keeping the refused text.
        QCOMPARE(field->text(), before.folder);
    }

    void folderTakenAndMadePrivate()
    {
        openWindow();
        // Neither "logs" nor "board" exists yet, so taking the path must create the whole chain.
        const QString path = fixture->folder.filePath(QStringLiteral("logs/board"));
        auto* field = control<QLineEdit>(QStringLiteral("recordingFolder"));
        type(field, path);
        QCOMPARE(settings().folder, path);
        QVERIFY(control<QLabel>(QStringLiteral("recordingError"))->isHidden());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Masking with 07777 drops the file-type bits, so only the permission bits are compared:
        // exactly owner rwx and nothing for group or others.
        QCOMPARE(int(info.st_mode & 07777), 0700);
        QCOMPARE(fixture->fileObject().value(QStringLiteral("recording_folder")).toString(), path);
        // Emptied: the default folder again.
        type(field, QString());
        // An empty field means "use the default". The default shows only as placeholder text, and
        // its folder is created under this test's home.
        QVERIFY(settings().folder.isEmpty());
        QCOMPARE(field->placeholderText(), RecordingSettings::defaultFolder());
        QVERIFY(RecordingSettings::defaultFolder().startsWith(home.path()));
        QVERIFY(QFileInfo(RecordingSettings::defaultFolder()).isDir());
    }

    void templatePreviewAndRefusal()
    {
        openWindow();
        auto* field = control<QLineEdit>(QStringLiteral("recordingNameTemplate"));
        auto* preview = control<QLabel>(QStringLiteral("recordingNamePreview"));
        QVERIFY(field && preview);
        // The preview uses sample values, "Board A" for {page} and ttyUSB0 for {port}, plus
        // today's date in ISO form. For example, on 2024-05-01 it would read Board
        // A_2024-05-01.log / .rec.
        QCOMPARE(field->text(), QStringLiteral("{page}_{date}"));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QCOMPARE(preview->text(), QStringLiteral("示例：Board A_%1.log / .rec").arg(today));
        field->setFocus();
        field->selectAll();
        // keyClicks without Return updates the preview while the stored template stays
        // "{page}_{date}" until Return is pressed.
        QTest::keyClicks(field, QStringLiteral("{port}-{date}"));
        // The preview follows each key, before the name is taken.
        QCOMPARE(preview->text(), QStringLiteral("示例：ttyUSB0-%1.log / .rec").arg(today));
        QCOMPARE(settings().nameTemplate, QStringLiteral("{page}_{date}"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(settings().nameTemplate, QStringLiteral("{port}-{date}"));
        QCOMPARE(fixture->fileObject().value(QStringLiteral("recording_name_template")).toString(),
                 QStringLiteral("{port}-{date}"));

        // {host} is not an accepted placeholder. The preview switches to the refusal prefix, the
        // error label shows, and the last accepted template stays in force.
        type(field, QStringLiteral("{host}"));
        QVERIFY(preview->text().startsWith(QStringLiteral("无法使用：")));
        auto* refusal = control<QLabel>(QStringLiteral("recordingError"));
        QVERIFY(!refusal->isHidden());
        QVERIFY(refusal->text().contains(QStringLiteral("{host} 不是可用的占位符")));
        QCOMPARE(settings().nameTemplate, QStringLiteral("{port}-{date}"));
    }

    void sizesAndPolicy()
    {
        openWindow();
        auto* file = control<QSpinBox>(QStringLiteral("recordingFileMib"));
        auto* total = control<QSpinBox>(QStringLiteral("recordingTotalMib"));
        auto* existing = control<Combo>(QStringLiteral("recordingExisting"));
        auto* transfer = control<QCheckBox>(QStringLiteral("recordingTransferBytes"));
        QVERIFY(file && total && existing && transfer);
        // These are the defaults before any change.
        QCOMPARE(file->value(), 64);
        QCOMPARE(total->value(), 2048);
        file->setValue(8);
        QCOMPARE(settings().fileMiB, 8);
        // A total of 4 MiB is below the 8 MiB per-file limit just set. It is refused, and the spin
        // box returns to the 2048 still in force.
        total->setValue(4);
        QCOMPARE(settings().totalMiB, 2048);
        QCOMPARE(total->value(), 2048);
        QVERIFY(control<QLabel>(QStringLiteral("recordingError"))->text().contains(QStringLiteral("不能小于单个文件上限")));
        // 100 is not below 8, so it is accepted.
        total->setValue(100);
        QCOMPARE(settings().totalMiB, 100);
        // Index 1 of the combo is the Number policy, saved as "number".
        existing->setCurrentIndex(1);
        QCOMPARE(settings().existing, ExistingRecording::Number);
        // The transfer-bytes box starts ticked, so one click turns it off.
        transfer->click();
        QCOMPARE(settings().transferBytes, false);
        // Each control wrote the file as it changed; no save call is made before reading it back.
        const QJsonObject saved = fixture->fileObject();
        QCOMPARE(saved.value(QStringLiteral("recording_file_mib")).toInt(), 8);
        QCOMPARE(saved.value(QStringLiteral("recording_total_mib")).toInt(), 100);
        QCOMPARE(saved.value(QStringLiteral("recording_existing")).toString(), QStringLiteral("number"));
        QCOMPARE(saved.value(QStringLiteral("recording_transfer_bytes")).toBool(), false);
    }
};

// QTEST_MAIN builds the application object these widget tests need, and the moc include is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(RecordingSettingsPageTest)
#include "RecordingSettingsPageTest.moc"
