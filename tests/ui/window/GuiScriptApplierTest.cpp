// An agent's frame script applied through the GUI opens the page's script
// editor in a turn of its own, showing what the agent applied; the calls
// themselves never wait for it.

#include "core/Channel.h"
#include "core/Engine.h"
#include "tests/ui/window/WorkspaceFixture.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/script/ScriptEditor.h"
#include "ui/window/GuiScriptApplier.h"
#include "ui/window/Window.h"

#include <QCheckBox>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <memory>
#include <optional>

using namespace vn;

namespace {

const QString FirstCode = QStringLiteral("void main(const uint8_t d[], int n) {}\n");
const QString LatestCode = QStringLiteral("void main(const uint8_t d[], int n) { emit(\"n\", n); }\n");
const QString Enabled = QStringLiteral("AI 已同步并启用脚本 · 从新收到的数据开始解析");
const QString Disabled = QStringLiteral("AI 已同步并停用脚本");

// One agent call: the script, whether it runs, and the trial samples if sent.
struct Applied {
    QString code;
    bool enabled = false;
    std::optional<QString> sample;
};

// Counts the script editors shown, also those closed since.
class EditorWatch : public QObject {
public:
    EditorWatch() { qApp->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<ScriptEditor*>(watched))
            ++shown;
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<Applied>)

class GuiScriptApplierTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WorkspaceFixture> desk;
    Window* window = nullptr;
    QPointer<SessionPage> page;
    Channel* channel = nullptr;

    int editors() const { return int(window->findChildren<ScriptEditor*>().size()); }

private Q_SLOTS:
    void init()
    {
        desk = std::make_unique<test::WorkspaceFixture>();
        window = desk->open();
        Config config;
        config.port = QStringLiteral("loop://");
        channel = desk->engine.open(config);
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);
        page = window->findPane(channel);
        QVERIFY(page);
        page->takeScript({page->script().code, QStringLiteral("01 02"), page->script().enabled});
    }

    void cleanup()
    {
        desk.reset();
        channel = nullptr;
    }

    // Calls one after another, `between` passes over what is posted between
    // them: none, or one, in which the editor is built but not yet shown.
    void opensWithTheLatest_data()
    {
        QTest::addColumn<QList<Applied>>("calls");
        QTest::addColumn<int>("between");
        QTest::addColumn<QString>("sample");
        QTest::newRow("one call") << QList<Applied>{{FirstCode, true, QStringLiteral("AA 55")}} << 0
                                  << QStringLiteral("AA 55");
        QTest::newRow("without samples the page keeps its own")
            << QList<Applied>{{FirstCode, true, std::nullopt}} << 0 << QStringLiteral("01 02");
        QTest::newRow("a second call before it is built")
            << QList<Applied>{{FirstCode, true, QStringLiteral("AA 55")}, {LatestCode, false, std::nullopt}} << 0
            << QStringLiteral("AA 55");
        QTest::newRow("a second call before it is shown")
            << QList<Applied>{{FirstCode, false, std::nullopt}, {LatestCode, true, QStringLiteral("0D")}} << 1
            << QStringLiteral("0D");
    }

    void opensWithTheLatest()
    {
        QFETCH(QList<Applied>, calls);
        QFETCH(int, between);
        QFETCH(QString, sample);
        const EditorWatch watch;
        for (const Applied& call : calls) {
            applyGuiScript(window, channel, call.code, call.enabled, call.sample);
            QVERIFY(!findScriptEditor(page)); // the call returns before the editor opens
            for (int pass = 0; pass < between; ++pass)
                QCoreApplication::sendPostedEvents();
        }
        const Applied& latest = calls.last();
        QCOMPARE(channel->scriptSource(), latest.code);
        QTRY_VERIFY(findScriptEditor(page));
        ScriptEditor* editor = findScriptEditor(page);
        QCOMPARE(editor->findChild<QPlainTextEdit*>("scriptCode")->toPlainText(), latest.code);
        QCOMPARE(editor->findChild<QPlainTextEdit*>("scriptTestHex")->toPlainText(), sample);
        QCOMPARE(editor->findChild<QCheckBox*>("scriptEnabled")->isChecked(), latest.enabled);
        QCOMPARE(editor->findChild<QLabel*>("scriptEditorStatus")->text(), latest.enabled ? Enabled : Disabled);
        QCOMPARE(window->current(), page.data());
        // Whatever was still queued has run: still the one editor.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(editors(), 1);
        QCOMPARE(watch.shown, 1);

        // With the editor open, a call shows its script there at once.
        applyGuiScript(window, channel, FirstCode, true, std::nullopt);
        QCOMPARE(editor->findChild<QPlainTextEdit*>("scriptCode")->toPlainText(), FirstCode);
        QCOMPARE(editor->findChild<QLabel*>("scriptEditorStatus")->text(), Enabled);
        QCOMPARE(editors(), 1);
        QCOMPARE(watch.shown, 1);
    }

    // The page is closed before its editor is built, or before it is shown:
    // nothing opens, nothing breaks.
    void pageClosedFirst_data()
    {
        QTest::addColumn<int>("before");
        QTest::newRow("before it is built") << 0;
        QTest::newRow("before it is shown") << 1;
    }

    void pageClosedFirst()
    {
        QFETCH(int, before);
        const EditorWatch watch;
        applyGuiScript(window, channel, FirstCode, true, QStringLiteral("AA 55"));
        for (int pass = 0; pass < before; ++pass)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(editors(), before); // built, hidden, when the page goes
        window->closeTab(paneIndex(window->tabs(), page));
        channel = nullptr; // closing the page closed its channel
        QTRY_VERIFY(!page);
        QTRY_COMPARE(editors(), 0);
        QCOMPARE(watch.shown, 0);
    }
};

QTEST_MAIN(GuiScriptApplierTest)
#include "GuiScriptApplierTest.moc"
