#include "core/Channel.h"
#include "core/Engine.h"
#include "core/script/FrameScriptProgram.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/script/CodeEdit.h"
#include "ui/script/ScriptEditor.h"
#include "ui/window/Window.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FileDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace vn;

namespace {

// The status expected when the sample box holds no lines, more than 64 lines or more than 64 KiB,
// per the refusal rows below.
const QString CountMessage = QStringLiteral("请输入 1..64 行 HEX，总计不超过 64 KiB。");

// A root window with one serial session page, bound to a loop:// channel
// unless asked otherwise.
struct Desk {
    // Holds the settings file the window is pointed at, so each Desk starts with fresh settings.
    QTemporaryDir folder;
    Engine engine;
    McpServer server{&engine};
    std::unique_ptr<Window> window;
    // A QPointer, so a test may delete the page itself; the destructor then deletes null, which
    // does nothing.
    QPointer<SessionPage> page;
    // Stays null when the Desk is unbound.
    Channel* channel = nullptr;

    explicit Desk(bool bound = true)
    {
        window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
        page = new SessionPage(window.get(), window.get());
        Config record = page->config();
        record.port = QStringLiteral("loop://");
        page->setConfig(record);
        if (bound) {
            channel = engine.open(page->config());
            page->setChannel(channel);
        }
    }
    ~Desk()
    {
        // The page is deleted before the unique_ptr releases the window, going through data() so
        // an already deleted page is skipped.
        delete page.data();
    }

    ScriptEditor* open()
    {
        // true asks for a non-modal editor, as opening checks. Null is returned both when no
        // editor is given and when the editor never gets exposed on screen.
        ScriptEditor* editor = showScriptEditor(page, true);
        return editor && QTest::qWaitForWindowExposed(editor) ? editor : nullptr;
    }
};

template <typename T>
T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

// Matches the visible text exactly and returns the first such button, or null.
QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    const auto buttons = dialog->findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

void click(QPushButton* button)
{
    // A failed QVERIFY here returns from click only; the failure is still recorded against the
    // calling test.
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

QString statusOf(QWidget* dialog)
{
    return child<QLabel>(dialog, "scriptEditorStatus")->text();
}

// The block of the translucent red error mark, or -1.
int markedLine(QWidget* dialog)
{
    const auto* code = child<QPlainTextEdit>(dialog, "scriptCode");
    const QList<QTextEdit::ExtraSelection> marks = code->extraSelections();
    // A line counts as marked only when there is exactly one extra selection and it has this exact
    // background, so any other selection does not read as an error. The returned line number is
    // 1-based.
    if (marks.size() != 1 || marks.first().format.background().color() != QColor(205, 90, 65, 55))
        return -1;
    return marks.first().cursor.blockNumber() + 1;
}

void setCode(QWidget* dialog, const QString& text)
{
    child<QPlainTextEdit>(dialog, "scriptCode")->setPlainText(text);
}

// Runs the trial and waits until the button is usable again.
void trial(QWidget* dialog, const QString& hex)
{
    child<QPlainTextEdit>(dialog, "scriptTestHex")->setPlainText(hex);
    click(child<QPushButton>(dialog, "testScript"));
    // The button is disabled while a trial runs, so once it comes back within 10 s the results are
    // in.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog, "testScript")->isEnabled(), 10000);
}

QStringList rows(QWidget* dialog)
{
    QStringList out;
    auto* tree = child<QTreeWidget>(dialog, "scriptTestResults");
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0) + QLatin1Char(' ') + tree->topLevelItem(i)->text(1);
    return out;
}

// The JSON object each frame of the built-in example is expected to produce.
const QString Frame = QStringLiteral("{\"温度\":25,\"电压\":3.3}");

} // namespace

class ScriptEditorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The file dialog remembers its folders in the Qt settings; under a
        // file size limit those are written to the test's own location.
        QStandardPaths::setTestModeEnabled(true);
    }

    // One editor per page; non-serial sessions get none (and a control page,
    // which is no session page, none either).
    void opening()
    {
        Desk desk;
        // Puts code and sample text on the page while keeping its enabled flag, so the editor
        // opens from page state and the channel stays without a script.
        desk.page->takeScript({QStringLiteral("void main(const uint8_t data[], int length) {}"),
                               QStringLiteral("01 02"), desk.page->script().enabled});
        QVERIFY(!desk.channel->scriptEnabled());
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        QCOMPARE(child<QPlainTextEdit>(editor, "scriptCode")->toPlainText(), desk.page->script().code);
        QCOMPARE(child<QPlainTextEdit>(editor, "scriptTestHex")->toPlainText(), QStringLiteral("01 02"));
        QVERIFY(!child<QCheckBox>(editor, "scriptEnabled")->isChecked());
        QCOMPARE(statusOf(editor), QStringLiteral("固定 main(data, length) 入口 · 应用后从新收到的数据开始"));
        QVERIFY(child<QPushButton>(editor, "checkScript"));
        // A second show with modality false returns the existing editor rather than making a new
        // one.
        QCOMPARE(showScriptEditor(desk.page, false), editor);
        QCOMPARE(findScriptEditor(desk.page), editor);
        QVERIFY(editor->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(editor->windowModality(), Qt::NonModal);
        // The editor is parented to the window, not to the page.
        QCOMPARE(editor->parentWidget(), desk.window.get());

        // Closing lets a new one open.
        QPointer<ScriptEditor> closed = editor;
        // This button closes the editor without saving. WA_DeleteOnClose removes the editor once
        // the event loop runs, hence the QTRY.
        click(buttonNamed(editor, QStringLiteral("取消")));
        QTRY_VERIFY(closed.isNull());
        ScriptEditor* again = showScriptEditor(desk.page, false);
        QVERIFY(again);
        // A new editor asked for with false is window-modal.
        QCOMPARE(again->windowModality(), Qt::WindowModal);

        // Left unbound, so only the config kind changes, to tcp, which supports no script.
        Desk network(false);
        Config record = network.page->config();
        record.kind = QStringLiteral("tcp");
        network.page->setConfig(record);
        QVERIFY(!network.page->supportsScript());
        QVERIFY(!showScriptEditor(network.page, true));
    }

    // The built-in example over its three sample lines: a frame split over
    // two lines, then a whole frame.
    void exampleTrial()
    {
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        // Loads FrameScriptProgram::example() into the code box and its three sample lines into
        // the sample box.
        click(buttonNamed(editor, QStringLiteral("载入示例")));
        QCOMPARE(child<QPlainTextEdit>(editor, "scriptCode")->toPlainText(), FrameScriptProgram::example());
        QCOMPARE(child<QPlainTextEdit>(editor, "scriptTestHex")->toPlainText(),
                 QStringLiteral("AA 55 C4\n09 E4 0C BC 0D\nAA 55 C4 09 E4 0C BC 0D"));
        click(child<QPushButton>(editor, "testScript"));
        // Straight after the click the button is disabled, showing that the trial runs in the
        // background.
        QVERIFY(!child<QPushButton>(editor, "testScript")->isEnabled());
        QTRY_VERIFY(child<QPushButton>(editor, "testScript")->isEnabled());
        QCOMPARE(rows(editor), QStringList({QStringLiteral("1 ") + Frame, QStringLiteral("2 ") + Frame}));
        QCOMPARE(statusOf(editor), QStringLiteral("试解析完成：2 帧，缓存剩余 0 字节"));
        // The tooltip of the value column carries the full JSON as well.
        QCOMPARE(child<QTreeWidget>(editor, "scriptTestResults")->topLevelItem(0)->toolTip(1), Frame);

        // Blank lines between samples are skipped; a half frame stays buffered.
        trial(editor, QStringLiteral("AA 55 C4 09 E4 0C BC 0D\n\n\r\nAA 55"));
        QCOMPARE(rows(editor), QStringList({QStringLiteral("1 ") + Frame}));
        QCOMPARE(statusOf(editor), QStringLiteral("试解析完成：1 帧，缓存剩余 2 字节"));

        // The trial never touches the live channel.
        QCOMPARE(desk.channel->txBytes(), 0);
    }

    void sampleRefusals_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("countMessage");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("only line breaks") << QStringLiteral("\n\r\n") << true;
        // Sixty-five non-empty lines, one over the limit.
        QTest::newRow("65 lines") << QStringLiteral("01\n").repeated(65) << true;
        // 65537 bytes once parsed, one over 64 KiB.
        QTest::newRow("beyond 64 KiB") << QStringLiteral("00 ").repeated(65537) << true;
        QTest::newRow("not hex") << QStringLiteral("AA ZZ") << false;
    }

    void sampleRefusals()
    {
        QFETCH(QString, hex);
        QFETCH(bool, countMessage);
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        click(buttonNamed(editor, QStringLiteral("载入示例")));
        child<QPlainTextEdit>(editor, "scriptTestHex")->setPlainText(hex);
        click(child<QPushButton>(editor, "testScript"));
        // Refusals happen before any trial starts: the button is still enabled right after the
        // click, and the table stays empty.
        QVERIFY(child<QPushButton>(editor, "testScript")->isEnabled());
        if (countMessage) {
            QCOMPARE(statusOf(editor), CountMessage);
        } else {
            // Invalid hex gets its own message, neither the count message nor the in-progress one.
            QVERIFY(statusOf(editor) != CountMessage);
            QVERIFY(!statusOf(editor).isEmpty());
            QVERIFY(statusOf(editor) != QStringLiteral("正在试解析…"));
        }
        QCOMPARE(child<QTreeWidget>(editor, "scriptTestResults")->topLevelItemCount(), 0);
    }

    void compileErrors_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("line");
        QTest::newRow("line 1") << QStringLiteral("void main(const uint8_t data[], int length) { x = ; }") << 1;
        QTest::newRow("line 3") << QStringLiteral("void main(const uint8_t data[], int length)\n{\n    int a = ;\n}\n") << 3;
        QTest::newRow("unknown call on 2") << QStringLiteral("void main(const uint8_t data[], int length) {\n  nope(1);\n}") << 2;
    }

    // Check, trial and save all report a compile error with its line marked;
    // typing removes the mark.
    void compileErrors()
    {
        QFETCH(QString, code);
        QFETCH(int, line);
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        setCode(editor, code);
        const QString prefix = QStringLiteral("第 %1 行：").arg(line);

        // Check puts the line as a prefix of the status, marks that line and moves the cursor to
        // its block, which is 0-based, hence line - 1.
        click(child<QPushButton>(editor, "checkScript"));
        QVERIFY2(statusOf(editor).startsWith(prefix), qPrintable(statusOf(editor)));
        QCOMPARE(markedLine(editor), line);
        auto* codeEdit = child<QPlainTextEdit>(editor, "scriptCode");
        QCOMPARE(codeEdit->textCursor().blockNumber(), line - 1);
        // Any keystroke in the code clears the mark.
        QTest::keyClick(codeEdit, Qt::Key_Space);
        QCOMPARE(markedLine(editor), -1);
        QVERIFY(codeEdit->extraSelections().isEmpty());

        child<QPlainTextEdit>(editor, "scriptTestHex")->setPlainText(QStringLiteral("01"));
        click(child<QPushButton>(editor, "testScript"));
        // A trial of code that does not compile fails before running, so the button is enabled
        // again at once.
        QVERIFY(statusOf(editor).startsWith(prefix));
        QCOMPARE(markedLine(editor), line);
        QVERIFY(child<QPushButton>(editor, "testScript")->isEnabled());

        // Saving with the box checked keeps the dialog and changes nothing.
        desk.page->takeScript({QStringLiteral("old"), QStringLiteral("AA"), desk.page->script().enabled});
        child<QCheckBox>(editor, "scriptEnabled")->setChecked(true);
        click(buttonNamed(editor, QStringLiteral("保存并关闭")));
        QVERIFY(editor->isVisible());
        QVERIFY(statusOf(editor).startsWith(prefix));
        QCOMPARE(desk.page->script().code, QStringLiteral("old"));
        QCOMPARE(desk.page->script().testHex, QStringLiteral("AA"));
        QVERIFY(!desk.channel->scriptEnabled());
        // The channel's source must not have taken the failing code either.
        QVERIFY(desk.channel->scriptSource() != codeEdit->toPlainText());
    }

    void showFailureMarks()
    {
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        setCode(editor, QStringLiteral("a\nb\nc"));
        editor->showFailure(QStringLiteral("第 2 行：需要表达式"), 0);
        QCOMPARE(markedLine(editor), 2);
        editor->showFailure(QStringLiteral("第 99 行：需要表达式"), 0);
        QCOMPARE(markedLine(editor), 3);
        setCode(editor, QStringLiteral("a\nb\nc"));
        // A message without a line prefix is shown as it is and leaves no mark.
        editor->showFailure(QStringLiteral("脚本处理队列已满"), 0);
        QCOMPARE(statusOf(editor), QStringLiteral("脚本处理队列已满"));
        QCOMPARE(markedLine(editor), -1);
    }

    // A fault while running the trial: the button comes back at once and the
    // line is taken from the worker's message.
    void trialRunError()
    {
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        setCode(editor, QStringLiteral("void main(const uint8_t data[], int length)\n{\n"
                                       "    emit(\"v\", read_u32_le(data, 0));\n}\n"));
        trial(editor, QStringLiteral("01\n02"));
        QVERIFY2(statusOf(editor).contains(QStringLiteral("第 3 行")), qPrintable(statusOf(editor)));
        QCOMPARE(markedLine(editor), 3);
        QVERIFY(child<QPushButton>(editor, "testScript")->isEnabled());
        // A failing run leaves no rows in the table.
        QCOMPARE(child<QTreeWidget>(editor, "scriptTestResults")->topLevelItemCount(), 0);
    }

    // However many frames a trial yields, the table keeps the first 4096.
    void rowCap()
    {
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        // Each call of main emits 1000 frames, so five one-byte samples make 5000.
        setCode(editor, QStringLiteral("void main(const uint8_t data[], int length)\n{\n"
                                       "    for (int i = 0; i < 1000; i = i + 1) {\n"
                                       "        emit(\"i\", i);\n        emit_frame();\n    }\n}\n"));
        trial(editor, QStringLiteral("01\n").repeated(5));
        auto* tree = child<QTreeWidget>(editor, "scriptTestResults");
        // Only the first 4096 frames are kept. Row 4096 is frame 4096, the 96th frame of the fifth
        // sample, where i = 95.
        QCOMPARE(tree->topLevelItemCount(), 4096);
        QCOMPARE(tree->topLevelItem(4095)->text(0), QStringLiteral("4096"));
        QCOMPARE(tree->topLevelItem(4095)->text(1), QStringLiteral("{\"i\":95}"));
        // The status reports the kept count, 4096, not 5000.
        QCOMPARE(statusOf(editor), QStringLiteral("试解析完成：4096 帧，缓存剩余 0 字节"));
    }

    // Saving with the box checked configures the live loop:// channel, and the
    // channel's script records follow the data it receives.
    void applyToLiveChannel()
    {
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        QPointer<ScriptEditor> guard = editor;
        click(buttonNamed(editor, QStringLiteral("载入示例")));
        child<QCheckBox>(editor, "scriptEnabled")->setChecked(true);
        // Saving with the box checked closes and deletes the editor, so the guard goes null.
        click(buttonNamed(editor, QStringLiteral("保存并关闭")));
        QTRY_VERIFY(guard.isNull());
        QVERIFY(desk.channel->scriptEnabled());
        QCOMPARE(desk.channel->scriptSource(), FrameScriptProgram::example());
        QCOMPARE(desk.page->script().code, FrameScriptProgram::example());
        QVERIFY(desk.page->script().enabled);
        QCOMPARE(desk.page->script().testHex, QStringLiteral("AA 55 C4\n09 E4 0C BC 0D\nAA 55 C4 09 E4 0C BC 0D"));

        desk.channel->send(QByteArray::fromHex("AA55C409E40CBC0D"));
        QTRY_COMPARE(desk.channel->scriptFrames(), 1);
        // Called with 0, 10 and an empty object; the JSON nests the records under sources,
        // default, records.
        const QJsonArray records = desk.channel->scriptResults(0, 10, {})
                                       .value(QStringLiteral("sources")).toObject()
                                       .value(QStringLiteral("default")).toObject()
                                       .value(QStringLiteral("records")).toArray();
        QCOMPARE(records.size(), 1);
        const QJsonObject value = records.first().toObject().value(QStringLiteral("value")).toObject();
        QCOMPARE(value.value(QStringLiteral("温度")).toDouble(), 25.0);
        QCOMPARE(value.value(QStringLiteral("电压")).toDouble(), 3.3);
        // The page's own results table shows the record on its next refresh.
        auto* table = desk.page->findChild<QTreeWidget*>(QStringLiteral("scriptResults"));
        QVERIFY(table);
        // The page's table is filled only by an explicit refresh.
        desk.page->refreshScriptResults();
        QCOMPARE(table->topLevelItemCount(), 1);
        QString shown;
        // All columns are joined, so the check does not depend on which column holds the key or
        // the value.
        for (int column = 0; column < table->columnCount(); ++column)
            shown += table->topLevelItem(0)->text(column) + QLatin1Char(' ');
        QVERIFY2(shown.contains(QStringLiteral("温度")) && shown.contains(QStringLiteral("3.3")), qPrintable(shown));

        // A new editor starts from the channel's state.
        ScriptEditor* next = desk.open();
        QVERIFY(next);
        // The checkbox reflects the enabled script that the save left behind.
        QVERIFY(child<QCheckBox>(next, "scriptEnabled")->isChecked());
    }

    // Unchecked, the code is kept even when it does not compile, with or
    // without a live channel.
    void saveDisabled_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::newRow("live channel") << true;
        QTest::newRow("no channel") << false;
    }

    void saveDisabled()
    {
        QFETCH(bool, bound);
        Desk desk(bound);
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        QPointer<ScriptEditor> guard = editor;
        setCode(editor, QStringLiteral("not a script"));
        child<QPlainTextEdit>(editor, "scriptTestHex")->setPlainText(QStringLiteral("01 02"));
        child<QCheckBox>(editor, "scriptEnabled")->setChecked(false);
        click(buttonNamed(editor, QStringLiteral("保存并关闭")));
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(desk.page->script().code, QStringLiteral("not a script"));
        QCOMPARE(desk.page->script().testHex, QStringLiteral("01 02"));
        QVERIFY(!desk.page->script().enabled);
        if (bound) {
            // The channel takes the source even when it is disabled and does not compile.
            QCOMPARE(desk.channel->scriptSource(), QStringLiteral("not a script"));
            QVERIFY(!desk.channel->scriptEnabled());
        }
        // Without a channel, enabling still checks the code.
        if (!bound) {
            ScriptEditor* next = desk.open();
            QVERIFY(next);
            child<QCheckBox>(next, "scriptEnabled")->setChecked(true);
            click(buttonNamed(next, QStringLiteral("保存并关闭")));
            QVERIFY(next->isVisible());
            QVERIFY(statusOf(next).startsWith(QStringLiteral("第 1 行：")));
        }
    }

    void closesWithItsPage()
    {
        Desk desk;
        QPointer<ScriptEditor> editor = desk.open();
        QVERIFY(editor);
        // Deleting the page must take its editor with it; QTRY waits for the deferred deletion.
        delete desk.page.data();
        QTRY_VERIFY(editor.isNull());
    }

    void importLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        // Exactly 64 KiB is accepted; one byte more is refused.
        QTest::newRow("64 KiB") << 65536 << true;
        QTest::newRow("one byte more") << 65537 << false;
    }

    void importLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        setCode(editor, QStringLiteral("before"));
        const QString path = desk.folder.filePath(QStringLiteral("script.c"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        // The click below blocks inside the dialog's exec. This zero-delay timer fires from that
        // nested event loop, finds the dialog as the active modal widget, types the path and
        // accepts it.
        QTimer::singleShot(0, this, [path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("导入解析脚本"));
            test::typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        click(buttonNamed(editor, QStringLiteral("导入脚本")));
        const QString code = child<QPlainTextEdit>(editor, "scriptCode")->toPlainText();
        if (accepted) {
            // An accepted file replaces the code entirely, one character per byte here.
            QCOMPARE(code.size(), size);
        } else {
            // A refused file leaves the code as it was.
            QCOMPARE(code, QStringLiteral("before"));
            QCOMPARE(statusOf(editor), QStringLiteral("无法读取脚本，文件应小于 64 KiB。"));
        }
    }

    void exportScript_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("written") << false;
        QTest::newRow("full disk keeps the earlier file") << true;
    }

    void exportScript()
    {
        QFETCH(bool, fullDisk);
        Desk desk;
        ScriptEditor* editor = desk.open();
        QVERIFY(editor);
        setCode(editor, QStringLiteral("// 温度\nvoid main(const uint8_t data[], int length) {}\n"));
        const QString path = desk.folder.filePath(QStringLiteral("out.c"));
        // In the full-disk row this text is written first, so the check can prove that the failed
        // export left it intact.
        const QByteArray earlier("// an earlier script\n");
        if (fullDisk) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QCOMPARE(old.write(earlier), earlier.size());
        }
        QTimer::singleShot(0, this, [path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // The user already agreed to replace the earlier file.
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
            test::typeFileName(dialog, path);
            static_cast<QDialog*>(dialog)->accept();
        });
        if (fullDisk) {
            // What a full disk does, without root: the script is far below
            // the save file's own buffer, so only its flush sees the failure.
            const vn::test::FileSizeLimit limit(16);
            // The limit object lives only in this block, so it is lifted before the file is read
            // back below.
            click(buttonNamed(editor, QStringLiteral("导出脚本")));
        } else {
            click(buttonNamed(editor, QStringLiteral("导出脚本")));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (fullDisk) {
            QCOMPARE(statusOf(editor), QStringLiteral("文件超出允许的大小"));
            // The earlier file is still there, byte for byte.
            QCOMPARE(file.readAll(), earlier);
            return;
        }
        QCOMPARE(statusOf(editor), QStringLiteral("脚本已导出"));
        // The file is read as UTF-8 and must equal the editor text, the non-ASCII comment
        // included.
        QCOMPARE(QString::fromUtf8(file.readAll()), child<QPlainTextEdit>(editor, "scriptCode")->toPlainText());
    }
};

// Generates main, which creates the application object and runs every private slot above as a
// test.
QTEST_MAIN(ScriptEditorTest)
#include "ScriptEditorTest.moc"
