// A tool's argument rows: the types the server's check gives the arguments,
// the refusal for a wrong one, the range check the handler makes and the
// schema a row shows, each a table of cases over one set of rows.

#include "mcp/ArgumentRow.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QTest>

using namespace vn;
using vn::test::errorOf;

namespace {

// Each test reads the same five rows in this order, and the order matters: the refusal for two
// wrong arguments comes from the row listed first, and the range refusal lists count before
// offset. The table is static, so it is built once on first call and every later call returns the
// same rows.
const std::vector<ArgumentRow>& rows()
{
    using args::Type;
    // count and offset are the only ranged rows, so the range refusal names exactly 1..9 and
    // 0..100. Their fallbacks 5 and 0 are the defaults the schema test expects, and name is the
    // one row that is required.
    static const std::vector<ArgumentRow> table{
        {.name = "count", .type = Type::Integer, .fallback = 5, .range = ArgumentRow::Range{1, 9}},
        {.name = "offset", .type = Type::Integer, .fallback = 0, .range = ArgumentRow::Range{0, 100}},
        {.name = "flag", .type = Type::Boolean},
        {.name = "name", .type = Type::String, .description = QStringLiteral("A name."), .required = true},
        {.name = "nested", .type = Type::Object, .members = {{.name = "on", .type = Type::Boolean}}},
    };
    return table;
}

// Invalid JSON gives Qt a null document, and object() of that is an empty object, so a mistyped
// case would quietly test {} instead.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Compact output lets each case compare byte for byte. QJsonObject keeps its keys sorted, which is
// why the expected strings list count, flag, name, nested, offset alphabetically rather than in
// row order.
QByteArray compact(const QJsonObject& value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

} // namespace

class ArgumentRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty refusal means the check accepts the arguments, and then checked is the compact
    // object it returns.
    void checkGivesTypesOrRefuses_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("checked");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("none") << QByteArray("{}") << QByteArray("{}") << QString();
        // A whole number sent as text for an Integer row comes back as the number, here "7" to 7.
        QTest::newRow("number-as-text") << QByteArray(R"({"count":"7"})") << QByteArray(R"({"count":7})") << QString();
        // Kept as it came: the range check names it.
        QTest::newRow("huge-whole") << QByteArray(R"({"count":1e300})") << QByteArray(R"({"count":1e+300})")
                                    << QString();
        // 7.5 has a fraction, so the Integer row refuses it, and the refusal quotes the value as
        // it came.
        QTest::newRow("fraction") << QByteArray(R"({"count":7.5})") << QByteArray()
                                  << QStringLiteral("参数 count 需要整数（64 位），收到的是 7.5");
        QTest::newRow("switch-as-text") << QByteArray(R"({"flag":"true"})") << QByteArray(R"({"flag":true})")
                                        << QString();
        QTest::newRow("null-switch") << QByteArray(R"({"flag":null})") << QByteArray()
                                     << QStringLiteral("参数 flag 需要布尔值 true 或 false，收到的是 null");
        QTest::newRow("number-for-text") << QByteArray(R"({"name":3})") << QByteArray()
                                         << QStringLiteral("参数 name 需要字符串，收到的是 3");
        // The member on is converted from text like a top-level switch, while the unlisted member
        // other is kept just as it came.
        QTest::newRow("member-as-text") << QByteArray(R"({"nested":{"on":"false","other":1}})")
                                        << QByteArray(R"({"nested":{"on":false,"other":1}})") << QString();
        QTest::newRow("member-wrong") << QByteArray(R"({"nested":{"on":1}})") << QByteArray()
                                      << QStringLiteral("参数 nested.on 需要布尔值 true 或 false，收到的是 1");
        QTest::newRow("array-for-object") << QByteArray(R"({"nested":[]})") << QByteArray()
                                          << QStringLiteral("参数 nested 需要 JSON 对象，收到的是 []");
        // Two wrong: the first row's refusal.
        QTest::newRow("first-row-first") << QByteArray(R"({"name":3,"count":"x"})") << QByteArray()
                                         << QStringLiteral("参数 count 需要整数（64 位），收到的是 \"x\"");
    }

    // result is compared only when nothing is refused, since a refused check leaves it as the
    // empty object it started as.
    void checkGivesTypesOrRefuses()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, checked);
        QFETCH(QString, refusal);
        QJsonObject result;
        QCOMPARE(errorOf([&] { result = checkedArguments(object(given), rows()); }), refusal);
        if (refusal.isEmpty())
            QCOMPARE(compact(result), checked);
    }

    // The refusal lists every ranged row with its range and then names the first value out of
    // range, so all refusals share one prefix.
    void rangesNameEveryRange_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QString>("refusal");
        const QString ranges = QStringLiteral("count 范围 1..9，offset 范围 0..100，收到的是 ");
        QTest::newRow("fallbacks") << QByteArray("{}") << QString();
        QTest::newRow("edges") << QByteArray(R"({"count":9,"offset":0})") << QString();
        QTest::newRow("below") << QByteArray(R"({"count":0})") << ranges + "count 0";
        QTest::newRow("above") << QByteArray(R"({"offset":101})") << ranges + "offset 101";
        QTest::newRow("huge") << QByteArray(R"({"offset":1e300})") << ranges + "offset 1e+300";
        // Both values are out of range, yet only count is named, because its row comes first.
        QTest::newRow("both-first-named") << QByteArray(R"({"count":10,"offset":-1})") << ranges + "count 10";
        // Not a whole number: the handler reads the fallback.
        QTest::newRow("fraction-is-fallback") << QByteArray(R"({"count":2.5})") << QString();
    }

    void rangesNameEveryRange()
    {
        QFETCH(QByteArray, given);
        QFETCH(QString, refusal);
        QCOMPARE(errorOf([&] { checkRanges(object(given), rows()); }), refusal);
    }

    // nested shows additionalProperties false because its row does not allow other members. Rows
    // with a fallback show it as default, and rows with a description show it too.
    void schemaShowsTypeDefaultAndDescription()
    {
        QJsonObject properties;
        addSchemas(properties, rows());
        QCOMPARE(compact(properties),
                 QByteArray(R"({"count":{"default":5,"type":"integer"},"flag":{"type":"boolean"},)"
                            R"("name":{"description":"A name.","type":"string"},)"
                            R"("nested":{"additionalProperties":false,"properties":{"on":{"type":"boolean"}},)"
                            R"("type":"object"},"offset":{"default":0,"type":"integer"}})"));
        QCOMPARE(requiredNames(rows()), QStringList{"name"});
        // With the argument absent, valueIn gives the row's fallback: 0 for offset.
        QCOMPARE(rowNamed(rows(), QLatin1StringView("offset")).valueIn(QJsonObject()), QJsonValue(0));
        // integerIn does not convert text: "3" sent as a string reads as the fallback 0, where the
        // check would have made it the number 3.
        QCOMPARE(rowNamed(rows(), QLatin1StringView("offset")).integerIn(object(R"({"offset":"3"})")), 0.0);
    }

    // choices become enum, minLength and maxItems pass through, and items gives the array's
    // element type. Because otherMembers is true, the open object's schema has no
    // additionalProperties entry at all.
    void schemaShowsChoicesLengthsItemsAndOpenObjects()
    {
        using args::Type;
        const std::vector<ArgumentRow> table{
            {.name = "mode", .type = Type::String, .fallback = QStringLiteral("a"), .choices = {"a", "b"}},
            {.name = "id", .type = Type::String, .minLength = 1},
            {.name = "chunks", .type = Type::Array, .items = Type::String, .maxItems = 4},
            {.name = "open",
             .type = Type::Object,
             .members = {{.name = "x", .type = Type::Integer}},
             .otherMembers = true},
        };
        QJsonObject properties;
        addSchemas(properties, table);
        QCOMPARE(compact(properties),
                 QByteArray(R"({"chunks":{"items":{"type":"string"},"maxItems":4,"type":"array"},)"
                            R"("id":{"minLength":1,"type":"string"},)"
                            R"("mode":{"default":"a","enum":["a","b"],"type":"string"},)"
                            R"("open":{"properties":{"x":{"type":"integer"}},"type":"object"}})"));
        // memberNames lists only declared members, so x alone even though other members are
        // allowed.
        QCOMPARE(table.back().memberNames(), QStringList{"x"});
    }

    // The handler's reads: the fallback when absent, the value written as a
    // string taken, a wrong type or a number out of range refused as the
    // row says.
    void readsTakeFallbacksAndRefuse_data()
    {
        // read joins the values of count, small, flag and name with spaces; the fallbacks give "5
        // 0 false n". It stays null whenever a read refuses.
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("fallbacks") << QByteArray("{}") << QStringLiteral("5 0 false n") << QString();
        QTest::newRow("as-text") << QByteArray(R"({"count":"7","small":"-3","flag":"true","name":"x"})")
                                 << QStringLiteral("7 -3 true x") << QString();
        QTest::newRow("below") << QByteArray(R"({"count":0})") << QString()
                               << QStringLiteral("count 范围 1..9，收到的是 0");
        QTest::newRow("above-as-text") << QByteArray(R"({"count":"10"})") << QString()
                                       << QStringLiteral("count 范围 1..9，收到的是 10");
        // 2147483648 is 2^31, one past the largest 32-bit signed integer, so the row with bits 32
        // refuses it.
        QTest::newRow("past-32-bits") << QByteArray(R"({"small":2147483648})") << QString()
                                      << QStringLiteral("参数 small 需要整数（32 位），收到的是 2147483648");
        QTest::newRow("fraction") << QByteArray(R"({"count":1.5})") << QString()
                                  << QStringLiteral("参数 count 需要整数（64 位），收到的是 1.5");
        QTest::newRow("null-switch") << QByteArray(R"({"flag":null})") << QString()
                                     << QStringLiteral("参数 flag 需要布尔值 true 或 false，收到的是 null");
        QTest::newRow("number-for-text") << QByteArray(R"({"name":3})") << QString()
                                         << QStringLiteral("参数 name 需要字符串，收到的是 3");
    }

    void readsTakeFallbacksAndRefuse()
    {
        QFETCH(QByteArray, given);
        QFETCH(QString, read);
        QFETCH(QString, refusal);
        using args::Type;
        // This table is local so it can add small, a 32-bit row, and give flag and name fallbacks,
        // which the shared rows lack.
        const std::vector<ArgumentRow> table{
            {.name = "count", .type = Type::Integer, .fallback = 5, .range = ArgumentRow::Range{1, 9}},
            {.name = "small", .type = Type::Integer, .bits = 32, .fallback = 0},
            {.name = "flag", .type = Type::Boolean, .fallback = false},
            {.name = "name", .type = Type::String, .fallback = QStringLiteral("n")},
        };
        const QJsonObject arguments = object(given);
        QString got;
        // A refusal escapes the lambda before got is assigned, which keeps got null for every
        // refused case.
        const QString error = errorOf([&] {
            got = QStringLiteral("%1 %2 %3 %4")
                      .arg(table[0].whole(arguments))
                      .arg(table[1].whole(arguments))
                      .arg(table[2].flag(arguments) ? "true" : "false", table[3].text(arguments));
        });
        QCOMPARE(error, refusal);
        QCOMPARE(got, read);
    }

    // A member is named in a refusal by its object: "nested.on".
    void membersAreNamedByTheirObject()
    {
        // The prefix passed to flag is what turns the member's name into nested.on in the refusal.
        const ArgumentRow& nested = rowNamed(rows(), QLatin1StringView("nested"));
        const QJsonObject given = object(R"({"on":"yes"})");
        QCOMPARE(errorOf([&] { nested.member(QLatin1StringView("on")).flag(given, QStringLiteral("nested")); }),
                 QStringLiteral("参数 nested.on 需要布尔值 true 或 false，收到的是 \"yes\""));
        // typed converts text into the row's type, here "true" to true and "8" to 8 below.
        QCOMPARE(nested.member(QLatin1StringView("on")).typed(object(R"({"on":"true"})")), QJsonValue(true));
        QCOMPARE(rowNamed(rows(), QLatin1StringView("count")).typed(object(R"({"count":"8"})")), QJsonValue(8));
        // With the argument absent, typed gives an undefined value, not count's fallback 5.
        QVERIFY(rowNamed(rows(), QLatin1StringView("count")).typed(QJsonObject()).isUndefined());
    }
};

// This builds a main with only a QCoreApplication, since no test here needs widgets.
QTEST_GUILESS_MAIN(ArgumentRowTest)
#include "ArgumentRowTest.moc"
