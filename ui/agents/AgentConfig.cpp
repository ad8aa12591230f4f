/*
 * Finds the supported agent tools on this machine and reads, checks, writes and removes our MCP
 * server entry in each tool's configuration file. discover builds one record per tool from
 * environment variables and installed programs. entry gives the members our entry should hold for
 * a tool. configure and remove get the new text from updated or removed, back up and replace the
 * file through replaceConfig, and then re-read the file to confirm the result. Problems are
 * reported through fail, with a message in Chinese for the user.
 */
#include "ui/agents/AgentConfig.h"

#include "core/Fail.h"
#include "platform/BoundedFile.h"
#include "platform/SystemErrorText.h"
#include "platform/WholeFile.h"
#include "ui/agents/AgentConfigText.h"
#include "ui/agents/Jsonc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>

namespace vn {

namespace {

// Whether the OpenCode installed at `program` is major version 2 or later. A
// program installed with npm is a link into node_modules, so the package is
// looked for beside the link's target first and beside the link itself after.
bool openCodeIsV2(const QString& program)
{
    // Folders to search, in order: the folder of the link's resolved target, then the link's own
    // folder unless it is the same one.
    QStringList folders;
    const QString resolved = QFileInfo(program).canonicalFilePath();
    if (!resolved.isEmpty())
        folders << QFileInfo(resolved).absolutePath();
    const QString direct = QFileInfo(program).absolutePath();
    if (!folders.contains(direct))
        folders << direct;
    for (const QString& folder : folders) {
        // Each folder is tried for an OpenCode package installed under it and for a package.json
        // one level above it.
        for (const QString& candidate : {folder + QStringLiteral("/node_modules/opencode-ai/package.json"),
                                         folder + QStringLiteral("/../package.json")}) {
            // A candidate that is missing, unreadable or over the cap is skipped rather than
            // failing the probe.
            const BoundedRead file = readBounded(candidate, ConfigurationFileCap);
            if (!file.ok())
                continue;
            const QJsonObject package = QJsonDocument::fromJson(file.bytes).object();
            // Other package.json files, such as a package that merely sits beside the program, are
            // passed over so they cannot decide the version.
            if (package.value(QStringLiteral("name")).toString() != QLatin1String("opencode-ai"))
                continue;
            // Going through QVariant turns a numeric "version" into text as well.
            const QString version = package.value(QStringLiteral("version")).toVariant().toString();
            const QString major = version.section(QLatin1Char('.'), 0, 0);
            bool ok = false;
            const qlonglong number = major.toLongLong(&ok, 10);
            // The major part must be plain ASCII digits. For example "2.0.1" gives "2" and true,
            // "1.9.0" gives false, and "v2.0" fails the digit test and gives false.
            const bool digits = !major.isEmpty()
                                && std::all_of(major.begin(), major.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
            // The first opencode-ai package found decides; later candidates are not looked at.
            return ok && digits && number > 1;
        }
    }
    return false;
}

// Puts `next` in place of the tool's file, after a copy of the old one beside it.
void replaceConfig(const AgentClient& client, const QString& next)
{
    if (QFileInfo::exists(client.configPath)) {
        // The millisecond stamp plus eight characters of a random UUID keep two backups made in
        // the same moment from sharing a name.
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        const QString backup = client.configPath + QLatin1Char('.') + stamp + QLatin1Char('-') + tag + QStringLiteral(".bak");
        // If the backup cannot be made, the original is left as it was and nothing is written.
        if (!copyWhole(client.configPath, backup).isEmpty())
            fail(QStringLiteral("配置备份失败，未修改原文件"));
    }
    if (!saveWhole(client.configPath, next.toUtf8()).isEmpty())
        fail(QStringLiteral("配置写入失败"));
}

// The tools that speak MCP only over standard input and output start our bridge.
void requireBridge(const QString& bridge)
{
    // Checked before an entry that names the bridge is produced, so a missing program is reported
    // instead of being written into a configuration.
    if (!QFileInfo::exists(bridge))
        fail(QStringLiteral("STDIO 桥接程序不存在：") + bridge);
}

} // namespace

QList<AgentClient> AgentConfig::discover(const AgentEnvironment& env)
{
    const QString& home = env.home;
    // OpenCode's folder is OPENCODE_CONFIG_DIR if set, else XDG_CONFIG_HOME/opencode, else
    // ~/.config/opencode. OPENCODE_CONFIG below overrides the whole file path.
    const QString openCodeFolder = env.variable(
        QStringLiteral("OPENCODE_CONFIG_DIR"),
        env.variable(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config")) + QStringLiteral("/opencode"));
    // opencode.jsonc is preferred only when it already exists; otherwise opencode.json is used,
    // whether or not it exists.
    const QString openCodeDefault = QFileInfo::exists(openCodeFolder + QStringLiteral("/opencode.jsonc"))
                                        ? openCodeFolder + QStringLiteral("/opencode.jsonc")
                                        : openCodeFolder + QStringLiteral("/opencode.json");

    // The order matters: the code below reaches Codex as index 0 and OpenCode as index 2.
    QList<AgentClient> clients{
        AgentClient{QStringLiteral("codex"), QStringLiteral("Codex"), QStringLiteral("codex.svg"),
                    env.executable(QStringLiteral("codex")),
                    env.variable(QStringLiteral("CODEX_HOME"), home + QStringLiteral("/.codex")) + QStringLiteral("/config.toml"),
                    QStringLiteral("toml"), {QStringLiteral("mcp_servers")}},
        AgentClient{QStringLiteral("claude-code"), QStringLiteral("Claude Code"), QStringLiteral("claude.svg"),
                    env.executable(QStringLiteral("claude")),
                    env.variable(QStringLiteral("CLAUDE_CONFIG_DIR"), home) + QStringLiteral("/.claude.json"),
                    QStringLiteral("json"), {QStringLiteral("mcpServers")}},
        AgentClient{QStringLiteral("opencode"), QStringLiteral("OpenCode CLI"), QStringLiteral("opencode.svg"),
                    env.executable(QStringLiteral("opencode")),
                    env.variable(QStringLiteral("OPENCODE_CONFIG"), openCodeDefault), QStringLiteral("json"),
                    {QStringLiteral("mcp")}},
        AgentClient{QStringLiteral("claude-desktop"), QStringLiteral("Claude Desktop"), QStringLiteral("claude.svg"),
                    desktopExecutable(env, QStringLiteral("Claude")),
                    env.appData + QStringLiteral("/Claude/claude_desktop_config.json"), QStringLiteral("json"),
                    {QStringLiteral("mcpServers")}},
        AgentClient{QStringLiteral("pi"), QStringLiteral("Pi Agent"), QStringLiteral("pi.svg"),
                    env.executable(QStringLiteral("pi")),
                    env.variable(QStringLiteral("PI_CODING_AGENT_DIR"), home + QStringLiteral("/.pi/agent")) + QStringLiteral("/mcp.json"),
                    QStringLiteral("json"), {QStringLiteral("mcpServers")}},
        AgentClient{QStringLiteral("hermes"), QStringLiteral("Hermes"), QStringLiteral("hermes.svg"),
                    env.executable(QStringLiteral("hermes")),
                    env.variable(QStringLiteral("HERMES_HOME"), home + QStringLiteral("/.hermes")) + QStringLiteral("/config.yaml"),
                    QStringLiteral("yaml"), {QStringLiteral("mcp_servers")}},
        AgentClient{QStringLiteral("openclaw"), QStringLiteral("OpenClaw"), QStringLiteral("openclaw.svg"),
                    env.executable(QStringLiteral("openclaw")),
                    env.variable(QStringLiteral("OPENCLAW_CONFIG_PATH"),
                                 env.variable(QStringLiteral("OPENCLAW_STATE_DIR"), home + QStringLiteral("/.openclaw"))
                                     + QStringLiteral("/openclaw.json")),
                    QStringLiteral("json"), {QStringLiteral("mcp"), QStringLiteral("servers")}},
        AgentClient{QStringLiteral("grok"), QStringLiteral("Grok Build"), QStringLiteral("grok.svg"),
                    env.executable(QStringLiteral("grok")),
                    env.variable(QStringLiteral("GROK_HOME"), home + QStringLiteral("/.grok")) + QStringLiteral("/config.toml"),
                    QStringLiteral("toml"), {QStringLiteral("mcp_servers")}},
        AgentClient{QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), QStringLiteral("gemini.svg"),
                    env.executable(QStringLiteral("gemini")), geminiFolder(env) + QStringLiteral("/settings.json"),
                    QStringLiteral("json"), {QStringLiteral("mcpServers")}},
    };
    // Without a Codex command-line program, the desktop application is looked for instead.
    if (clients[0].executable.isEmpty())
        clients[0].executable = desktopExecutable(env, QStringLiteral("Codex"));
    // The version probe runs only for an installed OpenCode; otherwise openCodeV2 stays false.
    if (!clients[2].executable.isEmpty())
        clients[2].openCodeV2 = openCodeIsV2(clients[2].executable);
    return clients;
}

QString geminiFolder(const AgentEnvironment& env)
{
    return env.variable(QStringLiteral("GEMINI_CLI_HOME"), env.home) + QStringLiteral("/.gemini");
}

QJsonObject AgentConfig::entry(const AgentClient& client, const QString& url, const QString& bridge)
{
    const QString& id = client.id;
    // Claude Desktop reaches servers only over standard input and output, so it starts the bridge
    // and passes it our address.
    if (id == QLatin1String("claude-desktop")) {
        requireBridge(bridge);
        return {{QStringLiteral("command"), bridge}, {QStringLiteral("args"), QJsonArray{QStringLiteral("--url"), url}}};
    }
    if (id == QLatin1String("opencode"))
        return {{QStringLiteral("type"), QStringLiteral("remote")}, {QStringLiteral("url"), url}, {QStringLiteral("enabled"), true}};
    if (id == QLatin1String("gemini"))
        return {{QStringLiteral("httpUrl"), url}};
    if (id == QLatin1String("openclaw"))
        return {{QStringLiteral("transport"), QStringLiteral("streamable-http")}, {QStringLiteral("url"), url},
                {QStringLiteral("enabled"), true}};
    if (id == QLatin1String("claude-code"))
        return {{QStringLiteral("type"), QStringLiteral("http")}, {QStringLiteral("url"), url}};
    // Codex, Pi, Hermes and Grok share this form.
    return {{QStringLiteral("url"), url}, {QStringLiteral("enabled"), true}};
}

QString readConfig(const AgentClient& client)
{
    // An absent JSON file reads as an empty object, so it parses and edits like any other. TOML
    // and YAML start from empty text.
    const QString empty = client.format == QLatin1String("json") ? QStringLiteral("{}") : QString();
    if (!QFileInfo::exists(client.configPath))
        return empty;
    // Another program's file, read because it is there: a FIFO, a device or
    // a huge file in its place must neither stall nor flood the program.
    const BoundedRead file = readBounded(client.configPath, ConfigurationFileCap);
    // Covers a file that disappears between the existence check and the read.
    if (file.outcome == BoundedRead::Outcome::Missing)
        return empty;
    if (!file.ok())
        fail(QStringLiteral("无法读取配置：%1（%2）").arg(file.error, client.configPath));
    const QByteArray& bytes = file.bytes;
    // A byte-order mark is kept as a character so that writing the text back
    // keeps it; the editors look past it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Decoding with replacement characters and writing the result back would
    // destroy whatever the file held in another encoding.
    if (decoder.hasError())
        fail(QStringLiteral("配置文件不是有效的 UTF-8 文本，未修改文件：") + client.configPath);
    return text;
}

QString AgentConfig::check(const AgentClient& client, const QString& url, const QString& bridge)
{
    // A tool that is not installed is reported as an error, not as unconfigured.
    if (client.executable.isEmpty())
        fail(QStringLiteral("未检测到已安装的 ") + client.name);
    if (!QFileInfo::exists(client.configPath))
        return QStringLiteral("尚未配置");
    const QString text = readConfig(client);
    // For TOML and YAML, the edit is performed in memory and the two texts are compared as parsed
    // documents. Equality means our entry already holds the wanted values.
    if (client.format != QLatin1String("json")) {
        const QString next = updated(client, text, url, bridge);
        return sameDocument(client.format, withoutBom(text), withoutBom(next)) ? QStringLiteral("配置地址一致")
                                                                               : QStringLiteral("需要更新配置");
    }
    // Each missing or non-object member along the key path becomes an empty object, which ends in
    // "需要更新配置".
    QJsonObject node = parseJsonc(withoutBom(text));
    for (const QString& key : client.keys)
        node = node.value(key).toObject();
    bool v2 = false;
    // OpenCode's second version keeps servers under "servers". That table is used when the program
    // is version 2 or the file already has one.
    if (client.id == QLatin1String("opencode") && (client.openCodeV2 || node.contains(QStringLiteral("servers")))) {
        node = node.value(QStringLiteral("servers")).toObject();
        v2 = true;
    }
    const QJsonObject current = node.value(QStringLiteral("varnelle")).toObject();
    QJsonObject expected = entry(client, url, bridge);
    if (v2)
        expected = openCodeV2Entry(expected);
    // Only the members we set are compared, so members the user added to our entry, such as
    // headers, do not count as a difference.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (!current.contains(it.key()) || current.value(it.key()) != it.value())
            return QStringLiteral("需要更新配置");
    }
    return QStringLiteral("配置地址一致");
}

QString AgentConfig::configure(const AgentClient& client, const QString& url, const QString& bridge)
{
    if (client.executable.isEmpty())
        fail(QStringLiteral("未检测到已安装的 ") + client.name);
    const QString text = readConfig(client);
    const QString next = updated(client, text, url, bridge);
    const QFileInfo info(client.configPath);
    // The folder is created even when nothing will be written, because a tool's file may not exist
    // yet.
    if (!QDir().mkpath(info.absolutePath()))
        fail(QStringLiteral("无法创建配置目录"));
    // Identical text skips both the backup and the write, so repeated configuring leaves no pile
    // of backups.
    if (next != text)
        replaceConfig(client, next);
    // check re-reads the file from disk, so this confirms what was actually stored, not the text
    // in memory.
    if (check(client, url, bridge) != QStringLiteral("配置地址一致"))
        fail(QStringLiteral("配置写入后校验失败"));
    // Pi is told to use its own reload command; the other tools get a general hint.
    const QString hint = client.id == QLatin1String("pi") ? QStringLiteral("请在 Pi 中执行 /reload。")
                                                          : QStringLiteral("请重载客户端配置。");
    return QStringLiteral("配置已保存，文件校验通过。") + hint + QLatin1Char('\n') + client.configPath;
}

std::optional<QString> AgentConfig::remove(const AgentClient& client)
{
    // A missing file holds no entry and is not created.
    if (!QFileInfo::exists(client.configPath))
        return std::nullopt;
    const QString text = readConfig(client);
    const QString next = removed(client, text);
    // No change means no entry of ours was found, so no backup is made.
    if (next == text)
        return std::nullopt;
    replaceConfig(client, next);
    // The text read back, with the removal applied again, must match what was written. It does not
    // match if the write did not land or an entry of ours is still there.
    if (removed(client, readConfig(client)) != next)
        fail(QStringLiteral("移除后校验失败"));
    return QStringLiteral("已移除 varnelle 接入，原文件已备份。请重载客户端配置。\n") + client.configPath;
}

QString stdioBridgePath()
{
    // The bridge is expected in the same folder as this program's executable.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/VarnelleMCP");
}

} // namespace vn
