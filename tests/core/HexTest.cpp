/*
 * Tests the shared HEX and UTF-16 helpers. hexDigitValue maps one character to a digit value, or
 * -1 when it is not a hex digit. parseHex returns the bytes read, the number of digits read and
 * the text it stopped at. Engine::encode reports a lone surrogate found in HEX input.
 * isLoneSurrogate and hasLoneSurrogate classify UTF-16 units. Each row of the data tables is
 * traced against the expected digits and bytes.
 */
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/Hex.h"
#include "core/Utf16.h"

#include <QTest>

using namespace vn;

// The one reading of HEX digits (the senders, the packet builder, the
// journal) and the one test of a lone surrogate.
class HexTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void digits()
    {
        // Every ASCII code is checked against the rule: 0-9 and either case of a-f, and -1 for
        // everything else.
        for (char32_t c = 0; c < 0x80; ++c) {
            const int expected = c >= '0' && c <= '9' ? int(c - '0')
                               : c >= 'a' && c <= 'f' ? int(c - 'a' + 10)
                               : c >= 'A' && c <= 'F' ? int(c - 'A' + 10)
                                                      : -1;
            QCOMPARE(hexDigitValue(c), expected);
        }
        // Full-width digits are not digits here.
        QCOMPARE(hexDigitValue(U'\xff10'), -1);
        QCOMPARE(hexDigitValue(U'\xff21'), -1);
    }

    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("digits");
        QTest::addColumn<QString>("bad");
        QTest::newRow("empty") << "" << QByteArray() << qsizetype(0) << "";
        QTest::newRow("pairs") << "01 03 aB Cd" << QByteArray("\x01\x03\xab\xcd", 4) << qsizetype(8) << "";
        // Tab, LF, VT, FF, CR and space all count as blanks.
        QTest::newRow("every ASCII blank") << "0\t1\n0\v2\f0\r3 " << QByteArray("\x01\x02\x03", 3) << qsizetype(6) << "";
        QTest::newRow("a byte across a blank") << "A A" << QByteArray("\xaa", 1) << qsizetype(2) << "";
        // Three digits give one whole byte plus half of the next, so the result is not ok.
        QTest::newRow("half a byte") << "012" << QByteArray("\x01", 1) << qsizetype(3) << "";
        // Parsing stops at the first non-blank, non-digit; the two digits before it are already
        // counted.
        QTest::newRow("no-break space") << QString("AA") + QChar(0xa0) + "55" << QByteArray() << qsizetype(2)
                                        << QString(QChar(0xa0));
        QTest::newRow("0x prefix") << "0x10" << QByteArray() << qsizetype(1) << "x";
        // A surrogate pair is reported as a whole character, not as its first unit.
        QTest::newRow("pair kept whole") << QString("01") + QChar(0xd83d) + QChar(0xde00) << QByteArray()
                                         << qsizetype(2) << QString() + QChar(0xd83d) + QChar(0xde00);
        QTest::newRow("lone surrogate") << QString("0") + QChar(0xd800) + "102" << QByteArray() << qsizetype(1)
                                        << QString(QChar(0xd800));
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, digits);
        QFETCH(QString, bad);
        const HexText parsed = parseHex(text);
        QCOMPARE(parsed.bad, bad);
        QCOMPARE(parsed.digits, digits);
        // Bytes are compared only when ok, because a stopped parse may hold a partial result, such
        // as 0x01 for "012".
        if (parsed.ok())
            QCOMPARE(parsed.bytes, bytes);
        // ok means no bad text and an even digit count.
        QCOMPARE(parsed.ok(), bad.isEmpty() && digits % 2 == 0);
    }

    // A lone surrogate in HEX (an agent's "\ud800") is named, not left out
    // of the bytes sent or miscounted as a missing digit.
    void loneSurrogateInTheSender()
    {
        QString message;
        try {
            Engine::encode(QString("0") + QChar(0xd800) + "102", true, QString(), LineEnding::None);
        } catch (const std::exception& error) {
            message = errorText(error);
        }
        QCOMPARE(message, QStringLiteral("HEX 需要完整的十六进制字节，例如 01 03 00 00；“\\ud800” 不是十六进制数字"));
    }

    void loneSurrogates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<bool>>("lone");
        const QChar high(0xd83d);
        const QChar low(0xde00);
        QTest::newRow("plain") << "ab" << QList<bool>{false, false};
        QTest::newRow("pair") << QString() + high + low << QList<bool>{false, false};
        QTest::newRow("high at the end") << QString("a") + high << QList<bool>{false, true};
        QTest::newRow("low at the start") << QString(low) + "a" << QList<bool>{true, false};
        // Worked case: the first high is followed by another high and so stands alone, while the
        // second high pairs with the low.
        QTest::newRow("two highs, then a low") << QString() + high + high + low << QList<bool>{true, false, false};
        QTest::newRow("a pair, then a low") << QString() + high + low + low << QList<bool>{false, false, true};
        QTest::newRow("reversed") << QString() + low + high << QList<bool>{true, true};
    }

    void loneSurrogates()
    {
        QFETCH(QString, text);
        QFETCH(QList<bool>, lone);
        bool any = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Every index of the text is checked, and the result of hasLoneSurrogate must agree
            // with any unit being lone.
            QCOMPARE(isLoneSurrogate(text, i), lone.at(i));
            any = any || lone.at(i);
        }
        QCOMPARE(hasLoneSurrogate(text), any);
    }
};

QTEST_GUILESS_MAIN(HexTest)
#include "HexTest.moc"
