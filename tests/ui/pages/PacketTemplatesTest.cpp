/*
 * Tests the send bar's packet templates: the template menu's save, apply, export and import
 * actions, the Chinese texts of the Qt dialogs they open, the checks an import makes, and how a
 * stored line ending maps onto the newline combo. Dialogs are driven by whenShown handlers
 * registered before the menu action opens them, and withMenu opens the menu by clicking the send
 * bar's templates button. The list under test is the window's templates array, reached through
 * templates(fixture), which tests assign and compare directly. PacketTemplates' static importFrom,
 * exportTo, apply, capture and storedLineEnding are also called without the menu, and failures are
 * checked through the fixture's status message, which is a fixed prefix followed by the reason.
 */
#include "PageFixture.h"

#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/QtTranslations.h"
#include "ui/pages/PacketTemplates.h"
#include "ui/pages/SendBar.h"
#include "tests/support/FileSizeLimit.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>

using namespace vn;
using namespace vn::test;
using vn::test::FileSizeLimit;

namespace {

// Opens the page's template menu and runs `choose` on it once it shows.
void withMenu(SessionPage* page, const std::function<void(QMenu*)>& choose)
{
    // Set by the handler; seen is captured by reference and choose by value.
    bool seen = false;
    // The handler is registered before the click that shows the menu, and the menu is closed after
    // choose so the next withMenu starts from a closed menu.
    whenShown<QMenu>(QStringLiteral("templateMenu"), [&seen, choose](QMenu* menu) {
        seen = true;
        choose(menu);
        menu->close();
    });
    QTest::mouseClick(page->sendBar()->templates, Qt::LeftButton);
    // Waits until the menu has shown and choose has run.
    QTRY_VERIFY(seen);
}

void trigger(QMenu* menu, const char* name)
{
    QAction* action = menu->findChild<QAction*>(QLatin1String(name));
    // On a missing action QVERIFY2 reports the action name and returns from trigger before the
    // null pointer is used.
    QVERIFY2(action, name);
    action->trigger();
}

// The texts of a button box's buttons without their mnemonics ("保存(&S)" is "保存").
QStringList buttonTexts(const QDialogButtonBox* box)
{
    // The first alternative removes a parenthesized mnemonic such as (&S), the second a lone
    // ampersand, so "&Open" becomes "Open"; static so it is built once.
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)|&"));
    QStringList texts;
    // A null box gives an empty list, which the callers' polling treats as not yet seen.
    if (box) {
        for (const QAbstractButton* button : box->buttons())
            texts << QString(button->text()).remove(mnemonic);
    }
    return texts;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes and flushes when it goes out of scope at the end of the function.
    file.write(bytes);
}

QJsonArray& templates(PageFixture& fixture)
{
    // Returns a reference, so tests can assign a whole new array to the window's list as well as
    // read it.
    return fixture.window->templates();
}

} // namespace

class PacketTemplatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The file dialog remembers its folders in the Qt settings; under a
        // file size limit those are written to the test's own location.
        QStandardPaths::setTestModeEnabled(true);
        // Qt's own texts in Chinese, as start-up installs them.
        QVERIFY(installQtTranslations());
    }

    void qtDialogsSpeakChinese()
    {
        PageFixture fixture;
        SessionPage* page = fixture.open(loopback());

        QStringList nameButtons;
        whenShown<QInputDialog>(QStringLiteral("templateNameDialog"), [&nameButtons](QInputDialog* dialog) {
            nameButtons = buttonTexts(dialog->findChild<QDialogButtonBox*>());
            // Rejected after reading, so no template is saved.
            dialog->reject();
        });
        withMenu(page, [](QMenu* menu) { trigger(menu, "saveTemplate"); });
        QTRY_VERIFY(!nameButtons.isEmpty());
        // Sorted so the comparison does not depend on the order in which the button box lays out
        // its buttons.
        nameButtons.sort();
        QCOMPARE(nameButtons, (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));

        // Qt's own file dialog, whose every label and button comes from Qt.
        struct Seen {
            QStringList buttons;
            QString fileName;
            QString fileType;
        };
        // Reads the button texts and the two label texts, then rejects so nothing is exported or
        // imported.
        const auto look = [](QFileDialog* dialog) {
            Seen seen;
            seen.buttons = buttonTexts(dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")));
            seen.fileName = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
            seen.fileType = dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel"))->text();
            dialog->reject();
            return seen;
        };
        // An optional tells "not shown yet" apart from a dialog whose texts came back empty, so
        // the polling waits for the dialog itself.
        std::optional<Seen> exporting;
        whenShown<QFileDialog>(QStringLiteral("templateExportDialog"),
                               [&](QFileDialog* dialog) { exporting = look(dialog); });
        withMenu(page, [](QMenu* menu) { trigger(menu, "exportTemplates"); });
        QTRY_VERIFY(exporting);
        QVERIFY2(exporting->buttons.contains(QStringLiteral("保存")), qPrintable(exporting->buttons.join(' ')));
        QVERIFY2(exporting->buttons.contains(QStringLiteral("取消")), qPrintable(exporting->buttons.join(' ')));
        QVERIFY2(exporting->fileName.contains(QStringLiteral("文件名")), qPrintable(exporting->fileName));
        QVERIFY2(exporting->fileType.contains(QStringLiteral("文件类型")), qPrintable(exporting->fileType));

        std::optional<Seen> importing;
        whenShown<QFileDialog>(QStringLiteral("templateImportDialog"),
                               [&](QFileDialog* dialog) { importing = look(dialog); });
        withMenu(page, [](QMenu* menu) { trigger(menu, "importTemplates"); });
        QTRY_VERIFY(importing);
        QVERIFY2(importing->buttons.contains(QStringLiteral("打开")), qPrintable(importing->buttons.join(' ')));
        QVERIFY2(importing->buttons.contains(QStringLiteral("取消")), qPrintable(importing->buttons.join(' ')));
    }

    void saveApplyExportImport()
    {
        PageFixture fixture;
        SessionPage* page = fixture.open(loopback());
        SendBar* bar = page->sendBar();
        // Sets all four fields a template stores: payload, hex mode, encoding and newline index.
        bar->textBox->setPlainText(QStringLiteral("AA 55\n01"));
        bar->sendHex->setChecked(true);
        bar->encoding->setCurrentText(QStringLiteral("gbk"));
        bar->newline->setCurrentIndex(2);

        // Save the current packet under a name typed with blanks around it.
        whenShown<QInputDialog>(QStringLiteral("templateNameDialog"), [](QInputDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("保存报文模板"));
            QCOMPARE(dialog->labelText(), QStringLiteral("模板名称"));
            // Leading and trailing blanks are typed on purpose; the stored name is expected
            // trimmed to Frame.
            dialog->setTextValue(QStringLiteral("  Frame  "));
            dialog->accept();
        });
        withMenu(page, [](QMenu* menu) {
            // With no templates the menu has just the three actions for save, export and import.
            QCOMPARE(menu->actions().size(), 3); // no templates yet: no separator
            trigger(menu, "saveTemplate");
        });
        QTRY_COMPARE(templates(fixture).size(), 1);
        // The stored object holds exactly these five keys, with newline as the combo index.
        const QJsonObject expected{{"name", "Frame"}, {"payload", "AA 55\n01"}, {"hex_mode", true},
                                   {"encoding", "gbk"}, {"newline", 2}};
        QCOMPARE(templates(fixture).at(0).toObject(), expected);

        // A name of blanks stores nothing.
        bool asked = false;
        whenShown<QInputDialog>(QStringLiteral("templateNameDialog"), [&asked](QInputDialog* dialog) {
            dialog->setTextValue(QStringLiteral("   "));
            dialog->accept();
            // Set after accept so the wait below covers the handler having finished.
            asked = true;
        });
        withMenu(page, [](QMenu* menu) { trigger(menu, "saveTemplate"); });
        QTRY_VERIFY(asked);
        // Waits for the name dialog to close before checking that nothing was added.
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(templates(fixture).size(), 1);

        // Applying restores the four fields and sends nothing.
        bar->textBox->clear();
        bar->sendHex->setChecked(false);
        bar->encoding->setCurrentText(QStringLiteral("utf-8"));
        bar->newline->setCurrentIndex(3);
        withMenu(page, [](QMenu* menu) {
            // Five actions: the Frame entry, a separator, then the three actions.
            QCOMPARE(menu->actions().size(), 5);
            QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Frame"));
            QVERIFY(menu->actions().at(1)->isSeparator());
            // Triggering the entry applies the template to the send bar.
            menu->actions().at(0)->trigger();
        });
        QCOMPARE(bar->textBox->toPlainText(), QStringLiteral("AA 55\n01"));
        QVERIFY(bar->sendHex->isChecked());
        QCOMPARE(bar->encoding->currentText(), QStringLiteral("gbk"));
        QCOMPARE(bar->newline->currentIndex(), 2);

        // Export through the dialog, clear the list, import the file back.
        const QString path = fixture.folder.filePath(QStringLiteral("mine.json"));
        whenShown<QFileDialog>(QStringLiteral("templateExportDialog"), [path](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("导出模板"));
            typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        withMenu(page, [](QMenu* menu) { trigger(menu, "exportTemplates"); });
        QTRY_VERIFY(QFile::exists(path));
        QFile exported(path);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // The export is the list as indented JSON, byte for byte.
        QCOMPARE(exported.readAll(), QJsonDocument(templates(fixture)).toJson(QJsonDocument::Indented));
        const QJsonArray before = templates(fixture);
        // The list is cleared so the import's effect can be seen.
        templates(fixture) = QJsonArray();
        whenShown<QFileDialog>(QStringLiteral("templateImportDialog"), [path](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("导入模板"));
            typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        withMenu(page, [](QMenu* menu) { trigger(menu, "importTemplates"); });
        // Polled because the import runs from the menu; the list must come back equal to the
        // exported one.
        QTRY_COMPARE(templates(fixture), before);
        // The workspace file was written with the list.
        fixture.window->workspace()->finish();
        QFile workspace(fixture.window->workspace()->path());
        QVERIFY(workspace.open(QIODevice::ReadOnly));
        // After finish, the workspace file's templates key must hold the same list.
        QCOMPARE(QJsonDocument::fromJson(workspace.readAll()).object().value("templates").toArray(), before);
    }

    void importRefusals_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // A top level that is not a JSON array, including text that does not parse, gets one
        // message; a bad entry inside an array gets the other.
        QTest::newRow("an object") << QByteArray(R"({"name":"a","payload":"b"})") << "模板文件需要 JSON 数组";
        QTest::newRow("not JSON") << QByteArray("[{") << "模板文件需要 JSON 数组";
        QTest::newRow("newline 5") << QByteArray(R"([{"name":"a","payload":"b","newline":5}])")
                                   << "模板字段无效，未导入";
        // The first entry is valid and the second is not; the whole file is still refused.
        QTest::newRow("newline -1") << QByteArray(R"([{"name":"a","payload":"b"},{"name":"c","payload":"d","newline":-1}])")
                                    << "模板字段无效，未导入";
        QTest::newRow("name not text") << QByteArray(R"([{"name":1,"payload":"b"}])") << "模板字段无效，未导入";
        QTest::newRow("no payload") << QByteArray(R"([{"name":"a"}])") << "模板字段无效，未导入";
        QTest::newRow("not an object") << QByteArray(R"([3])") << "模板字段无效，未导入";
    }

    void importRefusals()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        PageFixture fixture;
        SessionPage* page = fixture.window->newConnection();
        // A kept entry that a refused import must leave in place.
        templates(fixture) = QJsonArray{QJsonObject{{"name", "kept"}, {"payload", ""}}};
        const QJsonArray before = templates(fixture);
        const QString path = fixture.folder.filePath(QStringLiteral("bad.json"));
        writeFile(path, content);
        // importFrom reports failure with false and puts the reason in the status message.
        QVERIFY(!PacketTemplates::importFrom(*page, path));
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：") + message);
        QCOMPARE(templates(fixture), before);
    }

    void importUnreadableAndEmpty()
    {
        PageFixture fixture;
        SessionPage* page = fixture.window->newConnection();
        templates(fixture) = QJsonArray{QJsonObject{{"name", "kept"}, {"payload", ""}}};
        QVERIFY(!PacketTemplates::importFrom(*page, fixture.folder.filePath(QStringLiteral("missing.json"))));
        // Only the start is compared, because the reason carries further detail after the fixed
        // text.
        QVERIFY(fixture.statusMessage().startsWith(QStringLiteral("操作失败：无法读取模板文件：")));
        QCOMPARE(templates(fixture).size(), 1);

        // Fields that are not checked take their defaults when applied.
        const QString path = fixture.folder.filePath(QStringLiteral("plain.json"));
        writeFile(path, R"([{"name":"plain","payload":"hi"}])");
        QVERIFY(PacketTemplates::importFrom(*page, path));
        page->sendBar()->sendHex->setChecked(true);
        page->sendBar()->encoding->setCurrentText(QStringLiteral("gbk"));
        // The imported template has only name and payload, so applying it resets hex mode to off,
        // encoding to utf-8 and the newline combo to index 0.
        PacketTemplates::apply(*page->sendBar(), templates(fixture).at(0).toObject());
        QVERIFY(!page->sendBar()->sendHex->isChecked());
        QCOMPARE(page->sendBar()->encoding->currentText(), QStringLiteral("utf-8"));
        QCOMPARE(page->sendBar()->newline->currentIndex(), 0);

        // An empty array removes every template.
        writeFile(path, "[]");
        // An empty array is a valid import and replaces the list with nothing.
        QVERIFY(PacketTemplates::importFrom(*page, path));
        QVERIFY(templates(fixture).isEmpty());
    }

    void workspaceTemplatesShowAsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("newline");
        QTest::addColumn<int>("shown");
        // Names with ampersands and newline indexes outside the combo's range, as a hand-edited
        // workspace file could hold them; out-of-range indexes show index 0, while 2 shows 2.
        QTest::newRow("ampersand, line ending past the list") << "CR&LF" << 9 << 0;
        QTest::newRow("two ampersands, line ending below it") << "A&&B" << -2 << 0;
        QTest::newRow("plain, in range") << "Frame" << 2 << 2;
    }

    void workspaceTemplatesShowAsWritten()
    {
        QFETCH(QString, name);
        QFETCH(int, newline);
        QFETCH(int, shown);
        PageFixture fixture;
        SessionPage* page = fixture.open(loopback());
        // As the workspace file hands them over: read, not checked as an import is.
        templates(fixture) = QJsonArray{QJsonObject{{"name", name}, {"payload", "hi"}, {"newline", newline}}};
        withMenu(page, [name](QMenu* menu) {
            QAction* entry = menu->actions().at(0);
            // The entry text has each ampersand doubled, so undoubling it gives back the name
            // exactly.
            QCOMPARE(QString(entry->text()).replace(QStringLiteral("&&"), QStringLiteral("&")), name);
            // No mnemonic means the name's ampersand did not turn into a shortcut letter.
            QVERIFY(QKeySequence::mnemonic(entry->text()).isEmpty());
            entry->trigger();
        });
        QCOMPARE(page->sendBar()->textBox->toPlainText(), QStringLiteral("hi"));
        QCOMPARE(page->sendBar()->newline->currentIndex(), shown);
        // Whatever index was stored, the combo shows a real entry, never a blank one.
        QVERIFY(!page->sendBar()->newline->currentText().isEmpty());
    }

    // A template stores the line ending as its place in the list; what each
    // stored number has meant stays what it means, and a number off the list,
    // from a hand-edited workspace file, is the default and never CRLF.
    void storedLineEndingKeepsItsMeaning_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("sent");
        // Stored 0, 1, 2 and 3 mean none, lf, cr and crlf; every other value, including a missing
        // key or a string, falls back to none.
        QTest::newRow("0") << QJsonValue(0) << "none" << QByteArray("x");
        QTest::newRow("1") << QJsonValue(1) << "lf" << QByteArray("x\n");
        QTest::newRow("2") << QJsonValue(2) << "cr" << QByteArray("x\r");
        QTest::newRow("3") << QJsonValue(3) << "crlf" << QByteArray("x\r\n");
        QTest::newRow("past the list") << QJsonValue(4) << "none" << QByteArray("x");
        QTest::newRow("far past the list") << QJsonValue(9) << "none" << QByteArray("x");
        QTest::newRow("below the list") << QJsonValue(-1) << "none" << QByteArray("x");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "none" << QByteArray("x");
        QTest::newRow("a key instead of a number") << QJsonValue("crlf") << "none" << QByteArray("x");
    }

    void storedLineEndingKeepsItsMeaning()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, key);
        QFETCH(QByteArray, sent);
        PageFixture fixture;
        SessionPage* page = fixture.open(loopback());
        SendBar* bar = page->sendBar();
        // The bar starts on crlf, so a row that falls back to none shows a change rather than
        // leaving crlf in place.
        bar->newline->setCurrentIndex(bar->newline->findData(QStringLiteral("crlf")));
        QJsonObject entry{{"name", "t"}, {"payload", "x"}};
        if (!stored.isUndefined())
            entry.insert("newline", stored);
        PacketTemplates::apply(*bar, entry);
        QCOMPARE(bar->newline->currentData().toString(), key);
        // encoded appends the chosen line ending to the payload x, for example x followed by CR LF
        // for stored 3.
        QCOMPARE(bar->encoded(), sent);
        // Saved again, it is stored as the number of what it now shows.
        const QJsonObject saved = PacketTemplates::capture(*bar, QStringLiteral("t"));
        // toInt(-1) makes a missing newline key fail, since the combo index is never -1.
        QCOMPARE(saved.value("newline").toInt(-1), bar->newline->currentIndex());
        // Reading the saved object back yields the line ending the bar is using now.
        QVERIFY(PacketTemplates::storedLineEnding(saved) == bar->lineEnding());
    }

    void exportOntoAFullDiskKeepsTheEarlierFile()
    {
        PageFixture fixture;
        SessionPage* page = fixture.open(loopback());
        // Three templates whose indented JSON is well over the 64-byte limit set below.
        templates(fixture) = QJsonArray{QJsonObject{{"name", "ping"}, {"payload", "AT\r"}},
                                        QJsonObject{{"name", "reset"}, {"payload", "AA 55 01"}, {"hex_mode", true}},
                                        QJsonObject{{"name", "status"}, {"payload", "?"}, {"newline", 3}}};
        const QString path = fixture.folder.filePath(QStringLiteral("templates.json"));
        // The earlier export, a one-entry indented array, which must survive the failed write.
        const QByteArray earlier = QJsonDocument(QJsonArray{QJsonObject{{"name", "kept"}, {"payload", "x"}}})
                                       .toJson(QJsonDocument::Indented);
        writeFile(path, earlier);

        bool asked = false;
        whenShown<QFileDialog>(QStringLiteral("templateExportDialog"), [&asked, path](QFileDialog* dialog) {
            asked = true;
            // The user already agreed to replace the earlier file.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        {
            // What a full disk does, without root; the file is far below the
            // save file's own buffer, so only its flush sees the failure.
            const FileSizeLimit limit(64);
            withMenu(page, [](QMenu* menu) { trigger(menu, "exportTemplates"); });
            QTRY_VERIFY(asked);
            // Polled because the export runs from the menu after the dialog closes.
            QTRY_COMPARE(fixture.statusMessage(), QStringLiteral("操作失败：文件超出允许的大小"));
        }
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), earlier);
        // Only the original file may remain, with no temporary or backup copy beside it.
        QCOMPARE(QDir(fixture.folder.path()).entryList({QStringLiteral("templates.json*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("templates.json")});
    }

    void exportFailureIsShown()
    {
        PageFixture fixture;
        SessionPage* page = fixture.window->newConnection();
        templates(fixture) = QJsonArray{QJsonObject{{"name", "a"}, {"payload", "b"}}};
        // Several missing folder levels, so the write cannot succeed.
        const QString path = fixture.folder.filePath(QStringLiteral("no/such/folder/t.json"));
        QVERIFY(!PacketTemplates::exportTo(*page, path));
        QVERIFY(fixture.statusMessage().startsWith(QStringLiteral("操作失败：")));
        // Longer than the prefix alone, so a reason follows it.
        QVERIFY(fixture.statusMessage().size() > QStringLiteral("操作失败：").size());
        // The failed export leaves no file behind.
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_MAIN(PacketTemplatesTest)
#include "PacketTemplatesTest.moc"
