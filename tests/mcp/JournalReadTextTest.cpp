// The reading tools' text of journal reads: the same bytes as writing the
// whole result out, the events' text the journal's own bytes, and nothing
// kept of events the journal has dropped; and the JSON escaping it leaves with.

#include "core/Journal.h"
#include "mcp/JournalReadText.h"
#include "mcp/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <limits>

using namespace vn;

namespace {

// What the JSON string body stands for.
QString unescaped(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson("[\"" + body + "\"]");
    return document.isArray() ? document.array().at(0).toString() : QStringLiteral("<not a JSON string>");
}

// Traffic with everything a writer must get right: quotes, backslashes,
// control bytes, non-ASCII text, invalid UTF-8, status events, protocols and
// stream resets.
void fill(Journal& journal, int count)
{
    for (int i = 0; i < count; ++i) {
        QByteArray data = "line " + QByteArray::number(i) + " \"quoted\" back\\slash\ttab\r\n";
        if (i % 3 == 0)
            data += QByteArray("\x00\x01\x1f\x7f\xff\xfe", 6);
        if (i % 5 == 0)
            data += QStringLiteral("温度 25.0 °C ✓").toUtf8();
        if (i % 7 == 0)
            journal.append(QStringLiteral("c1"), QStringLiteral("status"), QByteArray(), QString(),
                           QStringLiteral("已连接 \"x\""), i % 14 == 0, QStringLiteral("serial"));
        journal.append(i % 2 ? QStringLiteral("c1") : QStringLiteral("c2"), i % 4 ? QStringLiteral("rx") : QStringLiteral("tx"),
                       data, i % 2 ? QString() : QStringLiteral("127.0.0.1:%1").arg(4000 + i), QString(), false,
                       i % 9 ? QStringLiteral("tcp-server") : QString());
    }
}

// A read as the reading tools make it: the page, and its result with the
// tool's own members and an empty "events" where the events go.
JournalRead toolRead(const Journal& journal, qint64 after, int limit, const QString& channel, bool toolMembers)
{
    JournalRead read;
    read.page = journal.page(after, limit, channel);
    read.result = Journal::result(read.page, journal.sessionId(), QJsonArray());
    if (toolMembers) {
        read.result.insert(QStringLiteral("scope"), QStringLiteral("channel"));
        read.result.insert(QStringLiteral("channel_id"), channel);
        read.result.insert(QStringLiteral("protocol"), QStringLiteral("tcp-server"));
        read.result.insert(QStringLiteral("connection_state"), QStringLiteral("listening"));
    }
    return read;
}

// The whole result as one object, written in one go.
QByteArray wholeResult(const Journal& journal, const JournalRead& read)
{
    QJsonObject result = read.result;
    QJsonArray events;
    for (const std::size_t position : read.page.positions)
        events.append(journal.object(position));
    result.insert(QStringLiteral("events"), events);
    return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

// The read's text as an answer carries it, escaped or as it is.
std::vector<AnswerPiece> pieces(const Journal& journal, const JournalRead& read, bool escaped)
{
    std::vector<AnswerPiece> out;
    JournalReadText(journal, read).appendPieces(out, escaped);
    return out;
}

} // namespace

class JournalReadTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameBytesAsTheWholeResult_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("toolMembers");
        QTest::newRow("everything") << qint64(0) << 1000 << QString() << false;
        QTest::newRow("one channel, as read_events answers") << qint64(0) << 1000 << QStringLiteral("c1") << true;
        QTest::newRow("a page with more behind it") << qint64(20) << 7 << QStringLiteral("c2") << true;
        QTest::newRow("nothing new") << qint64(100000) << 10 << QString() << true;
        QTest::newRow("one event") << qint64(41) << 1 << QString() << false;
    }
    void sameBytesAsTheWholeResult()
    {
        QFETCH(qint64, after);
        QFETCH(int, limit);
        QFETCH(QString, channel);
        QFETCH(bool, toolMembers);
        Journal journal;
        journal.setSessionId(Journal::newSessionId());
        fill(journal, 300);
        const JournalRead read = toolRead(journal, after, limit, channel, toolMembers);
        const QByteArray compact = wholeResult(journal, read);
        QByteArray escaped;
        appendJsonEscaped(escaped, compact.constData(), compact.size());
        QCOMPARE(unescaped(escaped), QString::fromUtf8(compact));
        // Each piece of an answer says what it becomes on the way out.
        for (const bool escape : {false, true}) {
            const std::vector<AnswerPiece> text = pieces(journal, read, escape);
            QVERIFY(text.size() <= JournalReadText(journal, read).pieceCount());
            QByteArray joined;
            for (const AnswerPiece& piece : text) {
                const qsizetype before = joined.size();
                joined += joinedPieces({piece});
                QCOMPARE(joined.size() - before, piece.size);
            }
            QCOMPARE(joined, escape ? escaped : compact);
            QCOMPARE(joinedPieces(text), joined);
        }
    }

    // An answer's events are the journal's own bytes, not a copy of them.
    void eventsAreTheJournalsBytes()
    {
        Journal journal;
        fill(journal, 200);
        const JournalRead read = toolRead(journal, 0, 1000, QString(), false);
        QCOMPARE(read.page.positions.size(), journal.eventCount());
        for (const bool escape : {false, true}) {
            QSet<const char*> shared;
            for (const AnswerPiece& piece : pieces(journal, read, escape))
                shared.insert(piece.bytes.constData());
            for (const std::size_t position : read.page.positions)
                QVERIFY(shared.contains(journal.json(position).constData()));
        }
    }

    // Once the history has dropped an event and no answer is on its way,
    // nothing holds its text: after a roll-over the bytes of the first event
    // are ours alone.
    void droppedEventsAreNotHeld()
    {
        Journal journal;
        const QByteArray big(300000, 'x');
        journal.append(QStringLiteral("c1"), QStringLiteral("rx"), big, QString(), QString(), false, QString());
        QByteArray first = journal.json(0);
        QVERIFY(!first.isDetached());
        for (int i = 0; i < 40; ++i) {
            journal.append(QStringLiteral("c1"), QStringLiteral("rx"), big, QString(), QString(), false, QString());
            const JournalRead read = toolRead(journal, 0, 1000, QString(), false);
            QCOMPARE(joinedPieces(pieces(journal, read, false)), wholeResult(journal, read));
        }
        QVERIFY(journal.oldestSeq() > 1);
        QVERIFY(first.isDetached());
        QVERIFY(journal.totalBytes() <= Journal::MaxBytes);
    }

    // Compact JSON escaped a slice at a time, the way an answer leaves, is
    // the text escaped in one go, wherever the slices end.
    void escapedInSlices_data()
    {
        QTest::addColumn<qsizetype>("slice");
        QTest::newRow("1 byte") << qsizetype(1);
        QTest::newRow("2 bytes") << qsizetype(2);
        QTest::newRow("7 bytes") << qsizetype(7);
        QTest::newRow("4 KiB") << qsizetype(4096);
        QTest::newRow("1 MiB") << qsizetype(1 << 20);
    }
    void escapedInSlices()
    {
        QFETCH(qsizetype, slice);
        Journal journal;
        fill(journal, 60);
        QByteArray compact;
        for (std::size_t i = 0; i < journal.eventCount(); ++i)
            compact += journal.json(i);
        QByteArray whole;
        appendJsonEscaped(whole, compact.constData(), compact.size());
        QCOMPARE(escapedCompactSize(compact.constData(), compact.size()), whole.size());
        QByteArray sliced;
        qsizetype taken = 0;
        while (taken < compact.size()) {
            QByteArray out;
            const qsizetype took = appendCompactEscaped(out, compact.constData() + taken, compact.size() - taken, slice);
            QVERIFY(took > 0);
            QVERIFY(out.size() <= slice + 1);
            taken += took;
            sliced += out;
        }
        QCOMPARE(sliced, whole);
    }

    void escapes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("escaped");
        QTest::newRow("plain") << QByteArray("{\"a\":1}") << QByteArray("{\\\"a\\\":1}");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
        QTest::newRow("control") << QByteArray("\n\x01", 2) << QByteArray("\\u000a\\u0001");
        QTest::newRow("utf-8 passes") << QStringLiteral("温度").toUtf8() << QStringLiteral("温度").toUtf8();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void escapes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, escaped);
        QByteArray out;
        appendJsonEscaped(out, text.constData(), text.size());
        QCOMPARE(out, escaped);
    }
};

QTEST_GUILESS_MAIN(JournalReadTextTest)
#include "JournalReadTextTest.moc"
