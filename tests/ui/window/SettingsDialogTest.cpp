// The settings dialog of a window over a real engine and a real MCP server on
// a free port: one dialog per window, its geometry across runs, the port and
// access switches as an agent sees them over HTTP, the AI-control switch,
// theme and data font, and the call log of real tool calls.

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "tests/mcp/HttpClient.h"
#include "tests/support/TestSupport.h"
#include "ui/agents/AgentEnvironment.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/QtTranslations.h"
#include "ui/kit/Theme.h"
#include "ui/window/McpBridge.h"
#include "ui/update/UpdateService.h"
#include "ui/window/AboutPage.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/Workspace.h"
#include "ui/window/UpdateChecks.h"

#include "WorkspaceFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <memory>

using namespace vn;
using vn::test::WorkspaceFixture;

namespace {

// The exact text the port result label shows after any successful apply, whether the port was
// typed, already in use by this server, or picked by the system.
const QString PortSaved =
    QStringLiteral("端口已生效并保存。点击「一键更新已安装 Agent」同步配置；串口连接与数据继续保留。");

// Calls the list_connections tool over HTTP and digs out result.structuredContent.result. A
// missing level at any depth yields an empty array, so a refused or failed call reads as zero
// connections.
QJsonArray listConnections(quint16 port, const QString& session)
{
    const QJsonObject reply = vn::test::callTool(port, session, QStringLiteral("list_connections"));
    return reply.value("result").toObject().value("structuredContent").toObject().value("result").toArray();
}

// Selecting all and then typing replaces the whole number. Nothing is pressed afterwards, so the
// port takes effect only when the apply button is clicked.
void typeInto(QSpinBox* box, int value)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
}

} // namespace

// init starts the MCP server on port 0, letting the system choose a free port, then opens and
// shows a window. Tests that need a different start reset fixture->window, or the whole fixture,
// write the file, and call openWindow again.
class SettingsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir home; // agent discovery looks at an empty home, never the user's
    // Replaced by init before every test function; a few tests replace it again midway to simulate
    // the next run.
    std::unique_ptr<WorkspaceFixture> fixture;
    // Updated by every openWindow call, so after a reopen it points at the new window.
    Window* window = nullptr;

    // The agent lookup is pointed at the empty temporary home before the window is shown.
    Window* openWindow()
    {
        window = fixture->open();
        window->mcpBridge()->setAgentEnvironment([path = home.path()]() { return vn::test::agentsAt(path); });
        window->show();
        return window;
    }

    // openSettings on a window that already has its dialog shows that same dialog again;
    // oneDialogPerWindow checks this.
    QDialog* openDialog(Window* target = nullptr)
    {
        Window* owner = target ? target : window;
        owner->openSettings();
        return owner->settingsDialog();
    }

    // Unlike openDialog, this opens nothing: it returns null when the window has no dialog yet, or
    // when no child matches the name and type.
    template <typename T>
    T* control(const QString& name, Window* target = nullptr)
    {
        QDialog* dialog = (target ? target : window)->settingsDialog();
        return dialog ? dialog->findChild<T*>(name) : nullptr;
    }

    // A check box is clicked at half its height from the top-left, which falls on its indicator;
    // its centre may lie in empty row space that ignores the click.
    void click(QAbstractButton* button)
    {
        QVERIFY(button);
        // A check box answers only over its mark and text, not its whole row.
        const QPoint point = qobject_cast<QCheckBox*>(button) ? QPoint(button->height() / 2, button->height() / 2)
                                                             : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, {}, point);
    }

    // Reads the server's live port, which changes whenever a port is applied.
    quint16 port() const { return fixture->server.serverPort(); }

    // Several buttons share the "primary" object name, so the Done button is picked by its text.
    // Null if none matches, which click's QVERIFY then reports.
    QPushButton* doneButton()
    {
        const auto buttons = window->settingsDialog()->findChildren<QPushButton*>(QStringLiteral("primary"));
        for (QPushButton* each : buttons) {
            if (each->text() == QStringLiteral("完成"))
                return each;
        }
        return nullptr;
    }

    // Opens the dialog on its "AI / MCP" page, as the user would by clicking its tab.
    void openMcpPage(Window* target = nullptr)
    {
        openDialog(target);
        auto* pages = control<QTabWidget>(QStringLiteral("settingsPages"), target);
        QTabBar* bar = pages->tabBar();
        // Tab 1 is the "AI / MCP" page, as oneDialogPerWindow asserts.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QCOMPARE(pages->currentIndex(), 1);
    }

    // Opens the dialog on its "关于" page, by its tab.
    void openAboutPage()
    {
        openDialog();
        auto* pages = control<QTabWidget>(QStringLiteral("settingsPages"));
        QTabBar* bar = pages->tabBar();
        // Tab 3 is checked by the object name of the page it shows rather than by its title.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("aboutScroll"));
    }

    // Runs `answer` on the modal dialog that the next action opens.
    void answerModal(const std::function<void(QWidget*)>& answer)
    {
        // A modal dialog's exec blocks the action that opened it, but timers still fire inside its
        // event loop. Polling every 10 ms finds the modal, stops the timer so the answer runs
        // once, and defers the timer's deletion because it is still inside its own timeout
        // handler.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, answer]() {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                poll->deleteLater();
                poll->stop();
                answer(modal);
            }
        });
        poll->start(10);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt's own texts in Chinese, as start-up installs them.
        QVERIFY(installQtTranslations());
    }

    void init()
    {
        fixture = std::make_unique<WorkspaceFixture>();
        // Port 0 lets the system choose, so parallel runs do not collide; every test relies on the
        // server listening.
        QVERIFY(fixture->server.start(0));
        openWindow();
    }

    void cleanup()
    {
        fixture.reset();
        window = nullptr;
    }

    void oneDialogPerWindow()
    {
        auto* gear = window->findChild<IconButton*>(QStringLiteral("settingsButton"));
        click(gear);
        QDialog* dialog = window->settingsDialog();
        QVERIFY(dialog);
        QVERIFY(qobject_cast<SettingsDialog*>(dialog));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("设置"));
        auto* pages = control<QTabWidget>(QStringLiteral("settingsPages"));
        // Five pages. The MCP page opens on its second sub-page, index 1, rather than the first.
        QCOMPARE(pages->count(), 5);
        QCOMPARE(pages->tabText(1), QStringLiteral("AI / MCP"));
        QCOMPARE(pages->tabText(2), QStringLiteral("记录"));
        QCOMPARE(control<QTabWidget>(QStringLiteral("mcpPages"))->currentIndex(), 1);

        // Closed and opened again: the same dialog, as it was left.
        pages->setCurrentIndex(2);
        // Done only hides the dialog; the same object comes back with the tab that was left open.
        click(doneButton());
        QVERIFY(!dialog->isVisible());
        click(gear);
        QCOMPARE(window->settingsDialog(), dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(pages->currentIndex(), 2);
        QCOMPARE(window->findChildren<SettingsDialog*>().size(), 1);

        // Another window has a dialog of its own.
        auto* torn = new Window(&fixture->engine, &fixture->server, fixture->path, window);
        // The torn-off window shares the engine, server and workspace path, and gets the same
        // agent environment so its discovery also looks at the empty home.
        torn->rootWindow()->mcpBridge()->setAgentEnvironment(window->mcpBridge()->agentEnvironment());
        QDialog* other = openDialog(torn);
        QVERIFY(other && other != dialog);
        QCOMPARE(window->findChildren<SettingsDialog*>().size(), 2); // the torn-off window is the root's child
    }

    void geometryKept_data()
    {
        QTest::addColumn<bool>("byDoneButton");
        QTest::newRow("完成") << true;
        QTest::newRow("close key") << false;
    }

    void geometryKept()
    {
        QFETCH(bool, byDoneButton);
        QDialog* dialog = openDialog();
        // 920x680 is the initial size when no geometry is stored.
        QCOMPARE(dialog->size(), QSize(920, 680));
        dialog->resize(640, 430);
        if (byDoneButton)
            click(doneButton());
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // Both ways of closing write settings_geometry as Base64 that decodes to a non-empty blob.
        const QString stored = fixture->fileObject().value("settings_geometry").toString();
        QVERIFY(!stored.isEmpty());
        QVERIFY(!QByteArray::fromBase64(stored.toLatin1()).isEmpty());

        // The next run opens the dialog where it was left.
        fixture->window.reset();
        openWindow();
        QCOMPARE(openDialog()->size(), QSize(640, 430));
    }

    void unreadableGeometryLeavesInitialSize()
    {
        fixture->window.reset();
        // A value that is not valid geometry is ignored and the dialog falls back to 920x680.
        // Other settings still load, as the port check shows.
        fixture->writeFile(QJsonObject{{"settings_geometry", "not a geometry at all"}});
        openWindow();
        QCOMPARE(openDialog()->size(), QSize(920, 680));
        QCOMPARE(control<QSpinBox>(QStringLiteral("mcpPort"))->value(), int(port()));
    }

    void portOfTheWorkspaceWhileTheServerIsDown()
    {
        fixture->window.reset();
        // With the server closed, the spin box shows the port stored in the workspace. The address
        // comes from the server itself, so it shows port 0.
        fixture->server.close();
        fixture->writeFile(QJsonObject{{"mcp_port", 9123}});
        openWindow();
        openMcpPage();
        QCOMPARE(control<QSpinBox>(QStringLiteral("mcpPort"))->value(), 9123);
        QCOMPARE(control<QLineEdit>(QStringLiteral("mcpAddress"))->text(), QStringLiteral("http://127.0.0.1:0/mcp"));
    }

    void releaseHistoryNotFetchedInHeadlessRuns()
    {
        openDialog();
        auto* pages = control<QTabWidget>(QStringLiteral("settingsPages"));
        QTabBar* bar = pages->tabBar();
        auto* status = control<QLabel>(QStringLiteral("releaseHistoryStatus"));
        // Headless runs never fetch release history, so the status keeps the bundled text over
        // repeated visits to tab 4 and back to tab 3.
        const QString bundled = status->text();
        for (int visit = 0; visit < 2; ++visit) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(4).center());
            QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("releaseHistoryScroll"));
            QCOMPARE(status->text(), bundled);
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
        }
    }

    // Each description of the about page stands beside its heading, no
    // taller than its text at the column's width (or than the heading), and
    // at the dialog's own size the page fits without scrolling.
    void aboutPageFitsBesideItsHeadings()
    {
        openAboutPage();
        auto* area = control<QScrollArea>(QStringLiteral("aboutScroll"));
        QVERIFY(area);
        const QList<QLabel*> headings = area->findChildren<QLabel*>(QStringLiteral("aboutSection"));
        const QList<QLabel*> details = area->findChildren<QLabel*>(QStringLiteral("aboutDetail"));
        // Five details, plus one more heading for the update checks.
        QCOMPARE(details.size(), 5);
        QCOMPARE(headings.size(), details.size() + 1); // and the update checks' heading
        // What is wrong with the page as laid out now; the layout may still
        // be on its way.
        const auto problem = [&]() -> QString {
            // A detail narrower than 100 px is taken to mean layout has not happened yet, so it
            // counts as a problem too.
            if (area->verticalScrollBar()->maximum() != 0 || details.first()->width() < 100)
                return QStringLiteral("the page scrolls by %1 px").arg(area->verticalScrollBar()->maximum());
            for (int row = 0; row < details.size(); ++row) {
                // heightForWidth at the label's current width gives the height its text needs; a
                // detail may be no taller than that or than its heading, whichever is larger.
                const int text = details[row]->heightForWidth(details[row]->width());
                if (details[row]->y() != headings[row]->y()
                    || details[row]->height() > std::max(text, headings[row]->height()))
                    return QStringLiteral("row %1: at %2, %3 px for %4 px of text, its heading at %5")
                        .arg(row).arg(details[row]->y()).arg(details[row]->height()).arg(text).arg(headings[row]->y());
            }
            return {};
        };
        // QTRY retries until the layout settles; on timeout the last problem found is printed.
        QTRY_VERIFY2(problem().isEmpty(), qPrintable(problem()));
    }

    // "自动检查更新" on the about page: on by default, kept in the workspace,
    // given to the window's update service at once, and the page says which
    // holds. The next run reads it back.
    void autoCheckUpdatesSavedAndApplied()
    {
        openAboutPage();
        auto* box = control<QCheckBox>(QStringLiteral("autoCheckUpdates"));
        auto* said = control<QLabel>(QStringLiteral("aboutUpdateChecks"));
        QVERIFY(box && said);
        QVERIFY(box->isChecked());
        QVERIFY(box->isEnabled()); // no installation.json beside the test says otherwise
        QVERIFY2(said->text().startsWith(QStringLiteral("已开启")), qPrintable(said->text()));
        // The update service exists only after the first frame is painted, so its presence is
        // waited for.
        QTRY_VERIFY(window->updateService()); // made once the first frame is painted
        QVERIFY(window->updateService()->automaticChecks());

        click(box);
        QVERIFY(!window->updateService()->automaticChecks());
        QCOMPARE(fixture->fileObject().value("auto_check_updates"), QJsonValue(false));
        QVERIFY2(said->text().startsWith(QStringLiteral("已关闭")), qPrintable(said->text()));
        // The helper reads the choice straight from the file object, so it agrees with what was
        // just saved.
        QVERIFY(!automaticUpdateChecks(fixture->fileObject()));

        // A new fixture whose file already says false stands in for the next run; the box must
        // come up unticked and the service must start with checks off.
        fixture.reset();
        fixture = std::make_unique<WorkspaceFixture>();
        fixture->writeFile(QJsonObject{{"auto_check_updates", false}});
        QVERIFY(fixture->server.start(0));
        openWindow();
        QTRY_VERIFY(window->updateService());
        QVERIFY(!window->updateService()->automaticChecks());
        openAboutPage();
        QVERIFY(!control<QCheckBox>(QStringLiteral("autoCheckUpdates"))->isChecked());
        click(control<QCheckBox>(QStringLiteral("autoCheckUpdates")));
        QVERIFY(window->updateService()->automaticChecks());
        QCOMPARE(fixture->fileObject().value("auto_check_updates"), QJsonValue(true));
    }

    // An installation.json that turns update checks off: the box is shown off
    // and cannot be changed, whatever the user chose, and that choice stays
    // kept in the workspace for a copy installed otherwise.
    void updateChecksTheInstallationTurnedOff_data()
    {
        QTest::addColumn<QByteArray>("installation"); // empty: no file
        QTest::addColumn<bool>("userWants");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("said");
        const QByteArray off = R"({"distribution": "installed", "update_checks": false})";
        QTest::newRow("off by the installation, on by the user") << off << true << false << false << "已由安装方关闭";
        QTest::newRow("off by the installation and the user") << off << false << false << false << "已由安装方关闭";
        QTest::newRow("on by the installation") << QByteArray(R"({"update_checks": true})") << true << true << true
                                                << "已开启";
        QTest::newRow("no installation file, off by the user") << QByteArray() << false << false << true << "已关闭";
    }

    void updateChecksTheInstallationTurnedOff()
    {
        QFETCH(QByteArray, installation);
        QFETCH(bool, userWants);
        QFETCH(bool, ticked);
        QFETCH(bool, enabled);
        QFETCH(QString, said);
        fixture.reset();
        fixture = std::make_unique<WorkspaceFixture>();
        // The user's choice sits in the workspace, while installation.json sits in a separate
        // program folder handed to AboutPage. The page combines both: the installation's "off"
        // overrides a user "on".
        fixture->writeFile(QJsonObject{{"auto_check_updates", userWants}});
        QVERIFY(fixture->server.start(0));
        openWindow();
        QTemporaryDir program;
        if (!installation.isEmpty())
            QVERIFY(vn::test::writeBytes(program.filePath(QStringLiteral("installation.json")), installation));
        // The page is built directly with the temporary program folder, so it reads
        // installation.json from there rather than from beside the test binary.
        AboutPage page(window, nullptr, program.path());
        page.show();
        auto* box = page.findChild<QCheckBox*>(QStringLiteral("autoCheckUpdates"));
        auto* text = page.findChild<QLabel*>(QStringLiteral("aboutUpdateChecks"));
        QVERIFY(box && text);
        QCOMPARE(box->isChecked(), ticked);
        QCOMPARE(box->isEnabled(), enabled);
        QVERIFY2(text->text().startsWith(said), qPrintable(text->text()));
        // Shown off is not written off: the user's choice is as it was.
        QCOMPARE(fixture->fileObject().value("auto_check_updates"), QJsonValue(userWants));
        QCOMPARE(userWantsUpdateChecks(window->workspace()->settings()), userWants);
    }

    void releaseFetchRule_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("fetch");
        // Fetching is allowed only on a desktop platform without --screenshot; offscreen or a
        // screenshot run returns false.
        QTest::newRow("desktop") << "xcb" << QStringList{"varnelle", "--demo"} << true;
        QTest::newRow("offscreen") << "offscreen" << QStringList{"varnelle"} << false;
        QTest::newRow("screenshot") << "xcb" << QStringList{"varnelle", "--screenshot", "a.png"} << false;
    }

    void releaseFetchRule()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, arguments);
        QFETCH(bool, fetch);
        QCOMPARE(mayFetchReleases(platform, arguments), fetch);
    }

    void portApplied_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed free port") << QStringLiteral("typed");
        QTest::newRow("the port already taken by us") << QStringLiteral("same");
        QTest::newRow("自动选空闲") << QStringLiteral("system");
    }

    void portApplied()
    {
        QFETCH(QString, how);
        openMcpPage();
        auto* box = control<QSpinBox>(QStringLiteral("mcpPort"));
        auto* address = control<QLineEdit>(QStringLiteral("mcpAddress"));
        auto* result = control<QLabel>(QStringLiteral("mcpPortResult"));
        QCOMPARE(box->value(), int(port()));
        QCOMPARE(address->text(), fixture->server.url());
        QVERIFY(!result->isVisible());

        const quint16 before = port();
        // "same" re-applies the port the server already holds. That must succeed and still report
        // it saved, although the port is taken by this server.
        quint16 wanted = before;
        if (how == QLatin1String("typed")) {
            wanted = vn::test::freeTcpPort();
            typeInto(box, wanted);
            click(control<QPushButton>(QStringLiteral("applyMcpPort")));
        } else if (how == QLatin1String("same")) {
            click(control<QPushButton>(QStringLiteral("applyMcpPort")));
        } else {
            // The system-chosen port is read back from the server and must differ from the old
            // one.
            click(control<QPushButton>(QStringLiteral("availableMcpPort")));
            wanted = port();
            QVERIFY(wanted != before);
        }
        QVERIFY(fixture->server.isListening());
        QCOMPARE(port(), wanted);
        QCOMPARE(box->value(), int(wanted));
        QCOMPARE(address->text(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(wanted));
        QVERIFY(result->isVisible());
        QCOMPARE(result->text(), PortSaved);
        QCOMPARE(fixture->fileObject().value("mcp_port").toInt(), int(wanted));
        // A full MCP initialize on the new port proves the server is reachable there, not merely
        // reporting it.
        QVERIFY(!vn::test::initialize(wanted).isEmpty());
        click(control<QPushButton>(QStringLiteral("copyMcpAddress")));
        QCOMPARE(QApplication::clipboard()->text(), fixture->server.url());

        // A change made elsewhere shows here too.
        const quint16 later = vn::test::freeTcpPort();
        // The port changes on the server without the dialog, and the box and address follow it.
        QVERIFY(fixture->server.changePort(later));
        QCOMPARE(box->value(), int(later));
        QCOMPARE(address->text(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(later));
    }

    void portTakenKeepsTheOldPort()
    {
        openMcpPage();
        // This first apply makes sure mcp_port is in the file, so the later check can show it
        // stayed unchanged.
        click(control<QPushButton>(QStringLiteral("availableMcpPort"))); // writes the file once
        const quint16 before = port();
        // Holding a loopback port makes the apply fail with a port known to be taken.
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));

        auto* box = control<QSpinBox>(QStringLiteral("mcpPort"));
        typeInto(box, holder.serverPort());
        click(control<QPushButton>(QStringLiteral("applyMcpPort")));

        auto* result = control<QLabel>(QStringLiteral("mcpPortResult"));
        QVERIFY(result->isVisible());
        QVERIFY(result->text().startsWith(QStringLiteral("端口 %1 已占用或不可用：").arg(holder.serverPort())));
        // The label shows the server's own error text. The old port keeps listening, and the file
        // is not rewritten.
        QCOMPARE(result->text(), fixture->server.lastError());
        QCOMPARE(port(), before);
        QVERIFY(fixture->server.isListening());
        QCOMPARE(control<QLineEdit>(QStringLiteral("mcpAddress"))->text(), fixture->server.url());
        QCOMPARE(fixture->fileObject().value("mcp_port").toInt(), int(before));
        QVERIFY(!vn::test::initialize(before).isEmpty());
    }

    void protocolSwitchClosesAccessAtOnce()
    {
        Channel* loop = fixture->engine.open(Config::fromJson({{"kind", "serial"}, {"port", "loop://"}}));
        QTRY_COMPARE(loop->state(), ConnectionState::Connected);
        const QString session = vn::test::initialize(port(), QStringLiteral("switch-test"));
        QVERIFY(!session.isEmpty());
        QCOMPARE(listConnections(port(), session).size(), 1);

        auto* torn = new Window(&fixture->engine, &fixture->server, fixture->path, window);
        torn->rootWindow()->mcpBridge()->setAgentEnvironment(window->mcpBridge()->agentEnvironment());
        // Both windows' MCP pages are open, so the check boxes can be seen following each other.
        openMcpPage(torn);
        openMcpPage();

        auto* serial = control<QCheckBox>(QStringLiteral("mcpAccess_serial"));
        QVERIFY(serial->isChecked());
        click(serial);
        QVERIFY(!fixture->server.protocolEnabled(QStringLiteral("serial")));
        QCOMPARE(listConnections(port(), session).size(), 0);
        // toBool(true) defaults to true, so a missing key would fail this check; the file must
        // hold an explicit false.
        QCOMPARE(fixture->fileObject().value("mcp_protocols").toObject().value("serial").toBool(true), false);
        QVERIFY(!control<QCheckBox>(QStringLiteral("mcpAccess_serial"), torn)->isChecked());

        auto* ssh = control<QCheckBox>(QStringLiteral("mcpAccess_ssh"), torn);
        click(ssh);
        // A change in the torn-off window shows in the main window's box as well.
        QVERIFY(!control<QCheckBox>(QStringLiteral("mcpAccess_ssh"))->isChecked());

        // Opened again from elsewhere: the boxes follow without acting themselves,
        // so nothing is written for it.
        fixture->server.setProtocolEnabled(QStringLiteral("serial"), true);
        // Enabling serial directly on the server updates both boxes without their handlers acting,
        // so the file keeps false while the listing shows the connection again.
        QVERIFY(serial->isChecked());
        QVERIFY(control<QCheckBox>(QStringLiteral("mcpAccess_serial"), torn)->isChecked());
        QCOMPARE(fixture->fileObject().value("mcp_protocols").toObject().value("serial").toBool(true), false);
        QCOMPARE(listConnections(port(), session).size(), 1);
    }

    void aiControlSwitchSavedAndApplied()
    {
        Channel* loop = fixture->engine.open(Config::fromJson({{"kind", "serial"}, {"port", "loop://"}}));
        QTRY_COMPARE(loop->state(), ConnectionState::Connected);
        const QString session = vn::test::initialize(port());
        const QJsonObject send{{"channel_id", loop->id()}, {"payload", "hi"}};
        auto sendRefused = [&]() {
            const QJsonObject reply = vn::test::callTool(port(), session, QStringLiteral("send_data"), send);
            // A refusal arrives as a result with isError set, not as a transport failure.
            return reply.value("result").toObject().value("isError").toBool();
        };

        openMcpPage();
        auto* box = control<QCheckBox>(QStringLiteral("allowAiControl"));
        // AI control is off by default, so send_data is refused until the box is ticked.
        QVERIFY(!box->isChecked());
        QVERIFY(sendRefused());
        click(box);
        QVERIFY(fixture->engine.allowAiControl);
        QCOMPARE(fixture->fileObject().value("allow_ai_control").toBool(), true);
        QVERIFY(!sendRefused());

        click(box);
        QVERIFY(!fixture->engine.allowAiControl);
        QCOMPARE(fixture->fileObject().value("allow_ai_control").toBool(), false);
        QVERIFY(sendRefused());
    }

    void themeTakesEffectAndIsSaved()
    {
        QDialog* dialog = openDialog();
        auto* choice = control<QComboBox>(QStringLiteral("themeChoice"));
        QCOMPARE(choice->currentIndex(), 0);
        choice->setFocus();
        // Down moves from index 0, light, to index 1, dark; the theme applies on the key press.
        QTest::keyClick(choice, Qt::Key_Down);
        QVERIFY(window->look().theme.dark);
        // The text takes the theme's colour; the style paints the dialog in it.
        QCOMPARE(window->palette().color(QPalette::WindowText), Theme::make(true).text);
        QCOMPARE(dialog->palette().color(QPalette::WindowText), Theme::make(true).text);
        // The dialog is grabbed and one pixel inside its edge is read to show that the dialog
        // really paints the theme's background.
        QCOMPARE(dialog->grab().toImage().pixelColor(1, 1), Theme::make(true).bg);

        // The choice reaches the file with the next write, here the closing.
        click(doneButton());
        // The theme is written only with the next save, here triggered by Done.
        QCOMPARE(fixture->fileAppearance().value("theme").toString(), QStringLiteral("dark"));

        // Another window's dialog follows the palette.
        auto* torn = new Window(&fixture->engine, &fixture->server, fixture->path, window);
        torn->rootWindow()->mcpBridge()->setAgentEnvironment(window->mcpBridge()->agentEnvironment());
        openDialog(torn);
        QCOMPARE(control<QComboBox>(QStringLiteral("themeChoice"), torn)->currentIndex(), 1);
        // Applying the light theme on the main window updates the torn-off window's combo and
        // palette too.
        window->applyTheme(false);
        QCOMPARE(control<QComboBox>(QStringLiteral("themeChoice"), torn)->currentIndex(), 0);
        QCOMPARE(torn->settingsDialog()->palette().color(QPalette::WindowText), Theme::make(false).text);
        QCOMPARE(torn->settingsDialog()->grab().toImage().pixelColor(1, 1), Theme::make(false).bg);
    }

    void dataFontTakesEffectAndIsSaved()
    {
        openDialog();
        auto* size = control<QSpinBox>(QStringLiteral("dataFontSize"));
        auto* family = control<QPushButton>(QStringLiteral("dataFontChoice"));
        const int start = window->look().dataFont.pointSize();
        QCOMPARE(size->value(), start);
        QCOMPARE(family->text(), window->look().dataFont.family());

        size->setFocus();
        QTest::keyClick(size, Qt::Key_Up);
        // Each step of the size applies to the window and writes font_size at once.
        QCOMPARE(window->look().dataFont.pointSize(), start + 1);
        QCOMPARE(fixture->fileAppearance().value("font_size").toInt(), start + 1);

        // The font dialog: whatever it offers, the size is kept within 8..32.
        QFont offered;
        bool answered = false;
        bool chineseLabels = false;
        // Modal widgets other than the data font dialog are ignored. The answer asks for 40 pt,
        // above the allowed range, and accepts.
        answerModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFontDialog*>(modal);
            if (!dialog || dialog->objectName() != QLatin1String("dataFontDialog"))
                return;
            answered = dialog->windowTitle() == QStringLiteral("数据字体");
            // Qt's own labels of the dialog come in Chinese from Qt's translation.
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                chineseLabels = chineseLabels || label->text().contains(QStringLiteral("字体"));
            QFont font = dialog->currentFont();
            font.setPointSize(40);
            dialog->setCurrentFont(font);
            offered = dialog->currentFont();
            dialog->accept();
        });
        click(family);
        QVERIFY(answered);
        QVERIFY(chineseLabels);
        // The window clamps to 8..32. If the dialog passes 40 through, the expected size is 32; if
        // it already offered something smaller, that size stands.
        const int expected = std::clamp(offered.pointSize(), 8, 32);
        QCOMPARE(window->look().dataFont.family(), offered.family());
        // OK without touching the style keeps the data upright.
        QVERIFY(!window->look().dataFont.italic());
        QCOMPARE(window->look().dataFont.pointSize(), expected);
        QCOMPARE(family->text(), offered.family());
        QCOMPARE(size->value(), expected);
        QCOMPARE(fixture->fileAppearance().value("font_size").toInt(), expected);

        // Reset restores both family and size of the default data font, and writes the family to
        // the file.
        click(control<QPushButton>(QStringLiteral("dataFontReset")));
        QCOMPARE(window->look().dataFont.family(), Theme::defaultDataFont().family());
        QCOMPARE(window->look().dataFont.pointSize(), Theme::defaultDataFont().pointSize());
        QCOMPARE(size->value(), Theme::defaultDataFont().pointSize());
        QCOMPARE(fixture->fileAppearance().value("font_family").toString(), Theme::defaultDataFont().family());
    }

    void storedFamilyMissingHereShowsTheFontDrawn_data()
    {
        QTest::addColumn<QString>("stored");
        // A workspace written on Windows names its data font "Consolas"; one
        // from another machine a font this one never had.
        QTest::newRow("Consolas") << "Consolas";
        QTest::newRow("JetBrains Mono") << "JetBrains Mono";
    }

    void storedFamilyMissingHereShowsTheFontDrawn()
    {
        QFETCH(QString, stored);
        // The check is meaningful only where the stored family is absent.
        if (QFontDatabase::families().contains(stored))
            QSKIP("the family is installed here");
        fixture->window.reset();
        fixture->writeFile(QJsonObject{
            {"appearance", QJsonObject{{"readable_type", true}, {"font_family", stored}, {"font_size", 13}}}});
        openWindow();
        openDialog();
        auto* family = control<QPushButton>(QStringLiteral("dataFontChoice"));
        const QFontInfo info(window->look().dataFont);
        const QString drawn = info.family();
        QVERIFY(QFontDatabase::families().contains(drawn));
        // On this machine the fallback for a missing family is DejaVu Sans Mono. The button names
        // the font actually drawn, and its tooltip names the stored one.
        QCOMPARE(drawn, QStringLiteral("DejaVu Sans Mono"));
        QVERIFY(info.fixedPitch());
        QCOMPARE(family->text(), drawn);
        QCOMPARE(family->toolTip(), QStringLiteral("设置中的字体 %1 在本机未安装，实际显示为 DejaVu Sans Mono").arg(stored));
        QCOMPARE(control<QSpinBox>(QStringLiteral("dataFontSize"))->value(), 13);

        // The font dialog starts on the font drawn, upright as drawn.
        QFont offered;
        // Rejecting the dialog changes nothing; only the font it started on is recorded.
        answerModal([&offered](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFontDialog*>(modal)) {
                offered = dialog->currentFont();
                dialog->reject();
            }
        });
        click(family);
        QCOMPARE(offered.family(), drawn);
        QVERIFY(!offered.italic());

        // The file keeps the family for the machine that has it.
        window->saveSettingsNow();
        // The file keeps the missing family so a machine that has it still uses it.
        QCOMPARE(fixture->fileAppearance().value("font_family").toString(), stored);

        // Recommended font: an installed family, named as it is drawn.
        click(control<QPushButton>(QStringLiteral("dataFontReset")));
        // After reset the family is installed, so the button names it and the tooltip is cleared.
        QCOMPARE(family->text(), Theme::defaultDataFont().family());
        QVERIFY(family->toolTip().isEmpty());
        QCOMPARE(fixture->fileAppearance().value("font_family").toString(), Theme::defaultDataFont().family());
    }

    void callLogShowsToolCallsAsPlainText()
    {
        // Markup in the client name must show literally, in both the log row and the detail text,
        // never rendered as rich text.
        const QString client = QStringLiteral("<b>agent</b> & <i>co</i>");
        const QString session = vn::test::initialize(port(), client);
        QVERIFY(!session.isEmpty());
        QVERIFY(!vn::test::callTool(port(), session, QStringLiteral("get_status")).isEmpty());

        window->openAiAudit();
        // openAiAudit lands on the MCP page, tab 1, and its call-log sub-page, index 2.
        QCOMPARE(control<QTabWidget>(QStringLiteral("settingsPages"))->currentIndex(), 1);
        QCOMPARE(control<QTabWidget>(QStringLiteral("mcpPages"))->currentIndex(), 2);
        auto* log = control<QTreeWidget>(QStringLiteral("callLog"));
        QVERIFY(log->isVisible());
        // The call reaches the log asynchronously, hence the wait for the row.
        QTRY_COMPARE(log->topLevelItemCount(), 1);
        QTreeWidgetItem* row = log->topLevelItem(0);
        // The time column reads hours, minutes, seconds and milliseconds, such as 14:03:27.045.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")).match(row->text(0)).hasMatch());
        QCOMPARE(row->text(1), client);
        QCOMPARE(row->text(2), QStringLiteral("get_status"));
        QCOMPARE(row->text(3), QStringLiteral("成功"));

        const QRect place = log->visualItemRect(row);
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, place.center());
        // A click to select the row, then a double click that opens the detail dialog.
        QTest::mouseDClick(log->viewport(), Qt::LeftButton, {}, place.center());
        auto* detail = window->settingsDialog()->findChild<QDialog*>(QStringLiteral("mcpCallDetail"));
        QVERIFY(detail);
        const QString text = detail->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("客户端：") + client));
    }
};

// QTEST_MAIN builds the application, and the moc include is required because the Q_OBJECT class is
// defined in this .cpp.
QTEST_MAIN(SettingsDialogTest)
#include "SettingsDialogTest.moc"
