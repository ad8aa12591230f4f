// A search through a connection's recorded parts with the live log's filter:
// each kind of criteria, a range of moments across parts, going on from a
// cursor, and criteria the expression engine gives up on ending the search
// as an error, never as "no match".

#include "core/RecordingSearch.h"
#include "tests/support/RecordingMaker.h"
#include "tests/support/ScopedVariable.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace vn;
using vn::test::RecordingMaker;

namespace {

const QString Key = QStringLiteral("serial:/dev/ttyusb0");

// Builds a moment in December 2026 at a fixed UTC+8 offset, which agrees with the Asia/Shanghai
// zone m_zone sets, so local days and UTC milliseconds line up: at(15, 0, 0, 0) is the local
// midnight that starts the second part and is 16:00 on the 14th in UTC.
qint64 at(int day, int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
}

// Sets every option before calling compile(), so the compiled filter carries the chosen flags;
// each test hands over the compiled filter as returned.
SearchFilter filterOf(const QString& text, bool logical = false, bool regex = false, bool word = false,
                      bool caseSensitive = false)
{
    SearchFilter filter;
    filter.text = text;
    filter.logical = logical;
    filter.regex = regex;
    filter.whole_word = word;
    filter.case_sensitive = caseSensitive;
    filter.compile();
    return filter;
}

// Keeps only each hit's entry text, in hit order, so one comparison checks both which entries
// matched and the order the search gave them.
QStringList texts(const std::vector<RecordingHit>& hits)
{
    QStringList out;
    for (const RecordingHit& hit : hits)
        out.append(hit.entry.text);
    return out;
}

} // namespace

// Two parts of one connection are written once in initTestCase and shared by every test; no test
// writes to m_dir afterwards.
class RecordingSearchTest : public QObject {
    Q_OBJECT

    test::ScopedVariable m_zone{"TZ", "Asia/Shanghai"};
    // Holds both parts' .rec and .log files for the whole test case; it must stay valid while any
    // search reads from it.
    QTemporaryDir m_dir;
    // Filled by initTestCase from listFolder, in the order partsOf gives; every search is handed
    // this same list.
    std::vector<RecordingPart> m_parts;

    // Runs a search to its end. A failed start or a failed step copies error() and returns the
    // hits gathered so far, so callers can tell a failure from no match only through error.
    std::vector<RecordingHit> searchAll(const SearchFilter& filter, qint64 fromMs = -1, qint64 toMs = -1,
                                        QString* error = nullptr)
    {
        RecordingSearch search(m_dir.path(), m_parts, filter, fromMs, toMs);
        std::vector<RecordingHit> hits;
        if (!search.start()) {
            if (error)
                *error = search.error();
            return hits;
        }
        // Every step appends into the one hits vector with the same arguments; only Done or Failed
        // leaves the loop.
        for (;;) {
            const RecordingSearch::Step step = search.step(64, hits, 1000);
            if (step == RecordingSearch::Step::Failed) {
                if (error)
                    *error = search.error();
                return hits;
            }
            if (step == RecordingSearch::Step::Done)
                break;
        }
        // QCOMPARE and QVERIFY return from their function on failure and need a void one; the
        // immediately invoked lambda lets them run inside a function that returns a vector. A
        // finished search must report all bytes done and no cursor left.
        [&] {
            QCOMPARE(search.doneBytes(), search.totalBytes());
            QVERIFY(!search.position());
        }();
        return hits;
    }

private Q_SLOTS:
    // tzset makes the C library take up the TZ that m_zone set before any local time is formatted.
    void initTestCase()
    {
        ::tzset();
        QVERIFY(m_dir.isValid());
        // The first part opens with a marker, then holds four RX entries and one TX entry across
        // the last two hours of the 14th.
        RecordingMaker first(QStringLiteral("Board"), Key, at(14, 22, 0, 0));
        first.marker(at(14, 22, 0, 0), recording::Event::Open, QStringLiteral("已连接"))
            .rx(at(14, 22, 0, 1), "boot: Watchdog armed")
            .rx(at(14, 23, 0, 0), "temp=41 ok")
            .rx(at(14, 23, 30, 0), "WATCHDOG fired at 0x1F")
            .tx(at(14, 23, 40, 0), "reset")
            .rx(at(14, 23, 59, 59), "watchdogs are fine");
        // A line in the .log with no entry of its own; hitsSayWhereAndWhen shows it takes the
        // previous entry's time (23:59:59) and no direction.
        first.logLine("continued watchdog text");
        QVERIFY(first.write(m_dir.path(), QStringLiteral("Board_2026-12-14")));
        // Part 2 of the same key names the first part's .rec as its previous, the link listFolder
        // uses to join them.
        RecordingMaker second(QStringLiteral("Board"), Key, at(15, 0, 0, 0), 2, QStringLiteral("Board_2026-12-14.rec"));
        second.rx(at(15, 0, 0, 1), "温度 报警 watchdog")
            .rx(at(15, 1, 0, 0), "温度 正常")
            .rx(at(15, 2, 0, 0), QByteArray(100, 'x'));
        QVERIFY(second.write(m_dir.path(), QStringLiteral("Board_2026-12-15")));
        // Both makers used Key, so partsOf must return both parts.
        m_parts = recording::listFolder(m_dir.path()).partsOf(Key);
        QCOMPARE(m_parts.size(), std::size_t(2));
    }

    void eachKindOfCriteria_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logical");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("word");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QStringList>("found");
        // A plain substring with case ignored, so "watchdogs" and the continuation line match too;
        // hits come in file order, the first part before the second.
        QTest::newRow("text, any case") << "watchdog" << false << false << false << false
                                        << QStringList{"boot: Watchdog armed", "WATCHDOG fired at 0x1F",
                                                       "watchdogs are fine", "continued watchdog text",
                                                       "温度 报警 watchdog"};
        // The match keeps case, so only the all-capitals entry counts.
        QTest::newRow("text, its case") << "WATCHDOG" << false << false << false << true
                                        << QStringList{"WATCHDOG fired at 0x1F"};
        // Whole-word matching drops "watchdogs are fine", where an 's' follows, but keeps the word
        // after Chinese text and a space.
        QTest::newRow("whole word") << "watchdog" << false << false << true << false
                                    << QStringList{"boot: Watchdog armed", "WATCHDOG fired at 0x1F",
                                                   "continued watchdog text", "温度 报警 watchdog"};
        // Either alternative suffices: "temp=41" and "0x1F" match, "0x" never occurs in the run of
        // x bytes.
        QTest::newRow("regular expression") << "0x[0-9A-F]+|temp=\\d+" << false << true << false << false
                                            << QStringList{"temp=41 ok", "WATCHDOG fired at 0x1F"};
        // The hits show && grouping before ||: "reset" matches through the || alone, and "温度 正常"
        // lacks the second term. Grouping the other way would drop "reset".
        QTest::newRow("and, or") << "温度 && 报警 || reset" << true << false << false << false
                                 << QStringList{"reset", "温度 报警 watchdog"};
        // A marker's message is searched like an entry's text and comes back as the hit's text.
        QTest::newRow("a marker's text") << "已连接" << false << false << false << false << QStringList{"已连接"};
        // No match gives an empty list and, as eachKindOfCriteria checks, an empty error.
        QTest::newRow("nothing") << "no such thing" << false << false << false << false << QStringList();
    }
    void eachKindOfCriteria()
    {
        QFETCH(QString, text);
        QFETCH(bool, logical);
        QFETCH(bool, regex);
        QFETCH(bool, word);
        QFETCH(bool, caseSensitive);
        QFETCH(QStringList, found);
        QString error;
        const std::vector<RecordingHit> hits = searchAll(filterOf(text, logical, regex, word, caseSensitive), -1, -1,
                                                         &error);
        // An empty error separates a search that found nothing from one that failed.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(texts(hits), found);
    }

    // With five hits, index 1 is "WATCHDOG fired", index 3 the continuation line and index 4 the
    // only hit in the second part.
    void hitsSayWhereAndWhen()
    {
        const std::vector<RecordingHit> hits = searchAll(filterOf(QStringLiteral("watchdog")));
        QCOMPARE(hits.size(), std::size_t(5));
        QCOMPARE(hits[1].file, QStringLiteral("Board_2026-12-14.log"));
        QCOMPARE(hits[1].entry.utcMs, at(14, 23, 30, 0));
        // The shown time is local, in the same UTC+8 that at() uses.
        QCOMPARE(hits[1].entry.time, QStringLiteral("2026-12-14 23:30:00.000"));
        QCOMPARE(hits[1].entry.direction, QStringLiteral("RX"));
        // A line that continues an entry takes its time, not a direction.
        QCOMPARE(hits[3].entry.utcMs, at(14, 23, 59, 59));
        QVERIFY(hits[3].entry.direction.isEmpty());
        QCOMPARE(hits[4].file, QStringLiteral("Board_2026-12-15.log"));
        // A hit's cursor reads its line.
        QString why;
        // Reading one entry from the hit's cursor offset gives back the hit's text, so the offset
        // marks where that line starts in the named .log.
        platform::ReadOnlyFolder folder;
        QCOMPARE(folder.open(m_dir.path(), &why), platform::ReadOnlyFolder::Outcome::Opened);
        const RecordingLogReader reader(folder.openFile(hits[4].cursor().file, &why));
        QCOMPARE(reader.read(hits[4].cursor().offset, 1).entries[0].text, hits[4].entry.text);
    }

    void aRangeOfMoments_data()
    {
        QTest::addColumn<qint64>("fromMs");
        QTest::addColumn<qint64>("toMs");
        QTest::addColumn<QStringList>("found");
        // From 23:00 inclusive to 00:00 on the 15th exclusive: the 23:59:59 continuation line is
        // in, the second part's 00:00:01 entry is out.
        QTest::newRow("the first day's last hour")
            << at(14, 23, 0, 0) << at(15, 0, 0, 0)
            << QStringList{"WATCHDOG fired at 0x1F", "watchdogs are fine", "continued watchdog text"};
        // A negative fromMs leaves the start open; toMs excludes an entry stamped exactly at it.
        QTest::newRow("up to an entry, that entry left out")
            << qint64(-1) << at(14, 23, 30, 0) << QStringList{"boot: Watchdog armed"};
        // fromMs includes an entry stamped exactly at it, and a negative toMs leaves the end open.
        QTest::newRow("from an entry, that entry in")
            << at(14, 23, 30, 0) << qint64(-1)
            << QStringList{"WATCHDOG fired at 0x1F", "watchdogs are fine", "continued watchdog text", "温度 报警 watchdog"};
        QTest::newRow("the second day") << at(15, 0, 0, 0) << at(16, 0, 0, 0) << QStringList{"温度 报警 watchdog"};
        QTest::newRow("before anything") << at(1, 0, 0, 0) << at(2, 0, 0, 0) << QStringList();
    }
    void aRangeOfMoments()
    {
        QFETCH(qint64, fromMs);
        QFETCH(qint64, toMs);
        QFETCH(QStringList, found);
        QCOMPARE(texts(searchAll(filterOf(QStringLiteral("watchdog")), fromMs, toMs)), found);
    }

    // One hit at a time, each search going on from where the last stood.
    void goesOnFromItsCursor()
    {
        const SearchFilter filter = filterOf(QStringLiteral("watchdog"));
        std::optional<RecordingCursor> cursor;
        QStringList found;
        // At most ten rounds, each a new RecordingSearch started from the previous round's cursor,
        // with a hit limit of 1 per step.
        for (int round = 0; round < 10; ++round) {
            RecordingSearch search(m_dir.path(), m_parts, filter, -1, -1);
            QVERIFY2(search.start(cursor), qPrintable(search.error()));
            std::vector<RecordingHit> hits;
            RecordingSearch::Step step = RecordingSearch::Step::More;
            // Steps until one hit arrives or the search stops having more; a step may add nothing.
            while (hits.empty() && step == RecordingSearch::Step::More)
                step = search.step(1 << 20, hits, 1);
            QVERIFY(step != RecordingSearch::Step::Failed);
            found += texts(hits);
            // An empty position means the search has reached the end, so the loop stops before the
            // round limit.
            cursor = search.position();
            if (!cursor)
                break;
        }
        // Going on from cursors must give exactly the hits of one uninterrupted search, with none
        // repeated or skipped.
        QCOMPARE(found, texts(searchAll(filter)));

        RecordingSearch wrong(m_dir.path(), m_parts, filter, -1, -1);
        // A cursor whose offset the search refuses fails start() and is reported with its own
        // error prefix.
        QVERIFY(!wrong.start(RecordingCursor{QStringLiteral("Board_2026-12-14.log"), 3}));
        QVERIFY2(wrong.error().startsWith(QStringLiteral("游标无效")), qPrintable(wrong.error()));
        RecordingSearch elsewhere(m_dir.path(), m_parts, filter, -1, -1);
        // A cursor naming a file outside m_parts fails the same way.
        QVERIFY(!elsewhere.start(RecordingCursor{QStringLiteral("other.log"), 0}));
        QVERIFY2(elsewhere.error().startsWith(QStringLiteral("游标无效")), qPrintable(elsewhere.error()));
    }

    void criteriaThatCannotSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("error");
        // The engine giving up must end the search with exactly kUndecidedText, never an empty
        // result.
        QTest::newRow("the engine gives up") << "(x+)+\\d" << true << SearchFilter::kUndecidedText;
        // An empty expected error means only the prefix for an invalid expression is checked,
        // since the rest of the message comes from the regex parser.
        QTest::newRow("no expression") << "(" << true << QString();
        QTest::newRow("nothing to look for") << "" << false << QStringLiteral("搜索内容不能为空");
    }
    void criteriaThatCannotSearch()
    {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(QString, error);
        QString said;
        searchAll(filterOf(text, false, regex), -1, -1, &said);
        if (error.isEmpty())
            QVERIFY2(said.startsWith(QStringLiteral("正则表达式无效")), qPrintable(said));
        else
            QCOMPARE(said, error);
    }

    // As the window runs it: batches with progress, the last one ending it;
    // a newer search lets go of what the older one still sends.
    void runOnAPoolThread()
    {
        // Batches arrive through the progressed signal; QTRY keeps the event loop turning so they
        // are delivered.
        RecordingSearchRun run;
        std::vector<RecordingSearchBatch> batches;
        connect(&run, &RecordingSearchRun::progressed, this,
                [&](const RecordingSearchBatch& batch) { batches.push_back(batch); });
        // The first run is replaced at once by the second; the checks below rest on the last
        // finished batch belonging to the newer one.
        run.start(m_dir.path(), m_parts, filterOf(QStringLiteral("nothing at all")));
        run.start(m_dir.path(), m_parts, filterOf(QStringLiteral("watchdog")));
        // Waits up to twenty seconds for a batch marked finished, after which the run must report
        // it is no longer running.
        QTRY_VERIFY_WITH_TIMEOUT(!batches.empty() && batches.back().finished, 20000);
        QVERIFY(!run.running());
        qsizetype hits = 0;
        for (const RecordingSearchBatch& batch : batches)
            hits += qsizetype(batch.hits.size());
        // Hits summed over every batch equal the five that searchAll finds.
        QCOMPARE(hits, 5);
        QCOMPARE(batches.back().doneBytes, batches.back().totalBytes);
        QVERIFY(batches.back().error.isEmpty());

        batches.clear();
        // A fresh start with the pattern the engine gives up on must also end in a finished batch,
        // carrying kUndecidedText as its error.
        run.start(m_dir.path(), m_parts, filterOf(QStringLiteral("(x+)+\\d"), false, true));
        QTRY_VERIFY_WITH_TIMEOUT(!batches.empty() && batches.back().finished, 20000);
        QCOMPARE(batches.back().error, SearchFilter::kUndecidedText);
    }
};

QTEST_GUILESS_MAIN(RecordingSearchTest)
#include "RecordingSearchTest.moc"
