/*
 * Tests view presets and preview sizes against a real window. The Preview fixture builds a root
 * Window over a live Engine and McpServer, can open the demo pages, and keeps a target window.
 * Each preset test passes that target to applyViewPreset, which may move it to a torn-off window,
 * then checks which page or window state the preset left behind. previewSize is tested on its own
 * as a parser of width-by-height text.
 */
#include "app/PreviewOptions.h"
#include "app/ViewPresets.h"
#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/TerminalView.h"
#include "ui/window/Window.h"

#include <QComboBox>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vn;

namespace {

// A control page's kind; empty for a session page.
QString kindOf(const Pane* page)
{
    const ControlPage* control = page->asControl();
    return control ? control->kind() : QString();
}

// A root window over a real engine, with or without the demo pages.
struct Preview {
    explicit Preview(bool demo)
    {
        // The settings file lives in the temporary folder, so each Preview starts from an empty
        // workspace and writes nothing outside it.
        root = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
        root->resize(1400, 800);
        root->show();
        if (demo)
            openDemo(*root);
        // The target starts at the root; applyViewPreset may point it at a torn-off window
        // instead.
        target = root.get();
    }
    ~Preview()
    {
        // Torn-off windows are the root's children and go with it.
        root.reset();
    }

    // Returns null when the target window has been destroyed, because the QPointer clears itself.
    Pane* shown() const { return target ? target->current() : nullptr; }

    // Members are built in declaration order. The folder comes first because the constructor body
    // uses it, and it is destroyed last. The engine precedes the server, which is built from its
    // address.
    QTemporaryDir folder;
    Engine engine;
    McpServer server{&engine};
    std::unique_ptr<Window> root;
    QPointer<Window> target;
};

} // namespace

class ViewPresetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void demoOpensItsPages();
    void instrumentPresets_data();
    void instrumentPresets();
    void windowPresets_data();
    void windowPresets();
    void previewSizes_data();
    void previewSizes();
};

void ViewPresetsTest::demoOpensItsPages()
{
    Preview preview(true);
    Window& root = *preview.root;
    QStringList kinds;
    for (Pane* page : std::as_const(root.pages()))
        kinds.append(kindOf(page));
    // Two session pages with empty kinds come first, then the three control pages in this order.
    QCOMPARE(kinds, QStringList({"", "", "waveform", "json", "xml"}));
    // The demo's own session page stays selected; the instrument pages follow its data.
    Pane* demo = root.current();
    QVERIFY(demo && demo->channel());
    QCOMPARE(demo->channel()->config().name, QStringLiteral("示例数据"));
    // The waveform page follows the demo's own session channel, while the json and xml pages
    // follow the engine's structured demo.
    QCOMPARE(root.pages().at(2)->asControl()->followedKey(), demo->channel()->config().key());
    QCOMPARE(root.pages().at(3)->asControl()->followedKey(), root.engine()->structuredDemo()->config().key());
    QCOMPARE(root.pages().at(4)->asControl()->followedKey(), root.engine()->structuredDemo()->config().key());
}

void ViewPresetsTest::instrumentPresets_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("kind");  // of the page shown; "-": the demo's session page stays
    QTest::addColumn<bool>("torn");     // shown in a torn-off window
    QTest::newRow("waveform") << "waveform" << true << "waveform" << false;
    QTest::newRow("values") << "values" << true << "waveform" << false;
    QTest::newRow("json") << "json" << true << "json" << false;
    QTest::newRow("structured") << "structured" << true << "json" << false;
    QTest::newRow("xml") << "xml" << true << "xml" << false;
    QTest::newRow("floating wave") << "floating-wave" << true << "waveform" << true;
    // The demo has no page of kind "control", so the shown page stays the same and the target
    // stays the root.
    QTest::newRow("no control page of that kind") << "control" << true << "-" << false;
    QTest::newRow("unknown name") << "nothing-like-this" << true << "-" << false;
    // Detaching tears off a session page, so the shown page has an empty kind in a new window.
    QTest::newRow("detached") << "detached" << true << "" << true;
}

void ViewPresetsTest::instrumentPresets()
{
    QFETCH(QString, view);
    QFETCH(bool, demo);
    QFETCH(QString, kind);
    QFETCH(bool, torn);
    Preview preview(demo);
    Pane* before = preview.root->current();
    applyViewPreset(*preview.root, view, preview.target);
    QVERIFY(preview.target);
    // The target differs from the root exactly when the preset tore a page off into its own
    // window.
    QCOMPARE(preview.target.data() != preview.root.get(), torn);
    if (kind == QLatin1String("-")) {
        QCOMPARE(preview.shown(), before);
        return;
    }
    QCOMPARE(kindOf(preview.shown()), kind);
    if (torn) {
        QCOMPARE(preview.target->pages().size(), 1);
        QCOMPARE(preview.target->size(), QSize(1100, 760));
        const QPoint at = view == QLatin1String("detached") ? QPoint(160, 120) : QPoint(250, 180);
        // The window sits at the preset's point shifted by (100, 14). For "detached", (160, 120)
        // gives (60, 106); for the others, (250, 180) gives (150, 166).
        QCOMPARE(preview.target->pos(), at - QPoint(100, 14));
    }
}

void ViewPresetsTest::windowPresets_data()
{
    QTest::addColumn<QString>("view");
    QTest::newRow("dark") << "dark";
    QTest::newRow("narrow") << "narrow";
    QTest::newRow("ssh") << "ssh";
    QTest::newRow("search") << "search";
    QTest::newRow("terminal") << "terminal";
    QTest::newRow("settings") << "settings";
    // Without the demo pages there is no waveform page to tear off, so the root stays the only
    // window.
    QTest::newRow("floating wave without pages") << "floating-wave";
}

void ViewPresetsTest::windowPresets()
{
    QFETCH(QString, view);
    Preview preview(false);
    Window& root = *preview.root;
    applyViewPreset(root, view, preview.target);
    // Every window preset here leaves the root as the target, including floating-wave when nothing
    // can be torn off.
    QCOMPARE(preview.target.data(), &root);
    if (view == QLatin1String("dark")) {
        QVERIFY(root.look().theme.dark);
    } else if (view == QLatin1String("narrow")) {
        QCOMPARE(root.size(), QSize(480, 640));
    } else if (view == QLatin1String("ssh")) {
        QCOMPARE(root.findChild<QComboBox*>(QStringLiteral("protocolSelector"))->currentIndex(), 4);
    } else if (view == QLatin1String("search")) {
        QCOMPARE(root.sidebarPage()->filterBox()->text(), QStringLiteral("temperature"));
    } else if (view == QLatin1String("terminal")) {
        SessionPage* page = root.sidebarPage();
        QVERIFY(page->terminalShown());
        QVERIFY(page->terminalView()->blockCursor());
        QVERIFY(!page->toolbar()->findChild<vn::IconButton*>("cursorShape")->isChecked());
    } else if (view == QLatin1String("settings")) {
        // The dialog must exist and also be visible, not merely created.
        QVERIFY(root.settingsDialog() && root.settingsDialog()->isVisible());
    } else {
        QCOMPARE(root.windows().size(), 1);
    }
}

void ViewPresetsTest::previewSizes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size"); // invalid: none
    QTest::newRow("width by height") << "560x640" << QSize(560, 640);
    QTest::newRow("spaces around") << " 720x480 " << QSize(720, 480);
    QTest::newRow("empty") << "" << QSize();
    QTest::newRow("one side") << "560" << QSize();
    // Only a lower-case x separates the sides, so this row is rejected.
    QTest::newRow("upper-case X") << "560X640" << QSize();
    // Each side must be positive, so zero is rejected just like a negative side.
    QTest::newRow("zero") << "0x640" << QSize();
    QTest::newRow("negative") << "560x-1" << QSize();
    QTest::newRow("three sides") << "1x2x3" << QSize();
    QTest::newRow("not numbers") << "wide x high" << QSize();
}

void ViewPresetsTest::previewSizes()
{
    QFETCH(QString, text);
    QFETCH(QSize, size);
    // A rejected text gives no value, which value_or turns into an invalid QSize. For example,
    // "560" yields QSize(), while " 720x480 " is trimmed and yields QSize(720, 480).
    QCOMPARE(previewSize(text).value_or(QSize()), size);
}

QTEST_MAIN(ViewPresetsTest)
#include "ViewPresetsTest.moc"
