/*
 * Tests AgentConfig's check, configure and remove across the tools' configuration formats (JSON
 * with comments, TOML, YAML), plus YamlDocument's equality. Each test discovers a tool in a
 * throwaway AgentHome, and installed() marks it as installed; check returns a state string, and
 * configure returns a message whose last line is the config path. A file that changes is backed up
 * beside itself as "<name>.<stamp>-<hex>.bak", which backups() counts. The tests pin when a write
 * happens at all, that the user's surrounding text survives, and that every refusal or failed
 * write leaves the file, its folder and its backups as they were.
 */
#include "AgentFixtures.h"

#include "ui/agents/AgentConfig.h"
#include "ui/agents/YamlDocument.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using vn::test::failure;
using vn::test::AgentHome;
using vn::test::readAll;

namespace {

// The two addresses differ only in port; otherUrl plays an earlier or changed address.
const QString url = QStringLiteral("http://127.0.0.1:8765/mcp");
const QString otherUrl = QStringLiteral("http://127.0.0.1:9999/mcp");

// The discovered record of one tool in a temporary home, marked installed.
AgentClient installed(const AgentHome& home, const QString& id)
{
    // Discovery in an empty home leaves the executable empty, which check and configure refuse
    // (see notInstalled).
    AgentClient client = vn::test::findClient(AgentConfig::discover(home.environment()), id);
    // Any existing path marks the tool as installed without placing a real tool.
    client.executable = QStringLiteral("/bin/true");
    return client;
}

QStringList backups(const QString& configPath)
{
    const QFileInfo info(configPath);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".*.bak")}, QDir::Files | QDir::Hidden);
}

// Every file of a folder with its bytes and modification time.
QMap<QString, QPair<QByteArray, QDateTime>> folderState(const QString& folder)
{
    // The map is keyed and sorted by file name, so two snapshots compare equal only if the same
    // files hold the same bytes and times.
    QMap<QString, QPair<QByteArray, QDateTime>> state;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        state.insert(name, {readAll(dir.filePath(name)), QFileInfo(dir.filePath(name)).lastModified()});
    return state;
}

} // namespace

class CheckConfigureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notInstalled();
    void missingJsonFile();
    void jsonTwiceWritesOnce();
    void jsonBackupAndContent();
    void extraMembersCountAsConfigured();
    void emptyJsonFile();
    void tomlLayoutDifference();
    void textAroundEntryKept_data();
    void textAroundEntryKept();
    void missingTomlAndYamlFiles();
    void refusalsLeaveFileUntouched_data();
    void refusalsLeaveFileUntouched();
    void fullDiskLeavesTheConfigAsItWas_data();
    void fullDiskLeavesTheConfigAsItWas();
    void notUtf8Refused();
    void filesInTheWayAreSkipped_data();
    void filesInTheWayAreSkipped();
    void bridgeRequiredForClaudeDesktop();
    void piReloadHint();
    void entries_data();
    void entries();
    void linkedConfigWrittenThrough();
    void privateFileStaysPrivate();
    void yamlValueEquality_data();
    void yamlValueEquality();
    void removeWithBackup_data();
    void removeWithBackup();
};

void CheckConfigureTest::notInstalled()
{
    AgentHome home;
    // Index 1 of the discovery list is not installed in an empty home, so check and configure both
    // refuse with the same message.
    const AgentClient client = AgentConfig::discover(home.environment()).at(1);
    QCOMPARE(failure([&] { AgentConfig::check(client, url, QString()); }), QStringLiteral("未检测到已安装的 Claude Code"));
    QCOMPARE(failure([&] { AgentConfig::configure(client, url, QString()); }), QStringLiteral("未检测到已安装的 Claude Code"));
}

void CheckConfigureTest::missingJsonFile()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("gemini"));
    // A missing JSON config reads as an empty object.
    QCOMPARE(readConfig(client), QStringLiteral("{}"));
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("尚未配置"));
    const QString message = AgentConfig::configure(client, url, QString());
    // The message is a fixed first line, a newline, then the path.
    QCOMPARE(message, QStringLiteral("配置已保存，文件校验通过。请重载客户端配置。\n") + client.configPath);
    // The exact bytes written to a new JSON file, including indentation and compact entry.
    QCOMPARE(readAll(client.configPath), QByteArray("{\n  \"mcpServers\": {\"varnelle\": {\"httpUrl\":\"" + url.toUtf8() + "\"}}\n}"));
    // Nothing existed before, so there is nothing to back up.
    QVERIFY(backups(client.configPath).isEmpty());
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("配置地址一致"));
    // An entry for a different address needs an update.
    QCOMPARE(AgentConfig::check(client, otherUrl, QString()), QStringLiteral("需要更新配置"));
}

void CheckConfigureTest::jsonTwiceWritesOnce()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("claude-code"));
    // Existing content without the entry, so the first configure backs it up once.
    home.write(QStringLiteral(".claude.json"), "{\"numStartups\": 3}\n");
    const QString first = AgentConfig::configure(client, url, QString());
    QCOMPARE(backups(client.configPath).size(), 1);
    const QByteArray written = readAll(client.configPath);
    const QDateTime modified = QFileInfo(client.configPath).lastModified();
    // A second configure finds the entry in place: same message, no rewrite, same time, no second
    // backup.
    const QString second = AgentConfig::configure(client, url, QString());
    QCOMPARE(second, first);
    QCOMPARE(readAll(client.configPath), written);
    QCOMPARE(QFileInfo(client.configPath).lastModified(), modified);
    QCOMPARE(backups(client.configPath).size(), 1);
}

void CheckConfigureTest::jsonBackupAndContent()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("pi"));
    // JSONC with a comment, unquoted keys, single quotes and trailing commas, all of which must
    // survive.
    const QByteArray original = "{\n  // hand-written\n  mcpServers: {\n    other: {url: 'x'},\n  },\n}\n";
    home.write(QStringLiteral(".pi/agent/mcp.json"), original);
    // The file parses, but the entry is missing, so an update is needed.
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("需要更新配置"));
    AgentConfig::configure(client, url, QString());
    const QStringList made = backups(client.configPath);
    QCOMPARE(made.size(), 1);
    // Anchored with '^' because entryList returns bare file names.
    static const QRegularExpression name(QStringLiteral("^mcp\\.json\\.\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{8}\\.bak$"));
    QVERIFY2(name.match(made.first()).hasMatch(), qPrintable(made.first()));
    QCOMPARE(readAll(QFileInfo(client.configPath).absolutePath() + QLatin1Char('/') + made.first()), original);
    const QByteArray now = readAll(client.configPath);
    // The original text is kept verbatim up to the existing server, and the new entry is added as
    // compact JSON.
    QVERIFY(now.startsWith("{\n  // hand-written\n  mcpServers: {\n    other: {url: 'x'},\n"));
    QVERIFY(now.contains("\"varnelle\": {\"enabled\":true,\"url\":\"" + url.toUtf8() + "\"}"));
}

void CheckConfigureTest::extraMembersCountAsConfigured()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("claude-code"));
    // The entry carries an extra "headers" member that the tool would use.
    const QByteArray text = "{\"mcpServers\": {\"varnelle\": {\"type\": \"http\", \"url\": \"" + url.toUtf8()
                            + "\", \"headers\": {\"X\": \"1\"}}}}";
    home.write(QStringLiteral(".claude.json"), text);
    // Members beyond the expected ones do not prevent a match.
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("配置地址一致"));
    AgentConfig::configure(client, url, QString());
    // A matching entry is left alone byte for byte.
    QCOMPARE(readAll(client.configPath), text);
    // A port change updates our members and keeps the user's.
    AgentConfig::configure(client, otherUrl, QString());
    QVERIFY(readAll(client.configPath).contains("\"headers\": {\"X\": \"1\"}"));
    QCOMPARE(AgentConfig::check(client, otherUrl, QString()), QStringLiteral("配置地址一致"));
}

void CheckConfigureTest::emptyJsonFile()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("gemini"));
    // An empty file is not valid JSON, so check refuses it.
    home.write(QStringLiteral(".gemini/settings.json"), "");
    QVERIFY(failure([&] { AgentConfig::check(client, url, QString()); })
                .startsWith(QStringLiteral("现有 JSON/JSONC 配置无效，未修改文件：")));
    // Configure replaces the empty file anyway, after backing it up, which gives the one backup
    // checked below.
    AgentConfig::configure(client, url, QString());
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("配置地址一致"));
    QCOMPARE(backups(client.configPath).size(), 1);
}

void CheckConfigureTest::tomlLayoutDifference()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("codex"));
    // Single quotes, no spaces and a bare table name: the values match even though the layout
    // differs.
    const QByteArray text = "[mcp_servers.varnelle]\nenabled=true\nurl='" + url.toUtf8() + "'\n";
    home.write(QStringLiteral(".codex/config.toml"), text);
    // The check compares values, not layout, so it reports a match.
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("配置地址一致"));
    AgentConfig::configure(client, url, QString());
    QCOMPARE(backups(client.configPath).size(), 1);
    // Configure still rewrites the table in its own layout, with a quoted name and url before
    // enabled, and backs up the old file.
    QCOMPARE(readAll(client.configPath), "[mcp_servers.\"varnelle\"]\nurl = \"" + url.toUtf8() + "\"\nenabled = true\n");
}

void CheckConfigureTest::textAroundEntryKept_data()
{
    QTest::addColumn<QString>("id");
    // A null QByteArray means no file exists, unlike an empty one.
    QTest::addColumn<QByteArray>("text");     // null: no file yet
    QTest::addColumn<QByteArray>("expected"); // after a configure with `url`

    const QByteArray old = otherUrl.toUtf8();
    const QByteArray now = url.toUtf8();
    // The exact TOML table configure writes for an address.
    const auto toml = [](const QByteArray& address) {
        return "[mcp_servers.\"varnelle\"]\nurl = \"" + address + "\"\nenabled = true\n";
    };
    // The exact YAML server block, indented under mcp_servers.
    const auto yaml = [](const QByteArray& address) {
        return "  varnelle:\n    url: \"" + address + "\"\n    enabled: true\n";
    };
    // An entry already written for another address: only the address changes.
    const auto moved = [&](const char* tag, const char* id, const QByteArray& text) {
        // The copy is made first because QByteArray::replace changes its object.
        QTest::newRow(tag) << id << text << QByteArray(text).replace(old, now);
    };
    moved("codex: comment above the next table", "codex",
          "model = \"o3\"\n\n" + toml(old)
              + "\n# second server, pinned by hand -- keep this comment\n[mcp_servers.docs]\nurl = \"http://docs/mcp\"\n");
    moved("grok: blank lines and comments above the next table", "grok",
          "# ours\n" + toml(old) + "\n# pinned by hand\n\n# keep\n[profiles.fast]\nmodel = \"m\"\n");
    moved("grok: comment closing the file", "grok", "model = \"m\"\n\n" + toml(old) + "\n# end of file note\n");
    moved("hermes: comment above the next server", "hermes",
          "model: x\nmcp_servers:\n" + yaml(old)
              + "\n  # second server, pinned by hand -- keep this comment\n  docs:\n    url: http://docs/mcp\n");
    moved("hermes: comment above the next top-level key", "hermes",
          "mcp_servers:\n  docs: {}\n" + yaml(old) + "\n# display settings\ndisplay:\n  theme: dark\n");
    // No entry yet: it is added once and then left alone.
    QTest::newRow("codex: no file yet") << "codex" << QByteArray() << "\n" + toml(now);
    // The table is appended after a blank line, below the existing settings.
    QTest::newRow("grok: other settings") << "grok" << QByteArray("model = \"m\"\n") << "model = \"m\"\n\n" + toml(now);
    // For YAML the missing mcp_servers parent key is appended with the server under it.
    QTest::newRow("hermes: no servers yet") << "hermes" << QByteArray("model: x\n") << "model: x\n\nmcp_servers:\n" + yaml(now);
}

void CheckConfigureTest::textAroundEntryKept()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    AgentHome home;
    const AgentClient client = installed(home, id);
    // The row without text tests configure creating the file.
    if (!text.isNull())
        QCOMPARE(home.write(client.configPath, text), client.configPath);

    const QString message = AgentConfig::configure(client, url, QString());
    QCOMPARE(readAll(client.configPath), expected);
    // A backup exists only when there was a file to back up.
    QCOMPARE(backups(client.configPath).size(), text.isNull() ? 0 : 1);
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("配置地址一致"));

    // Every file is dated into the past, so a rewrite shows even within the
    // clock's resolution.
    const QString folder = QFileInfo(client.configPath).absolutePath();
    // A fixed past time, far from now, so an unchanged time below cannot be a coincidence.
    const QDateTime past(QDate(2001, 2, 3), QTime(4, 5, 6));
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder + QLatin1Char('/') + name);
        // The file must be open for setFileTime to work, and ReadWrite also allows it on read-only
        // checks.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    const auto before = folderState(folder);
    // The second configure is a no-op: same message, and every file, backup included, keeps its
    // bytes and time, with no new file.
    QCOMPARE(AgentConfig::configure(client, url, QString()), message);
    QCOMPARE(folderState(folder), before);
}

void CheckConfigureTest::missingTomlAndYamlFiles()
{
    AgentHome home;
    const AgentClient grok = installed(home, QStringLiteral("grok"));
    const AgentClient hermes = installed(home, QStringLiteral("hermes"));
    // A missing TOML config reads as an empty string, not as "{}" as in the JSON case.
    QCOMPARE(readConfig(grok), QString());
    AgentConfig::configure(grok, url, QString());
    // New TOML and YAML files start with a newline, and neither gets a backup.
    QCOMPARE(readAll(grok.configPath), "\n[mcp_servers.\"varnelle\"]\nurl = \"" + url.toUtf8() + "\"\nenabled = true\n");
    AgentConfig::configure(hermes, url, QString());
    QCOMPARE(readAll(hermes.configPath), "\nmcp_servers:\n  varnelle:\n    url: \"" + url.toUtf8() + "\"\n    enabled: true\n");
    QVERIFY(backups(grok.configPath).isEmpty());
    QVERIFY(backups(hermes.configPath).isEmpty());
}

void CheckConfigureTest::refusalsLeaveFileUntouched_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    // Dotted keys for the entry are refused rather than rewritten.
    QTest::newRow("toml dotted") << "codex" << ".codex/config.toml" << QByteArray("mcp_servers.varnelle.url = \"x\"\n")
                                 << "TOML 节点使用特殊语法，未修改文件";
    QTest::newRow("toml invalid") << "grok" << ".grok/config.toml" << QByteArray("[broken\n") << "现有 TOML 语法无效，未修改文件";
    QTest::newRow("yaml inline") << "hermes" << ".hermes/config.yaml" << QByteArray("mcp_servers: {}\n")
                                 << "Hermes MCP 节点需为唯一的 YAML 块映射；现有文件未修改";
    // Duplicate keys are refused, and the message names the key.
    QTest::newRow("json duplicate") << "gemini" << ".gemini/settings.json" << QByteArray("{\"a\": 1, \"a\": 2}")
                                    << "配置对象包含重复字段：a";
    // A message ending in a full-width colon is followed by parser detail, so only its prefix is
    // compared.
    QTest::newRow("json unclosed") << "claude-code" << ".claude.json" << QByteArray("{\"mcpServers\": {}")
                                   << "现有 JSON/JSONC 配置无效，未修改文件：";
}

void CheckConfigureTest::refusalsLeaveFileUntouched()
{
    QFETCH(QString, id);
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    AgentHome home;
    const AgentClient client = installed(home, id);
    const QString path = home.write(file, text);
    QCOMPARE(path, client.configPath);
    const QString got = failure([&] { AgentConfig::configure(client, url, QString()); });
    // Messages ending in a full-width colon are matched as prefixes, and all others exactly.
    QVERIFY2(message.endsWith(QStringLiteral("：")) ? got.startsWith(message) : got == message, qPrintable(got));
    // A refusal writes nothing and makes no backup.
    QCOMPARE(readAll(path), text);
    QVERIFY(backups(path).isEmpty());
}

void CheckConfigureTest::fullDiskLeavesTheConfigAsItWas_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("backupsLeft");
    // The backup is written first and is larger than the limit.
    QTest::newRow("backup") << QByteArray("{\n  // hand-written\n  mcpServers: {\n    other: {url: 'x'},\n  },\n}\n")
                            << QStringLiteral("配置备份失败，未修改原文件") << 0;
    // The backup fits, the new file with the entry does not; the backup stays.
    QTest::newRow("new file") << QByteArray("{}\n") << QStringLiteral("配置写入失败") << 1;
}

void CheckConfigureTest::fullDiskLeavesTheConfigAsItWas()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    QFETCH(int, backupsLeft);
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("pi"));
    const QString path = home.write(QStringLiteral(".pi/agent/mcp.json"), text);
    QCOMPARE(path, client.configPath);
    QString got;
    {
        // What a full disk does, without root: both are far below the save
        // file's own buffer, so only a flush sees the failure.
        const vn::test::FileSizeLimit limit(32);
        // The limit is lifted at the end of the block, before the files are read back.
        got = failure([&] { AgentConfig::configure(client, url, QString()); });
    }
    QCOMPARE(got, message);
    QCOMPARE(readAll(path), text);
    QCOMPARE(backups(path).size(), backupsLeft);
    // The folder holds only the config and the backups expected, so no temporary file is left
    // behind.
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1 + backupsLeft);
}

void CheckConfigureTest::notUtf8Refused()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("codex"));
    // The byte 0xE9 alone is not valid UTF-8, so the file must be refused rather than
    // reinterpreted.
    const QByteArray latin1 = "# caf\xe9\nmodel = \"x\"\n";
    home.write(QStringLiteral(".codex/config.toml"), latin1);
    const QString expected = QStringLiteral("配置文件不是有效的 UTF-8 文本，未修改文件：") + client.configPath;
    // Configure and check refuse with the same message, and the file keeps its bytes with no
    // backup.
    QCOMPARE(failure([&] { AgentConfig::configure(client, url, QString()); }), expected);
    QCOMPARE(failure([&] { AgentConfig::check(client, url, QString()); }), expected);
    QCOMPARE(readAll(client.configPath), latin1);
    QVERIFY(backups(client.configPath).isEmpty());
}

void CheckConfigureTest::filesInTheWayAreSkipped_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo" << QStringLiteral("不是普通文件，而是命名管道");
    QTest::newRow("link to /dev/zero") << "zero" << QStringLiteral("不是普通文件，而是设备文件");
    QTest::newRow("folder") << "folder" << QStringLiteral("不是普通文件，而是文件夹");
    // The large file is 64 MiB, eight times the 8 MiB cap in the reason.
    QTest::newRow("64 MiB file") << "large" << QStringLiteral("文件超出 8 MiB 的大小上限");
}

void CheckConfigureTest::filesInTheWayAreSkipped()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("grok"));
    QVERIFY(QDir().mkpath(QFileInfo(client.configPath).absolutePath()));
    // placeInTheWay puts the named kind of thing at the config path; the size applies to the large
    // file.
    QVERIFY(test::placeInTheWay(thing, client.configPath, qint64(64) * 1024 * 1024));
    // Neither waits on it nor reads it without end; neither writes anything.
    const QString expected = QStringLiteral("无法读取配置：%1（%2）").arg(reason, client.configPath);
    // Neither call blocks on the pipe or reads the device without end, and both give the same
    // message.
    QCOMPARE(failure([&] { AgentConfig::check(client, url, QString()); }), expected);
    QCOMPARE(failure([&] { AgentConfig::configure(client, url, QString()); }), expected);
    // System is listed so that the pipe or device link itself shows; only the obstruction remains,
    // with no temporary file or backup.
    QCOMPARE(QDir(QFileInfo(client.configPath).absolutePath()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                                          | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("config.toml")});
}

void CheckConfigureTest::bridgeRequiredForClaudeDesktop()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("claude-desktop"));
    const QString bridge = home.root() + QStringLiteral("/VarnelleMCP");
    // A missing bridge program is refused before the config file is created.
    QCOMPARE(failure([&] { AgentConfig::configure(client, url, bridge); }), QStringLiteral("STDIO 桥接程序不存在：") + bridge);
    QVERIFY(!QFileInfo::exists(client.configPath));
    // An executable at the bridge path satisfies the check.
    home.tool(QStringLiteral("VarnelleMCP"), home.root());
    AgentConfig::configure(client, url, bridge);
    QCOMPARE(AgentConfig::check(client, url, bridge), QStringLiteral("配置地址一致"));
    // The entry runs the bridge with "--url" and the address as arguments.
    QVERIFY(readAll(client.configPath).contains("\"args\":[\"--url\",\"" + url.toUtf8() + "\"]"));
}

void CheckConfigureTest::piReloadHint()
{
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("pi"));
    // Only the first line is compared: for this tool it carries a reload hint of its own in place
    // of the generic one.
    QCOMPARE(AgentConfig::configure(client, url, QString()).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("配置已保存，文件校验通过。请在 Pi 中执行 /reload。"));
}

void CheckConfigureTest::entries_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("json");
    // QJsonDocument's compact form has keys sorted and no spaces, so each row is the exact
    // serialized entry.
    const QByteArray u = url.toUtf8();
    QTest::newRow("opencode") << "opencode" << QByteArray("{\"enabled\":true,\"type\":\"remote\",\"url\":\"" + u + "\"}");
    QTest::newRow("gemini") << "gemini" << QByteArray("{\"httpUrl\":\"" + u + "\"}");
    QTest::newRow("openclaw") << "openclaw" << QByteArray("{\"enabled\":true,\"transport\":\"streamable-http\",\"url\":\"" + u + "\"}");
    QTest::newRow("claude-code") << "claude-code" << QByteArray("{\"type\":\"http\",\"url\":\"" + u + "\"}");
    QTest::newRow("codex") << "codex" << QByteArray("{\"enabled\":true,\"url\":\"" + u + "\"}");
    QTest::newRow("pi") << "pi" << QByteArray("{\"enabled\":true,\"url\":\"" + u + "\"}");
    // An id with no special case gets the enabled and url entry.
    QTest::newRow("unknown id") << "someday" << QByteArray("{\"enabled\":true,\"url\":\"" + u + "\"}");
}

void CheckConfigureTest::entries()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, json);
    AgentClient client;
    client.id = id;
    // No bridge is needed by any tool but Claude Desktop.
    QCOMPARE(QJsonDocument(AgentConfig::entry(client, url, QStringLiteral("/nonexistent/VarnelleMCP"))).toJson(QJsonDocument::Compact),
             json);
}

void CheckConfigureTest::linkedConfigWrittenThrough()
{
    // A configuration kept elsewhere and linked into place stays linked.
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("gemini"));
    // The real config lives elsewhere, and the config path is a symbolic link to it.
    const QString real = home.write(QStringLiteral("dotfiles/settings.json"), "{}");
    QDir().mkpath(home.root() + QStringLiteral("/.gemini"));
    QVERIFY(QFile::link(real, client.configPath));
    AgentConfig::configure(client, url, QString());
    // The link is still a link after the write, and the new entry reached the real file.
    QVERIFY(QFileInfo(client.configPath).isSymLink());
    QVERIFY(readAll(real).contains("varnelle"));
}

void CheckConfigureTest::privateFileStaysPrivate()
{
    // Some tools keep credentials in the same file: neither the new file nor its
    // backup may be readable by others.
    AgentHome home;
    const AgentClient client = installed(home, QStringLiteral("claude-code"));
    // Owner-only read and write on a file holding credentials.
    home.write(QStringLiteral(".claude.json"), "{\"oauthAccount\": {\"token\": \"secret\"}}");
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    QFile::setPermissions(client.configPath, owner);
    AgentConfig::configure(client, url, QString());
    const QFileInfo backup(QFileInfo(client.configPath).absolutePath() + QLatin1Char('/') + backups(client.configPath).value(0));
    // The current user's bits are masked out because Qt reports them in addition to the owner's.
    // What remains must be owner read and write only, with no group or other bits, on both the new
    // file and its backup.
    QCOMPARE(QFileInfo(client.configPath).permissions() & ~(QFile::ReadUser | QFile::WriteUser), owner);
    QCOMPARE(backup.permissions() & ~(QFile::ReadUser | QFile::WriteUser), owner);
}

void CheckConfigureTest::yamlValueEquality_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    // Mapping key order does not matter.
    QTest::newRow("key order") << "{a: 1, b: 2}" << "{b: 2, a: 1}" << true;
    QTest::newRow("quoted key") << "{\"a\": 1}" << "{a: 1}" << true;
    // Boolean spellings with a capital letter equal lowercase ones.
    QTest::newRow("bool spellings") << "{a: True}" << "{a: true}" << true;
    // A quoted scalar stays a string, so it differs from the boolean.
    QTest::newRow("quoted true is a string") << "{a: 'true'}" << "{a: true}" << false;
    QTest::newRow("hex and decimal") << "{a: 0x10}" << "{a: 16}" << true;
    // Integer and float are different types even with the same value.
    QTest::newRow("int is not float") << "{a: 1}" << "{a: 1.0}" << false;
    QTest::newRow("null spellings") << "{a: ~}" << "{a: null}" << true;
    // An empty value is null and equals any null spelling.
    QTest::newRow("empty is null") << "{a: }" << "{a: Null}" << true;
    // Sequence order does matter.
    QTest::newRow("sequence order") << "[1, 2]" << "[2, 1]" << false;
    // Flow and block styles of the same nested structure are equal.
    QTest::newRow("nested") << "{a: {b: [x, {c: 1}]}}" << "a:\n  b:\n    - x\n    - c: 1\n" << true;
    QTest::newRow("extra key") << "{a: 1}" << "{a: 1, b: 2}" << false;
    QTest::newRow("string and number") << "{a: '1'}" << "{a: 1}" << false;
}

void CheckConfigureTest::yamlValueEquality()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    // Each side is parsed separately and compared with YamlDocument's operator==.
    QCOMPARE(YamlDocument::parse(a) == YamlDocument::parse(b), equal);
}

// Each tool's file, configured and then cleared again: the old file is backed
// up, the new one holds what it held before the entry, and a second removal,
// or one from a tool no longer installed, changes nothing more.
void CheckConfigureTest::removeWithBackup_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("codex") << "codex" << ".codex/config.toml" << QByteArray("model = \"o3\"\n");
    QTest::newRow("claude code") << "claude-code" << ".claude.json" << QByteArray("{\n  \"numStartups\": 3\n}\n");
    QTest::newRow("hermes") << "hermes" << ".hermes/config.yaml" << QByteArray("model: x\n");
    // JSONC with unquoted keys, single quotes and trailing commas, as the removal must restore it.
    QTest::newRow("pi") << "pi" << ".pi/agent/mcp.json" << QByteArray("{\n  mcpServers: {\n    other: {url: 'x'},\n  },\n}\n");
}

void CheckConfigureTest::removeWithBackup()
{
    QFETCH(QString, id);
    QFETCH(QString, file);
    QFETCH(QByteArray, before);
    AgentHome home;
    const AgentClient client = installed(home, id);
    home.write(file, before);
    // Configuring adds the entry and backs up the prior file.
    AgentConfig::configure(client, url, QString());
    const QByteArray configured = readAll(client.configPath);
    QCOMPARE(backups(client.configPath).size(), 1);

    // With the executable cleared, the tool counts as no longer installed, yet its entry can still
    // be removed.
    AgentClient gone = client;
    gone.executable.clear();
    // remove returns a message, naming the config path, when it changed the file.
    const std::optional<QString> said = AgentConfig::remove(gone);
    QVERIFY(said.has_value());
    QVERIFY2(said->contains(client.configPath), qPrintable(*said));
    // Removal backs up the configured file, so a second backup appears, and one of them holds the
    // configured bytes.
    QCOMPARE(backups(client.configPath).size(), 2);
    const QStringList made = backups(client.configPath);
    const bool keptConfigured = std::any_of(made.cbegin(), made.cend(), [&](const QString& name) {
        return readAll(QFileInfo(client.configPath).absolutePath() + QLatin1Char('/') + name) == configured;
    });
    QVERIFY(keptConfigured);
    // Without the entry the check says an update is needed.
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("需要更新配置"));
    const QString now = QString::fromUtf8(readAll(client.configPath));
    QVERIFY2(!now.contains(QStringLiteral("varnelle")), qPrintable(now));
    // removed() applied to text without the entry returns it unchanged.
    QCOMPARE(AgentConfig::removed(client, QString::fromUtf8(before)), QString::fromUtf8(before));

    // A second removal finds no entry and returns no message, and no backup is added.
    QVERIFY(!AgentConfig::remove(client).has_value());
    QCOMPARE(backups(client.configPath).size(), 2);
    QFile::remove(client.configPath);
    // A missing file also gives no message.
    QVERIFY(!AgentConfig::remove(client).has_value());
}

QTEST_GUILESS_MAIN(CheckConfigureTest)
#include "CheckConfigureTest.moc"
