// How a refusal names the value that came, whoever gave it: cut to one line
// on a whole character, with what would take over the line written out.

#include "core/Choices.h"

#include <QTest>

using namespace vn;

// Registers ShownAs with Qt's meta-type system so that QTest::addColumn<ShownAs> and QFETCH can
// carry it as a column.
Q_DECLARE_METATYPE(vn::ShownAs)

namespace {

// Builds a run of count copies of letter, so as(40) is forty 'a's; rows use it to land exactly on,
// one past, or just short of the 40-character limit they test.
QString as(int count, char letter = 'a')
{
    return QString(count, QLatin1Char(letter));
}

// One character outside the basic plane, held as two UTF-16 units, so rows can check that a cut
// never keeps half of the pair.
const QString Smile = QStringLiteral("\U0001F600");

} // namespace

class ShownValueTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shown_data()
    {
        QTest::addColumn<ShownAs>("form");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        const ShownAs text = ShownAs::Text;
        const ShownAs json = ShownAs::Json;

        // Text form wraps the value in curly quotes, and an empty value still gets both quotes.
        QTest::newRow("short") << text << "nope" << "“nope”";
        QTest::newRow("empty") << text << "" << "“”";
        QTest::newRow("the whole limit") << text << as(40) << "“" + as(40) + "”";
        // Forty characters fit; the forty-first is cut and the ellipsis goes inside the closing
        // quote.
        QTest::newRow("one over the limit") << text << as(41) << "“" + as(40) + "…”";
        // Control characters below and in the upper Latin-1 range are written as \x with two
        // lowercase hex digits, here 0x09 for the tab.
        QTest::newRow("a tab") << text << "a\tb" << "“a\\x09b”";
        QTest::newRow("an escape sequence") << text << "\x1b[2J" << "“\\x1b[2J”";
        QTest::newRow("a control of the upper range") << text << QStringLiteral("a\u009b2Jb") << "“a\\x9b2Jb”";
        QTest::newRow("a line separator") << text << QStringLiteral("a\u2028b") << "“a\\u2028b”";
        QTest::newRow("a right-to-left override") << text << QStringLiteral("a\u202eb") << "“a\\u202eb”";
        QTest::newRow("a zero-width space") << text << QStringLiteral("a\u200bb") << "“a\\u200bb”";
        QTest::newRow("a lone surrogate") << text << "a" + QString(QChar(0xd800)) + "b" << "“a\\ud800b”";
        QTest::newRow("a pair") << text << "a" + Smile << "“a" + Smile + "”";
        // 38 letters plus the two-unit pair make exactly 40 units, so the pair is kept.
        QTest::newRow("a pair that ends at the limit") << text << as(38) + Smile << "“" + as(38) + Smile + "”";
        // 39 letters plus the pair would need 41 units, so the whole pair goes and the cut falls
        // after the 39 letters.
        QTest::newRow("a pair across the limit") << text << as(39) + Smile + "b" << "“" + as(39) + "…”";
        QTest::newRow("Chinese") << text << "波特率" << "“波特率”";

        // JSON form shows the given JSON text as it is, with no curly quotes added.
        QTest::newRow("JSON string") << json << "\"yes\"" << "\"yes\"";
        QTest::newRow("JSON null") << json << "null" << "null";
        // The quote and 39 letters fill 40 characters; the ellipsis follows, and no closing quote
        // is added.
        QTest::newRow("JSON cut") << json << "\"" + as(45) + "\"" << "\"" + as(39) + "…";
        QTest::newRow("JSON escape across the limit") << json << "\"" + as(36) + "\\u0001\"" << "\"" + as(36) + "…";
        QTest::newRow("JSON short escape across the limit") << json << "\"" + as(38) + "\\nb\"" << "\"" + as(38) + "…";
        // The quote and 37 letters take 38, so the two-character \" ends exactly at 40 and is
        // kept.
        QTest::newRow("JSON escape that ends at the limit") << json << "\"" + as(37) + "\\\"b\"" << "\"" + as(37) + "\\\"…";
        // Both escapes of a surrogate pair go together: 31 plus 12 characters passes 40, though
        // the first escape alone would fit.
        QTest::newRow("JSON escaped pair across the limit")
            << json << "\"" + as(30) + "\\ud83d\\ude00\"" << "\"" + as(30) + "…";
        QTest::newRow("JSON pair across the limit") << json << "\"" + as(38) + Smile + "\"" << "\"" + as(38) + "…";
        QTest::newRow("JSON delete") << json << QStringLiteral("\"a\u007fb\"") << "\"a\\u007fb\"";
        QTest::newRow("JSON control of the upper range") << json << QStringLiteral("\"a\u0085b\"") << "\"a\\u0085b\"";
        QTest::newRow("JSON line separator") << json << QStringLiteral("\"a\u2028b\"") << "\"a\\u2028b\"";
    }

    void shown()
    {
        QFETCH(ShownAs, form);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(shownValue(given, form), expected);
    }
};

QTEST_GUILESS_MAIN(ShownValueTest)
#include "ShownValueTest.moc"
