/*
 * Checks the single table of line endings: for each ending its place in the list, key, appended
 * bytes, sender label, lookups by key and by index, and what Engine::encode appends in both its
 * text and hex modes. Keys and indices off the list are refused, and the two orders, the table's
 * own and the control panels' with their default first, are fixed.
 */
#include "core/Choices.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/LineEnding.h"

#include <QTest>

using namespace vn;

// Needed for LineEnding to be a QTest data column.
Q_DECLARE_METATYPE(vn::LineEnding)

namespace {

// Encodes "x" as UTF-8 text with the given key and returns the thrown error's text, or an empty
// string when encoding succeeds.
QString encodeError(const QString& lineEnding)
{
    try {
        Engine::encode(QStringLiteral("x"), false, QStringLiteral("utf-8"), lineEnding);
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QString();
}

} // namespace

// The one list of line endings: every sender, the control panels and the
// agents' send_data read it, and a packet template stores a place in it.
class LineEndingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void table_data()
    {
        QTest::addColumn<LineEnding>("ending");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("senderLabel");
        // The stored template numbers of the sender's combo: 0 none, 1 LF, 2 CR, 3 CRLF.
        QTest::newRow("none") << LineEnding::None << 0 << "none" << QByteArray() << "None · 无换行";
        QTest::newRow("lf") << LineEnding::Lf << 1 << "lf" << QByteArray("\n") << "LF · \\n";
        QTest::newRow("cr") << LineEnding::Cr << 2 << "cr" << QByteArray("\r") << "CR · \\r";
        QTest::newRow("crlf") << LineEnding::CrLf << 3 << "crlf" << QByteArray("\r\n") << "CRLF · \\r\\n";
    }

    void table()
    {
        QFETCH(LineEnding, ending);
        QFETCH(int, index);
        QFETCH(QString, key);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, senderLabel);
        const LineEndingInfo& info = lineEndingInfo(ending);
        QCOMPARE(lineEndings().at(std::size_t(index)).ending, ending);
        QCOMPARE(lineEndingKey(ending), key);
        QCOMPARE(lineEndingBytes(ending), bytes);
        QCOMPARE(QString::fromUtf8(info.senderLabel), senderLabel);
        QCOMPARE(lineEndingFromKey(key), std::optional<LineEnding>(ending));
        QCOMPARE(lineEndingFromIndex(index), std::optional<LineEnding>(ending));
        QCOMPARE(lineEndingIndex(ending), index);
        // What the encoder appends, by key and by the ending itself.
        QCOMPARE(Engine::encode(QStringLiteral("x"), false, QStringLiteral("utf-8"), key), "x" + bytes);
        // With the second argument true, "41" is read as hex and gives byte "A" before the ending.
        QCOMPARE(Engine::encode(QStringLiteral("41"), true, QString(), ending), "A" + bytes);
    }

    void namesOffTheList_data()
    {
        QTest::addColumn<QString>("key");
        // Keys match exactly: capitals, surrounding blanks, extra characters and a written escape
        // are all refused.
        QTest::newRow("capitals") << "CRLF";
        QTest::newRow("empty") << "";
        QTest::newRow("blank around") << " lf";
        QTest::newRow("almost") << "lf2";
        QTest::newRow("escape") << "\\n";
    }

    void namesOffTheList()
    {
        QFETCH(QString, key);
        QVERIFY(!lineEndingFromKey(key));
        // The error is a fixed prefix plus notOneOf's wording listing the four valid keys.
        QCOMPARE(encodeError(key),
                 QStringLiteral("换行参数无效：") + notOneOf(key, {"none", "lf", "cr", "crlf"}));
    }

    void numbersOffTheList()
    {
        // Includes the smallest and largest int, so the index check cannot overflow at either end.
        for (const int index : {-1, 4, 9, -2147483647 - 1, 2147483647})
            QVERIFY2(!lineEndingFromIndex(index), qPrintable(QString::number(index)));
    }

    void orders()
    {
        QCOMPARE(lineEndingKeys(), (QStringList{"none", "lf", "cr", "crlf"}));
        // The control panels list their default first.
        QCOMPARE(lineEndingKeys(panelLineEndings()), (QStringList{"crlf", "lf", "cr", "none"}));
    }
};

QTEST_GUILESS_MAIN(LineEndingTest)
#include "LineEndingTest.moc"
