/*
 * Exercises the tabbed workspace window: the new-page menu, numbered titles for control pages,
 * renaming tabs and connections, tearing pages off into their own windows and docking them back,
 * restoring pages from older workspace files, and how the tab bar reacts to channel changes and
 * closed pages. Each test builds its own WorkspaceFixture and opens the root window from it.
 * Torn-off windows come from detachConnection and are deleted or closed before the fixture goes.
 * Helpers in the anonymous namespace read tab texts, list control pages as kind@source strings,
 * open demo channels, type text as per-character key events and switch on a page's repeat-send
 * toggle.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/MoveEndWatcher.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/views/LogView.h"
#include "ui/window/MemoryReturn.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/window/WorkspaceFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QCursor>
#include <QInputDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using namespace vn;
using vn::test::WorkspaceFixture;

namespace {

QStringList tabTexts(Window* window)
{
    QStringList texts;
    for (int index = 0; index < window->tabs()->count(); ++index)
        texts.append(window->tabs()->tabText(index));
    return texts;
}

// Counts only control pages, each written as kind, '@' and source key. A page bound to no source
// therefore shows as "control@".
QStringList controlKinds(Window* window)
{
    QStringList kinds;
    for (Pane* page : std::as_const(window->pages())) {
        if (const ControlPage* control = page->asControl())
            kinds.append(control->kind() + QLatin1Char('@') + control->sourceKey());
    }
    return kinds;
}

// Sets only kind and name before opening through the engine. Callers then find the channel's
// session page with findPane.
Channel* openDemo(Engine& engine, const QString& name)
{
    Config config;
    config.kind = QStringLiteral("demo");
    config.name = name;
    return engine.open(config);
}

// Types text as key presses, one character each, Chinese included.
void type(QWidget* widget, const QString& text)
{
    // Each character is sent as press and release events with Qt::Key_unknown and the character as
    // the event text, so characters with no key code still reach the widget as input.
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &release);
    }
}

// The session page's repeat-send toggle, switched on.
QAbstractButton* startRepeat(Pane* page)
{
    // Returns null when the page has no such button, which callers check.
    auto* repeat = page->findChild<QAbstractButton*>(QStringLiteral("repeatSend"));
    if (repeat)
        repeat->setChecked(true);
    return repeat;
}

} // namespace

class TabsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newPageMenuFollowsTheCurrentPage_data();
    void newPageMenuFollowsTheCurrentPage();
    void controlTitlesAreNumberedAcrossWindows();
    void dataSourceOfANewControlPage();
    void renameByKeys_data();
    void renameByKeys();
    void renameConnectionFromTheMenu_data();
    void renameConnectionFromTheMenu();
    void detachedWindowSizeAndPlace();
    void moveEndDocksBack();
    void leavingAPageStopsItsRepeat();
    void closingATornOffWindowReturnsItsPages();
    void closingTheRootSavesFirstAndClosesChannels();
    void legacyWorkspaceRestoresEachPageOnce();
    void closedConvertedPageStaysClosedAfterReconnect();
    void widgetPagesOverrideLegacyKeys();
    void unchangedTabsAreLeftAlone();
    void closingPagesLaysTheShownLogOutAfresh();
};

void TabsTest::newPageMenuFollowsTheCurrentPage_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    // Tells whether the new page must take the current demo channel as its data source.
    QTest::addColumn<bool>("boundToDemo");
    // A session page is not a control page, so its expected kind is empty and asControl returns
    // null.
    QTest::newRow("session page") << "newReceivePage" << "" << "新收发页" << false;
    QTest::newRow("waveform") << "new_waveform" << "waveform" << "数值波形" << true;
    QTest::newRow("json") << "new_json" << "json" << "JSON" << true;
    QTest::newRow("xml") << "new_xml" << "xml" << "XML" << true;
    // A control panel needs a serial line; the demo is none.
    QTest::newRow("control") << "new_control" << "control" << "串口控制" << false;
}

void TabsTest::newPageMenuFollowsTheCurrentPage()
{
    QFETCH(QString, entry);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(bool, boundToDemo);
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    QPointer<Channel> demo = openDemo(fixture.engine, QStringLiteral("示例"));
    QTRY_VERIFY(window->findPane(demo));
    // Makes the demo page current, since the menu entries work from the current page.
    window->showPane(window->findPane(demo));
    QCOMPARE(window->current(), window->findPane(demo));

    QMenu* menu = window->newPageMenu();
    QCOMPARE(menu->objectName(), QStringLiteral("newPageMenu"));
    auto* action = menu->findChild<QAction*>(entry);
    QVERIFY(action);
    QVERIFY(!action->icon().isNull());
    const qsizetype before = window->pages().size();
    action->trigger();
    // The action is triggered directly, and the test deletes the menu itself afterwards.
    delete menu;

    // The new page is added at the end, and both the window and the tab bar select it.
    QCOMPARE(window->pages().size(), before + 1);
    Pane* made = window->pages().last();
    QCOMPARE(window->current(), made);
    QCOMPARE(window->tabs()->currentIndex(), window->tabs()->count() - 1);
    const ControlPage* control = made->asControl();
    QCOMPARE(control ? control->kind() : QString(), kind);
    QCOMPARE(window->tabs()->tabText(window->tabs()->currentIndex()), title);
    // Source and icon are checked only for control pages; for the session page, control is null.
    if (!kind.isEmpty()) {
        QCOMPARE(!control->sourceKey().isEmpty(), boundToDemo);
        QVERIFY(!window->tabs()->tabIcon(window->tabs()->currentIndex()).isNull());
    }
}

void TabsTest::controlTitlesAreNumberedAcrossWindows()
{
    WorkspaceFixture fixture;
    Window* root = fixture.open();
    const QString wave = QStringLiteral("waveform");
    root->newInstrument(wave, nullptr, true, QString());
    ControlPage* second = root->newInstrument(wave, nullptr, true, QString());
    // A page in a torn-off window still holds its title.
    Window* torn = root->detachConnection(paneIndex(root->tabs(), second), QPoint(300, 200), false);
    QVERIFY(torn);
    // The torn-off page still holds number 2, so this third waveform page becomes number 3, and
    // the root lists the base title and the "3" title.
    root->newInstrument(wave, nullptr, true, QString());
    QCOMPARE(tabTexts(root).mid(1), QStringList({"数值波形", "数值波形 3"}));
    QCOMPARE(tabTexts(torn), QStringList({"数值波形 2"}));

    // Closing the torn-off page frees number 2 for the next waveform page. "values" makes a
    // waveform page, "structured" makes a JSON page, and "plot" makes nothing.
    torn->closeTab(0);
    QCOMPARE(root->newInstrument(QStringLiteral("values"), nullptr, true, QString())->title(),
             QStringLiteral("数值波形 2"));
    QCOMPARE(root->newInstrument(QStringLiteral("structured"), nullptr, true, QString())->title(),
             QStringLiteral("JSON"));
    QCOMPARE(root->newInstrument(QStringLiteral("plot"), nullptr, true, QString()), nullptr);
    // The torn-off window is deleted before the fixture goes out of scope.
    delete torn;
}

void TabsTest::dataSourceOfANewControlPage()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    Config tcp;
    tcp.kind = QStringLiteral("tcp-client");
    tcp.host = QStringLiteral("127.0.0.1");
    // Port 1 on loopback, used only to give the channel a tcp-client key.
    tcp.network_port = 1;
    QPointer<Channel> client = fixture.engine.open(tcp);
    QVERIFY(client);
    Channel* waveDemo = fixture.engine.waveformDemo();

    // A control page takes no source from a tcp-client channel or from its key, but keeps a
    // serial: key as given.
    QCOMPARE(window->newInstrument(QStringLiteral("control"), client, true, QString())->sourceKey(), QString());
    QCOMPARE(window->newInstrument(QStringLiteral("control"), nullptr, true, QStringLiteral("serial:/dev/ttyS9"))
                 ->sourceKey(),
             QStringLiteral("serial:/dev/ttyS9"));
    QCOMPARE(window->newInstrument(QStringLiteral("control"), nullptr, true, client->config().key())->sourceKey(),
             QString());
    // Each data page binds to the demo of its own kind: json asked with the wave demo gets the
    // structured demo's key, and waveform asked with the structured demo gets the wave demo's key.
    QCOMPARE(window->newInstrument(QStringLiteral("json"), waveDemo, true, QString())->sourceKey(),
             fixture.engine.structuredDemo()->config().key());
    QCOMPARE(window->newInstrument(QStringLiteral("waveform"), fixture.engine.structuredDemo(), true, QString())
                 ->sourceKey(),
             waveDemo->config().key());

    // Made without selecting it, a page leaves the selection where it was.
    window->activate(0);
    window->tabs()->setCurrentIndex(0);
    window->newInstrument(QStringLiteral("xml"), nullptr, false, QString());
    QCOMPARE(window->tabs()->currentIndex(), 0);
    QCOMPARE(window->current(), window->pages().first());
}

void TabsTest::renameByKeys_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("finish"); // a key name, or "focus" for a pop-up menu taking the focus
    QTest::addColumn<QString>("title");
    QTest::newRow("return") << "传感器" << "return" << "传感器";
    QTest::newRow("escape") << "传感器" << "escape" << "数值波形";
    QTest::newRow("focus out") << "调试口" << "focus" << "调试口";
    // Blank input leaves the old title in place.
    QTest::newRow("only blanks") << "   " << "return" << "数值波形";
    // Typing 81 characters yields an 80-character title.
    QTest::newRow("81 characters") << QString(81, QLatin1Char('x')) << "return" << QString(80, QLatin1Char('x'));
}

void TabsTest::renameByKeys()
{
    QFETCH(QString, typed);
    QFETCH(QString, finish);
    QFETCH(QString, title);
    WorkspaceFixture fixture;
    Window* root = fixture.open();
    root->newInstrument(QStringLiteral("waveform"), nullptr, true, QString());
    // Index 1 is the waveform page, placed after the root's session page at index 0.
    Window* torn = root->detachConnection(1, QPoint(200, 200), false);
    QVERIFY(QTest::qWaitForWindowActive(torn));

    torn->beginTabRename(0);
    QPointer<QLineEdit> editor = torn->tabs()->findChild<QLineEdit*>(QStringLiteral("tabTitleEditor"));
    QVERIFY(editor);
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClick(editor, Qt::Key_Backspace); // the whole title was selected
    QVERIFY(editor->text().isEmpty());
    // Sent as character events, so the Chinese text arrives the same way as plain letters.
    type(editor, typed);
    if (finish == QLatin1String("return")) {
        QTest::keyClick(editor, Qt::Key_Return);
    } else if (finish == QLatin1String("escape")) {
        QTest::keyClick(editor, Qt::Key_Escape);
    } else {
        // A menu opened over the window takes focus from the editor. The zero-time single shot
        // closes the menu from inside its own loop, so exec returns.
        QMenu menu(torn);
        menu.addAction(QStringLiteral("其他"));
        QTimer::singleShot(0, &menu, &QMenu::close);
        menu.exec(torn->mapToGlobal(QPoint(40, 40)));
    }
    // The editor is deleted once editing ends, which turns the QPointer null.
    QTRY_VERIFY(editor.isNull());
    QCOMPARE(torn->tabs()->tabText(0), title);
    // The window title is the tab title followed by a fixed suffix.
    QCOMPARE(torn->windowTitle(), title + QStringLiteral(" · Varnelle"));
    QCOMPARE(torn->pages().first()->title(), title);
    // A rename that took saves the workspace with the page under its new title.
    if (title != QStringLiteral("数值波形"))
        QVERIFY(fixture.fileBytes().contains(title.toUtf8()));
    delete torn;
}

void TabsTest::renameConnectionFromTheMenu_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("name");
    // Spaces around the name are trimmed before it is applied.
    QTest::newRow("trimmed") << "  板卡 A  " << true << "板卡 A";
    // Blank input and a cancelled dialog both keep the old name.
    QTest::newRow("blank") << "   " << true << "示例";
    QTest::newRow("cancelled") << "板卡 B" << false << "示例";
}

void TabsTest::renameConnectionFromTheMenu()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QString, name);
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QPointer<Channel> demo = openDemo(fixture.engine, QStringLiteral("示例"));
    QTRY_VERIFY(window->findPane(demo));
    SessionPage* page = window->findPane(demo);
    window->showPane(page);

    // Queued before tabMenu is called, so the menu is found and driven from the event loop once it
    // is up.
    QTimer::singleShot(0, this, [&]() {
        auto* menu = window->findChild<QMenu*>(QStringLiteral("tabMenu"));
        QVERIFY(menu);
        QAction* rename = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("重命名连接名称"))
                rename = action;
        }
        QVERIFY(rename);
        // The input dialog opens from the chosen entry, after the menu is gone.
        QTimer::singleShot(0, this, [&]() {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("重命名连接"));
            QCOMPARE(dialog->labelText(), QStringLiteral("名称"));
            QCOMPARE(dialog->textValue(), QStringLiteral("示例"));
            dialog->setTextValue(typed);
            accept ? dialog->accept() : dialog->reject();
        });
        // Triggers the entry and then closes the menu; the nested timer then finds the dialog as
        // the active modal widget.
        rename->trigger();
        menu->close();
    });
    window->tabMenu(window->tabs()->tabRect(paneIndex(window->tabs(), page)).center());
    // QTRY waits for the rename that follows the dialog. The name must then reach the channel, its
    // config, the connectionName field and the tab.
    QTRY_COMPARE(demo->name(), name);
    QCOMPARE(demo->config().name, name);
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("connectionName"));
    QVERIFY(field);
    QCOMPARE(field->text(), name);
    QTRY_COMPARE(window->tabs()->tabText(paneIndex(window->tabs(), page)), name);
}

void TabsTest::detachedWindowSizeAndPlace()
{
    WorkspaceFixture fixture;
    Window* root = fixture.open();
    root->show();
    Pane* only = root->pages().first();
    QPointer<Window> torn = root->detachConnection(0, QPoint(400, 300), false);
    QVERIFY(torn);
    // An index beyond the existing tabs tears nothing off and returns null.
    QCOMPARE(root->detachConnection(7, QPoint(), false), nullptr);
    // The torn-off window gets a fixed size and a position placed from the requested point (400,
    // 300).
    QCOMPARE(torn->size(), QSize(1100, 760));
    QCOMPARE(torn->pos(), QPoint(300, 286));
    QVERIFY(torn->isVisible());
    QCOMPARE(torn->pages(), QList<Pane*>{only});
    QCOMPARE(only->host(), torn.data());
    QCOMPARE(root->windows().last(), torn);
    // The root is never left without a page: it gets a fresh session page.
    QCOMPARE(root->pages().size(), 1);
    QVERIFY(root->pages().first() != only);
    QVERIFY(!root->pages().first()->isControl());
    // Only the torn-off window has a moveEndWatcher; the root has none among its direct children.
    QVERIFY(torn->findChild<MoveEndWatcher*>(QStringLiteral("moveEndWatcher")));
    QVERIFY(!root->findChild<MoveEndWatcher*>(QStringLiteral("moveEndWatcher"), Qt::FindDirectChildrenOnly));
    delete torn;
}

void TabsTest::moveEndDocksBack()
{
    WorkspaceFixture fixture;
    Window* root = fixture.open();
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root));
    root->newInstrument(QStringLiteral("json"), nullptr, true, QString());
    root->newInstrument(QStringLiteral("xml"), nullptr, true, QString());
    // The root holds the session page, JSON and XML; index 1 tears off JSON.
    QPointer<Window> torn = root->detachConnection(1, QPoint(700, 400), false);
    torn->transferPane(nullptr, root);
    // XML is now at index 1 of the root and moves into the torn-off window, after JSON.
    root->transferPane(root->pages().at(1), torn);
    QCOMPARE(tabTexts(torn), QStringList({"JSON", "XML"}));
    auto* watcher = torn->findChild<MoveEndWatcher*>(QStringLiteral("moveEndWatcher"));
    QVERIFY(watcher);

    // Over its own tab bar, or nowhere near a bar: the window stays.
    QCursor::setPos(torn->tabs()->mapToGlobal(torn->tabs()->rect().center()));
    watcher->finish();
    QCursor::setPos(QPoint(-4000, -4000));
    watcher->finish();
    // Runs any deferred deletion, so a window that had closed would now show as null.
    QCoreApplication::processEvents();
    QVERIFY(torn);

    // Dropped on the root's bar: every page moves over, in order, and the window closes.
    QCursor::setPos(root->tabs()->mapToGlobal(QPoint(root->tabs()->width() / 2, root->tabs()->height() + 9)));
    watcher->finish();
    QTRY_VERIFY(torn.isNull());
    QCOMPARE(tabTexts(root), QStringList({"新收发页", "JSON", "XML"}));
    QCOMPARE(root->windows().size(), 1);
}

void TabsTest::leavingAPageStopsItsRepeat()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    // A UDP line to a loopback port nobody reads: sending always succeeds.
    Config udp;
    udp.kind = QStringLiteral("udp");
    udp.bind_port = test::freeUdpPort();
    udp.network_port = test::freeUdpPort();
    QPointer<Channel> line = fixture.engine.open(udp);
    QTRY_VERIFY(window->findPane(line));
    SessionPage* page = window->findPane(line);
    window->showPane(page);
    // Added without selecting it, so the session page stays current and there is a last tab to
    // switch to.
    window->newInstrument(QStringLiteral("waveform"), line, false, QString());
    // The toggle is enabled only once the UDP channel is up, so the test waits for that.
    QTRY_VERIFY(page->findChild<QAbstractButton*>(QStringLiteral("repeatSend"))->isEnabled());

    QAbstractButton* repeat = startRepeat(page);
    QVERIFY(repeat);
    QVERIFY(repeat->isChecked());
    // Selecting the waveform tab unchecks the repeat on the page just left.
    window->tabs()->setCurrentIndex(window->tabs()->count() - 1);
    QVERIFY(!repeat->isChecked());

    // Moving it to another window stops it too.
    window->showPane(page);
    repeat->setChecked(true);
    QVERIFY(repeat->isChecked());
    QPointer<Window> torn = window->detachConnection(paneIndex(window->tabs(), page), QPoint(100, 100), false);
    QVERIFY(!repeat->isChecked());
    delete torn;
}

void TabsTest::closingATornOffWindowReturnsItsPages()
{
    WorkspaceFixture fixture;
    Window* root = fixture.open();
    root->newInstrument(QStringLiteral("waveform"), nullptr, true, QString());
    QPointer<Window> torn = root->detachConnection(1, QPoint(100, 100), false);
    Pane* moved = torn->pages().first();
    // close succeeds, and the window is deleted later, so the test waits for the QPointer to turn
    // null.
    QVERIFY(torn->close());
    QTRY_VERIFY(torn.isNull());
    // The page goes back to the root, at the end of its tabs, and only the root is left in the
    // window list.
    QCOMPARE(moved->host(), root);
    QCOMPARE(root->pages().last(), moved);
    QCOMPARE(root->windows().size(), 1);
}

void TabsTest::closingTheRootSavesFirstAndClosesChannels()
{
    WorkspaceFixture fixture;
    Window* root = fixture.open();
    fixture.engine.allowAiControl = true;
    QPointer<Channel> demo = openDemo(fixture.engine, QStringLiteral("示例"));
    QTRY_VERIFY(root->findPane(demo));
    root->newInstrument(QStringLiteral("xml"), demo, true, QString());
    // Tears off the xml page bound to the demo channel.
    QPointer<Window> torn = root->detachConnection(paneIndex(root->tabs(), root->pages().last()), QPoint(), false);
    Pane* kept = torn->pages().first();

    QVERIFY(root->close());
    // The file keeps the user's AI-control choice; the engine drops it afterwards.
    QCOMPARE(fixture.fileObject().value(QStringLiteral("allow_ai_control")).toBool(), true);
    QVERIFY(!fixture.engine.allowAiControl);
    QVERIFY(demo);
    // The channel object still exists but is closed.
    QCOMPARE(demo->state(), ConnectionState::Closed);
    // The torn-off window closed without handing its page to the closing root.
    QTRY_VERIFY(torn.isNull());
    QVERIFY(!root->pages().contains(kept));
}

void TabsTest::legacyWorkspaceRestoresEachPageOnce()
{
    WorkspaceFixture fixture;
    Config connection;
    connection.kind = QStringLiteral("tcp-client");
    connection.host = QStringLiteral("127.0.0.1");
    connection.network_port = 1;
    // Used as the views key that the restored control pages are expected to carry as their source.
    const QString key = connection.key();
    // An older file keeps the same page settings in "appearance" and in "views".
    const QJsonObject legacy{{"show_wave", true}, {"parser", 2}};
    fixture.writeFile(QJsonObject{
        {"connection", connection.json()},
        {"appearance", legacy},
        {"views", QJsonObject{{key, legacy}, {"udp:127.0.0.1:5", QJsonObject{{"instruments", QJsonArray{
                                                                     QJsonObject{{"kind", "xml"}}}}}}}},
    });
    Window* window = fixture.open();
    QStringList kinds = controlKinds(window);
    kinds.sort();
    // Sorted so the order does not matter. The settings found under both appearance and views
    // produce one waveform page and one json page for the connection, not two of each. The udp
    // entry produces its xml page.
    QCOMPARE(kinds, QStringList({"json@" + key, "waveform@" + key, "xml@udp:127.0.0.1:5"}));
    // The session page stays selected after restoring.
    QCOMPARE(window->tabs()->currentIndex(), 0);
    QVERIFY(!window->current()->isControl());

    // Later restores of that connection make no further pages.
    window->restoreInstruments(legacy, key);
    QCOMPARE(controlKinds(window).size(), 3);
}

void TabsTest::closedConvertedPageStaysClosedAfterReconnect()
{
    WorkspaceFixture fixture;
    Config connection;
    connection.kind = QStringLiteral("udp");
    connection.host = QStringLiteral("127.0.0.1");
    connection.network_port = vn::test::freeUdpPort();
    connection.bind_host = QStringLiteral("127.0.0.1");
    connection.bind_port = vn::test::freeUdpPort();
    const QString key = connection.key();
    // A file from before control pages were kept on their own: no "widget_pages".
    fixture.writeFile(QJsonObject{{"views", QJsonObject{{key, QJsonObject{{"show_wave", true}}}}}});
    Window* window = fixture.open();
    // show_wave alone turns into a single waveform page for the connection.
    QCOMPARE(controlKinds(window), QStringList({"waveform@" + key}));

    Pane* converted = nullptr;
    for (Pane* page : std::as_const(window->pages())) {
        if (page->isControl())
            converted = page;
    }
    window->closeTab(paneIndex(window->tabs(), converted));
    QCOMPARE(controlKinds(window), QStringList());

    // Opening the connection restores its stored page settings, which still
    // hold the older keys; the page the user closed does not come back.
    Channel* channel = fixture.engine.open(connection);
    QVERIFY(channel);
    QVERIFY(window->findPane(channel));
    QCOMPARE(controlKinds(window), QStringList());
}

void TabsTest::widgetPagesOverrideLegacyKeys()
{
    WorkspaceFixture fixture;
    // Because widget_pages is present, the legacy keys under views produce no pages.
    fixture.writeFile(QJsonObject{
        {"views", QJsonObject{{"tcp-client:127.0.0.1:1", QJsonObject{{"show_wave", true}, {"parser", 1}}}}},
        {"widget_pages", QJsonArray{QJsonObject{{"kind", "values"}, {"source_key", "demo:wave"}},
                                    QJsonObject{{"kind", "control"}, {"source_key", "tcp-client:127.0.0.1:1"}},
                                    QJsonObject{{"kind", "clock"}}}},
    });
    Window* window = fixture.open();
    // Older "values" pages come after the others, as waveform pages.
    QCOMPARE(controlKinds(window), QStringList({"control@", "waveform@demo:wave"}));
    QCOMPARE(tabTexts(window).mid(1), QStringList({"串口控制", "数值波形"}));
}

// Channels that change tell every window, which then looks at every tab:
// tabs whose text, icon and tip are as they were are not set again (each set
// lays the whole bar out anew and paints it), and a page a channel opened by
// someone else brings stays behind the user's page.
void TabsTest::unchangedTabsAreLeftAlone()
{
    // Six demo channels follow, each adding a tab behind the user's page.
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    // A bar that is not shown only notes that it needs laying out; one too
    // narrow for its tabs moves their buttons whenever it lays them out.
    window->resize(560, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Pane* front = window->current();
    QVERIFY(front);
    QList<Channel*> channels;
    for (int i = 0; i < 6; ++i)
        channels.append(openDemo(fixture.engine, QStringLiteral("demo %1").arg(i)));
    for (Channel* channel : std::as_const(channels))
        QVERIFY(window->findPane(channel));
    // Opening channels leaves the user's page current.
    QCOMPARE(window->current(), front);
    QCOMPARE(window->tabs()->currentIndex(), paneIndex(window->tabs(), front));

    // Counts moves, layout requests and paints on the bar and its children, since any of them
    // means a tab was set again. It returns false, so the events still reach their targets.
    struct LayoutCounter : QObject {
        int layouts = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Move || event->type() == QEvent::LayoutRequest
                || event->type() == QEvent::Paint)
                ++layouts;
            return false;
        }
    } counter;
    // What the opening left to do is done first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The filter goes on every existing child and on the bar itself.
    for (QWidget* child : window->tabs()->findChildren<QWidget*>())
        child->installEventFilter(&counter);
    window->tabs()->installEventFilter(&counter);
    const QStringList before = tabTexts(window);
    // Two syncs while nothing has changed must not touch the bar at all.
    window->syncConnections();
    window->syncConnections();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(counter.layouts, 0);
    QCOMPARE(tabTexts(window), before);

    // A change that shows still reaches its tab.
    channels.first()->rename(QStringLiteral("renamed"));
    window->syncConnections();
    QVERIFY(tabTexts(window).contains(QStringLiteral("renamed")));
}

// Pages closed one after another: once the last has gone, the log in front
// is laid out afresh (its document leaves the heap it grew over beside the
// closed pages) and the memory goes back after it; logs not seen are left.
void TabsTest::closingPagesLaysTheShownLogOutAfresh()
{
    WorkspaceFixture fixture;
    Window* window = fixture.open();
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QList<Channel*> channels;
    for (int i = 0; i < 4; ++i)
        channels.append(openDemo(fixture.engine, QStringLiteral("demo %1").arg(i)));
    // Closed channels keep their pages, which the test then uses.
    for (Channel* channel : std::as_const(channels))
        channel->close();
    SessionPage* front = window->findPane(channels.first());
    window->showPane(front);
    LogView* log = front->logView();
    // 900 numbered lines sent as one received event, in space-separated hex, with a size matching
    // the byte count.
    QByteArray many;
    for (int i = 0; i < 900; ++i)
        many += "row " + QByteArray::number(i) + "\n";
    const QJsonObject event{{"direction", "rx"}, {"hex", QString::fromLatin1(many.toHex(' '))},
                            {"time", "2026-01-02T03:04:05.678Z"}, {"size", many.size()}};
    log->feed(event);
    // The same data goes to a second log that stays hidden; its relaid spy must remain empty.
    window->findPane(channels.at(1))->logView()->feed(event);
    QTRY_VERIFY(log->isRendered());

    auto* relay = window->findChild<QTimer*>(QStringLiteral("relayLogs"));
    auto* memory = window->findChild<MemoryReturn*>(QStringLiteral("memoryReturn"));
    QVERIFY(relay && memory);
    QSignalSpy relaid(log, &LogView::relaid);
    QSignalSpy hiddenRelaid(window->findPane(channels.at(1))->logView(), &LogView::relaid);
    QSignalSpy returned(memory, &MemoryReturn::returned);
    // Closes the third and fourth pages and keeps the two that were fed.
    for (int i = 2; i < 4; ++i)
        window->closeTab(paneIndex(window->tabs(), window->findPane(channels.at(i))));
    // The relay timer starts when the pages close, but relaid must not fire until the timer runs.
    QTRY_VERIFY(relay->isActive());
    QVERIFY(relaid.isEmpty());
    QVERIFY(relaid.wait(10000));
    // After relaying, the document holds all the log's text again, at least one block per line.
    QCOMPARE(log->document()->toPlainText(), log->plainText());
    QVERIFY(log->document()->blockCount() >= 900);
    // The memory goes back once more after the log is laid out anew.
    const qsizetype before = returned.size();
    QTRY_VERIFY(returned.size() > before);
    // The hidden log was not laid out again.
    QVERIFY(hiddenRelaid.isEmpty());
}

QTEST_MAIN(TabsTest)
#include "TabsTest.moc"
