/*
 * Checks the JSONC helpers from Jsonc.h. jsonTokens splits text into significant tokens with
 * UTF-16 offsets, and normalizedToken rewrites one token into strict JSON form. parseJsonc reads
 * comments, bare or single-quoted keys and trailing commas into a QJsonObject. setJsonMember
 * rewrites one member along a key path and keeps the rest of the text as written. The scanner is
 * held to a reference regular expression, both on chosen inputs and on random text from a fixed
 * seed, while failures are caught through the failure() fixture and compared by message.
 */
#include "ui/agents/Jsonc.h"

#include "AgentFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

using namespace vn;
using vn::test::failure;


// Qt Test runs each private slot as one test function; a slot named X_data supplies the named rows
// that X reads back with QFETCH.
class JsoncTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokens();
    void scannerAgreesWithAlternation_data();
    void scannerAgreesWithAlternation();
    void scannerAgreesOnRandomText();
    void normalized_data();
    void normalized();
    void parse_data();
    void parse();
    void parseFailures_data();
    void parseFailures();
    void setMember_data();
    void setMember();
    void setMemberFailures_data();
    void setMemberFailures();
    void setMemberAtOffset();
};

namespace {

// The token alternation the scanner must agree with.
QList<JsonToken> regexTokens(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(\s+|//[^\r\n]*|/\*[\s\S]*?\*/|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|[A-Za-z_$][A-Za-z0-9_$-]*|[^\s])"));
    QList<JsonToken> tokens;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString s = m.captured();
        // Testing trimmed() rather than which branch matched drops whitespace and comments alike,
        // including any lone character that QString counts as space but that reached the last
        // branch.
        if (s.trimmed().isEmpty() || s.startsWith(QLatin1String("//")) || s.startsWith(QLatin1String("/*")))
            continue;
        // Offsets are UTF-16 indexes with an exclusive end, so a character outside the BMP, such
        // as the emoji in the unicode row, spans two.
        tokens.append({qint32(m.capturedStart()), qint32(m.capturedEnd()), s});
    }
    return tokens;
}

} // namespace

void JsoncTest::tokens()
{
    // Numbers are not one token: digits cannot start a word, so 1.5e-3 comes out as 1, ., 5 and
    // the word e-3, while the comments and spaces leave nothing.
    const QList<JsonToken> list = jsonTokens(QStringLiteral("{ a: 1.5e-3, // c\n 'x' /* y */ }"));
    QStringList texts;
    for (const JsonToken& t : list)
        texts << t.text;
    QCOMPARE(texts, (QStringList{"{", "a", ":", "1", ".", "5", "e-3", ",", "'x'", "}"}));
    // Offsets point into the original text: a sits at 2 to 3, and with the comments skipped the
    // closing brace is still found at 31 to 32.
    QCOMPARE(list.at(1).start, 2);
    QCOMPARE(list.at(1).end, 3);
    QCOMPARE(list.last().start, 31);
    QCOMPARE(list.last().end, 32);
}

void JsoncTest::scannerAgreesWithAlternation_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral(R"({"a": [1, 2.5, true, null], "b": {"c": "d"}})");
    QTest::newRow("comments") << QStringLiteral("// top\n{ /* in */ a: 1 // tail\r\n}");
    // Unterminated comments and quotes must split into single-character tokens exactly as the
    // alternation does, not swallow the rest of the text.
    QTest::newRow("unterminated block comment") << QStringLiteral("{ /* open\n a: 1 }");
    QTest::newRow("unterminated strings") << QStringLiteral("{\"a: 'b }");
    QTest::newRow("escaped line feed ends no string") << QStringLiteral("{\"a\\\nb\": 1}");
    QTest::newRow("escapes") << QStringLiteral(R"({'it\'s': "q\"uote", "\\": 1})");
    QTest::newRow("words") << QStringLiteral("{$a-b_c: x-1, _: -}");
    QTest::newRow("unicode") << QStringLiteral(u"{\"键\": \u00a0\"值\", 😀: \u3000 1}");
    QTest::newRow("empty") << QString();
    QTest::newRow("only space") << QStringLiteral(" \t\r\n\v\f");
    QTest::newRow("slash at end") << QStringLiteral("{}/");
}

void JsoncTest::scannerAgreesWithAlternation()
{
    QFETCH(QString, text);
    const QList<JsonToken> mine = jsonTokens(text);
    const QList<JsonToken> theirs = regexTokens(text);
    // Sizes are compared first so the indexed loop below stays inside both lists.
    QCOMPARE(mine.size(), theirs.size());
    for (qsizetype i = 0; i < mine.size(); ++i) {
        QCOMPARE(mine[i].start, theirs[i].start);
        QCOMPARE(mine[i].end, theirs[i].end);
        QCOMPARE(mine[i].text, theirs[i].text);
    }
}

void JsoncTest::scannerAgreesOnRandomText()
{
    // The alphabet has a character that can start or end each branch of the alternation, plus a
    // non-ASCII letter and a no-break space, so random mixes reach the unterminated and escaped
    // cases.
    const QString alphabet = QStringLiteral(u"{}[]:,\"'\\/*\n\r \ta1_$-.é\u00a0");
    // A fixed seed makes every round repeatable, and each check prints the text it failed on.
    QRandomGenerator random(20261210);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        // bounded(40) yields 0 to 39, so empty text is among the rounds.
        const int length = int(random.bounded(40));
        for (int i = 0; i < length; ++i)
            text += alphabet.at(int(random.bounded(alphabet.size())));
        const QList<JsonToken> mine = jsonTokens(text);
        const QList<JsonToken> theirs = regexTokens(text);
        QVERIFY2(mine.size() == theirs.size(), qPrintable(text));
        // end is not compared here; with equal start and equal text it follows.
        for (qsizetype i = 0; i < mine.size(); ++i)
            QVERIFY2(mine[i].start == theirs[i].start && mine[i].text == theirs[i].text, qPrintable(text));
    }
}

void JsoncTest::normalized_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("key");
    QTest::addColumn<QString>("expected");
    // A single-quoted string becomes double-quoted: an escaped apostrophe loses its backslash, a
    // bare double quote gains one, and a double quote that is already escaped stays as it is.
    QTest::newRow("single quoted") << R"('it\'s')" << false << R"("it's")";
    QTest::newRow("single with double quote") << R"('say "hi"')" << false << R"("say \"hi\"")";
    QTest::newRow("single with escaped double") << R"('a\"b')" << false << R"("a\"b")";
    // With key set, a bare word or a number is wrapped in double quotes; without it, words like
    // true pass through, and braces and brackets are never quoted.
    QTest::newRow("bare key") << "mcpServers" << true << R"("mcpServers")";
    QTest::newRow("bare word value") << "true" << false << "true";
    QTest::newRow("double quoted key") << R"("a")" << true << R"("a")";
    QTest::newRow("number-like key") << "1" << true << R"("1")";
    QTest::newRow("brace is no key") << "}" << true << "}";
    QTest::newRow("bracket is no key") << "]" << true << "]";
}

void JsoncTest::normalized()
{
    QFETCH(QString, token);
    QFETCH(bool, key);
    QFETCH(QString, expected);
    QCOMPARE(normalizedToken(token, key), expected);
}

void JsoncTest::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("strict") << R"({"a": 1, "b": [true, null]})" << QByteArray(R"({"a":1,"b":[true,null]})");
    // Worked case: the comments go, a and 'b' become quoted keys, 3 becomes the key "3", 2.5e1
    // reads as 25 and both trailing commas are dropped; the compact output lists keys in
    // QJsonObject's sorted order, 3 before a before b.
    QTest::newRow("jsonc forms") << "{\n  // servers\n  a: 'x',\n  /* block */ 'b': [1, 2,],\n  3: 2.5e1,\n}"
                                 << QByteArray(R"({"3":25,"a":"x","b":[1,2]})");
    QTest::newRow("escaped apostrophe") << R"({'k': 'it\'s'})" << QByteArray(R"({"k":"it's"})");
    QTest::newRow("double quote inside single") << R"({'k': 'say "hi"'})" << QByteArray(R"({"k":"say \"hi\""})");
    // A comma after the root object is taken as trailing and ignored.
    QTest::newRow("trailing comma last") << "{\"a\": 1},"
                                         << QByteArray(R"({"a":1})");
}

void JsoncTest::parse()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    // Compact serialization turns the result into one exact byte string, whatever the input's
    // spacing.
    QCOMPARE(QJsonDocument(parseJsonc(text)).toJson(QJsonDocument::Compact), expected);
}

void JsoncTest::parseFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // Every parse failure starts with this fixed prefix; rows that give a message also fix the
    // QJsonParseError text added after it.
    const QString prefix = QStringLiteral("现有 JSON/JSONC 配置无效，未修改文件：");
    QTest::newRow("empty") << QString() << prefix + QJsonParseError{0, QJsonParseError::IllegalValue}.errorString();
    // An array parses as JSON but is no object, so the text after the prefix is that of a default,
    // error-free QJsonParseError.
    QTest::newRow("array") << "[1]" << prefix + QJsonParseError().errorString();
    QTest::newRow("garbage") << "{a: }" << prefix + QJsonParseError{0, QJsonParseError::MissingObject}.errorString();
    // A comma with no value before it is not a trailing comma.
    QTest::newRow("lone comma in object") << "{,}" << QString();
    QTest::newRow("lone comma in array") << "{\"a\": [,]}" << QString();
    QTest::newRow("two commas at the end") << "{\"a\": 1,,}" << QString();
    // A value that is an object or an array cannot be followed by a colon as if it were a key.
    QTest::newRow("object as a key") << "{a: {}: {}}" << QString();
    QTest::newRow("array as a key") << "{a: [1]: 2}" << QString();
    // An unclosed quote must not join the tokens after it into one string.
    const QString unterminated = prefix + QJsonParseError{0, QJsonParseError::UnterminatedString}.errorString();
    // Without the backslash-newline rule this quote could pair with a later one and hide the
    // brackets between them; the whole text must instead fail as an unterminated string.
    QTest::newRow("quote cut by backslash-newline")
        << QStringLiteral("{a:{\"]\\\ners: {}}, \"url\": \"x\"}") << unterminated;
    QTest::newRow("unclosed apostrophe") << "{a: '}" << unterminated;
    QTest::newRow("unclosed quote at the end") << "{a: 1, b: \"" << unterminated;
}

void JsoncTest::parseFailures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // The lambda goes to failure(), whose result must begin with the prefix.
    const QString got = failure([&] { parseJsonc(text); });
    QVERIFY2(got.startsWith(QStringLiteral("现有 JSON/JSONC 配置无效，未修改文件：")), qPrintable(got));
    // Rows with an empty message check only the prefix.
    if (!message.isEmpty())
        QCOMPARE(got, message);
}

void JsoncTest::setMember_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QString>("expected");
    // Every row inserts this same value text unchanged, so the expected outputs are built around
    // it.
    const QString v = QStringLiteral(R"({"url":"u"})");
    // An empty object gets the member on its own line at the default two-space indent, with the
    // closing brace moved to the next line.
    QTest::newRow("empty object, one key") << "{}" << QStringList{"varnelle"} << "{\n  \"varnelle\": " + v + "\n}";
    QTest::newRow("empty object, two keys") << "{}" << QStringList{"mcpServers", "varnelle"}
                                            << "{\n  \"mcpServers\": {\"varnelle\": " + v + "}\n}";
    // Only the first key gets a line of its own; missing inner keys nest inline, so mcp, servers,
    // varnelle become {"servers": {"varnelle": v}} under mcp.
    QTest::newRow("three keys wrap innermost first") << "{}" << QStringList{"mcp", "servers", "varnelle"}
                                                     << "{\n  \"mcp\": {\"servers\": {\"varnelle\": " + v + "}}\n}";
    // In a one-line object the comma goes right after the last value, then the new member starts a
    // new line and the closing brace follows on another.
    QTest::newRow("one-line object") << R"({"a": 1})" << QStringList{"varnelle"} << "{\"a\": 1,\n  \"varnelle\": " + v + "\n}";
    // A new member stands on its own line among its siblings, indented and
    // ended as they are; the comma follows the last value.
    QTest::newRow("brace on own line") << "{\n  \"a\": 1\n}\n" << QStringList{"varnelle"}
                                       << "{\n  \"a\": 1,\n  \"varnelle\": " + v + "\n}\n";
    QTest::newRow("trailing comma reused") << "{\n  \"a\": 1,\n}" << QStringList{"varnelle"}
                                           << "{\n  \"a\": 1,\n  \"varnelle\": " + v + "\n}";
    // The comma goes before the comment, because after it the comma would sit inside the comment.
    QTest::newRow("comment before brace stays") << "{\"a\": 1 // last\n}" << QStringList{"varnelle"}
                                                << "{\"a\": 1, // last\n  \"varnelle\": " + v + "\n}";
    QTest::newRow("comments after the last member stay above")
        << "{\n  \"a\": 1 // one\n  // more\n}" << QStringList{"varnelle"}
        << "{\n  \"a\": 1, // one\n  // more\n  \"varnelle\": " + v + "\n}";
    // The new member copies its sibling's indent, eight spaces here, rather than the two-space
    // default.
    QTest::newRow("siblings at four spaces")
        << "{\n    \"mcpServers\": {\n        \"other\": {}\n    }\n}\n" << QStringList{"mcpServers", "varnelle"}
        << "{\n    \"mcpServers\": {\n        \"other\": {},\n        \"varnelle\": " + v + "\n    }\n}\n";
    QTest::newRow("siblings indented by tabs") << "{\n\t\"a\": 1\n}" << QStringList{"varnelle"}
                                               << "{\n\t\"a\": 1,\n\t\"varnelle\": " + v + "\n}";
    // With no sibling to copy, the member goes one step deeper than its parent key, here 4 + 4 = 8
    // spaces, and the closing brace returns to the parent's 4.
    QTest::newRow("empty nested object, four-space file")
        << "{\n    \"mcpServers\": {}\n}" << QStringList{"mcpServers", "varnelle"}
        << "{\n    \"mcpServers\": {\n        \"varnelle\": " + v + "\n    }\n}";
    QTest::newRow("empty nested object over two lines")
        << "{\n    \"a\": {\n    }\n}" << QStringList{"a", "varnelle"}
        << "{\n    \"a\": {\n        \"varnelle\": " + v + "\n    }\n}";
    // Line endings are taken from the file, so a CR LF text gets CR LF at every inserted break.
    QTest::newRow("CR LF lines") << "{\r\n  \"a\": 1\r\n}\r\n" << QStringList{"varnelle"}
                                 << "{\r\n  \"a\": 1,\r\n  \"varnelle\": " + v + "\r\n}\r\n";
    // The file's only line break, after the object, still sets CR LF for the inserted breaks, and
    // with no indented line to copy the default two spaces are used.
    QTest::newRow("CR LF, one-line nested object") << "{\"mcpServers\": {}}\r\n" << QStringList{"mcpServers", "varnelle"}
                                                  << "{\"mcpServers\": {\r\n  \"varnelle\": " + v + "\r\n}}\r\n";
    // Only the old value's tokens are replaced; the comment after it and the leading comma of the
    // next member stay where they were.
    QTest::newRow("existing value replaced, comments kept")
        << "{\n  // servers\n  \"varnelle\": {\"url\": \"old\"} // ours\n  , \"b\": 2\n}" << QStringList{"varnelle"}
        << "{\n  // servers\n  \"varnelle\": " + v + " // ours\n  , \"b\": 2\n}";
    QTest::newRow("nested insert") << "{\"mcpServers\": {\"other\": {}}, \"x\": 1}" << QStringList{"mcpServers", "varnelle"}
                                   << "{\"mcpServers\": {\"other\": {},\n  \"varnelle\": " + v + "\n}, \"x\": 1}";
    QTest::newRow("nested empty object") << "{\"mcpServers\": {}}" << QStringList{"mcpServers", "varnelle"}
                                         << "{\"mcpServers\": {\n  \"varnelle\": " + v + "\n}}";
    // Keys match after normalization, so 'mcpServers' and bare varnelle select the existing
    // members, and those keys keep their own spelling.
    QTest::newRow("single-quoted key selects member") << "{'mcpServers': {varnelle: 1}}" << QStringList{"mcpServers", "varnelle"}
                                                      << "{'mcpServers': {varnelle: " + v + "}}";
    // The replaced span runs from the value's first token to its last, so a comment inside the
    // array goes with it.
    QTest::newRow("value with inner comment replaced whole") << "{\"a\": [1, /* two */ 2], \"b\": 0}" << QStringList{"a"}
                                                             << "{\"a\": " + v + ", \"b\": 0}";
    // Only the object starting at the given offset is read; text after its closing brace, even an
    // unbalanced brace, is copied unchanged.
    QTest::newRow("text after the object untouched") << "{} trailing, {" << QStringList{"k"}
                                                     << "{\n  \"k\": " + v + "\n} trailing, {";
}

void JsoncTest::setMember()
{
    QFETCH(QString, text);
    QFETCH(QStringList, path);
    QFETCH(QString, expected);
    // Offset 0 starts the object at the first character; setMemberAtOffset covers a later start.
    QCOMPARE(setJsonMember(text, 0, path, QStringLiteral(R"({"url":"u"})")), expected);
}

void JsoncTest::setMemberFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QString>("message");
    // A text holding only a comment has no object token, and gets the same message as an array
    // root or a path that runs into a string, number or array.
    QTest::newRow("no tokens") << "  // nothing" << QStringList{"a"} << "配置节点需要 JSON 对象";
    QTest::newRow("array root") << "[]" << QStringList{"a"} << "配置节点需要 JSON 对象";
    QTest::newRow("nested string") << R"({"a": "x"})" << QStringList{"a", "b"} << "配置节点需要 JSON 对象";
    QTest::newRow("nested number") << R"({"a": 5})" << QStringList{"a", "b"} << "配置节点需要 JSON 对象";
    QTest::newRow("nested array") << R"({"a": []})" << QStringList{"a", "b"} << "配置节点需要 JSON 对象";
    // "a" and 'a' normalize to the same key, so the object is refused as a duplicate even though
    // the path names a different key.
    QTest::newRow("duplicate in two quotings") << R"({"a": 1, 'a': 2})" << QStringList{"z"} << "配置对象包含重复字段：a";
    // These three rows break the member syntax and share the syntax message; the three after them
    // run out of text inside the object instead.
    QTest::newRow("unclosed key quote") << R"({": 1})" << QStringList{"a"} << "JSON 配置语法无效";
    QTest::newRow("no colon") << R"({"a" 1})" << QStringList{"a"} << "JSON 配置语法无效";
    QTest::newRow("nothing after colon") << R"({"a":)" << QStringList{"a"} << "JSON 配置语法无效";
    QTest::newRow("ends after value") << R"({"a": 1)" << QStringList{"a"} << "JSON 配置对象未闭合";
    QTest::newRow("only brace") << "{" << QStringList{"a"} << "JSON 配置对象未闭合";
    QTest::newRow("ends after comma") << R"({"a": 1,)" << QStringList{"a"} << "JSON 配置对象未闭合";
}

void JsoncTest::setMemberFailures()
{
    QFETCH(QString, text);
    QFETCH(QStringList, path);
    QFETCH(QString, message);
    QCOMPARE(failure([&] { setJsonMember(text, 0, path, QStringLiteral("1")); }), message);
}

void JsoncTest::setMemberAtOffset()
{
    // The object starts at offset 2, after xx, which stays in front of the result; the nested
    // empty object gets the default two-space indent as in the one-line rows.
    const QString text = QStringLiteral("xx{\"a\": {}}");
    QCOMPARE(setJsonMember(text, 2, {QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("1")),
             QStringLiteral("xx{\"a\": {\n  \"b\": 1\n}}"));
}

QTEST_GUILESS_MAIN(JsoncTest)
#include "JsoncTest.moc"
