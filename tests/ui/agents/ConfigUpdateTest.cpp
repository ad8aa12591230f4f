/*
 * Tests AgentConfig::updated and AgentConfig::removed on TOML, YAML and JSON/JSONC client
 * configuration texts, comparing each result with an exact expected text. Each data-driven slot
 * pairs a _data table of inputs and expected outputs with a test body. Most bodies also rerun the
 * edit on its own result to show a second run changes nothing. Helpers in the anonymous namespace
 * build AgentClient records, the expected TOML table and YAML entry for the fixed url, and count
 * line endings. crossCheck hands the original and edited TOML or YAML to a Python script. The
 * refusal tables list texts that must be rejected, with the exact message or, when it ends in a
 * full-width colon, only its prefix.
 */
#include "ui/agents/AgentConfig.h"
#include "ui/agents/AgentConfigText.h"
#include "ui/agents/Jsonc.h"

#include "AgentFixtures.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vn;
using vn::test::failure;

namespace {

// Every update in these tests writes this address. The expected TOML and YAML texts are built from
// it, and crossCheck passes it to the Python script.
const QString url = QStringLiteral("http://127.0.0.1:8765/mcp");

// Uses the id as the name as well and sets a fixed executable path. Only format, keys and the V2
// flag differ between tests, and v2 defaults to false, so only the OpenCode rows set it.
AgentClient tool(const QString& id, const QString& format, const QList<QString>& keys, bool v2 = false)
{
    AgentClient client;
    client.id = id;
    client.name = id;
    client.executable = QStringLiteral("/bin/true");
    client.format = format;
    client.keys = keys;
    client.openCodeV2 = v2;
    return client;
}

// Codex writes TOML and Hermes writes YAML, both under the mcp_servers key. Every test that needs
// one of those formats reuses these two clients.
AgentClient codex() { return tool(QStringLiteral("codex"), QStringLiteral("toml"), {QStringLiteral("mcp_servers")}); }
AgentClient hermes() { return tool(QStringLiteral("hermes"), QStringLiteral("yaml"), {QStringLiteral("mcp_servers")}); }

// The exact table every TOML edit must produce, header quoted with double quotes. Input headers
// that are bare or single-quoted are rewritten to this form.
const QString tomlBlock = QStringLiteral("[mcp_servers.\"varnelle\"]\nurl = \"") + url + QStringLiteral("\"\nenabled = true\n");
// The entry at two-space indentation, used when the block is new or is already indented by two.
// The four-space row in yaml_data spells out its own text.
const QString yamlEntry = QStringLiteral("  varnelle:\n    url: \"") + url + QStringLiteral("\"\n    enabled: true\n");

// The same text as a file written on Windows has it.
QString crLf(QString text)
{
    // For example "a = 1\n" becomes "a = 1\r\n". The text is taken by value, so replace edits the
    // copy and leaves the caller's string as it was.
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// Line feeds without a carriage return before them.
qsizetype bareLineFeeds(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // A line feed at index 0 has nothing before it and counts as bare. For "a\r\nb\n" the
        // count is 1.
        if (text.at(at) == QLatin1Char('\n') && (at == 0 || text.at(at - 1) != QLatin1Char('\r')))
            ++count;
    }
    return count;
}

} // namespace

// QtTest runs each slot named X once per row that X_data adds. crossCheck is declared outside the
// slots section, so it is a helper and not a test.
class ConfigUpdateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void toml_data();
    void toml();
    void tomlRepeatedRuns();
    void yaml_data();
    void yaml();
    void yamlRepeatedRuns();
    void refusals_data();
    void refusals();
    void json_data();
    void json();
    void openCodeV1Refused();
    void byteOrderMarkKept();
    void crLfFilesStayCrLf_data();
    void crLfFilesStayCrLf();
    void removal_data();
    void removal();
    void removalUndoesConfiguration_data();
    void removalUndoesConfiguration();
    void removalRefusals_data();
    void removalRefusals();

private:
    void crossCheck(const QString& kind, const QString& original, const QString& result);
};

// Every written TOML and YAML text is read back by Python's own parsers too.
void ConfigUpdateTest::crossCheck(const QString& kind, const QString& original, const QString& result)
{
    // Both texts go into files in a temporary directory, which is deleted when dir goes out of
    // scope. The script reads them by path.
    QTemporaryDir dir;
    QFile a(dir.filePath(QStringLiteral("original")));
    QFile b(dir.filePath(QStringLiteral("result")));
    QVERIFY(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
    // The files are written as UTF-8 and closed before the process starts, so the script reads
    // their full contents.
    a.write(original.toUtf8());
    b.write(result.toUtf8());
    a.close();
    b.close();
    QProcess python;
    // Merged channels put the script's error output into the buffer that readAll later uses as the
    // failure message.
    python.setProcessChannelMode(QProcess::MergedChannels);
    // The script gets the kind, both file paths and the expected address. AGENTS_TEST_DIR is a
    // string macro joined at compile time to the script's name.
    python.start(QStringLiteral("python3"), {QStringLiteral(AGENTS_TEST_DIR "/crosscheck.py"), kind, a.fileName(), b.fileName(), url});
    // Allows 30 seconds. A hang, or a python3 that cannot start, makes waitForFinished return
    // false. QVERIFY then leaves crossCheck, and the calling test is already marked failed.
    QVERIFY(python.waitForFinished(30000));
    // A nonzero exit fails the test, with the script's merged output shown as the message.
    QVERIFY2(python.exitCode() == 0, python.readAll().constData());
}

void ConfigUpdateTest::toml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // An empty text gets the table after a leading blank line, so the result is "\n" followed by
    // tomlBlock.
    QTest::newRow("empty") << QString() << "\n" + tomlBlock;
    // Unrelated keys, tables and their comments stay byte for byte. The new table is appended
    // after a blank line.
    QTest::newRow("other settings kept") << "model = \"o3\" # mine\n\n[profiles.x]\nmodel = \"y\"\n"
                                         << "model = \"o3\" # mine\n\n[profiles.x]\nmodel = \"y\"\n\n" + tomlBlock;
    QTest::newRow("other servers kept") << "[mcp_servers.other]\nurl = \"o\"\n" << "[mcp_servers.other]\nurl = \"o\"\n\n" + tomlBlock;
    // "# old note" comes right after the entry's last key and stays. Only the header and keys
    // before it are replaced.
    QTest::newRow("comments before the next table kept")
        << "# top\n[mcp_servers.\"varnelle\"]\nurl = \"http://old/mcp\"\n# old note\n\n[other]\na = 1\n"
        << "# top\n" + tomlBlock + "# old note\n\n[other]\na = 1\n";
    // Comments before or between the entry's keys, including one after a blank line, are removed
    // with it. The comment after the closing blank line stays.
    QTest::newRow("comments between the entry's keys replaced")
        << "[mcp_servers.varnelle]\n# ours\n\nurl = \"x\"\n  # still ours\nenabled = false\n\n# theirs\n"
        << tomlBlock + "\n# theirs\n";
    // Blank lines and comments inside a multi-line array belong to the value. The whole array is
    // dropped with the entry instead of the entry ending at the first blank line.
    QTest::newRow("multi-line value with blank lines replaced")
        << "[mcp_servers.varnelle]\nurl = \"x\"\nargs = [\n\n  # one\n  \"a\",\n]\n\n[b]\n"
        << tomlBlock + "\n[b]\n";
    // The header is matched whatever its quoting, and a comment on the header line goes with it.
    QTest::newRow("single-quoted header with comment") << "[mcp_servers.'varnelle'] # ours\nurl = \"x\"\nenabled = false\n"
                                                      << tomlBlock;
    // A header with no keys still counts as the entry. The blank line before [b] stays.
    QTest::newRow("header only") << "[mcp_servers.varnelle]\n\n[b]\n" << tomlBlock + "\n[b]\n";
    // CR LF input must give CR LF output, including inside the inserted table.
    QTest::newRow("CR LF line ends") << crLf("a = 1\n[mcp_servers.varnelle]\nurl = \"x\"\n\n# b\n[b]\n")
                                     << crLf("a = 1\n" + tomlBlock + "\n# b\n[b]\n");
    // An entry that runs to the end of the text with no final line feed is replaced. The result
    // ends with the table's own line feed.
    QTest::newRow("bare header at end without line feed") << "a = 1\n[mcp_servers.varnelle]\nurl = \"x\""
                                                         << "a = 1\n" + tomlBlock;
}

void ConfigUpdateTest::toml()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The result must match exactly. A second run on it must return it unchanged, and then the
    // script sees both texts. The fourth argument is passed empty throughout these tests.
    const QString result = AgentConfig::updated(codex(), text, url, QString());
    QCOMPARE(result, expected);
    QCOMPARE(AgentConfig::updated(codex(), result, url, QString()), result);
    crossCheck(QStringLiteral("toml"), text, result);
}

void ConfigUpdateTest::tomlRepeatedRuns()
{
    // With no text at all, the result is a blank line followed by the table.
    const QString first = AgentConfig::updated(codex(), QString(), url, QString());
    QCOMPARE(first, "\n" + tomlBlock);
    QCOMPARE(AgentConfig::updated(codex(), first, url, QString()), first);
    // A new address changes the address and nothing else.
    const QString moved = QStringLiteral("http://127.0.0.1:9/mcp");
    // QString(first) copies, so replace leaves first untouched. The expectation is first with only
    // the url string swapped.
    QCOMPARE(AgentConfig::updated(codex(), first, moved, QString()), QString(first).replace(url, moved));
}

void ConfigUpdateTest::yaml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // With no text, the block is created as a new top-level key after a blank line.
    QTest::newRow("empty") << QString() << "\nmcp_servers:\n" + yamlEntry;
    QTest::newRow("no servers") << "model: x\n" << "model: x\n\nmcp_servers:\n" + yamlEntry;
    // An empty block at the end gets the entry after a blank line instead of a second mcp_servers
    // key.
    QTest::newRow("empty block last") << "model: x\nmcp_servers:\n" << "model: x\nmcp_servers:\n\n" + yamlEntry;
    // A null value with a comment becomes the block in place. The entry goes directly under the
    // key, ahead of the next top-level key.
    QTest::newRow("null block before a key") << "mcp_servers: # none yet\nmodel: x\n"
                                             << "mcp_servers: # none yet\n\n" + yamlEntry + "model: x\n";
    // The entry follows the block's existing indentation: four spaces for its key and six for its
    // fields.
    QTest::newRow("four-space block")
        << "mcp_servers:\n    other:\n        url: o\n"
        << "mcp_servers:\n    other:\n        url: o\n\n    varnelle:\n      url: \"" + url + "\"\n      enabled: true\n";
    // An entry in the middle is replaced where it stands. The comment after its last field and the
    // blank line stay, as with TOML.
    QTest::newRow("entry in the middle stays in place")
        << "mcp_servers:\n  varnelle:\n    url: old\n    # ours\n\n  other:\n    url: o\nmodel: x\n"
        << "mcp_servers:\n" + yamlEntry + "    # ours\n\n  other:\n    url: o\nmodel: x\n";
    // Comments before the entry's fields lie inside it and are removed with it.
    QTest::newRow("comments inside the entry replaced")
        << "mcp_servers:\n  varnelle:\n    # ours\n\n    url: old\n    enabled: false\n  other: {}\n"
        << "mcp_servers:\n" + yamlEntry + "  other: {}\n";
    // A comment at the block's own indentation belongs to the next entry and stays.
    QTest::newRow("comment before the next entry stays")
        << "mcp_servers:\n  varnelle:\n    url: old\n  # the other one\n  other:\n    url: o\n"
        << "mcp_servers:\n" + yamlEntry + "  # the other one\n  other:\n    url: o\n";
    QTest::newRow("comment before the next top-level key stays above it")
        << "mcp_servers:\n  varnelle:\n    url: old\n\n# model section\nmodel: x\n"
        << "mcp_servers:\n" + yamlEntry + "\n# model section\nmodel: x\n";
    // A quoted entry key still names the entry, and its flow value is replaced by the block form.
    QTest::newRow("quoted entry key") << "mcp_servers:\n  \"varnelle\": {url: old}\n" << "mcp_servers:\n" + yamlEntry;
    // An entry at the end with no final line feed is replaced by the block entry, which ends in
    // one.
    QTest::newRow("entry last without line feed") << "mcp_servers:\n  other: {}\n  varnelle: {}" << "mcp_servers:\n  other: {}\n" + yamlEntry;
    QTest::newRow("CR LF line ends") << crLf("model: x\nmcp_servers:\n  varnelle:\n    url: old\n\n  # o\n  other: {}\n")
                                     << crLf("model: x\nmcp_servers:\n" + yamlEntry + "\n  # o\n  other: {}\n");
    // A block with no final line feed gets one before the appended entry.
    QTest::newRow("block at end without line feed") << "mcp_servers:\n  other: {}" << "mcp_servers:\n  other: {}\n" + yamlEntry;
    // When the whole file is a flow mapping, the edit is written in JSON style. The new member is
    // on its own line, with compact fields in alphabetical order.
    QTest::newRow("flow mapping edited as JSON")
        << "{\"model\": \"x\", \"mcp_servers\": {}}"
        << "{\"model\": \"x\", \"mcp_servers\": {\n  \"varnelle\": {\"enabled\":true,\"url\":\"" + url + "\"}\n}}";
}

void ConfigUpdateTest::yaml()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Same three checks as for TOML: exact text, no change on a second run, then the script.
    const QString result = AgentConfig::updated(hermes(), text, url, QString());
    QCOMPARE(result, expected);
    QCOMPARE(AgentConfig::updated(hermes(), result, url, QString()), result);
    crossCheck(QStringLiteral("yaml"), text, result);
}

void ConfigUpdateTest::yamlRepeatedRuns()
{
    const QString first = AgentConfig::updated(hermes(), QStringLiteral("model: x\n"), url, QString());
    QCOMPARE(first, "model: x\n\nmcp_servers:\n" + yamlEntry);
    QCOMPARE(AgentConfig::updated(hermes(), first, url, QString()), first);
    // A new address changes the address and nothing else.
    const QString moved = QStringLiteral("http://127.0.0.1:9/mcp");
    const QString second = AgentConfig::updated(hermes(), first, moved, QString());
    QCOMPARE(second, QString(first).replace(url, moved));
}

void ConfigUpdateTest::refusals_data()
{
    // Each row gives a format, an input text and the expected refusal message. The client built
    // for the row depends only on the format.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("toml invalid") << "toml" << "a = \n" << "现有 TOML 语法无效，未修改文件";
    // A header-shaped line inside a multi-line string is counted as a second table. The edit is
    // refused instead of being cut through the string.
    QTest::newRow("toml second header inside a string") << "toml" << "[mcp_servers.varnelle]\nurl = \"a\"\nnote = \"\"\"\n[mcp_servers.'varnelle']\n\"\"\"\n"
                                           << "MCP 表重复，未修改 TOML";
    // Dotted keys, inline tables and arrays of tables all get the same special-syntax refusal.
    QTest::newRow("toml dotted keys") << "toml" << "mcp_servers.varnelle.url = \"x\"\n" << "TOML 节点使用特殊语法，未修改文件";
    QTest::newRow("toml inline table") << "toml" << "mcp_servers = { other = { url = \"o\" } }\n"
                                       << "TOML 节点使用特殊语法，未修改文件";
    QTest::newRow("toml array of tables") << "toml" << "[[mcp_servers]]\nname = \"a\"\n" << "TOML 节点使用特殊语法，未修改文件";
    // A sub-table under the old entry is not edited; the row expects the check-failed message
    // instead.
    QTest::newRow("toml sub-table of old entry") << "toml" << "[mcp_servers.varnelle]\nurl = \"x\"\n[mcp_servers.varnelle.env]\nA = \"1\"\n"
                                                 << "TOML 编辑校验失败，未修改文件";
    // A root that is a sequence, and a text of only comments, are not mappings and get the same
    // refusal.
    QTest::newRow("yaml sequence root") << "yaml" << "- a\n- b\n" << "Hermes 配置需要 YAML 映射";
    QTest::newRow("yaml comments only") << "yaml" << "# nothing\n" << "Hermes 配置需要 YAML 映射";
    // A quoted mcp_servers key at the top is refused, although yaml_data accepts a quoted entry
    // key inside the block.
    QTest::newRow("yaml quoted key") << "yaml" << "\"mcp_servers\":\n  a: {}\n" << "Hermes MCP 节点使用特殊 YAML 语法，请先改为普通块映射";
    // Two blocks, and a block written in flow style on the next two rows, share one message.
    QTest::newRow("yaml two blocks") << "yaml" << "mcp_servers:\n  a: {}\nmcp_servers:\n  b: {}\n"
                                     << "Hermes MCP 节点需为唯一的 YAML 块映射；现有文件未修改";
    QTest::newRow("yaml inline mapping") << "yaml" << "mcp_servers: {}\n" << "Hermes MCP 节点需为唯一的 YAML 块映射；现有文件未修改";
    QTest::newRow("yaml inline sequence") << "yaml" << "mcp_servers: []\n" << "Hermes MCP 节点需为唯一的 YAML 块映射；现有文件未修改";
    // A merge key inside the block is refused, even though the text parses.
    QTest::newRow("yaml merge key") << "yaml" << "base: &b {url: x}\nmcp_servers:\n  <<: *b\n"
                                    << "Hermes MCP 映射包含合并键或制表符，未修改文件";
    // Two spellings of the same key count as a duplicate entry.
    QTest::newRow("yaml duplicate entry") << "yaml" << "mcp_servers:\n  varnelle: {}\n  'varnelle': {}\n"
                                          << "Hermes 的 varnelle 配置重复，未修改文件";
    // The parser itself rejects this text, so only the message prefix is fixed.
    QTest::newRow("yaml sequence block") << "yaml" << "mcp_servers:\n  - a\n" << "YAML 语法无效：";
    // Here varnelle is a child of another entry and not an entry of the block. The expected "<no
    // failure>" means the text is accepted.
    QTest::newRow("yaml old entry with children") << "yaml" << "mcp_servers:\n  other:\n    varnelle: 1\n  x: 2\n"
                                                  << "<no failure>";
    // yaml-cpp reads a NUL as the end of a line, so such a file would read
    // differently once an entry follows it: YAML forbids these characters.
    QTest::newRow("yaml NUL in a value") << "yaml" << QStringLiteral("mcp_servers:\n  a: x\0  \n  b: 1\n")
                                         << "YAML 语法无效：第 2 行第 7 列有不允许的字符 U+0000";
    QTest::newRow("yaml control in a key") << "yaml" << QStringLiteral("model: x\nk\x02: 1\n")
                                           << "YAML 语法无效：第 2 行第 2 列有不允许的字符 U+0002";
    // "a: " is three characters, so DEL is column 4.
    QTest::newRow("yaml DEL") << "yaml" << QStringLiteral("a: \x7f\n") << "YAML 语法无效：第 1 行第 4 列有不允许的字符 U+007F";
    // A lone high surrogate is not valid UTF-16 and is reported like the control characters, at
    // column 4.
    QTest::newRow("yaml lone surrogate") << "yaml" << QStringLiteral("a: ") + QChar(0xD800) + QStringLiteral("\n") << "YAML 语法无效：第 1 行第 4 列有不允许的字符 U+D800";
    // An alias inside its own anchor makes a cycle; aliases of aliases grow
    // without bound. Either would hang every later walk over the tree.
    QTest::newRow("yaml alias inside its anchor") << "yaml" << "mcp_sess: &a {kf: *a}\nmcp_servers:\n  a: {}\n"
                                                  << "YAML 别名引用了包含它自身的节点，未修改文件";
    // Builds twelve anchors, a0 to a11, each a list of eight aliases to the one before. a11
    // therefore expands to 8^12, about 6.9e10, leaves.
    QTest::newRow("yaml alias expansion") << "yaml" << [] {
        QString text = QStringLiteral("a0: &a0 [x, x, x, x, x, x, x, x]\n");
        for (int i = 1; i < 12; ++i)
            text += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n").arg(i).arg(i - 1);
        return text;
    }() << "YAML 别名展开后的节点过多，未修改文件";
    // 300 nested flow sequences are well past the nesting limit named in the message.
    QTest::newRow("yaml too deep") << "yaml" << QStringLiteral("a: ") + QString(300, QLatin1Char('[')) + QString(300, QLatin1Char(']')) + QStringLiteral("\n")
                                   << "YAML 嵌套超过 200 层，未修改文件";
    // The JSON parser's own words follow the colon.
    QTest::newRow("json invalid") << "json" << "{\"a\": }" << "现有 JSON/JSONC 配置无效，未修改文件：";
    // mcpServers exists but holds an array, so there is no object to add the entry to.
    QTest::newRow("json key path not an object") << "json" << "{\"mcpServers\": []}" << "配置节点需要 JSON 对象";
}

void ConfigUpdateTest::refusals()
{
    QFETCH(QString, format);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // JSON rows use the gemini client under mcpServers; the others use mcp_servers with the id
    // "x".
    AgentClient client = format == QLatin1String("json") ? tool(QStringLiteral("gemini"), format, {QStringLiteral("mcpServers")})
                                                         : tool(QStringLiteral("x"), format, {QStringLiteral("mcp_servers")});
    // The lambda discards the updated text, and only the refusal text from failure is compared.
    const QString got = failure([&] { AgentConfig::updated(client, text, url, QString()); });
    // Messages ending in a colon go on with the parser's own words.
    if (message.endsWith(QStringLiteral("：")))
        QVERIFY2(got.startsWith(message) && got.size() > message.size(), qPrintable(got));
    else
        QCOMPARE(got, message);
}

void ConfigUpdateTest::json_data()
{
    // Each row sets the client's id, key path and V2 flag. The id decides the entry's fields:
    // httpUrl for gemini, type and url for claude-code, transport for openclaw.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<bool>("v2");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString gemini = "{\"httpUrl\":\"" + url + "\"}";
    // A blank text becomes a new object indented by two spaces. The entry sits compact on one line
    // inside its parent.
    QTest::newRow("blank text") << "gemini" << QStringList{"mcpServers"} << false << "  \n"
                                << "{\n  \"mcpServers\": {\"varnelle\": " + gemini + "}\n}";
    // JSONC comments, unquoted and single-quoted keys and trailing commas all stay. The new member
    // goes after the last one at the same indentation, with its key in double quotes.
    QTest::newRow("jsonc with other server")
        << "gemini" << QStringList{"mcpServers"} << false
        << "{\n  // mine\n  mcpServers: {\n    'other': {command: 'x',},\n  },\n}\n"
        << "{\n  // mine\n  mcpServers: {\n    'other': {command: 'x',},\n    \"varnelle\": " + gemini + "\n  },\n}\n";
    // An entry that is not an object is replaced whole.
    QTest::newRow("claude code entry replaced")
        << "claude-code" << QStringList{"mcpServers"} << false
        << "{\"mcpServers\": {\"varnelle\": \"broken\"}}"
        << "{\"mcpServers\": {\"varnelle\": {\"type\":\"http\",\"url\":\"" + url + "\"}}}";
    // When the entry is an object, only the members the client needs are rewritten. headers and
    // the original spacing stay.
    QTest::newRow("user members of our entry kept")
        << "claude-code" << QStringList{"mcpServers"} << false
        << "{\"mcpServers\": {\"varnelle\": {\"type\": \"http\", \"url\": \"http://old\", \"headers\": {\"A\": \"1\"}}}}"
        << "{\"mcpServers\": {\"varnelle\": {\"type\": \"http\", \"url\": \"" + url + "\", \"headers\": {\"A\": \"1\"}}}}";
    // A two-key path creates each missing level, nested on one line.
    QTest::newRow("openclaw path") << "openclaw" << QStringList{"mcp", "servers"} << false << "{}"
                                   << "{\n  \"mcp\": {\"servers\": {\"varnelle\": {\"enabled\":true,\"transport\":\"streamable-http\",\"url\":\"" + url
                                          + "\"}}}\n}";
    // With the flag false and no servers member, OpenCode gets the V1 shape directly under mcp,
    // with enabled:true.
    QTest::newRow("opencode v1") << "opencode" << QStringList{"mcp"} << false << "{\"mcp\": {}}"
                                 << "{\"mcp\": {\n  \"varnelle\": {\"enabled\":true,\"type\":\"remote\",\"url\":\"" + url + "\"}\n}}";
    // With the flag true, the entry goes under mcp.servers and uses disabled:false in place of
    // enabled:true.
    QTest::newRow("opencode v2 on empty file") << "opencode" << QStringList{"mcp"} << true << "{}"
                                               << "{\n  \"mcp\": {\"servers\": {\"varnelle\": {\"disabled\":false,\"type\":\"remote\",\"url\":\""
                                                      + url + "\"}}}\n}";
    QTest::newRow("opencode v2 with empty mcp") << "opencode" << QStringList{"mcp"} << true << "{\"mcp\": {}}"
                                                << "{\"mcp\": {\n  \"servers\": {\"varnelle\": {\"disabled\":false,\"type\":\"remote\",\"url\":\""
                                                       + url + "\"}}\n}}";
    // A servers member already under mcp selects the V2 shape even though the flag is false.
    QTest::newRow("opencode servers member means v2") << "opencode" << QStringList{"mcp"} << false << "{\"mcp\": {\"servers\": {}}}"
                                                      << "{\"mcp\": {\"servers\": {\n  \"varnelle\": {\"disabled\":false,\"type\":\"remote\",\"url\":\""
                                                             + url + "\"}\n}}}";
}

void ConfigUpdateTest::json()
{
    QFETCH(QString, id);
    QFETCH(QStringList, keys);
    QFETCH(bool, v2);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const AgentClient client = tool(id, QStringLiteral("json"), keys, v2);
    // JSON rows are not cross-checked; only the exact text and the second run are compared.
    const QString result = AgentConfig::updated(client, text, url, QString());
    QCOMPARE(result, expected);
    QCOMPARE(AgentConfig::updated(client, result, url, QString()), result);
}

void ConfigUpdateTest::openCodeV1Refused()
{
    // The client is flagged V2, but mcp holds an entry directly and has no servers member. The
    // edit is refused instead of mixing the two shapes.
    const AgentClient client = tool(QStringLiteral("opencode"), QStringLiteral("json"), {QStringLiteral("mcp")}, true);
    QCOMPARE(failure([&] { AgentConfig::updated(client, QStringLiteral("{\"mcp\": {\"a\": {}}}"), url, QString()); }),
             QStringLiteral("检测到 OpenCode V2，但文件仍是 V1 MCP 格式，请先在 OpenCode 中迁移配置；原文件未修改"));
}

void ConfigUpdateTest::byteOrderMarkKept()
{
    const QString bom(QChar(0xFEFF));
    const AgentClient gemini = tool(QStringLiteral("gemini"), QStringLiteral("json"), {QStringLiteral("mcpServers")});
    // For JSON, the mark stays in front of the rewritten object, which now opens with a brace and
    // a line break.
    QVERIFY(AgentConfig::updated(gemini, bom + QStringLiteral("{}"), url, QString()).startsWith(bom + QStringLiteral("{\n")));
    // For TOML, the mark stays first and the table is appended as usual.
    QCOMPARE(AgentConfig::updated(codex(), bom + QStringLiteral("a = 1\n"), url, QString()), bom + "a = 1\n\n" + tomlBlock);
    // Only the first U+FEFF is a mark; the editor reads the rest as text, as
    // the check does, and so refuses what it could not read back.
    const QString marks = bom + bom + bom + bom;
    // Passes only if both Hermes and Codex refuse. The failure message names the client whose call
    // went through.
    for (const AgentClient& client : {hermes(), codex()}) {
        const QString refused = failure([&] { AgentConfig::updated(client, marks, url, QString()); });
        QVERIFY2(refused != QLatin1String("<no failure>"), qPrintable(client.id));
    }
}

void ConfigUpdateTest::crLfFilesStayCrLf_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::newRow("toml, entry added") << "toml" << crLf("model = \"o3\"\n\n[profiles.x]\nmodel = \"y\"\n");
    QTest::newRow("toml, entry replaced") << "toml" << crLf("[mcp_servers.varnelle]\nurl = \"x\"\n\n[b]\na = 1\n");
    QTest::newRow("yaml, block added") << "yaml" << crLf("model: x\n");
    QTest::newRow("yaml, entry added to the block") << "yaml" << crLf("mcp_servers:\n  other:\n    url: o\nmodel: x\n");
    QTest::newRow("yaml, entry replaced") << "yaml" << crLf("mcp_servers:\n  varnelle:\n    url: old\nmodel: x\n");
    QTest::newRow("yaml written as JSON") << "yaml" << crLf("{\n  \"model\": \"x\"\n}\n");
    QTest::newRow("json, path added") << "json" << crLf("{\n  \"theme\": \"dark\"\n}\n");
    QTest::newRow("jsonc, entry added among others")
        << "json" << crLf("{\n  // mine\n  mcpServers: {\n    other: {command: 'x'},\n  },\n}\n");
    QTest::newRow("json, entry replaced")
        << "json" << crLf("{\n  \"mcpServers\": {\n    \"varnelle\": {\"httpUrl\": \"old\"}\n  }\n}\n");
    // Mostly CR LF: the added lines follow the majority, the odd line stays.
    QTest::newRow("json, mostly CR LF") << "json" << "{\r\n  \"theme\": \"dark\",\n  \"x\": 1\r\n}\r\n";
}

void ConfigUpdateTest::crLfFilesStayCrLf()
{
    QFETCH(QString, format);
    QFETCH(QString, text);
    // JSON rows use gemini under mcpServers, TOML rows use codex and YAML rows use hermes.
    const AgentClient client = format == QLatin1String("json")
        ? tool(QStringLiteral("gemini"), format, {QStringLiteral("mcpServers")})
        : format == QLatin1String("toml") ? codex() : hermes();
    const QString result = AgentConfig::updated(client, text, url, QString());
    // Every row must change the text, so the checks below cover lines that were actually written.
    QVERIFY(result != text);
    // No line of the edit ends in a bare line feed.
    QCOMPARE(bareLineFeeds(result), bareLineFeeds(text));
    // The same edit as on the file with line feeds, line for line.
    QString lineFeeds = text;
    lineFeeds.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // With CR LF turned back into LF, the result must equal the edit of the LF version exactly.
    // Line endings are then the only difference.
    QCOMPARE(QString(result).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
             AgentConfig::updated(client, lineFeeds, url, QString()));
    // A second run on the CR LF result must change nothing.
    QCOMPARE(AgentConfig::updated(client, result, url, QString()), result);
    // Still valid: read by our JSONC reader, and by Python's TOML and YAML parsers.
    if (format == QLatin1String("json")) {
        // The JSON check parses the result with parseJsonc, and the entry's httpUrl must equal
        // url.
        const QJsonObject entry = parseJsonc(result).value(QStringLiteral("mcpServers")).toObject().value(QStringLiteral("varnelle")).toObject();
        QCOMPARE(entry.value(QStringLiteral("httpUrl")).toString(), url);
    } else {
        crossCheck(format, text, result);
    }
}

// Taking our entry out changes nothing else; a text without it stays as it is.
void ConfigUpdateTest::removal_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QStringList servers{"mcp_servers"};
    const QStringList claude{"mcpServers"};
    // A table at the end goes together with the blank line before it, leaving a single line feed.
    QTest::newRow("toml at the end") << "codex" << "toml" << servers << "model = \"o3\"\n\n" + tomlBlock << "model = \"o3\"\n";
    // Between tables, the blank lines before and after the table both stay, so two blank lines
    // come before "# theirs".
    QTest::newRow("toml between tables")
        << "codex" << "toml" << servers << "[a]\nx = 1\n\n" + tomlBlock + "\n# theirs\n[b]\ny = 2\n"
        << "[a]\nx = 1\n\n\n# theirs\n[b]\ny = 2\n";
    QTest::newRow("toml other server kept") << "codex" << "toml" << servers
                                            << "[mcp_servers.other]\nurl = \"o\"\n\n" + tomlBlock
                                            << "[mcp_servers.other]\nurl = \"o\"\n";
    // Without the entry, the text comes back unchanged, even though another server is present.
    QTest::newRow("toml without our entry") << "codex" << "toml" << servers << "a = 1\n[mcp_servers.x]\nurl = \"o\"\n"
                                            << "a = 1\n[mcp_servers.x]\nurl = \"o\"\n";
    // Removing the only entry also removes the now-empty mcp_servers key, but the blank line
    // before it stays.
    QTest::newRow("yaml the only entry") << "hermes" << "yaml" << servers << "model: x\n\nmcp_servers:\n" + yamlEntry
                                         << "model: x\n\n";
    QTest::newRow("yaml last entry") << "hermes" << "yaml" << servers
                                     << "mcp_servers:\n  other: {}\n" + yamlEntry + "model: x\n"
                                     << "mcp_servers:\n  other: {}\nmodel: x\n";
    QTest::newRow("yaml first entry") << "hermes" << "yaml" << servers << "mcp_servers:\n" + yamlEntry + "  other: {}\n"
                                      << "mcp_servers:\n  other: {}\n";
    QTest::newRow("yaml without servers") << "hermes" << "yaml" << servers << "model: x\n" << "model: x\n";
    // In a flow mapping, a block left empty goes with its key and the comma before it.
    QTest::newRow("yaml flow mapping of ours alone") << "hermes" << "yaml" << servers
                                                    << "{\"mcp\": 1, \"mcp_servers\": {\"varnelle\": {\"url\": \"x\"}}}"
                                                    << "{\"mcp\": 1}";
    // When other members remain, only this member and its separating comma go.
    QTest::newRow("yaml flow mapping") << "hermes" << "yaml" << servers
                                       << "{\"mcp_servers\": {\"a\": 1, \"varnelle\": {\"url\": \"x\"}}}"
                                       << "{\"mcp_servers\": {\"a\": 1}}";
    // When the last member goes, the comma left on the member before it is removed too.
    QTest::newRow("json member on its own lines, last")
        << "claude-code" << "json" << claude
        << "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n    \"varnelle\": {\"type\": \"http\", \"url\": \"u\"}\n  },\n  \"theme\": \"dark\"\n}\n"
        << "{\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\"}\n  },\n  \"theme\": \"dark\"\n}\n";
    // The line comment after the member goes with it.
    QTest::newRow("jsonc member first, with its comment")
        << "gemini" << "json" << claude
        << "{\n  mcpServers: {\n    'varnelle': {httpUrl: 'u'}, // ours\n    \"other\": {},\n  },\n}"
        << "{\n  mcpServers: {\n    \"other\": {},\n  },\n}";
    QTest::newRow("json members on one line, middle")
        << "claude-code" << "json" << claude << "{\"mcpServers\": {\"a\": 1, \"varnelle\": {}, \"b\": 2}}"
        << "{\"mcpServers\": {\"a\": 1, \"b\": 2}}";
    // Removing the only member leaves an empty object, not a removed key.
    QTest::newRow("json the only member") << "gemini" << "json" << claude
                                          << "{\n  \"mcpServers\": {\"varnelle\": {\"httpUrl\":\"u\"}}\n}"
                                          << "{\n  \"mcpServers\": {}\n}";
    // For OpenCode, one call removes both mcp.varnelle and mcp.servers.varnelle, with no V2 flag
    // set.
    QTest::newRow("opencode, both versions' places")
        << "opencode" << "json" << QStringList{"mcp"}
        << "{\"mcp\": {\"varnelle\": {}, \"servers\": {\"varnelle\": {}}}}" << "{\"mcp\": {\"servers\": {}}}";
    QTest::newRow("json without our entry") << "gemini" << "json" << claude << "{\"mcpServers\": {\"x\": 1}}"
                                            << "{\"mcpServers\": {\"x\": 1}}";
    // A blank text stays blank instead of becoming {}.
    QTest::newRow("json blank") << "gemini" << "json" << claude << "  \n" << "  \n";
}

void ConfigUpdateTest::removal()
{
    QFETCH(QString, id);
    QFETCH(QString, format);
    QFETCH(QStringList, keys);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const AgentClient client = tool(id, format, keys);
    // removed takes no address. A second removal must find nothing left to change.
    const QString result = AgentConfig::removed(client, text);
    QCOMPARE(result, expected);
    QCOMPARE(AgentConfig::removed(client, result), result);
}

// What a configuration added, a removal takes away: the document reads as it
// did before (the texts of the configuration tests, every format).
void ConfigUpdateTest::removalUndoesConfiguration_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::newRow("toml empty") << "toml" << QString();
    QTest::newRow("toml settings") << "toml" << "model = \"o3\" # mine\n\n[profiles.x]\nmodel = \"y\"\n";
    QTest::newRow("toml other server") << "toml" << "[mcp_servers.other]\nurl = \"o\"\n";
    QTest::newRow("toml CR LF") << "toml" << crLf("a = 1\n\n# b\n[b]\n");
    QTest::newRow("yaml empty") << "yaml" << QString();
    QTest::newRow("yaml no servers") << "yaml" << "model: x\n";
    QTest::newRow("yaml other server") << "yaml" << "mcp_servers:\n    other: {}\nmodel: x\n";
    QTest::newRow("yaml CR LF") << "yaml" << crLf("model: x\nmcp_servers:\n  other: {}\n");
    QTest::newRow("json empty") << "json" << "{}";
    QTest::newRow("json other server") << "json" << "{\n  \"mcpServers\": {\n    \"other\": {}\n  }\n}\n";
}

void ConfigUpdateTest::removalUndoesConfiguration()
{
    QFETCH(QString, format);
    QFETCH(QString, text);
    const AgentClient client = format == QLatin1String("json")
        ? tool(QStringLiteral("gemini"), format, {QStringLiteral("mcpServers")})
        : format == QLatin1String("toml") ? codex() : hermes();
    // Each text must first gain the entry and then lose it, which shows both calls changed
    // something.
    const QString configured = AgentConfig::updated(client, text, url, QString());
    QVERIFY(configured != text);
    const QString removed = AgentConfig::removed(client, configured);
    QVERIFY(removed != configured);
    if (format == QLatin1String("json")) {
        // JSON is compared as objects, not as text. The update creates an mcpServers object that
        // stays empty after removal, so it is added to the expectation when the input lacked one.
        QJsonObject expected = parseJsonc(text);
        if (!expected.contains(QStringLiteral("mcpServers")))
            expected.insert(QStringLiteral("mcpServers"), QJsonObject());
        QCOMPARE(parseJsonc(removed), expected);
    } else if (format == QLatin1String("toml")) {
        // TOML texts go to sameDocument, with the removed text shown on failure.
        QVERIFY2(sameDocument(format, text, removed), qPrintable(removed));
    } else {
        // An empty YAML text is no mapping; "{}" is the empty one.
        const auto mapping = [](const QString& yaml) { return yaml.trimmed().isEmpty() ? QStringLiteral("{}") : yaml; };
        QVERIFY2(sameDocument(format, mapping(text), mapping(removed)), qPrintable(removed));
    }
    // A CR LF file keeps no bare line feed.
    if (text.contains(QStringLiteral("\r\n")))
        QCOMPARE(bareLineFeeds(removed), 0);
}

void ConfigUpdateTest::removalRefusals_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // Removal refuses these texts with the same messages as updating. Dotted keys are refused even
    // though they name the entry.
    QTest::newRow("toml dotted keys") << "toml" << "mcp_servers.varnelle.url = \"x\"\n" << "TOML 节点使用特殊语法，未修改文件";
    QTest::newRow("toml invalid") << "toml" << "a = \n" << "现有 TOML 语法无效，未修改文件";
    QTest::newRow("yaml two blocks") << "yaml" << "mcp_servers:\n  varnelle: {}\nmcp_servers:\n  b: {}\n"
                                     << "Hermes MCP 节点需为唯一的 YAML 块映射；现有文件未修改";
    // Only the prefix is compared. Unlike in refusals, no text is required after the colon.
    QTest::newRow("json invalid") << "json" << "{\"mcpServers\": {\"varnelle\": }" << "现有 JSON/JSONC 配置无效，未修改文件：";
}

void ConfigUpdateTest::removalRefusals()
{
    QFETCH(QString, format);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const AgentClient client = format == QLatin1String("json")
        ? tool(QStringLiteral("gemini"), format, {QStringLiteral("mcpServers")})
        : format == QLatin1String("toml") ? codex() : hermes();
    const QString got = failure([&] { AgentConfig::removed(client, text); });
    if (message.endsWith(QStringLiteral("：")))
        QVERIFY2(got.startsWith(message), qPrintable(got));
    else
        QCOMPARE(got, message);
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The moc include supplies the
// Q_OBJECT code for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(ConfigUpdateTest)
#include "ConfigUpdateTest.moc"
