/*
 * Checks the workspace file that the root window reads at start and writes on save, using a fresh
 * WorkspaceFixture per test so each run has its own folder, engine and MCP server. A test may lay
 * down a file with writeFile, then must call open, and calls saveSettingsNow before reading the
 * result through fileBytes or fileObject, which first finish any write still pending. The shared
 * helpers build the expected file forms: WorkspaceKeys lists every top-level key,
 * defaultBackground and allProtocols give default sub-objects, and richWorkspace gives a file
 * whose values all differ from the defaults.
 */
#include "core/Channel.h"
#include "tests/support/TestSupport.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/Theme.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/SidebarDock.h"
#include "ui/window/StartupNotice.h"
#include "ui/window/WorkspaceFile.h"

#include "tests/support/FileSizeLimit.h"
#include "WorkspaceFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

using namespace vn;
using vn::test::FileSizeLimit;
using vn::test::WorkspaceFixture;

namespace {

// Every top-level key a save writes, in sorted order, because QJsonObject::keys() returns sorted
// keys. The tests compare against it directly. Seventeen keys; "record_new_pages" comes before
// "recording_existing" because '_' sorts below 'i'.
const QStringList WorkspaceKeys = {"allow_ai_control",        "appearance",          "auto_check_updates",
                                   "connection",              "mcp_port",            "mcp_protocols",
                                   "record_new_pages",        "recording_existing",  "recording_file_mib",
                                   "recording_folder",        "recording_name_template", "recording_total_mib",
                                   "recording_transfer_bytes", "settings_geometry",  "templates",
                                   "views",                   "widget_pages"};

// The background object a first save writes with no background chosen. It is used for both
// window_background and receive_background.
QJsonObject defaultBackground()
{
    return {{"file", ""}, {"name", ""}, {"fit", "cover"}, {"opacity", 25}, {"position_x", 50}, {"position_y", 50}};
}

// The mcp_protocols object with all four switches on. Passing false turns off only udp, which is
// the form protocolSwitchesDefaultOn expects after a save.
QJsonObject allProtocols(bool udp = true)
{
    return {{"serial", true}, {"tcp", true}, {"udp", udp}, {"ssh", true}};
}

// A workspace as a user who has used every part of it leaves it behind, in the
// form the program writes.
QJsonObject richWorkspace()
{
    // Built with the program's own Config::json and appearanceForFile rather than typed by hand,
    // so the keys and value forms match what a save produces.
    Config connection;
    connection.kind = QStringLiteral("tcp-client");
    connection.name = QStringLiteral("bench");
    connection.host = QStringLiteral("127.0.0.1");
    connection.network_port = 7001;
    connection.baudrate = 57600;

    BackgroundSpec window;
    window.fit = QStringLiteral("tile");
    window.opacity = 40;
    window.position_x = 10;
    BackgroundSpec receive;
    receive.fit = QStringLiteral("contain");
    receive.name = QStringLiteral("sky.png");
    // The family and size given here are what richWorkspaceSurvivesLoadAndSave later reads back
    // from the window's data font.
    const QFont font = shapeDataFont(Theme::defaultDataFont(), QStringLiteral("DejaVu Sans Mono"), 15);
    // Keys of the session page's own settings; the page writes its other keys
    // with their defaults.
    const QJsonObject page{{"timestamps", false}, {"encoding", "gbk"}, {"hex_display", true}};

    // Each value differs from the first-write defaults, for example mcp_port 9123 against 8765 and
    // auto_check_updates false against true. A key that silently fell back to its default would
    // therefore fail the comparison. settings_geometry is plain text that must come back
    // unchanged.
    return {
        {"connection", connection.json()},
        {"appearance", appearanceForFile(page, true, font, 300, window, receive)},
        {"views",
         QJsonObject{{"serial|COM9|9600", QJsonObject{{"terminal", false}, {"note", "kept"}}},
                     {"tcp-client|10.0.0.2|80", QJsonObject{{"send_text", "GET /"}}}}},
        {"widget_pages",
         QJsonArray{QJsonObject{{"kind", "waveform"}, {"source_key", "demo|wave"}, {"title", "曲线"}},
                    QJsonObject{{"kind", "json"}, {"source_key", "demo|json"}, {"frozen", true}, {"title", "JSON"}}}},
        {"templates", QJsonArray{QJsonObject{{"name", "ping"}, {"text", "PING"}, {"hex", false}}}},
        {"allow_ai_control", true},
        {"mcp_protocols", QJsonObject{{"serial", true}, {"tcp", false}, {"udp", true}, {"ssh", false}}},
        {"settings_geometry", "AdnQywADAAAAAAEsAAAA"},
        {"mcp_port", 9123},
        {"auto_check_updates", false},
        {"record_new_pages", false},
        {"recording_folder", "/srv/logs/boards"},
        {"recording_name_template", "{port}-{date}"},
        {"recording_file_mib", 16},
        {"recording_total_mib", 512},
        {"recording_existing", "number"},
        {"recording_transfer_bytes", false},
    };
}

} // namespace

// The workspace file as the root window writes it, and what survives a start
// and a save.
class WorkspaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each private slot runs as one test. A slot ending in _data supplies rows to the slot of the
    // same name without that suffix.
    void firstWriteWithoutFile();
    void firstWriteRecordsTheListeningPort();
    void richWorkspaceSurvivesLoadAndSave();
    void legacyAppearance_data();
    void legacyAppearance();
    void windowStateFromLegacyValues();
    void protocolSwitchesDefaultOn();
    void loopPortReadsAsNull();
    void unlistedLineSettingsAreShownAndKept();
    void removedChannelKeepsItsEarlierView();
    void controlPagesOfEveryWindow();
    void visibleSettingsDialogStoresItsGeometry();
    void invalidBaudKeepsTheLastConnection();
    void failedWriteIsShownAndKeepsTheFile();
    void unreadableFileIsKeptAndToldOnce_data();
    void unreadableFileIsKeptAndToldOnce();
    void unmovableFileIsNeverWritten();
    void placeNoticeSitsInTheStatusLine();
};

// Opening with no file writes nothing. The window starts with the defaults: light theme, a sidebar
// 246 wide, the default data font and AI control off.
void WorkspaceTest::firstWriteWithoutFile()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    QVERIFY(!QFile::exists(fixture.path));
    QVERIFY(!window->look().theme.dark);
    QCOMPARE(window->sidebarDock()->width(), 246);
    QCOMPARE(window->look().dataFont, Theme::defaultDataFont());
    QVERIFY(!fixture.engine.allowAiControl);

    // fileBytes finishes the pending write, so the bytes read are those of this save.
    window->saveSettingsNow();
    const QByteArray bytes = fixture.fileBytes();
    const QJsonObject file = fixture.fileObject();
    QCOMPARE(file.keys(), WorkspaceKeys);
    // Indented, four spaces a level, keys sorted: exactly the toolkit's form.
    QCOMPARE(bytes, QJsonDocument(file).toJson(QJsonDocument::Indented));
    // The round-trip comparison above cannot see spacing differences, so this pins the first bytes
    // literally: four-space indent and the first two keys.
    QVERIFY(bytes.startsWith("{\n    \"allow_ai_control\": false,\n    \"appearance\": {\n        \""));

    // "appearance" is the first session page's settings with the window keys.
    const QFont font = Theme::defaultDataFont();
    // The page's settings go in first. The window keys are then inserted over them, so a window
    // key with the same name as a page key wins.
    QJsonObject appearance = window->pages().first()->settings();
    const QJsonObject windowKeys{{"font_family", font.family()},
                                 {"font_size", 12},
                                 {"font_spec", font.toString()},
                                 {"parameter_width", 246},
                                 {"pixel_theme", true},
                                 {"readable_type", true},
                                 {"receive_background", defaultBackground()},
                                 {"theme", "light"},
                                 {"window_background", defaultBackground()}};
    for (auto it = windowKeys.begin(); it != windowKeys.end(); ++it)
        appearance.insert(it.key(), it.value());
    // mcp_port is 8765 here because the fixture's server was never started. settings_geometry
    // stays null because no settings dialog has been shown.
    const QJsonObject expected{
        {"allow_ai_control", false},
        {"appearance", appearance},
        {"auto_check_updates", true},
        {"connection", Config().json()},
        {"mcp_port", 8765},
        {"mcp_protocols", allProtocols()},
        {"record_new_pages", false},
        {"recording_existing", "append"},
        {"recording_file_mib", 64},
        {"recording_folder", ""},
        {"recording_name_template", "{page}_{date}"},
        {"recording_total_mib", 2048},
        {"recording_transfer_bytes", true},
        {"settings_geometry", QJsonValue::Null},
        {"templates", QJsonArray()},
        {"views", QJsonObject()},
        {"widget_pages", QJsonArray()},
    };
    QCOMPARE(file, expected);
}

// The file says 9999 but the server listens on a free port, so the save records the port actually
// in use. Once the server is closed, the file's own 9999 is written again.
void WorkspaceTest::firstWriteRecordsTheListeningPort()
{
    WorkspaceFixture fixture;
    fixture.writeFile(QJsonObject{{"mcp_port", 9999}});
    QVERIFY(fixture.server.start(vn::test::freeTcpPort()));
    fixture.open()->saveSettingsNow();
    QCOMPARE(fixture.fileObject().value("mcp_port").toInt(), int(fixture.server.serverPort()));

    fixture.server.close();
    fixture.window->saveSettingsNow();
    QCOMPARE(fixture.fileObject().value("mcp_port").toInt(), 9999);
}

void WorkspaceTest::richWorkspaceSurvivesLoadAndSave()
{
    WorkspaceFixture fixture;
    const QJsonObject rich = richWorkspace();
    fixture.writeFile(rich);

    Window* window = fixture.open();
    // The values read at start come from richWorkspace: the dark theme, the sidebar width of 300
    // passed to appearanceForFile, font DejaVu Sans Mono at size 15, and tcp and ssh off in
    // mcp_protocols.
    QVERIFY(window->look().theme.dark);
    QCOMPARE(window->sidebarDock()->width(), 300);
    QCOMPARE(window->look().dataFont.family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(window->look().dataFont.pointSize(), 15);
    QVERIFY(fixture.engine.allowAiControl);
    QVERIFY(!fixture.server.protocolEnabled(QStringLiteral("tcp")));
    QVERIFY(!fixture.server.protocolEnabled(QStringLiteral("ssh")));
    QCOMPARE(window->form().network_port, 7001);

    window->saveSettingsNow();
    const QJsonObject after = fixture.fileObject();
    // These keys must come back byte-for-byte. appearance and widget_pages are left out here
    // because the program adds default keys to them; they are checked key by key below.
    for (const QString& key : WorkspaceKeys) {
        if (key != QLatin1String("appearance") && key != QLatin1String("widget_pages"))
            QCOMPARE(after.value(key), rich.value(key));
    }
    // Control pages complete their settings the same way.
    const QJsonArray richPages = rich.value("widget_pages").toArray();
    const QJsonArray afterPages = after.value("widget_pages").toArray();
    QCOMPARE(afterPages.size(), richPages.size());
    for (qsizetype i = 0; i < richPages.size(); ++i) {
        const QJsonObject stored = richPages.at(i).toObject();
        for (auto it = stored.begin(); it != stored.end(); ++it)
            QCOMPARE(afterPages.at(i).toObject().value(it.key()), it.value());
    }
    // The page completes its settings with defaults; everything the file held
    // comes back unchanged.
    const QJsonObject richAppearance = rich.value("appearance").toObject();
    const QJsonObject afterAppearance = after.value("appearance").toObject();
    for (auto it = richAppearance.begin(); it != richAppearance.end(); ++it)
        QCOMPARE(afterAppearance.value(it.key()), it.value());

    // What a save writes is a fixed point: another start and save change no byte.
    WorkspaceFixture again;
    again.writeFile(fixture.fileBytes());
    again.open()->saveSettingsNow();
    QCOMPARE(again.fileBytes(), fixture.fileBytes());
}

// Each row gives an old appearance object, one key, and the value that key must hold after one
// save. QJsonValue::Undefined means the key must be absent from the file.
void WorkspaceTest::legacyAppearance_data()
{
    QTest::addColumn<QJsonObject>("appearance");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("written");

    // readable_type is already true here, so the font size rows exercise the size clamping and not
    // the old-pixel-font replacement. In this base, 40 becomes 32 and 3 becomes 8.
    const QJsonObject readable{{"font_family", "DejaVu Sans Mono"}, {"readable_type", true}};
    // The object is taken by value, so each row gets its own copy and the shared readable base
    // stays unchanged.
    const auto with = [](QJsonObject object, const char* key, const QJsonValue& value) {
        object.insert(QLatin1String(key), value);
        return object;
    };
    // Only the exact spelling "dark" selects the dark theme. "Dark" is written back as light.
    QTest::newRow("theme Dark is light") << QJsonObject{{"theme", "Dark"}} << "theme" << QJsonValue("light");
    QTest::newRow("theme dark") << QJsonObject{{"theme", "dark"}} << "theme" << QJsonValue("dark");
    QTest::newRow("font size 40") << with(readable, "font_size", 40) << "font_size" << QJsonValue(32);
    QTest::newRow("font size 3") << with(readable, "font_size", 3) << "font_size" << QJsonValue(8);
    // The parameter width is clamped into a range: 100 becomes 220 and 10000 becomes 4096.
    QTest::newRow("width 100") << QJsonObject{{"parameter_width", 100}} << "parameter_width" << QJsonValue(220);
    QTest::newRow("width 10000") << QJsonObject{{"parameter_width", 10000}} << "parameter_width"
                                 << QJsonValue(4096);
    // Theme::fontFamily(12) at size 18 stands for an old pixel font. One save replaces it with
    // readable type, the default family and size 12.
    const QJsonObject pixel{{"font_family", Theme::fontFamily(12)}, {"font_size", 18}};
    QTest::newRow("old pixel font gets readable type") << pixel << "readable_type" << QJsonValue(true);
    QTest::newRow("old pixel font gets the default family")
        << pixel << "font_family" << QJsonValue(Theme::defaultDataFont().family());
    QTest::newRow("old pixel font gets the default size") << pixel << "font_size" << QJsonValue(12);
    QTest::newRow("instruments are dropped")
        << QJsonObject{{"instruments", QJsonArray{QJsonObject{{"kind", "waveform"}}}}} << "instruments"
        << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("page keys stay") << QJsonObject{{"timestamps", false}} << "timestamps" << QJsonValue(false);
}

void WorkspaceTest::legacyAppearance()
{
    QFETCH(QJsonObject, appearance);
    QFETCH(QString, key);
    QFETCH(QJsonValue, written);
    WorkspaceFixture fixture;
    // The file holds only appearance and an empty widget_pages list, so every other key takes its
    // default.
    fixture.writeFile(QJsonObject{{"appearance", appearance}, {"widget_pages", QJsonArray()}});
    fixture.open()->saveSettingsNow();
    QCOMPARE(fixture.fileAppearance().value(key), written);

    // What was written reads back to the same values.
    WorkspaceFixture again;
    again.writeFile(fixture.fileBytes());
    again.open()->saveSettingsNow();
    QCOMPARE(again.fileAppearance(), fixture.fileAppearance());
}

// The same corrections show on the live window, not only in the file. "DARK" gives the light
// theme, width 100 sets the dock to 220, and the old pixel font is replaced by the default data
// font.
void WorkspaceTest::windowStateFromLegacyValues()
{
    WorkspaceFixture fixture;
    fixture.writeFile(QJsonObject{
        {"appearance", QJsonObject{{"theme", "DARK"}, {"parameter_width", 100}, {"font_family", Theme::fontFamily(12)},
                                   {"font_size", 18}}}});
    Window* window = fixture.open();
    QVERIFY(!window->look().theme.dark);
    QCOMPARE(window->sidebarDock()->width(), 220);
    QCOMPARE(window->look().dataFont, Theme::defaultDataFont());
}

// Only udp is given, as false. The switches missing from the file start on, and the save spells
// out all four.
void WorkspaceTest::protocolSwitchesDefaultOn()
{
    WorkspaceFixture fixture;
    fixture.writeFile(QJsonObject{{"mcp_protocols", QJsonObject{{"udp", false}}}});
    fixture.open();
    QVERIFY(!fixture.server.protocolEnabled(QStringLiteral("udp")));
    QVERIFY(fixture.server.protocolEnabled(QStringLiteral("serial")));
    QVERIFY(fixture.server.protocolEnabled(QStringLiteral("tcp")));
    QVERIFY(fixture.server.protocolEnabled(QStringLiteral("ssh")));
    fixture.window->saveSettingsNow();
    QCOMPARE(fixture.fileObject().value("mcp_protocols").toObject(), allProtocols(false));
}

void WorkspaceTest::loopPortReadsAsNull()
{
    WorkspaceFixture fixture;
    Config saved;
    saved.port = QStringLiteral("loop://");
    saved.baudrate = 9600;
    fixture.writeFile(QJsonObject{{"connection", saved.json()}});
    Window* window = fixture.open();
    QCOMPARE(window->form().port, QStringLiteral("NULL"));
    QCOMPARE(window->form().baudrate, 9600);
    window->saveSettingsNow();
    const QJsonObject connection = fixture.fileObject().value("connection").toObject();
    QCOMPARE(connection.value("port").toString(), QStringLiteral("NULL"));
    QCOMPARE(connection.value("baudrate").toInt(), 9600);
}

// Values that the combo boxes do not list (9 data bits, parity X, 3 stop bits, flow "magic") must
// appear as the current text. They must also survive a save untouched.
void WorkspaceTest::unlistedLineSettingsAreShownAndKept()
{
    WorkspaceFixture fixture;
    // A hand-edited connection whose line settings none of the lists offer.
    QJsonObject edited = Config().json();
    edited.insert("bytesize", 9);
    edited.insert("parity", "X");
    edited.insert("stopbits", 3);
    edited.insert("flow", "magic");
    fixture.writeFile(QJsonObject{{"connection", edited}});
    Window* window = fixture.open();
    const QStringList names{"dataBits", "parity", "stopBits", "flowControl"};
    QList<QComboBox*> boxes;
    QList<int> listed;
    for (const QString& name : names) {
        boxes.append(window->findChild<QComboBox*>(name));
        QVERIFY2(boxes.last(), qPrintable(name));
    }
    const auto shown = [&boxes]() {
        QStringList texts;
        for (QComboBox* box : std::as_const(boxes))
            texts.append(box->currentText());
        return texts;
    };
    QCOMPARE(shown(), QStringList({"9", "X", "3", "magic"}));
    // The first page is remembered so the test can switch back to it by tab index.
    Pane* first = window->current();

    // Another page shows its own values, and the lists hold only their own
    // entries again.
    SessionPage* second = window->newConnection();
    // The first page is made current before the second page's config is changed. The form
    // therefore only picks up the new values on the tab switch that follows.
    window->tabs()->setCurrentIndex(paneIndex(window->tabs(), first));
    Config record = second->config();
    record.bytesize = 7;
    // An empty parity shows the list's default "N". stopbits is left as it was and shows "1".
    record.parity = QString(); // no value at all: the list's default
    record.flow = QStringLiteral("rtscts");
    second->setConfig(record);
    window->tabs()->setCurrentIndex(paneIndex(window->tabs(), second));
    QCOMPARE(shown(), QStringList({"7", "N", "1", "rtscts"}));
    // With the second page's values all listed, the boxes hold 4, 5, 3 and 3 entries. These counts
    // show that the extra entries added for the first page were removed.
    for (QComboBox* box : std::as_const(boxes))
        listed.append(box->count());
    QCOMPARE(listed, QList<int>({4, 5, 3, 3}));

    // Back on the first page its values come back, and a save writes them as
    // they were loaded.
    window->tabs()->setCurrentIndex(paneIndex(window->tabs(), first));
    QCOMPARE(shown(), QStringList({"9", "X", "3", "magic"}));
    window->saveSettingsNow();
    const QJsonObject connection = fixture.fileObject().value("connection").toObject();
    QCOMPARE(connection.value("bytesize"), QJsonValue(9));
    QCOMPARE(connection.value("parity"), QJsonValue("X"));
    QCOMPARE(connection.value("stopbits"), QJsonValue(3));
    QCOMPARE(connection.value("flow"), QJsonValue("magic"));
}

// The views object maps a channel key to the view of the page showing that channel. An entry whose
// key no page shows, here "other", must still be written back untouched.
void WorkspaceTest::removedChannelKeepsItsEarlierView()
{
    WorkspaceFixture fixture;
    const QString key = Config::waveformDemo().key();
    const QJsonObject other{{"note", "another connection"}};
    fixture.writeFile(QJsonObject{{"views", QJsonObject{{key, QJsonObject{{"earlier", 1}}}, {"other", other}}},
                                  {"widget_pages", QJsonArray()}});
    Window* window = fixture.open();

    // The demo channel's page is looked up among the non-control pages. If none shows it, the
    // first page is pointed at it. QPointer lets the test notice if that page gets deleted.
    Channel* demo = fixture.engine.waveformDemo();
    QPointer<Pane> page;
    for (Pane* each : std::as_const(window->pages())) {
        if (!each->isControl() && each->channel() == demo)
            page = each;
    }
    if (!page) {
        page = window->pages().first();
        page->setChannel(demo);
    }
    page->restore(QJsonObject{{"live", 1}});
    window->saveSettingsNow();
    QJsonObject views = fixture.fileObject().value("views").toObject();
    // Once a page shows the key, its current settings replace the file's "earlier" entry.
    QCOMPARE(views.value(key).toObject(), page->settings());
    QCOMPARE(views.value("other").toObject(), other);
    const QJsonObject live = page->settings();

    // The engine lets the channel go while the window is busy, so the page
    // stays and still points at the channel until its deferred delete runs;
    // it no longer speaks for the key.
    window->setBusy(true);
    // Removing the channel while busy leaves the page alive. Its restore after that changes its
    // settings, yet the save below must still write the "live" view captured before removal.
    fixture.engine.remove(demo->id());
    QVERIFY(page);
    QVERIFY(window->pages().contains(page.data()));
    QCOMPARE(page->channel(), demo);
    page->restore(QJsonObject{{"after", 2}});
    window->saveSettingsNow();
    window->setBusy(false);
    views = fixture.fileObject().value("views").toObject();
    QCOMPARE(views.value(key).toObject(), live);
    QCOMPARE(views.value("other").toObject(), other);
}

// Control pages from the root window and from a second window sharing the same engine, server and
// file path must all land in widget_pages, the root's page before the torn window's.
void WorkspaceTest::controlPagesOfEveryWindow()
{
    WorkspaceFixture fixture;
    const QJsonObject first{{"kind", "waveform"}, {"source_key", "a"}, {"tab_title", "A"}, {"title", "A"}};
    fixture.writeFile(QJsonObject{{"widget_pages", QJsonArray{first}}});
    Window* window = fixture.open();
    // The torn window is created with the root window as its parent and the same file path.
    auto* torn = new Window(&fixture.engine, &fixture.server, fixture.path, window);
    ControlPage* second = torn->newInstrument(QStringLiteral("json"), nullptr, false, QStringLiteral("b"));
    QVERIFY(second);

    // A torn-off window hands the write to its root, which walks every window.
    torn->saveSettingsNow();
    // The loop keeps the last control page among the root's pages. That is the one restored from
    // the file's single widget_pages entry.
    Pane* restored = nullptr;
    for (Pane* page : std::as_const(window->pages())) {
        if (page->isControl())
            restored = page;
    }
    QVERIFY(restored);
    QCOMPARE(restored->settings().value("title").toString(), QStringLiteral("A"));
    QCOMPARE(fixture.fileObject().value("widget_pages").toArray(),
             QJsonArray({restored->settings(), second->settings()}));
}

void WorkspaceTest::visibleSettingsDialogStoresItsGeometry()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    window->openSettings();
    QDialog* dialog = window->settingsDialog();
    QVERIFY(dialog);
    // QTRY_VERIFY waits, because the dialog may become visible only after the event loop runs.
    QTRY_VERIFY(dialog->isVisible());
    window->saveSettingsNow();
    const QString stored = fixture.fileObject().value("settings_geometry").toString();
    // The stored value is the dialog's saveGeometry bytes in Base64, as Latin-1 text.
    QCOMPARE(stored, QString::fromLatin1(dialog->saveGeometry().toBase64()));

    // Once stored it stays, also while the dialog is closed.
    dialog->hide();
    window->saveSettingsNow();
    QCOMPARE(fixture.fileObject().value("settings_geometry").toString(), stored);
}

// The test is skipped when the form has no editable baud box. Otherwise a valid typed rate is
// written, and a later unparsable one leaves the last written rate in place.
void WorkspaceTest::invalidBaudKeepsTheLastConnection()
{
    WorkspaceFixture fixture;
    Config saved;
    saved.baudrate = 38400;
    fixture.writeFile(QJsonObject{{"connection", saved.json()}});
    Window* window = fixture.open();
    auto* baud = window->findChild<QComboBox*>(QStringLiteral("baudRate"));
    if (!baud || !baud->lineEdit())
        QSKIP("the connection form has no baud box yet");

    baud->lineEdit()->setText(QStringLiteral("19200"));
    window->saveSettingsNow();
    QCOMPARE(fixture.fileObject().value("connection").toObject().value("baudrate").toInt(), 19200);

    // The half-typed baud rate does not stop the write, and the connection last
    // written (not the one read at start) is written again.
    baud->lineEdit()->setText(QStringLiteral("19x"));
    // The width changes alongside, so the check that follows can tell this save really happened
    // despite the bad baud text.
    window->sidebarDock()->setWidth(300);
    window->saveSettingsNow();
    const QJsonObject file = fixture.fileObject();
    QCOMPARE(file.value("appearance").toObject().value("parameter_width").toInt(), 300);
    QCOMPARE(file.value("connection").toObject().value("baudrate").toInt(), 19200);
}

// While the FileSizeLimit object lives, the save must fail with a status message and leave the
// earlier file in place.
void WorkspaceTest::failedWriteIsShownAndKeepsTheFile()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    window->saveSettingsNow();
    const QByteArray before = fixture.fileBytes();
    QVERIFY(!before.isEmpty());

    // Without this change the save would write the same bytes as before. The width change makes
    // the failed save one that would have altered the file.
    window->sidebarDock()->setWidth(400);
    {
        const FileSizeLimit limit(16);
        window->saveSettingsNow();
    }
    // Said as what it means: the workspace was not saved, and why, in Chinese.
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("操作失败：工作区设置未保存：文件超出允许的大小"));
    // fileBytes finishes pending writes after the limit is gone, and the file must still equal the
    // earlier bytes.
    QCOMPARE(fixture.fileBytes(), before);
}

void WorkspaceTest::unreadableFileIsKeptAndToldOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    // A hand edit with one comma too many, and a file another tool replaced.
    QTest::newRow("invalid JSON") << QByteArray("{\n    \"allow_ai_control\": true,\n}\n");
    QTest::newRow("not an object") << QByteArray("[{\"allow_ai_control\": true}]");
}

// An unreadable file is moved aside under a new name: the file name, ".unreadable-", eight digits,
// a dash and six digits. The start then uses defaults, so AI control stays off even though the
// file set it.
void WorkspaceTest::unreadableFileIsKeptAndToldOnce()
{
    QFETCH(QByteArray, content);
    WorkspaceFixture fixture;
    // An earlier kept copy, from a start in another second, stays as it is.
    const QString earlier = fixture.path + QStringLiteral(".unreadable-20200101-000000");
    QVERIFY(vn::test::writeBytes(earlier, "earlier"));
    fixture.writeFile(content);
    Window* window = fixture.open();
    QVERIFY(!fixture.engine.allowAiControl);

    QStringList kept = QDir(fixture.folder.path()).entryList({QStringLiteral("settings.json.unreadable-*")});
    // Taking out the earlier copy's name must leave exactly one new copy.
    kept.removeAll(QFileInfo(earlier).fileName());
    QCOMPARE(kept.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^settings\\.json\\.unreadable-\\d{8}-\\d{6}$"))
                 .match(kept.first()).hasMatch(),
             qPrintable(kept.first()));
    const QString keptPath = fixture.folder.filePath(kept.first());
    QCOMPARE(vn::test::readBytes(keptPath), content);
    QCOMPARE(vn::test::readBytes(earlier), QByteArray("earlier"));
    // The file was moved, not copied: nothing remains under the workspace path until the next
    // save.
    QVERIFY(!QFile::exists(fixture.path));

    // Nothing is said before the window shows; once it does, the box names the copy.
    QCoreApplication::processEvents();
    QVERIFY(!window->findChild<QMessageBox*>(QStringLiteral("startupNoticeBox")));
    window->show();
    QMessageBox* box = nullptr;
    // The assignment sits inside QTRY_VERIFY so each retry looks the box up again.
    QTRY_VERIFY((box = window->findChild<QMessageBox*>(QStringLiteral("startupNoticeBox"))) && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("工作区文件无法读取"));
    QVERIFY2(box->text().startsWith(QStringLiteral("工作区文件无法读取（")), qPrintable(box->text()));
    // The message ends with the kept copy's path in native separators.
    QVERIFY2(box->text().endsWith(QStringLiteral("，已另存为 %1，当前使用默认设置。")
                                      .arg(QDir::toNativeSeparators(keptPath))),
             qPrintable(box->text()));
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!window->findChild<QMessageBox*>(QStringLiteral("startupNoticeBox")));
    // Once only: the notice is gone with its box, and showing the window
    // again brings no second one.
    QTRY_VERIFY(!window->findChild<QObject*>(QStringLiteral("startupNotice")));
    window->hide();
    window->show();
    QCoreApplication::processEvents();
    QVERIFY(!window->findChild<QMessageBox*>(QStringLiteral("startupNoticeBox")));

    // The defaults are written in the file's place; the copies stay.
    window->saveSettingsNow();
    QCOMPARE(fixture.fileObject().keys(), WorkspaceKeys);
    QCOMPARE(vn::test::readBytes(keptPath), content);
    QCOMPARE(vn::test::readBytes(earlier), QByteArray("earlier"));
}

// Once the file is found unreadable and cannot be moved aside, the run keeps the file and must
// never overwrite it.
void WorkspaceTest::unmovableFileIsNeverWritten()
{
    WorkspaceFixture fixture;
    // The kept name would be longer than the file system allows, so the file
    // cannot be moved aside, root or not.
    fixture.path = fixture.folder.filePath(QString(240, QLatin1Char('w')) + QStringLiteral(".json"));
    const QByteArray content("{\"views\": {,}}");
    fixture.writeFile(content);
    Window* window = fixture.open();
    window->show();
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window->findChild<QMessageBox*>(QStringLiteral("startupNoticeBox"))) && box->isVisible());
    // The message must end by saying that no copy could be saved alongside, that defaults are in
    // use, and that the workspace will not be saved this run so the file is not overwritten.
    QVERIFY2(box->text().endsWith(QStringLiteral("也无法在旁边另存副本。当前使用默认设置，本次运行不保存工作区，以免覆盖该文件。")),
             qPrintable(box->text()));
    box->button(QMessageBox::Ok)->click();

    // No write replaces it, not even the one of closing.
    window->sidebarDock()->setWidth(300);
    window->saveSettingsNow();
    window->close();
    QCOMPARE(fixture.fileBytes(), content);
    // Exactly one file remains in the folder: no kept copy and no leftover file from a write.
    QCOMPARE(QDir(fixture.folder.path()).entryList(QDir::Files).size(), 1);
}

// Where the workspace is kept, when that is not where the user would look:
// told once the window shows, in its status line (in place of the state text
// while it stays), with no box to answer.
void WorkspaceTest::placeNoticeSitsInTheStatusLine()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    const QString text = QStringLiteral("程序所在文件夹不可写，工作区保存在 /home/某人/.local/share/Varnelle/settings.json");
    // The notice is parented to the window and not held by the test. With StatusLine form it must
    // not show before the window does.
    new StartupNotice(window, QString(), text, StartupNotice::Form::StatusLine);
    QCoreApplication::processEvents();
    QCOMPARE(window->statusBar()->currentMessage(), QString());
    window->show();
    QTRY_COMPARE(window->statusBar()->currentMessage(), text);
    // While the notice shows, the widget named "statusText" is hidden so the message has the line
    // to itself.
    auto* state = window->findChild<QWidget*>(QStringLiteral("statusText"));
    QVERIFY(state);
    QVERIFY(!state->isVisible());
    // The bar lays itself out again (a part of it comes or goes, as the MCP
    // label does at start): the state text still leaves the line to the notice.
    window->statusBar()->addPermanentWidget(new QLabel(QStringLiteral("新的部分")));
    // Two passes let the bar's relayout, which may itself be queued, run fully before the check.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(!state->isVisible());
    QVERIFY(!window->findChild<QMessageBox*>(QStringLiteral("startupNoticeBox")));
    QTRY_VERIFY(!window->findChild<QObject*>(QStringLiteral("startupNotice")));
    // Clearing the message gives the line back, and the state text must show again.
    window->statusBar()->clearMessage();
    QVERIFY(state->isVisible());
    window->hide();
    window->show();
    // Hiding and showing again must not bring the notice back, since it has already removed
    // itself.
    QCoreApplication::processEvents();
    QCOMPARE(window->statusBar()->currentMessage(), QString());
}

// QTEST_MAIN builds the application and runs the slots in order. The moc include supplies the
// meta-object code for a Q_OBJECT class declared in this source file.
QTEST_MAIN(WorkspaceTest)
#include "WorkspaceTest.moc"
