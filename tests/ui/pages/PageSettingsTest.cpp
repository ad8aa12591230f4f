/*
 * Tests how session and control pages write their settings to JSON and read them back on a real
 * window built by PageFixture. Each slot builds a fresh fixture, opens or constructs a page, calls
 * restore with a stored object, then checks widgets, the bound channel and what settings() writes.
 * Several cases cover lenient reading: out-of-range, mistyped or unknown values fall back to
 * defaults or to what the page already shows. The script cases check one rule: a stored script
 * that fails to compile stays as the page's text but is disabled, and it never replaces a script
 * the channel already runs.
 */
#include "PageFixture.h"

#include "core/script/FrameScriptProgram.h"
#include "ui/kit/Combo.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/plot/WavePlot.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>

using namespace vn;
using namespace vn::test;

namespace {

// QJsonDocument::fromJson yields a null document on malformed text, so a typo in a literal here
// gives an empty object rather than a failure.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// One stored session with every key set, used as the golden object that restore must reproduce
// through settings().
QJsonObject sessionGolden()
{
    // The script here does not compile, because main must be void. It round-trips only because
    // script_enabled is false, so restore keeps the text without turning it on.
    return parse(R"({
    "tab_title": "Bench port",
    "timestamps": false,
    "search_filter": {"text": "ERR", "case_sensitive": true, "whole_word": false, "regex": false, "logical": false},
    "hex_display": true,
    "wrap_lines": false,
    "block_cursor": false,
    "copy_shortcut": false,
    "paste_shortcut": true,
    "right_click_paste": false,
    "encoding": "gbk",
    "script_collapsed": true,
    "script_panel_height": 300,
    "sender_sizes": [500, 220],
    "terminal_mode": true,
    "record_to_file": false,
    "script_code": "int main(char data[], int length) { return 0; }",
    "script_test_hex": "01 02 03",
    "script_enabled": false
})");
}

} // namespace

class PageSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionPageRoundTrip()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        const QJsonObject golden = sessionGolden();
        page->restore(golden);

        QCOMPARE(page->title(), QStringLiteral("Bench port"));
        // The tab text is checked separately from title() because the window's tab bar is updated
        // through a different path.
        QCOMPARE(fixture.window->tabs()->tabText(paneIndex(fixture.window->tabs(), page)), QStringLiteral("Bench port"));
        QVERIFY(!page->logView()->timestamps);
        QVERIFY(!page->toolbar()->timestamps->isChecked());
        QVERIFY(page->toolbar()->hexDisplay->isChecked());
        QCOMPARE(page->filterBox()->text(), QStringLiteral("ERR"));
        QCOMPARE(page->logView()->filter().text, QStringLiteral("ERR"));
        QVERIFY(!page->terminalView()->rightClickPaste);
        QCOMPARE(page->logView()->encoding, QStringLiteral("gbk"));
        QVERIFY(page->terminalShown());
        // restore hands the script text to the bound channel as well as to the page.
        QCOMPARE(channel->scriptSource(), golden.value("script_code").toString());
        // Equality with the whole golden object means settings() writes exactly these keys and no
        // defaults beyond them.
        QCOMPARE(page->settings(), golden);

        // A second page restored from the written object writes it again.
        const QJsonObject written = page->settings();
        // The copy is bound to the same channel so that it reads the serial-only script keys the
        // same way the first page did.
        SessionPage copy(fixture.window.get(), fixture.window.get());
        copy.setChannel(channel);
        copy.restore(written);
        QCOMPARE(copy.settings(), golden);
    }

    void nonSerialPagesWriteNoScript()
    {
        PageFixture fixture;
        SessionPage page(fixture.window.get(), fixture.window.get());
        setConnectionKind(page, QStringLiteral("tcp-client"));
        // A tcp-client page omits all three script keys. Switching the same page to serial makes
        // it write the example program and its test bytes, with no restore in between.
        const QJsonObject written = page.settings();
        for (const char* key : {"script_code", "script_test_hex", "script_enabled"})
            QVERIFY2(!written.contains(QLatin1String(key)), key);
        setConnectionKind(page, QStringLiteral("serial"));
        QCOMPARE(page.settings().value("script_code").toString(), FrameScriptProgram::example());
        QCOMPARE(page.settings().value("script_test_hex").toString(),
                 QStringLiteral("AA 55 C4\n09 E4 0C BC 0D\nAA 55 C4 09 E4 0C BC 0D"));
    }

    void senderSizes_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QList<int>>("expected");
        // The expected list holds what senderSizes() reports after restore. Only an array of
        // exactly two positive sizes is taken; a zero, a wrong count or a non-array all fall back
        // to {600, 176}.
        QTest::newRow("two sizes") << QJsonValue(QJsonArray{400, 120}) << QList<int>{400, 120};
        QTest::newRow("a zero") << QJsonValue(QJsonArray{0, 150}) << QList<int>{600, 176};
        QTest::newRow("one size") << QJsonValue(QJsonArray{600}) << QList<int>{600, 176};
        QTest::newRow("three sizes") << QJsonValue(QJsonArray{600, 150, 10}) << QList<int>{600, 176};
        QTest::newRow("not an array") << QJsonValue(QStringLiteral("600,150")) << QList<int>{600, 176};
    }

    void senderSizes()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QList<int>, expected);
        PageFixture fixture;
        SessionPage page(fixture.window.get(), fixture.window.get());
        page.restore(QJsonObject{{"sender_sizes", stored}});
        QCOMPARE(page.senderSizes(), expected);
        // In terminal mode the remembered sizes are what is written.
        setConnectionKind(page, QStringLiteral("ssh"));
        page.setTerminal(true);
        page.restoreMode(expected, true);
        QCOMPARE(page.settings().value("sender_sizes").toArray(), QJsonArray({expected.at(0), expected.at(1)}));
        page.restoreMode(QList<int>(), true);
        QCOMPARE(page.settings().value("sender_sizes").toArray(), QJsonArray({600, 150}));
    }

    void lenientValues_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("encoding");
        // The height is clamped: 20 rises to 96 and 5000 drops to 1200. A string "300" is not read
        // as a number and leaves the default 164.
        QTest::newRow("low height") << QJsonObject{{"script_panel_height", 20}} << 96 << "utf-8";
        QTest::newRow("high height") << QJsonObject{{"script_panel_height", 5000}} << 1200 << "utf-8";
        QTest::newRow("text height") << QJsonObject{{"script_panel_height", "300"}} << 164 << "utf-8";
        // An unknown encoding leaves the combo on whatever it showed before restore, so the
        // expected value is latin-1. A known one such as ascii replaces it.
        QTest::newRow("unknown encoding") << QJsonObject{{"encoding", "utf-16"}} << 164 << "latin-1";
        QTest::newRow("known encoding") << QJsonObject{{"encoding", "ascii"}} << 164 << "ascii";
    }

    void lenientValues()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(int, height);
        QFETCH(QString, encoding);
        PageFixture fixture;
        SessionPage page(fixture.window.get(), fixture.window.get());
        // The combo starts on latin-1 so that an ignored encoding is visible. Rows with no
        // encoding key reset it to utf-8 to match their expected column.
        page.sendBar()->encoding->setCurrentText(QStringLiteral("latin-1"));
        if (!stored.contains("encoding"))
            page.sendBar()->encoding->setCurrentText(QStringLiteral("utf-8"));
        page.restore(stored);
        QCOMPARE(page.scriptResults()->panelHeight, height);
        QCOMPARE(page.sendBar()->encoding->currentText(), encoding);
    }

    void titles()
    {
        PageFixture fixture;
        // newConnection puts the page in the window's tabs, so paneIndex can find it and the
        // default tab text can be read first.
        SessionPage* page = fixture.window->newConnection();
        const int index = paneIndex(fixture.window->tabs(), page);
        const QString before = fixture.window->tabs()->tabText(index);
        page->setTitle(QStringLiteral("kept"));
        // An object without tab_title leaves the title as it is.
        page->restore(QJsonObject{});
        QCOMPARE(page->title(), QStringLiteral("kept"));
        // A title made only of spaces clears the title, and the tab falls back to the text it had
        // before setTitle.
        page->restore(QJsonObject{{"tab_title", "   "}});
        QCOMPARE(page->title(), QString());
        QCOMPARE(fixture.window->tabs()->tabText(index), before);
    }

    void terminalRule()
    {
        PageFixture fixture;
        // Without a live channel the stored mode is not read.
        SessionPage unbound(fixture.window.get(), fixture.window.get());
        unbound.restore(QJsonObject{{"terminal_mode", true}});
        QVERIFY(!unbound.terminalShown());
        // As an ssh page it shows the terminal even when the stored mode is false.
        setConnectionKind(unbound, QStringLiteral("ssh"));
        unbound.restore(QJsonObject{{"terminal_mode", false}});
        QVERIFY(unbound.terminalShown());

        Channel* channel = fixture.engine.open(loopback());
        SessionPage live(fixture.window.get(), fixture.window.get());
        live.setChannel(channel);
        // With a live loopback channel the stored true is read, and it also becomes the page's
        // preferred mode.
        live.restore(QJsonObject{{"terminal_mode", true}});
        QVERIFY(live.terminalShown());
        QVERIFY(live.terminalPreferred());
    }

    void brokenScriptIsDisabledAndShown()
    {
        PageFixture fixture;
        SessionPage page(fixture.window.get(), fixture.window.get());
        page.restore(QJsonObject{{"script_code", "int main( {"}, {"script_enabled", true}});
        QVERIFY(!page.script().enabled);
        QCOMPARE(page.script().code, QStringLiteral("int main( {"));
        QVERIFY(fixture.statusMessage().startsWith(QStringLiteral("操作失败：第 1 行：")));
        // A page that is not serial drops the flag.
        SessionPage tcp(fixture.window.get(), fixture.window.get());
        setConnectionKind(tcp, QStringLiteral("tcp-client"));
        // takeScript enables the tcp page's script directly. The later restore still clears the
        // flag because the page is not serial.
        tcp.takeScript({tcp.script().code, tcp.script().testHex, true});
        tcp.restore(QJsonObject{{"script_code", "x"}, {"script_enabled", true}});
        QVERIFY(!tcp.script().enabled);
    }

    void refusedStoredScriptStaysInThePage()
    {
        PageFixture fixture;
        // It does not compile: main must be void.
        const QString stored = QStringLiteral("int main(char data[], int length) { return 0; }");
        const QString key = loopback().key();
        // The view is stored under the loopback key before the channel opens, so fixture.open
        // restores it while binding the page.
        fixture.window->workspace()->keepView(key, QJsonObject{{"script_code", stored}, {"script_enabled", true}});
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        QVERIFY(fixture.statusMessage().startsWith(QStringLiteral("操作失败：第 1 行：")));

        // Ticks do not bring the channel's former script back over the text.
        for (int i = 0; i < 3; ++i)
            page->tick({.whole = true});
        QCOMPARE(page->script().code, stored);
        QVERIFY(!page->script().enabled);
        QVERIFY(!channel->scriptEnabled());
        // The channel holds the refused source but does not run it.
        QCOMPARE(channel->scriptSource(), stored);
        // The error stands where the page shows script errors.
        QVERIFY(page->scriptResults()->isVisibleTo(page));
        // The script results panel repeats the compile error with its own disabled prefix, and the
        // panel is shown so the error can be seen.
        QVERIFY(page->scriptResults()->status->text().startsWith(QStringLiteral("已停用 · 第 1 行：")));
        // The editor opens on the text, and the workspace keeps it.
        page->openScriptEditor(true);
        auto* editor = page->scriptEditor() ? page->scriptEditor()->findChild<QPlainTextEdit*>("scriptCode") : nullptr;
        QVERIFY(editor);
        QCOMPARE(editor->toPlainText(), stored);
        page->scriptEditor()->close();
        // saveSettingsNow writes the page into the workspace at once, so the stored view can be
        // read back without waiting for a timer.
        fixture.window->saveSettingsNow();
        const QJsonObject saved = fixture.window->workspace()->view(key);
        QCOMPARE(saved.value("script_code").toString(), stored);
        QCOMPARE(saved.value("script_enabled"), QJsonValue(false));

        // A script the channel takes from elsewhere (an agent) is followed again.
        channel->configureScript(FrameScriptProgram::example(), true);
        page->tick({.whole = true});
        QCOMPARE(page->script().code, FrameScriptProgram::example());
        QVERIFY(page->script().enabled);
        QVERIFY(!page->scriptResults()->status->text().contains(QStringLiteral("第 1 行")));
    }

    void refusedScriptLeavesARunningScriptAlone()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // An agent set a working script before the page's stored one came back.
        channel->configureScript(FrameScriptProgram::example(), true);
        const QString broken = QStringLiteral("void main(const uint8_t data[], int length) { nonsense( }");
        page->restore(QJsonObject{{"script_code", broken}, {"script_enabled", true}});
        // After the tick the channel still runs the example, while the page keeps the broken text
        // and writes it as disabled.
        page->tick({.whole = true});
        QVERIFY(channel->scriptEnabled());
        QCOMPARE(channel->scriptSource(), FrameScriptProgram::example());
        QCOMPARE(page->script().code, broken);
        QCOMPARE(page->settings().value("script_code").toString(), broken);
        QCOMPARE(page->settings().value("script_enabled"), QJsonValue(false));
    }

    void refusedScriptOnANewChannel_data()
    {
        QTest::addColumn<bool>("restored");
        // Restored unbound: the flag was cleared when the text did not compile.
        QTest::newRow("restored unbound") << true;
        // Still enabled when the channel comes: the channel refuses it.
        QTest::newRow("enabled at binding") << false;
    }

    void refusedScriptOnANewChannel()
    {
        QFETCH(bool, restored);
        PageFixture fixture;
        const QString broken = QStringLiteral("void main(const uint8_t data[], int length) { nonsense( }");
        SessionPage page(fixture.window.get(), fixture.window.get());
        if (restored) {
            page.restore(QJsonObject{{"script_code", broken}, {"script_enabled", true}});
        } else {
            page.takeScript({broken, page.script().testHex, true});
        }
        // Clearing first makes sure the status message checked below comes from binding the
        // channel and not from the earlier restore.
        fixture.window->statusBar()->clearMessage();
        Channel* channel = fixture.engine.open(loopback());
        page.setChannel(channel);
        QVERIFY(fixture.statusMessage().startsWith(QStringLiteral("操作失败：第 1 行：")));
        page.tick({.whole = true});
        QCOMPARE(page.script().code, broken);
        QVERIFY(!page.script().enabled);
        QCOMPARE(page.settings().value("script_code").toString(), broken);
        QCOMPARE(page.settings().value("script_enabled"), QJsonValue(false));
    }

    void controlPageRoundTrip()
    {
        PageFixture fixture;
        // The page is created directly as a waveform instrument, with no channel.
        ControlPage* page = fixture.window->newInstrument(QStringLiteral("waveform"), nullptr, false, QString());
        QVERIFY(page);
        QJsonObject golden = parse(R"({
            "kind": "waveform",
            "frozen": true,
            "points": 2000,
            "x_axis": false,
            "y_axis": true,
            "values_sizes": [700, 300],
            "show_values": true,
            "source_key": "tcp-client:127.0.0.1:9000:127.0.0.1:9001",
            "title": "Temperatures"
        })");
        // The presentation is the plot's own JSON; a changed axis title travels through it.
        QJsonObject presentation = page->instrument()->findChild<WavePlot*>()->presentationSettings();
        presentation.insert(QStringLiteral("x_title"), QStringLiteral("时间"));
        golden.insert(QStringLiteral("wave_presentation"), presentation);
        page->restore(golden);
        QCOMPARE(page->title(), QStringLiteral("Temperatures"));
        QCOMPARE(page->settings(), golden);
        // restore also sets the controls: frozen checks the pause button, and points sets the spin
        // box.
        QVERIFY(page->instrument()->findChild<IconButton*>(QStringLiteral("pauseInstrumentDisplay"))->isChecked());
        QCOMPARE(page->instrument()->findChild<QSpinBox*>(QStringLiteral("wavePoints"))->value(), 2000);
    }

    void controlSourceRule_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("restored");
        const QString waveform = Config::waveformDemo().key();
        const QString structured = Config::structuredDemo().key();
        // A control panel keeps a serial source key but drops a TCP one.
        QTest::newRow("panel keeps a serial key") << "control" << "serial:loop://" << "serial:loop://";
        QTest::newRow("panel drops a TCP key") << "control" << "tcp-client:127.0.0.1:9000:127.0.0.1:9001" << "";
        // A json instrument given the waveform demo key moves to the structured demo, which xml
        // keeps. The demo key is read from Config, so the rows follow it.
        QTest::newRow("json moves to the structured demo") << "json" << waveform << structured;
        QTest::newRow("xml keeps the structured demo") << "xml" << structured << structured;
        QTest::newRow("waveform keeps its demo") << "waveform" << waveform << waveform;
    }

    void controlSourceRule()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        QFETCH(QString, restored);
        PageFixture fixture;
        ControlPage* page = fixture.window->newInstrument(kind, nullptr, false, QString());
        QVERIFY(page);
        page->restore(QJsonObject{{"kind", kind}, {"source_key", stored}});
        QCOMPARE(page->sourceKey(), restored);
        QCOMPARE(page->settings().value("source_key").toString(), restored);
        // When the key is a demo source, restore opens that demo and binds the page to it, so the
        // page's channel carries the same key.
        if (restored.startsWith(QLatin1String("demo:"))) {
            // The demo was opened and the page follows it.
            QVERIFY(page->channel());
            QCOMPARE(page->channel()->config().key(), restored);
        }
    }
};

// QTEST_MAIN builds the application object that the real windows and widgets in each fixture need,
// then runs every private slot as a test.
QTEST_MAIN(PageSettingsTest)
#include "PageSettingsTest.moc"
