#include "ui/agents/AgentConfig.h"

#include "core/Fail.h"
#include "ui/agents/AgentConfigText.h"
#include "ui/agents/Jsonc.h"
#include "ui/agents/TextLayout.h"
#include "ui/agents/YamlDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <toml++/toml.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace vn {

namespace {

const QChar bom(0xFEFF);

std::optional<toml::table> parseToml(const QString& text)
{
    const std::string bytes = text.toStdString();
    try {
        return toml::parse(bytes);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The end of an entry's own lines in text[start, end): just past the last line
// after its first one that holds more than blanks or a comment. Blank lines and
// comments that come after it lead into whatever follows (another table or key)
// and are the user's notes on that, so an update keeps them; stopping there also
// keeps a repeated update from gaining a line each time.
qsizetype entryEnd(const QString& text, qsizetype start, qsizetype end)
{
    const auto lineAfter = [&](qsizetype from) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), from);
        return feed < 0 || feed >= end ? end : feed + 1;
    };
    qsizetype own = lineAfter(start);
    for (qsizetype line = own; line < end;) {
        const qsizetype next = lineAfter(line);
        const QStringView content = QStringView(text).mid(line, next - line).trimmed();
        if (!content.isEmpty() && !content.startsWith(QLatin1Char('#')))
            own = next;
        line = next;
    }
    return own;
}

QString tomlUpdated(const QString& text, const QString& url)
{
    const std::optional<toml::table> original = parseToml(text);
    if (!original)
        fail(QStringLiteral("现有 TOML 语法无效，未修改文件"));
    // The lines added end like the file's own, so a CR LF file stays one.
    const QString lineBreak = lineBreakOf(text);
    const QString block = QStringLiteral("[mcp_servers.\"varnelle\"]") + lineBreak + QStringLiteral("url = \"") + url
                          + QLatin1Char('"') + lineBreak + QStringLiteral("enabled = true") + lineBreak;
    static const QRegularExpression table(QStringLiteral(
        "(?m)^\\[mcp_servers\\.(?:\"varnelle\"|'varnelle'|varnelle)\\][^\\n]*(?:\\n|$)[\\s\\S]*?(?=^\\[|\\z)"));
    QList<QRegularExpressionMatch> found;
    for (auto it = table.globalMatch(text); it.hasNext();)
        found.append(it.next());
    if (found.size() > 1)
        fail(QStringLiteral("MCP 表重复，未修改 TOML"));
    QString edited = text;
    if (found.size() == 1) {
        const qsizetype start = found.first().capturedStart();
        edited.replace(start, entryEnd(text, start, found.first().capturedEnd()) - start, block);
    } else
        edited += lineBreak + block;

    const std::optional<toml::table> result = parseToml(edited);
    if (!result)
        fail(QStringLiteral("TOML 节点使用特殊语法，未修改文件"));
    toml::table expected = *original;
    if (!expected.contains("mcp_servers"))
        expected.insert("mcp_servers", toml::table{});
    toml::table* servers = expected["mcp_servers"].as_table();
    // An array of tables named "mcp_servers" re-parses with our header inside its
    // last element, but there is no server table to compare against.
    if (!servers)
        fail(QStringLiteral("TOML 节点使用特殊语法，未修改文件"));
    servers->insert_or_assign("varnelle", toml::table{{"url", url.toStdString()}, {"enabled", true}});
    if (*result != expected)
        fail(QStringLiteral("TOML 编辑校验失败，未修改文件"));
    return edited;
}

QString yamlUpdated(const QString& text, const QString& url)
{
    const YamlDocument original = YamlDocument::parse(text.isEmpty() ? QStringLiteral("{}") : text);
    if (!original.isMap())
        fail(QStringLiteral("Hermes 配置需要 YAML 映射"));
    const QString merged = mergeYaml(text, url);
    const YamlDocument result = YamlDocument::parse(merged);
    const YamlDocument expected = original.withServer(QStringLiteral("mcp_servers"), QStringLiteral("varnelle"), url);
    if (!(result == expected))
        fail(QStringLiteral("YAML 编辑校验失败，未修改文件"));
    return merged;
}

QString compactJson(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // A bare value is written through a one-element array and unwrapped.
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

QString jsonUpdated(const AgentClient& client, const QString& text, const QString& url, const QString& bridge)
{
    const QString source = text.trimmed().isEmpty() ? QStringLiteral("{}") : text;
    const QJsonObject document = parseJsonc(source);
    QList<QString> path = client.keys;
    QJsonObject entry = AgentConfig::entry(client, url, bridge);
    if (client.id == QLatin1String("opencode")) {
        const QJsonValue mcp = document.value(QStringLiteral("mcp"));
        const bool hasServers = mcp.isObject() && mcp.toObject().contains(QStringLiteral("servers"));
        if (client.openCodeV2 && mcp.isObject() && !mcp.toObject().isEmpty() && !hasServers)
            fail(QStringLiteral("检测到 OpenCode V2，但文件仍是 V1 MCP 格式，请先在 OpenCode 中迁移配置；原文件未修改"));
        if (client.openCodeV2 || hasServers) {
            path.append(QStringLiteral("servers"));
            entry = openCodeV2Entry(entry);
        }
    }
    path.append(QStringLiteral("varnelle"));

    // An entry of ours that the user extended (for example with "headers") keeps
    // those members: only the entry's own members are set, one by one.
    QJsonValue existing = document;
    for (const QString& key : path)
        existing = existing.isObject() ? existing.toObject().value(key) : QJsonValue(QJsonValue::Undefined);
    if (!existing.isObject())
        return setJsonMember(source, 0, path, compactJson(entry));
    QString edited = source;
    const QJsonObject current = existing.toObject();
    for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
        if (current.value(it.key()) == it.value())
            continue;
        edited = setJsonMember(edited, 0, QList<QString>(path) << it.key(), compactJson(it.value()));
    }
    return edited;
}

} // namespace

QString withoutBom(const QString& text)
{
    return text.startsWith(bom) ? text.mid(1) : text;
}

QJsonObject openCodeV2Entry(QJsonObject entry)
{
    entry.remove(QStringLiteral("enabled"));
    entry.insert(QStringLiteral("disabled"), false);
    return entry;
}

bool sameDocument(const QString& format, const QString& a, const QString& b)
{
    if (format == QLatin1String("toml")) {
        const std::optional<toml::table> left = parseToml(a);
        const std::optional<toml::table> right = parseToml(b);
        if (!left || !right)
            fail(QStringLiteral("现有 TOML 语法无效，未修改文件"));
        return *left == *right;
    }
    return YamlDocument::parse(a) == YamlDocument::parse(b);
}

QString AgentConfig::updated(const AgentClient& client, const QString& text, const QString& url, const QString& bridge)
{
    // A byte-order mark stays where it was; the editors see the text after it.
    // Only one is a mark: any further U+FEFF is text, as the check reads it.
    const bool marked = text.startsWith(bom);
    const QString body = marked ? text.mid(1) : text;
    const QString prefix = marked ? QString(bom) : QString();
    if (client.format == QLatin1String("yaml"))
        return prefix + yamlUpdated(body, url);
    if (client.format == QLatin1String("toml"))
        return prefix + tomlUpdated(body, url);
    return prefix + jsonUpdated(client, body, url, bridge);
}

namespace {

// The top-level "mcp_servers" block mapping of a YAML text and the entry of
// ours in it, found line by line so that an edit touches nothing else.
struct YamlServers {
    qsizetype headerStart = 0;
    qsizetype headerEnd = 0; // the header line, without its line break
    qsizetype blockEnd = 0;  // where the next top-level line begins
    QString indent;          // of the entries
    qsizetype entryStart = -1; // in the block (text[headerEnd, blockEnd)); -1: none
    qsizetype entryEnd = -1;
};

// Nothing when the text has no such block; fails on a layout the line editor
// cannot follow.
std::optional<YamlServers> locateYamlServers(const QString& text)
{
    static const QRegularExpression header(QStringLiteral("(?m)^mcp_servers\\s*:[^\\n]*$"));
    static const QRegularExpression quotedHeader(QStringLiteral("(?m)^[\"']mcp_servers[\"']\\s*:"));
    static const QRegularExpression blockHeader(QStringLiteral("^mcp_servers\\s*:\\s*(?:#.*)?$"));
    static const QRegularExpression topLevel(QStringLiteral("(?m)^[^\\s#][^\\n]*$"));
    static const QRegularExpression indented(QStringLiteral("(?m)^( +)[^\\s#][^\\n]*:"));
    static const QRegularExpression mergeKey(QStringLiteral("(?m)^ +<<\\s*:"));

    QList<QRegularExpressionMatch> headers;
    for (auto it = header.globalMatch(text); it.hasNext();)
        headers.append(it.next());
    if (headers.isEmpty()) {
        if (quotedHeader.match(text).hasMatch())
            fail(QStringLiteral("Hermes MCP 节点使用特殊 YAML 语法，请先改为普通块映射"));
        return std::nullopt;
    }
    if (headers.size() > 1 || !blockHeader.match(headers.first().captured()).hasMatch())
        fail(QStringLiteral("Hermes MCP 节点需为唯一的 YAML 块映射；现有文件未修改"));

    YamlServers found;
    found.headerStart = headers.first().capturedStart();
    found.headerEnd = headers.first().capturedEnd();
    found.blockEnd = text.size();
    if (found.headerEnd + 1 <= text.size()) {
        const QRegularExpressionMatch next = topLevel.match(text, found.headerEnd + 1);
        if (next.hasMatch())
            found.blockEnd = next.capturedStart();
    }
    const QString block = text.mid(found.headerEnd, found.blockEnd - found.headerEnd);
    const QRegularExpressionMatch firstKey = indented.match(block);
    found.indent = firstKey.hasMatch() ? firstKey.captured(1) : QStringLiteral("  ");
    if (block.contains(QLatin1Char('\t')) || mergeKey.match(block).hasMatch())
        fail(QStringLiteral("Hermes MCP 映射包含合并键或制表符，未修改文件"));

    const QRegularExpression entryLine(QStringLiteral("(?m)^") + found.indent
                                       + QStringLiteral("(?:varnelle|\"varnelle\"|'varnelle')\\s*:[^\\n]*$"));
    QList<QRegularExpressionMatch> entries;
    for (auto it = entryLine.globalMatch(block); it.hasNext();)
        entries.append(it.next());
    if (entries.size() > 1)
        fail(QStringLiteral("Hermes 的 varnelle 配置重复，未修改文件"));
    if (entries.size() == 1) {
        const qsizetype start = entries.first().capturedStart();
        const qsizetype lineEnd = entries.first().capturedEnd();
        const QRegularExpression sibling(QStringLiteral("(?m)^ {0,%1}[^\\s#][^\\n]*$").arg(found.indent.size()));
        qsizetype end = block.size();
        if (lineEnd + 1 <= block.size()) {
            const QRegularExpressionMatch next = sibling.match(block, lineEnd + 1);
            if (next.hasMatch())
                end = next.capturedStart();
        }
        found.entryStart = start;
        found.entryEnd = entryEnd(block, start, end);
    }
    return found;
}

} // namespace

QString mergeYaml(QString text, const QString& url)
{
    if (text.trimmed().startsWith(QLatin1Char('{'))) {
        parseJsonc(text);
        const QJsonObject entry{{QStringLiteral("enabled"), true}, {QStringLiteral("url"), url}};
        return setJsonMember(text, 0, {QStringLiteral("mcp_servers"), QStringLiteral("varnelle")}, compactJson(entry));
    }
    // The lines added end like the file's own, so a CR LF file stays one.
    const QString lineBreak = lineBreakOf(text);
    const QString entryTail = QLatin1Char('"') + lineBreak + QStringLiteral("    enabled: true") + lineBreak;

    const std::optional<YamlServers> found = locateYamlServers(text);
    if (!found) {
        return text + lineBreak + QStringLiteral("mcp_servers:") + lineBreak + QStringLiteral("  varnelle:") + lineBreak
               + QStringLiteral("    url: \"") + url + entryTail;
    }
    const QString& indent = found->indent;
    QString block = text.mid(found->headerEnd, found->blockEnd - found->headerEnd);
    const QString entryText = indent + QStringLiteral("varnelle:") + lineBreak + indent + QStringLiteral("  url: \"") + url
                              + QLatin1Char('"') + lineBreak + indent + QStringLiteral("  enabled: true") + lineBreak;
    if (found->entryStart >= 0) {
        // The entry is rewritten where it stands, so the keys around it keep
        // their order and an update with the same address changes nothing.
        block.replace(found->entryStart, found->entryEnd - found->entryStart, entryText);
        text.replace(found->headerEnd, found->blockEnd - found->headerEnd, block);
        return text;
    }
    // Comment lines left of the entries' indent that close the block describe the
    // next top-level key: the new entry goes before them, so they stay above it.
    qsizetype insertAt = block.size();
    if (!indent.isEmpty()) {
        const QRegularExpression leftComment(QStringLiteral("^ {0,%1}#").arg(indent.size() - 1));
        while (insertAt > 1) {
            const qsizetype searchFrom = block.at(insertAt - 1) == QLatin1Char('\n') ? insertAt - 2 : insertAt - 1;
            const qsizetype previous = block.lastIndexOf(QLatin1Char('\n'), searchFrom) + 1;
            if (previous < 1 || !leftComment.match(block.mid(previous, insertAt - previous)).hasMatch())
                break;
            insertAt = previous;
        }
    }
    block.insert(insertAt, lineBreak + entryText);
    text.replace(found->headerEnd, found->blockEnd - found->headerEnd, block);
    return text;
}

namespace {

QString tomlRemoved(const QString& text)
{
    const std::optional<toml::table> original = parseToml(text);
    if (!original)
        fail(QStringLiteral("现有 TOML 语法无效，未修改文件"));
    const toml::table* servers = (*original)["mcp_servers"].as_table();
    if (!servers || !servers->contains("varnelle"))
        return text;
    static const QRegularExpression table(QStringLiteral(
        "(?m)^\\[mcp_servers\\.(?:\"varnelle\"|'varnelle'|varnelle)\\][^\\n]*(?:\\n|$)[\\s\\S]*?(?=^\\[|\\z)"));
    QList<QRegularExpressionMatch> found;
    for (auto it = table.globalMatch(text); it.hasNext();)
        found.append(it.next());
    if (found.size() != 1)
        fail(QStringLiteral("TOML 节点使用特殊语法，未修改文件"));
    qsizetype start = found.first().capturedStart();
    const qsizetype end = entryEnd(text, start, found.first().capturedEnd());
    // A table at the end of the file goes with the blank line a configuration
    // put before it.
    if (end == text.size() && text.mid(0, start).endsWith(QStringLiteral("\n\n")))
        --start;
    else if (end == text.size() && text.mid(0, start).endsWith(QStringLiteral("\r\n\r\n")))
        start -= 2;
    QString edited = text;
    edited.remove(start, end - start);

    const std::optional<toml::table> result = parseToml(edited);
    toml::table expected = *original;
    toml::table* left = expected["mcp_servers"].as_table();
    left->erase("varnelle");
    // Our table was what made "mcp_servers" exist.
    if (left->empty() && result && !result->contains("mcp_servers"))
        expected.erase("mcp_servers");
    if (!result || *result != expected)
        fail(QStringLiteral("TOML 编辑校验失败，未修改文件"));
    return edited;
}

// Whether `edited` reads as `expected` (a text without content as "{}"); one
// that no longer reads at all does not.
bool readsAs(const QString& edited, const YamlDocument& expected)
{
    try {
        return YamlDocument::parse(edited.trimmed().isEmpty() ? QStringLiteral("{}") : edited) == expected;
    } catch (const std::runtime_error&) {
        return false;
    }
}

QString yamlRemoved(const QString& text)
{
    const YamlDocument original = YamlDocument::parse(text.isEmpty() ? QStringLiteral("{}") : text);
    const YamlDocument expected = original.withoutServer(QStringLiteral("mcp_servers"), QStringLiteral("varnelle"));
    QString edited = text;
    if (text.trimmed().startsWith(QLatin1Char('{'))) {
        const QJsonValue servers = parseJsonc(text).value(QStringLiteral("mcp_servers"));
        // A mapping that held only our entry goes with it, as a block does below.
        const bool onlyOurs = servers.isObject() && servers.toObject().keys() == QStringList{QStringLiteral("varnelle")};
        edited = onlyOurs ? removeJsonMember(text, 0, {QStringLiteral("mcp_servers")})
                          : removeJsonMember(text, 0, {QStringLiteral("mcp_servers"), QStringLiteral("varnelle")});
    } else if (const std::optional<YamlServers> found = locateYamlServers(text); found && found->entryStart >= 0) {
        QString block = text.mid(found->headerEnd, found->blockEnd - found->headerEnd);
        block.remove(found->entryStart, found->entryEnd - found->entryStart);
        // A block left without entries would read as "mcp_servers: null": its
        // header goes too (comments in it stay).
        static const QRegularExpression entry(QStringLiteral("(?m)^ +[^\\s#]"));
        QString kept = text;
        kept.replace(found->headerEnd, found->blockEnd - found->headerEnd, block);
        if (entry.match(block).hasMatch()) {
            edited = kept;
        } else {
            const qsizetype lineEnd = block.startsWith(QStringLiteral("\r\n")) ? 2 : block.startsWith(u'\n') ? 1 : 0;
            edited.replace(found->headerStart, found->blockEnd - found->headerStart, block.mid(lineEnd));
            // Where the lines after it would read otherwise without the header,
            // the header stays, over nothing.
            if (!readsAs(edited, expected)) {
                if (!readsAs(kept, original.withoutServer(QStringLiteral("mcp_servers"), QStringLiteral("varnelle"),
                                                          YamlDocument::EmptyServers::Null)))
                    fail(QStringLiteral("YAML 编辑校验失败，未修改文件"));
                return kept;
            }
        }
    }
    if (edited != text && !readsAs(edited, expected))
        fail(QStringLiteral("YAML 编辑校验失败，未修改文件"));
    return edited;
}

// Every place a JSON configuration may hold our entry: the tool's server
// table, and for OpenCode also the "servers" table of its second version.
QList<QList<QString>> jsonEntryPaths(const AgentClient& client)
{
    QList<QList<QString>> paths{QList<QString>(client.keys) << QStringLiteral("varnelle")};
    if (client.id == QLatin1String("opencode"))
        paths.append(QList<QString>(client.keys) << QStringLiteral("servers") << QStringLiteral("varnelle"));
    return paths;
}

QJsonObject withoutMember(QJsonObject object, const QList<QString>& path)
{
    if (path.size() == 1) {
        object.remove(path.first());
        return object;
    }
    const QJsonValue inner = object.value(path.first());
    if (inner.isObject())
        object.insert(path.first(), withoutMember(inner.toObject(), path.mid(1)));
    return object;
}

QString jsonRemoved(const AgentClient& client, const QString& text)
{
    if (text.trimmed().isEmpty())
        return text;
    QJsonObject expected = parseJsonc(text);
    QString edited = text;
    for (const QList<QString>& path : jsonEntryPaths(client)) {
        expected = withoutMember(expected, path);
        edited = removeJsonMember(edited, 0, path);
    }
    if (edited != text && parseJsonc(edited) != expected)
        fail(QStringLiteral("JSON 编辑校验失败，未修改文件"));
    return edited;
}

} // namespace

QString AgentConfig::removed(const AgentClient& client, const QString& text)
{
    const bool marked = text.startsWith(bom);
    const QString body = marked ? text.mid(1) : text;
    const QString prefix = marked ? QString(bom) : QString();
    if (client.format == QLatin1String("yaml"))
        return prefix + yamlRemoved(body);
    if (client.format == QLatin1String("toml"))
        return prefix + tomlRemoved(body);
    return prefix + jsonRemoved(client, body);
}

} // namespace vn
