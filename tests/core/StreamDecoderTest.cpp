/*
 * Checks that StreamDecoder, fed bytes in pieces, gives the same text a QTextCodec gives for the
 * whole byte string at once. Fixed rows carry a cut multibyte sequence, a byte order mark or a
 * shift state across reads in named codecs. Random samples in many codecs are then cut at every
 * offset and at random offsets, and compared with toUnicode on the whole. decodeInto is held to
 * decode's output piece by piece and is checked to keep its buffer's storage. piecewise calls
 * finish after the last piece, while the fixed rows call no finish and instead expect held() to be
 * zero.
 */
#include "core/StreamDecoder.h"
#include "core/TextEncoding.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vn;

namespace {

// The encodings the program offers and those devices commonly speak.
const QList<QByteArray> kCodecs{"UTF-8",  "GBK",         "GB18030", "Big5",     "Shift_JIS", "EUC-KR",
                                "EUC-JP", "ISO-2022-JP", "UTF-16",  "UTF-16BE", "UTF-16LE",  "UTF-32",
                                "ASCII",  "latin-1",     "windows-1252", "SCSU", "BOCU-1"};

// Letters of many scripts, a character outside the basic plane, control
// characters and the byte order mark, so every codec meets what it can
// encode and what it cannot.
const QString kAlphabet = QString::fromUtf8("Aaz09 @=,\r\n\t\x1b" "éßΩжא中文字テスト한국語亜\u3000\U0001F600\uFEFF");

// Decodes bytes split at the ascending offsets in cuts, the last piece running from the final cut
// to the end, then adds finish() for anything still held. An empty list gives one piece, and equal
// offsets give empty pieces.
QString piecewise(QTextCodec& codec, const QByteArray& bytes, const QList<qsizetype>& cuts)
{
    StreamDecoder decoder(codec);
    QString text;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        text += decoder.decode(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    text += decoder.decode(QByteArrayView(bytes).sliced(from));
    return text + decoder.finish();
}

// Byte strings of three shapes: text the codec wrote, noise, and text the
// codec wrote with bytes cut out and noise let in, so multibyte sequences
// end early and escape sequences break off.
QList<QByteArray> samples(QTextCodec& codec, QRandomGenerator& random, int count, int length)
{
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        QString text;
        for (int c = 0; c < length; ++c) {
            // Picks one UTF-16 unit at random; the smiley is two units, so the halves need fixing.
            const qsizetype at = random.bounded(int(kAlphabet.size()));
            text += kAlphabet.at(at);
            // A high half gets its partner appended, and a lone low half is chopped off, so text
            // never holds a lone surrogate; a chop leaves text one character shorter than length.
            if (kAlphabet.at(at).isHighSurrogate())
                text += kAlphabet.at(at + 1);
            else if (kAlphabet.at(at).isLowSurrogate())
                text.chop(1);
        }
        const QByteArray valid = encodeWhole(codec, text);
        QByteArray bytes;
        // i % 3 picks the shape: 0 keeps the codec's bytes, 1 is noise twice the length, and 2
        // mangles the codec's bytes.
        switch (i % 3) {
        case 0:
            bytes = valid;
            break;
        case 1:
            for (int b = 0; b < length * 2; ++b)
                bytes += char(random.bounded(256));
            break;
        default:
            for (char b : valid) {
                // About one byte in eight is dropped (roll 0), and about one in eight is kept with
                // a random byte after it (roll 1).
                const int roll = random.bounded(8);
                if (roll == 0)
                    continue;
                bytes += b;
                if (roll == 1)
                    bytes += char(random.bounded(256));
            }
            break;
        }
        out.append(bytes);
    }
    return out;
}

} // namespace

class StreamDecoderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pieces_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("text");
        // U+FFFD, the character the decoder puts in place of bytes it cannot decode.
        const QString r(QChar::ReplacementCharacter);
        // A lead byte left alone at the end of a read is held; when ASCII follows, it becomes one
        // replacement and the ASCII comes through unchanged.
        QTest::newRow("cut-off lead byte, then ASCII")
            << QByteArray("UTF-8") << QList<QByteArray>{"BND1 \xdb", "@after\r\n"} << "BND1 " + r + "@after\r\n";
        QTest::newRow("cut-off three-byte lead, then ASCII")
            << QByteArray("UTF-8") << QList<QByteArray>{"BND3 \xe4", "ABC\r\n"} << "BND3 " + r + "ABC\r\n";
        // Two bytes of a three-byte sequence followed by ASCII give two replacements.
        QTest::newRow("two bytes of three, then ASCII")
            << QByteArray("UTF-8") << QList<QByteArray>{"\xe4\xb8", "A"} << r + r + "A";
        QTest::newRow("character over three reads")
            << QByteArray("UTF-8") << QList<QByteArray>{"\xe4", "\xb8", "\xad"} << QString::fromUtf8("中");
        QTest::newRow("four-byte character split, then a new lead")
            << QByteArray("UTF-8") << QList<QByteArray>{"\xf0\x9f", "\x98\x80\xe4", "\xb8\xad"}
            << QString::fromUtf8("\U0001F600中");
        // A byte order mark split at the very start is dropped, and a later one, also split, is
        // kept as U+FEFF.
        QTest::newRow("byte order mark split at the start, kept later")
            << QByteArray("UTF-8") << QList<QByteArray>{"\xef", "\xbb\xbf" "A\xef\xbb", "\xbf"}
            << QString::fromUtf8("A\uFEFF");
        QTest::newRow("GBK character split")
            << QByteArray("GBK") << QList<QByteArray>{"x\xd6", "\xd0y"} << QString::fromUtf8("x中y");
        QTest::newRow("GBK lead byte, then a space")
            << QByteArray("GBK") << QList<QByteArray>{"\x81", " A"} << r + " A";
        QTest::newRow("GB18030 four bytes in two reads")
            << QByteArray("GB18030") << QList<QByteArray>{"\x81\x30", "\x81\x30"} << QString(QChar(0x80));
        QTest::newRow("Big5 character split")
            << QByteArray("Big5") << QList<QByteArray>{"\xa4", "\xa4!"} << QString::fromUtf8("中!");
        QTest::newRow("Shift-JIS character split")
            << QByteArray("Shift_JIS") << QList<QByteArray>{"\x92", "\x86@"} << QString::fromUtf8("中@");
        QTest::newRow("EUC-KR character split")
            << QByteArray("EUC-KR") << QList<QByteArray>{"\xc7", "\xd1@"} << QString::fromUtf8("한@");
        // The escape that switches to two-byte mode, the characters, and the escape back to ASCII
        // are each cut across reads, so the shift state must carry over.
        QTest::newRow("ISO-2022-JP shift state over reads")
            << QByteArray("ISO-2022-JP") << QList<QByteArray>{"\x1b$", "B0", "!0!\x1b(", "BA"}
            << QString::fromUtf8("亜亜A");
        // The UTF-16 byte order mark is itself split; after it, the 00 and 41 bytes give "A" and
        // the mark yields no character.
        QTest::newRow("UTF-16 byte order mark and units split")
            << QByteArray("UTF-16") << QList<QByteArray>{"\xfe", QByteArray("\xff\x00", 2), "A"} << "A";
    }
    void pieces()
    {
        QFETCH(QByteArray, codec);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QString, text);
        StreamDecoder decoder(QString::fromLatin1(codec));
        QString out;
        for (const QByteArray& piece : pieces)
            out += decoder.decode(piece);
        QCOMPARE(out, text);
        // No row calls finish, so every row must end on a complete sequence with nothing left
        // held.
        QCOMPARE(decoder.held(), 0);
    }

    void unknownNameFallsBackToUtf8()
    {
        StreamDecoder decoder(QStringLiteral("no-such-codec"));
        // MIB 106 is the IANA number for UTF-8.
        QCOMPARE(decoder.codec().mibEnum(), 106);
    }

    // For every codec, each split of a byte string, and random splits into
    // many pieces, decode to exactly the text of the whole string.
    void anySplitDecodesAsWhole_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const QByteArray& name : kCodecs)
            QTest::newRow(name.constData()) << name;
    }
    void anySplitDecodesAsWhole()
    {
        QFETCH(QByteArray, name);
        QTextCodec* codec = QTextCodec::codecForName(name);
        QVERIFY(codec);
        // The seed comes from the codec name, so each codec gets the same samples on every run.
        QRandomGenerator random(qHash(name));
        for (const QByteArray& bytes : samples(*codec, random, 60, 24)) {
            const QString whole = codec->toUnicode(bytes);
            // Cuts at 0 and at size give an empty first or last piece.
            for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
                if (piecewise(*codec, bytes, {cut}) != whole)
                    QFAIL(qPrintable(QStringLiteral("%1 cut at %2").arg(QString::fromLatin1(bytes.toHex()), QString::number(cut))));
            }
            for (int round = 0; round < 20; ++round) {
                QList<qsizetype> cuts;
                for (qsizetype at = 0; at < bytes.size(); ++at) {
                    // Each offset becomes a cut with chance one in three.
                    if (random.bounded(3) == 0)
                        cuts.append(at);
                }
                QCOMPARE(piecewise(*codec, bytes, cuts), whole);
            }
        }
    }

    // Into a buffer used again, as the terminal reads: the same text as
    // decode for every split, the buffer's storage kept.
    void intoABufferAsDecode()
    {
        QTextCodec* codec = QTextCodec::codecForName("UTF-8");
        QRandomGenerator random(17);
        for (const QByteArray& bytes : samples(*codec, random, 90, 40)) {
            for (int round = 0; round < 10; ++round) {
                QList<qsizetype> cuts;
                for (qsizetype at = 0; at < bytes.size(); ++at) {
                    if (random.bounded(4) == 0)
                        cuts.append(at);
                }
                // The final cut at size makes the last piece end the string, since this loop
                // slices no remainder and calls no finish.
                cuts.append(bytes.size());
                StreamDecoder one(*codec);
                StreamDecoder other(*codec);
                QString buffer;
                qsizetype from = 0;
                for (qsizetype cut : cuts) {
                    const QByteArrayView piece = QByteArrayView(bytes).sliced(from, cut - from);
                    // The buffer must then equal that piece's own text, so decodeInto replaces the
                    // buffer's content rather than adding to it.
                    other.decodeInto(piece, buffer);
                    QCOMPARE(buffer, one.decode(piece));
                    from = cut;
                }
            }
        }
        // A piece no longer than the one before reuses its storage.
        StreamDecoder decoder(*codec);
        QString buffer;
        decoder.decodeInto("0123456789abcdef", buffer);
        const QChar* storage = buffer.constData();
        // Six bytes decode to four characters, fewer than the sixteen before, so the same storage
        // must hold them.
        decoder.decodeInto("\xe4\xb8\xad" "abc", buffer);
        QCOMPARE(buffer, QStringLiteral("中abc"));
        QCOMPARE(buffer.constData(), storage);
    }

    // Every codec Qt knows, with fewer strings each.
    void everyCodecSplitsAsWhole()
    {
        QRandomGenerator random(7);
        QStringList failing;
        // Collects failures instead of stopping, one per codec at most because of the break, and
        // reports them all together.
        for (const QByteArray& name : QTextCodec::availableCodecs()) {
            QTextCodec* codec = QTextCodec::codecForName(name);
            for (const QByteArray& bytes : samples(*codec, random, 6, 16)) {
                const QString whole = codec->toUnicode(bytes);
                bool same = true;
                // Stops at the first cut that differs.
                for (qsizetype cut = 0; cut <= bytes.size() && same; ++cut)
                    same = piecewise(*codec, bytes, {cut}) == whole;
                if (!same) {
                    failing.append(QString::fromLatin1(name + ' ' + bytes.toHex()));
                    break;
                }
            }
        }
        QVERIFY2(failing.isEmpty(), qPrintable(failing.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(StreamDecoderTest)
#include "StreamDecoderTest.moc"
