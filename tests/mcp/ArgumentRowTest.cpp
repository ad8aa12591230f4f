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

const std::vector<ArgumentRow>& rows()
{
    using args::Type;
    static const std::vector<ArgumentRow> table{
        {.name = "count", .type = Type::Integer, .fallback = 5, .range = ArgumentRow::Range{1, 9}},
        {.name = "offset", .type = Type::Integer, .fallback = 0, .range = ArgumentRow::Range{0, 100}},
        {.name = "flag", .type = Type::Boolean},
        {.name = "name", .type = Type::String, .description = QStringLiteral("A name."), .required = true},
        {.name = "nested", .type = Type::Object, .members = {{.name = "on", .type = Type::Boolean}}},
    };
    return table;
}

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray compact(const QJsonObject& value)
{
    return QJsonDocument(value).toJson(QJsonDocument::Compact);
}

} // namespace

class ArgumentRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checkGivesTypesOrRefuses_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("checked");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("none") << QByteArray("{}") << QByteArray("{}") << QString();
        QTest::newRow("number-as-text") << QByteArray(R"({"count":"7"})") << QByteArray(R"({"count":7})") << QString();
        // Kept as it came: the range check names it.
        QTest::newRow("huge-whole") << QByteArray(R"({"count":1e300})") << QByteArray(R"({"count":1e+300})")
                                    << QString();
        QTest::newRow("fraction") << QByteArray(R"({"count":7.5})") << QByteArray()
                                  << QStringLiteral("参数 count 需要整数（64 位），收到的是 7.5");
        QTest::newRow("switch-as-text") << QByteArray(R"({"flag":"true"})") << QByteArray(R"({"flag":true})")
                                        << QString();
        QTest::newRow("null-switch") << QByteArray(R"({"flag":null})") << QByteArray()
                                     << QStringLiteral("参数 flag 需要布尔值 true 或 false，收到的是 null");
        QTest::newRow("number-for-text") << QByteArray(R"({"name":3})") << QByteArray()
                                         << QStringLiteral("参数 name 需要字符串，收到的是 3");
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
        QCOMPARE(rowNamed(rows(), QLatin1StringView("offset")).valueIn(QJsonObject()), QJsonValue(0));
        QCOMPARE(rowNamed(rows(), QLatin1StringView("offset")).integerIn(object(R"({"offset":"3"})")), 0.0);
    }
};

QTEST_GUILESS_MAIN(ArgumentRowTest)
#include "ArgumentRowTest.moc"
