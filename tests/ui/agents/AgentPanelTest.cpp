// The agents settings page over a temporary home, our real MCP server and
// stand-in agent programs, driven through its buttons.

#include "AgentFixtures.h"

#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/agents/AgentLogo.h"
#include "ui/agents/AgentPanel.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vn;
using vn::test::AgentHome;
using vn::test::readAll;

namespace {

// The order matters: cardsWithNothingInstalled expects the card at index i in row i / 2 and column
// i % 2, so "pi" at index 4 sits in row 2, column 0. The list also drives the logo uniqueness
// check.
const QStringList toolIds{QStringLiteral("codex"),  QStringLiteral("claude-code"), QStringLiteral("opencode"),
                          QStringLiteral("claude-desktop"), QStringLiteral("pi"), QStringLiteral("hermes"),
                          QStringLiteral("openclaw"), QStringLiteral("grok"), QStringLiteral("gemini")};

// Returns bare file names, not paths, of every "<name>.<anything>.bak" beside the file.
// QDir::Hidden is needed because configs such as .claude.json start with a dot. Callers that read
// a backup must join the name with absolutePath themselves.
QStringList backupsOf(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".*.bak")}, QDir::Files | QDir::Hidden);
}

// A temporary home, our server and the page over both.
struct Fixture {
    // Members are destroyed in reverse order, so the page goes before the server and the server
    // before the engine it was built with. Keep engine declared ahead of server, since server
    // takes its address.
    AgentHome home;
    Engine engine;
    McpServer server{&engine};
    // Created only by open(); every helper below dereferences it, so none may run before open()
    // succeeds.
    std::unique_ptr<AgentPanel> page;

    // These paths are computed under the temporary home; the files exist only once a test or the
    // page writes them.
    QString codexConfig() const { return home.root() + QStringLiteral("/.codex/config.toml"); }
    QString claudeConfig() const { return home.root() + QStringLiteral("/.claude.json"); }
    QString openCodeConfig() const { return home.root() + QStringLiteral("/.config/opencode/opencode.json"); }

    // open(false) skips starting the server, which serverNotListening needs and checkTexts uses
    // after starting the server itself. Port 0 lets the system pick a free port.
    bool open(bool listen = true)
    {
        if (listen && !server.start(0))
            return false;
        // The environment is passed as a function, so the page reads the home's environment when
        // it calls it, not once at construction. This is how a tool installed after open() can
        // show up on a rescan.
        page = std::make_unique<AgentPanel>(&server, [this] { return home.environment(); }, Theme::make(false));
        page->resize(900, 1400);
        // Qt reports a child as not visible while its window is hidden, so the page must be shown
        // and exposed before any isVisible check means anything.
        page->show();
        return QTest::qWaitForWindowExposed(page.get());
    }

    // A compiled stand-in program installed as `name`, printing `output`.
    bool compiledTool(const QString& name, const QByteArray& output, bool hang) const
    {
        // Each name can be installed once per fixture: QFile::link fails when the path already
        // exists.
        const QString path = home.bin() + QLatin1Char('/') + name;
        QDir().mkpath(home.bin());
        // The link points at the FAKE_AGENT program, and its printed text goes in "<name>.out"
        // beside it. An empty path from home.write is treated as a failed write.
        if (!QFile::link(QStringLiteral(FAKE_AGENT), path) || home.write(path + QStringLiteral(".out"), output).isEmpty())
            return false;
        // When hang is false no marker file is written and the result is simply true.
        return !hang || !home.write(path + QStringLiteral(".hang"), "1").isEmpty();
    }

    // Cards are matched by object name plus the dynamic agentId property. The callers below
    // dereference the result without a check, so ids must come from the page's own set.
    QFrame* card(const QString& id) const
    {
        for (QFrame* frame : page->findChildren<QFrame*>(QStringLiteral("agentCard"))) {
            if (frame->property("agentId").toString() == id)
                return frame;
        }
        return nullptr;
    }
    // The state label is the card's label named "muted"; summary() excludes these because they are
    // not direct children of the page.
    QLabel* state(const QString& id) const { return card(id)->findChild<QLabel*>(QStringLiteral("muted")); }
    QLabel* detail(const QString& id) const
    {
        // This takes the card's first label without an object name, so it depends on the other
        // card labels being named.
        for (QLabel* label : card(id)->findChildren<QLabel*>()) {
            if (label->objectName().isEmpty())
                return label;
        }
        return nullptr;
    }
    AgentLogo* logo(const QString& id) const
    {
        // The logo is found as a QLabel and then downcast; the result is nullptr if that label is
        // not an AgentLogo.
        return dynamic_cast<AgentLogo*>(card(id)->findChild<QLabel*>(QStringLiteral("agentLogo")));
    }
    QPushButton* button(const QString& name) const { return page->findChild<QPushButton*>(name); }
    QLabel* summary() const
    {
        // Only direct children of the page are considered. The label whose text starts with the
        // backup prefix is skipped, which leaves the summary line used by the bulk actions.
        for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("muted"))) {
            if (label->parentWidget() == page.get() && !label->text().startsWith(QStringLiteral("配置前备份")))
                return label;
        }
        return nullptr;
    }

    // Clicks at the button's centre. The object name is the only link to the page, so a renamed
    // button is not found.
    void click(const QString& name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
};

// The dialog is looked up as a child of the page. It exists only after configureAgentSkills is
// clicked and is gone again once it is deleted.
QDialog* openSkillDialog(QWidget* page)
{
    return page->findChild<QDialog*>(QStringLiteral("agentSkillDialog"));
}

} // namespace

// Each slot builds its own Fixture, so every test starts from a fresh home, server and page.
class AgentPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cardsWithNothingInstalled()
    {
        Fixture f;
        QVERIFY(f.open());
        const QList<QFrame*> frames = f.page->findChildren<QFrame*>(QStringLiteral("agentCard"));
        // There is one card per entry in toolIds.
        QCOMPARE(frames.size(), 9);
        auto* grid = qobject_cast<QGridLayout*>(f.page->findChild<QWidget*>(QStringLiteral("agentGrid"))->layout());
        for (int i = 0; i < toolIds.size(); ++i) {
            const QString& id = toolIds[i];
            QVERIFY2(f.card(id), qPrintable(id));
            int row = -1, column = -1, rows = 0, columns = 0;
            // This fills in the cell of the card; for example, hermes at index 5 must be in row 2,
            // column 1.
            grid->getItemPosition(grid->indexOf(f.card(id)), &row, &column, &rows, &columns);
            QCOMPARE(row, i / 2);
            QCOMPARE(column, i % 2);
            QCOMPARE(f.state(id)->text(), QStringLiteral("未检测到安装"));
            QCOMPARE(f.state(id)->toolTip(), QString());
            QVERIFY(!f.detail(id)->isVisible());
            QVERIFY(!f.button(QStringLiteral("configure_") + id)->isEnabled());
            QCOMPARE(f.button(QStringLiteral("configure_") + id)->toolTip(), QStringLiteral("安装后重新检测"));
            QVERIFY(!f.button(QStringLiteral("check_") + id)->isEnabled());
            QCOMPARE(f.button(QStringLiteral("check_") + id)->toolTip(), QStringLiteral("安装后才可检查配置"));
            QCOMPARE(f.logo(id)->size(), QSize(34, 34));
        }
        QVERIFY(!f.button(QStringLiteral("updateAllAgents"))->isEnabled());
        // The tooltip gives detected over total; it moves to 1 / 9 after the rescan below.
        QCOMPARE(f.button(QStringLiteral("agentScan"))->toolTip(), QStringLiteral("检测到 0 / 9 个 Agent"));
        // The summary stays hidden until a bulk action writes to it.
        QVERIFY(!f.summary()->isVisible());

        // A tool installed later shows after "重新检测", with one update signal.
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        // The tool is installed only after the page is open. Its returned path is what the state
        // tooltip must show.
        const QString codex = f.home.tool(QStringLiteral("codex"));
        f.click(QStringLiteral("agentScan"));
        // A rescan emits exactly one configurationUpdated, synchronously, so no wait is needed
        // before the count.
        QCOMPARE(updated.count(), 1);
        QCOMPARE(f.state(QStringLiteral("codex"))->text(), QStringLiteral("已安装"));
        QCOMPARE(f.state(QStringLiteral("codex"))->toolTip(), codex);
        QVERIFY(f.button(QStringLiteral("configure_codex"))->isEnabled());
        QCOMPARE(f.button(QStringLiteral("configure_codex"))->toolTip(), QStringLiteral("保存并检查：") + f.codexConfig());
        QCOMPARE(f.button(QStringLiteral("check_codex"))->toolTip(), QStringLiteral("只读检查配置与 MCP 服务"));
        QVERIFY(f.button(QStringLiteral("updateAllAgents"))->isEnabled());
        QCOMPARE(f.button(QStringLiteral("agentScan"))->toolTip(), QStringLiteral("检测到 1 / 9 个 Agent"));
    }

    void serverNotListening()
    {
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        // The three write and probe buttons stay disabled because they need a listening server,
        // even though codex is detected.
        QVERIFY(f.open(false));
        QCOMPARE(f.state(QStringLiteral("codex"))->text(), QStringLiteral("已安装"));
        QVERIFY(!f.button(QStringLiteral("configure_codex"))->isEnabled());
        QVERIFY(!f.button(QStringLiteral("check_codex"))->isEnabled());
        QVERIFY(!f.button(QStringLiteral("updateAllAgents"))->isEnabled());
        // The read-only check still runs; the skill dialog still works.
        QCOMPARE(f.detail(QStringLiteral("codex"))->text(), QStringLiteral("尚未配置"));
        f.click(QStringLiteral("configureAgentSkills"));
        QVERIFY(openSkillDialog(f.page.get()));
        // QTRY_VERIFY is used because showing the dialog may take a later event.
        QTRY_VERIFY(openSkillDialog(f.page.get())->isVisible());
    }

    void checkTexts_data()
    {
        // Four rows: a missing file, the server's own URL, another port, and invalid UTF-8.
        // %CONFIG% in the expected text is filled with the real path before comparing.
        QTest::addColumn<QByteArray>("content"); // "%URL%" stands for the server's address
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no file") << QByteArray() << false << QStringLiteral("尚未配置");
        QTest::newRow("our entry") << QByteArray("[mcp_servers.varnelle]\nurl = \"%URL%\"\nenabled = true\n") << true
                                   << QStringLiteral("配置地址一致");
        QTest::newRow("another address")
            << QByteArray("[mcp_servers.varnelle]\nurl = \"http://127.0.0.1:1/mcp\"\nenabled = true\n") << true
            << QStringLiteral("需要更新配置");
        QTest::newRow("not UTF-8") << QByteArray("model = \"\xff\xfe\"\n") << true
                                   << QStringLiteral("检查未完成：配置文件不是有效的 UTF-8 文本，未修改文件：%CONFIG%");
    }

    void checkTexts()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, expected);
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        // The server is started here so that the "our entry" row can write its URL into the file.
        // open(false) then avoids starting it a second time.
        QVERIFY(f.server.start(0));
        if (exists)
            QVERIFY(!f.home.write(f.codexConfig(), QByteArray(content).replace("%URL%", f.server.url().toUtf8())).isEmpty());
        // These snapshots of the bytes and the modification time later prove the check wrote
        // nothing, in addition to the backup check.
        const QByteArray before = readAll(f.codexConfig());
        const QDateTime modified = QFileInfo(f.codexConfig()).lastModified();
        QVERIFY(f.open(false));
        expected.replace(QStringLiteral("%CONFIG%"), f.codexConfig());
        QLabel* detail = f.detail(QStringLiteral("codex"));
        QCOMPARE(detail->text(), expected);
        // Plain text keeps the file path in the message from being taken as markup.
        QCOMPARE(detail->textFormat(), Qt::PlainText);

        // "检查" proves the server first, then reads; it writes nothing.
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("check_codex"));
        QCOMPARE(detail->text(), QStringLiteral("正在检查 MCP 服务…"));
        // Two signals are expected, one when the check starts and one when it ends, as
        // configureWithBackup shows step by step.
        QTRY_COMPARE(updated.count(), 2);
        if (expected.startsWith(QStringLiteral("检查未完成：")))
            QCOMPARE(detail->text(), QStringLiteral("未完成：") + expected.mid(6));
        else
            QCOMPARE(detail->text(), expected + QStringLiteral("；MCP 服务检查通过"));
        // Whether the file exists must not change, and neither may its bytes or its time, and no
        // backup may appear.
        QCOMPARE(QFileInfo::exists(f.codexConfig()), exists);
        QCOMPARE(readAll(f.codexConfig()), before);
        QCOMPARE(QFileInfo(f.codexConfig()).lastModified(), modified);
        QVERIFY(backupsOf(f.codexConfig()).isEmpty());
    }

    void configureWithBackup()
    {
        Fixture f;
        // Installing a program named "claude" is what makes the claude-code card detect it.
        f.home.tool(QStringLiteral("claude"));
        // The file holds a // comment, JSONC, plus another server but no entry for ours. That
        // makes it start as needing an update, and saving has to merge rather than overwrite.
        const QByteArray original = "{\n  // the user's own notes\n  \"mcpServers\": {\"other\": {\"url\": \"x\"}}\n}\n";
        f.home.write(f.claudeConfig(), original);
        QVERIFY(f.open());
        QCOMPARE(f.detail(QStringLiteral("claude-code"))->text(), QStringLiteral("需要更新配置"));

        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("configure_claude-code"));
        // The first signal is synchronous on the click; the second comes after the asynchronous
        // probe and write.
        QCOMPARE(updated.count(), 1);
        QTRY_COMPARE(updated.count(), 2);
        QLabel* detail = f.detail(QStringLiteral("claude-code"));
        QCOMPARE(detail->text(), QStringLiteral("配置已保存，文件校验通过。请重载客户端配置。\n") + f.claudeConfig());

        const QByteArray written = readAll(f.claudeConfig());
        // The merge keeps the user's comment and the other server, and adds this server's URL.
        QVERIFY(written.contains("// the user's own notes"));
        QVERIFY(written.contains("\"other\""));
        QVERIFY(written.contains(f.server.url().toUtf8()));
        const QStringList backups = backupsOf(f.claudeConfig());
        QCOMPARE(backups.size(), 1);
        // Exactly one backup exists, and it holds the original bytes unchanged.
        QCOMPARE(readAll(QFileInfo(f.claudeConfig()).absolutePath() + QLatin1Char('/') + backups.first()), original);

        // Our server's session from the probe is closed again.
        QTRY_VERIFY(f.server.sessions().isEmpty());
        f.click(QStringLiteral("check_claude-code"));
        // Four means two from the configure run plus two from this check.
        QTRY_COMPARE(updated.count(), 4);
        QCOMPARE(detail->text(), QStringLiteral("配置地址一致；MCP 服务检查通过"));
    }

    void updateAllCountsSuccessesAndFailures()
    {
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        f.home.tool(QStringLiteral("claude"));
        // This is truncated JSON, so the Claude update must fail while the codex one succeeds.
        f.home.write(f.claudeConfig(), "{ \"mcpServers\": ");
        QVERIFY(f.open());
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("updateAllAgents"));
        QCOMPARE(f.summary()->text(), QStringLiteral("正在检查 MCP 服务…"));
        QVERIFY(f.summary()->isVisible());
        QTRY_COMPARE(updated.count(), 2);
        // The counts add up to the nine cards: codex saved, claude-code failed, and the other
        // seven not installed.
        QCOMPARE(f.summary()->text(), QStringLiteral("更新完成：1 成功，1 失败，7 未安装跳过。请重载 Agent 配置。"));
        QVERIFY(f.detail(QStringLiteral("codex"))->text().startsWith(QStringLiteral("配置已保存，文件校验通过。")));
        QVERIFY2(f.detail(QStringLiteral("claude-code"))->text().startsWith(QStringLiteral("未完成：")),
                 qPrintable(f.detail(QStringLiteral("claude-code"))->text()));
        QVERIFY(readAll(f.codexConfig()).contains(f.server.url().toUtf8()));
        // On failure the broken file is left byte for byte as it was.
        QCOMPARE(readAll(f.claudeConfig()), QByteArray("{ \"mcpServers\": "));
        QVERIFY(!f.detail(QStringLiteral("gemini"))->isVisible());
    }

    // One click takes our entry out of every tool's file, installed or not,
    // and the skill out of every tool's folder; a file it cannot read is said
    // and left as it was. No probe is needed: nothing is checked against us.
    void removeAllTakesEveryEntryAndSkill()
    {
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        // The quoted table name must also be recognised. After removal only the first line is
        // left, blank line included in what goes.
        f.home.write(f.codexConfig(), "model = \"o3\"\n\n[mcp_servers.\"varnelle\"]\nurl = \"http://127.0.0.1:1/mcp\"\nenabled = true\n");
        f.home.write(f.claudeConfig(), "{\n  \"mcpServers\": {\n    \"other\": {},\n    \"varnelle\": {\"type\": \"http\"}\n  }\n}\n");
        // Hermes is not installed, yet its file is still cleaned.
        const QString hermes = f.home.root() + QStringLiteral("/.hermes/config.yaml");
        f.home.write(hermes, "mcp_servers:\n  varnelle:\n    url: x\n");
        const QString gemini = f.home.root() + QStringLiteral("/.gemini/settings.json");
        f.home.write(gemini, "{ \"mcpServers\": ");
        const QString skill = f.home.root() + QStringLiteral("/.codex/skills/varnelle");
        f.home.write(skill + QStringLiteral("/SKILL.md"), "guide\n");
        f.home.write(skill + QStringLiteral("/references/frame-script.md"), "scripts\n");
        // The server is not started; removal must still be enabled and work without it.
        QVERIFY(f.open(false));

        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        QVERIFY(f.button(QStringLiteral("removeAllAgents"))->isEnabled());
        f.click(QStringLiteral("removeAllAgents"));
        QCOMPARE(updated.count(), 2); // the refresh before, and the end
        const QString summary = f.summary()->text();
        // The three files are codex, claude and hermes. The broken Gemini file is reported in the
        // same summary, after the success part.
        QVERIFY2(summary.startsWith(QStringLiteral("已从 3 个 Agent 配置中移除 varnelle 条目（原文件已备份），移除 1 个 skill。"
                                                   "未完成：Gemini CLI：现有 JSON/JSONC 配置无效")),
                 qPrintable(summary));
        QCOMPARE(readAll(f.codexConfig()), QByteArray("model = \"o3\"\n"));
        QCOMPARE(readAll(f.claudeConfig()), QByteArray("{\n  \"mcpServers\": {\n    \"other\": {}\n  }\n}\n"));
        // The entry was the file's only content, so nothing is left.
        QCOMPARE(readAll(hermes), QByteArray(""));
        QCOMPARE(readAll(gemini), QByteArray("{ \"mcpServers\": "));
        for (const QString& file : {f.codexConfig(), f.claudeConfig(), hermes})
            QCOMPARE(backupsOf(file).size(), 1);
        QVERIFY(!QFileInfo::exists(skill));
        QVERIFY(f.detail(QStringLiteral("hermes"))->isVisible());
        QVERIFY(f.detail(QStringLiteral("hermes"))->text().startsWith(QStringLiteral("已移除 varnelle 接入")));
        // No network manager is created, because nothing is probed.
        QCOMPARE(f.page->findChildren<QNetworkAccessManager*>().size(), 0);
    }

    void toolGoneBeforeTheClick()
    {
        Fixture f;
        const QString codex = f.home.tool(QStringLiteral("codex"));
        QVERIFY(f.open());
        // The program is removed after the page detected it, so the click finds it gone.
        QVERIFY(QFile::remove(codex));
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("configure_codex"));
        // The action ends at its rescan, with a single signal, no config file and no network
        // manager.
        QCOMPARE(updated.count(), 1);
        QCOMPARE(f.state(QStringLiteral("codex"))->text(), QStringLiteral("未检测到安装"));
        QVERIFY(!f.detail(QStringLiteral("codex"))->isVisible());
        QVERIFY(!f.button(QStringLiteral("configure_codex"))->isEnabled());
        QVERIFY(!QFileInfo::exists(f.codexConfig()));
        QCOMPARE(f.page->findChildren<QNetworkAccessManager*>().size(), 0);
    }

    void busyWhileTheVersionIsRead()
    {
        // An OpenCode CLI that hangs keeps the action pending for its 2000 ms.
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        // The hanging OpenCode program makes any rescan wait on its version read, which holds the
        // codex action pending.
        QVERIFY(f.compiledTool(QStringLiteral("opencode"), "opencode 2.0.0\n", true));
        QVERIFY(f.open());
        const quint16 before = f.server.serverPort();
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("configure_codex"));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(f.detail(QStringLiteral("codex"))->text(), QStringLiteral("正在检查 MCP 服务…"));

        // Every other action and a port change wait until the result is shown.
        f.click(QStringLiteral("agentScan"));
        f.click(QStringLiteral("check_opencode"));
        f.click(QStringLiteral("updateAllAgents"));
        // The port is moved while the action waits, before the probe starts.
        QVERIFY(f.server.changePort(0));
        QVERIFY(f.server.serverPort() != before);
        QCOMPARE(updated.count(), 1);
        QVERIFY(!f.summary()->isVisible());
        QCOMPARE(f.detail(QStringLiteral("opencode"))->text(), QStringLiteral("尚未配置"));

        // The 15 s limit leaves room for the hang plus the probe and write.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, 15000);
        QVERIFY(f.detail(QStringLiteral("codex"))->text().startsWith(QStringLiteral("配置已保存，文件校验通过。")));
        // The probe read the address when it started, after the move.
        QVERIFY(readAll(f.codexConfig()).contains(f.server.url().toUtf8()));
        f.click(QStringLiteral("agentScan"));
        // Once the result is shown, a rescan works again and emits synchronously.
        QCOMPARE(updated.count(), 3);
    }

    void portMovedDuringTheProbe()
    {
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        QVERIFY(f.open());
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("configure_codex"));
        QCOMPARE(f.detail(QStringLiteral("codex"))->text(), QStringLiteral("正在检查 MCP 服务…"));
        // Moving the port while the probe runs makes the result report the port change, and the
        // file is not written.
        QVERIFY(f.server.changePort(0));
        QCOMPARE(updated.count(), 1);
        QTRY_COMPARE(updated.count(), 2);
        QCOMPARE(f.detail(QStringLiteral("codex"))->text(), QStringLiteral("MCP 端口已改变，请重新检查"));
        QVERIFY(!QFileInfo::exists(f.codexConfig()));

        // The next click works on the new address.
        f.click(QStringLiteral("configure_codex"));
        // Counts 3 and 4 come from the second click, which probes and writes with the new URL.
        QTRY_COMPARE(updated.count(), 4);
        QVERIFY(readAll(f.codexConfig()).contains(f.server.url().toUtf8()));
    }

    void pageClosedWhileAnActionWaits()
    {
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        QVERIFY(f.compiledTool(QStringLiteral("opencode"), "2.0.0\n", true));
        QVERIFY(f.open());
        f.click(QStringLiteral("configure_codex"));
        // A QProcess child shows the version read is still running when the page is destroyed.
        QVERIFY(f.page->findChild<QProcess*>());
        f.page.reset();
        // Pending events are processed after the destruction; the action must not write the config
        // file afterwards.
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(f.codexConfig()));
    }

    void openCodeLayoutFollowsItsVersion_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("script");
        QTest::addColumn<bool>("v2");
        // A leading major version of 2, even after a name and a "v", selects the nested "servers"
        // layout. Major 1 or no version at all keeps the flat layout.
        QTest::newRow("major 1") << QByteArray("1.14.0\n") << false << false;
        QTest::newRow("major 2") << QByteArray("opencode v2.3.1\n") << false << true;
        QTest::newRow("no version") << QByteArray("opencode\n") << false << false;
        // A shell script that would print 2.0.0 still yields the flat layout, since the page does
        // not take a version from it.
        QTest::newRow("script is not run") << QByteArray("2.0.0\n") << true << false;
    }

    void openCodeLayoutFollowsItsVersion()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, script);
        QFETCH(bool, v2);
        Fixture f;
        if (script) {
            const QString path = f.home.write(f.home.bin() + QStringLiteral("/opencode"), "#!/bin/sh\necho " + output);
            // Only the owner gets read, write and execute permission, which is enough for the test
            // user to run the script.
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else {
            QVERIFY(f.compiledTool(QStringLiteral("opencode"), output, false));
        }
        QVERIFY(f.open());
        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        f.click(QStringLiteral("configure_opencode"));
        // The 10 s limit covers starting the program, reading its version, the probe and the
        // write.
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, 10000);
        QVERIFY2(f.detail(QStringLiteral("opencode"))->text().startsWith(QStringLiteral("配置已保存")),
                 qPrintable(f.detail(QStringLiteral("opencode"))->text()));
        const QJsonObject mcp = QJsonDocument::fromJson(readAll(f.openCodeConfig())).object().value(QStringLiteral("mcp")).toObject();
        // In the nested layout the entry sits under mcp.servers.varnelle; in the flat layout it is
        // directly under mcp. The check that follows also requires "servers" to be absent in the
        // flat case.
        const QJsonObject entry = v2 ? mcp.value(QStringLiteral("servers")).toObject().value(QStringLiteral("varnelle")).toObject()
                                     : mcp.value(QStringLiteral("varnelle")).toObject();
        QVERIFY2(!entry.isEmpty(), readAll(f.openCodeConfig()).constData());
        QCOMPARE(mcp.contains(QStringLiteral("servers")), v2);
    }

    void skillInstallation()
    {
        Fixture f;
        f.home.tool(QStringLiteral("codex"));
        f.home.tool(QStringLiteral("claude"));
        QVERIFY(f.open());
        f.click(QStringLiteral("configureAgentSkills"));
        QDialog* dialog = openSkillDialog(f.page.get());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("配置 Agent skill"));
        QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("dialogContentScroll")));

        auto* codex = dialog->findChild<QCheckBox*>(QStringLiteral("skill_codex"));
        auto* claude = dialog->findChild<QCheckBox*>(QStringLiteral("skill_claude-code"));
        auto* gemini = dialog->findChild<QCheckBox*>(QStringLiteral("skill_gemini"));
        auto* install = dialog->findChild<QPushButton*>(QStringLiteral("installSelectedSkills"));
        QVERIFY(codex && claude && gemini && install);
        // There are eight check boxes for the nine cards.
        QCOMPARE(dialog->findChildren<QCheckBox*>().size(), 8);
        // Boxes start checked only for detected tools, so codex and Claude are checked and Gemini
        // is not.
        QVERIFY(codex->isChecked());
        QVERIFY(claude->isChecked());
        QVERIFY(!gemini->isChecked());
        QLabel* codexState = dialog->findChild<QLabel*>(QStringLiteral("skillState_codex"));
        QCOMPARE(codexState->text(), QStringLiteral("已检测到 · 未安装"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("skillState_gemini"))->text(), QStringLiteral("未检测到 · 未安装"));

        // The install button follows the boxes.
        QVERIFY(install->isEnabled());
        // The install button is enabled exactly while at least one box is checked.
        codex->setChecked(false);
        QVERIFY(install->isEnabled());
        claude->setChecked(false);
        QVERIFY(!install->isEnabled());
        codex->setChecked(true);
        QVERIFY(install->isEnabled());

        QSignalSpy updated(f.page.get(), &AgentPanel::configurationUpdated);
        QTest::mouseClick(install, Qt::LeftButton);
        // Install runs synchronously. Only codex was checked, so the Claude skill folder is not
        // created.
        QCOMPARE(codexState->text(), QStringLiteral("已更新 · 0 个备份 · 请重载 Agent"));
        const QString skill = f.home.root() + QStringLiteral("/.codex/skills/varnelle/SKILL.md");
        QVERIFY(QFileInfo::exists(skill));
        QVERIFY(!QFileInfo::exists(f.home.root() + QStringLiteral("/.claude/skills/varnelle/SKILL.md")));

        // A changed file is backed up before it is replaced.
        f.home.write(skill, "changed by the user\n");
        QTest::mouseClick(install, Qt::LeftButton);
        QCOMPARE(codexState->text(), QStringLiteral("已更新 · 1 个备份 · 请重载 Agent"));
        // Installing skills emits no configurationUpdated at all.
        QCOMPARE(updated.count(), 0);

        // A failure shows in the row concerned: the skill folder is a link.
        QVERIFY(QDir().mkpath(f.home.root() + QStringLiteral("/elsewhere")));
        QVERIFY(QDir().mkpath(f.home.root() + QStringLiteral("/.claude/skills")));
        // The Claude skill folder is a link to another directory, so the install there is refused
        // and reported in that row.
        QVERIFY(QFile::link(f.home.root() + QStringLiteral("/elsewhere"),
                            f.home.root() + QStringLiteral("/.claude/skills/varnelle")));
        claude->setChecked(true);
        QTest::mouseClick(install, Qt::LeftButton);
        QVERIFY2(dialog->findChild<QLabel*>(QStringLiteral("skillState_claude-code"))->text().startsWith(QStringLiteral("未完成：")),
                 qPrintable(dialog->findChild<QLabel*>(QStringLiteral("skillState_claude-code"))->text()));
        // Codex is reinstalled in the same run; its file already matches, so zero backups are
        // made.
        QCOMPARE(codexState->text(), QStringLiteral("已更新 · 0 个备份 · 请重载 Agent"));

        // QPointer turns null once the dialog is deleted. The deletion may come from a later
        // event, hence QTRY_VERIFY.
        QPointer<QDialog> guard(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeSkillDialog")), Qt::LeftButton);
        QTRY_VERIFY(guard.isNull());
    }

    void logosFollowThePalette()
    {
        Fixture f;
        QVERIFY(f.open());
        // This collects the distinct RGB values of all pixels that are not fully transparent.
        auto colours = [](const QPixmap& pixmap) {
            QSet<QRgb> found;
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    if (colour.alpha() > 0)
                        found.insert(colour.rgb());
                }
            }
            return found;
        };
        // The sequence light, dark, light also proves the logos switch back.
        for (const bool dark : {false, true, false}) {
            QPalette palette = f.page->palette();
            // Light text signals a dark palette: #eeeeee selects the dark variants, and #222222
            // the light ones.
            palette.setColor(QPalette::WindowText, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x22, 0x22, 0x22));
            f.page->setPalette(palette);
            QCOMPARE(f.logo(QStringLiteral("opencode"))->drawnName(),
                     dark ? QStringLiteral("opencode-dark.svg") : QStringLiteral("opencode.svg"));
            QCOMPARE(f.logo(QStringLiteral("hermes"))->drawnName(),
                     dark ? QStringLiteral("hermes-dark.svg") : QStringLiteral("hermes.svg"));
            QCOMPARE(f.logo(QStringLiteral("gemini"))->drawnName(), QStringLiteral("gemini.svg"));
            for (const QString& mono : {QStringLiteral("codex"), QStringLiteral("grok")}) {
                const QSet<QRgb> found = colours(f.logo(mono)->pixmap());
                // The monochrome marks must be drawn entirely in one colour: white on a dark
                // palette, black on a light one.
                QCOMPARE(found, QSet<QRgb>{dark ? qRgb(255, 255, 255) : qRgb(0, 0, 0)});
            }
            // The Claude mark must contain the light theme's accent colour in each palette.
            QVERIFY(colours(f.logo(QStringLiteral("claude-code"))->pixmap()).contains(Theme::make(false).accent.rgb()));
        }
        // Every tool has a mark of its own.
        QSet<QByteArray> marks;
        for (const QString& id : toolIds) {
            const QImage image = f.logo(id)->pixmap().toImage();
            QVERIFY2(colours(f.logo(id)->pixmap()).size() > 0, qPrintable(id));
            // Each mark's raw image bytes go into a set, so identical images collapse into one
            // entry.
            marks.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
        QCOMPARE(marks.size(), 8); // the two Claude tools share one
    }
};

// QTEST_MAIN creates the application object that the widgets need. The .moc include is required
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(AgentPanelTest)
#include "AgentPanelTest.moc"
