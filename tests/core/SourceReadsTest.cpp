// The window's typed reads of a channel's peers give what the agents' reads
// give from the same lists: the same records and cursors as read_structured,
// the same newest sample as read_waveform, over a table of cases.

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/SourceReads.h"
#include "tests/support/ChannelConfigs.h"

#include <QJsonArray>
#include <QTest>

using namespace vn;
using vn::test::loopback;

namespace {

// Builds count newline-ended JSON objects numbered from 1, {"i":1} and onward, so records and
// cursors on both reads line up by number.
QByteArray documents(int count)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += "{\"i\":" + QByteArray::number(i) + "}\n";
    return out;
}

// A second source beside the default one, which receives under an empty peer name.
const QString Peer = QStringLiteral("10.0.0.1:5");

} // namespace

class SourceReadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row sets how many documents the default source gets, the read limit, and the default
    // source's cursor.
    void recordsAsTheToolReadsThem_data()
    {
        QTest::addColumn<int>("created");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("cursor");
        QTest::newRow("from-start") << 10 << 100 << qint64(0);
        QTest::newRow("past-limit") << 10 << 3 << qint64(0);
        // A cursor of 6 with a limit of 4 reaches the newest record exactly.
        QTest::newRow("exactly-limit") << 10 << 4 << qint64(6);
        QTest::newRow("mid") << 10 << 100 << qint64(7);
        QTest::newRow("at-newest") << 10 << 100 << qint64(10);
        // A cursor beyond the newest record.
        QTest::newRow("ahead") << 10 << 100 << qint64(50);
        // 600 documents with cursor 20: the name and the read both treat the records after 20 as
        // no longer all kept, so the cursor points into a gap.
        QTest::newRow("trimmed-gap") << 600 << 100 << qint64(20);
        QTest::newRow("nothing") << 0 << 100 << qint64(0);
    }

    void recordsAsTheToolReadsThem()
    {
        QFETCH(int, created);
        QFETCH(int, limit);
        QFETCH(qint64, cursor);
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        // The default source gets the counted documents, and Peer gets three and has no cursor, so
        // both reads must start it alike.
        ch.receive(documents(created), QString());
        ch.receive(documents(3), Peer);
        const QJsonObject sources = ch.structured(0, limit, QJsonObject{{"default", cursor}}).value("sources").toObject();

        RecordCursors cursors{{QStringLiteral("default"), cursor}};
        QJsonObject typed;
        // Records come back through the callback per source; cursors is updated in place with each
        // source's next cursor.
        readNewRecords(ch.peers(), cursors, limit, [&typed](const QString& source, QJsonObject record) {
            QJsonArray records = typed.value(source).toArray();
            records.append(record);
            typed.insert(source, records);
        });
        // A cursor given for a source not heard stays as it was.
        if (!sources.contains("default"))
            QCOMPARE(cursors.at(QStringLiteral("default")), cursor);
        // The typed read may leave out a source that the JSON read lists, but it never adds one.
        QVERIFY(typed.size() <= sources.size());
        for (auto source = sources.begin(); source != sources.end(); ++source) {
            const QJsonObject entry = source.value().toObject();
            QCOMPARE(typed.value(source.key()).toArray(), entry.value("records").toArray());
            // For every source the JSON read lists, the typed cursor must already hold the same
            // next_cursor.
            QCOMPARE(cursors.at(source.key()), entry.value("next_cursor").toInteger());
        }
        // The summed dropped characters over all peers must equal the JSON read's total.
        QCOMPARE(droppedChars(ch.peers()), ch.structured(0, 1, {}).value("dropped_chars").toInteger());
    }

    void newestSampleAsTheToolReadsIt()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        // The default source gets two samples with their names in different orders and a line that
        // is not a sample.
        ch.receive("@wave b=2,a=1.5\n@wave a=-3e-7,b=4\nnot wave\n", QString());
        ch.receive("@wave x=1\n", Peer);
        ch.receive("@wave y=2\n", QStringLiteral("10.0.0.2:5"));
        // A peer that has sent text but no sample yet, so its entry has present false.
        ch.receive("no sample yet", QStringLiteral("10.0.0.3:5"));
        // Reads one sample per source, the newest.
        const QJsonObject sources = ch.waveform(1).value("sources").toObject();
        std::vector<NewestSample> typed;
        readNewestSamples(ch.peers(), typed);
        QCOMPARE(typed.size(), std::size_t(sources.size()));
        // The typed results are walked in the JSON object's key order, so readNewestSamples must
        // give sources in that sorted order.
        auto source = sources.begin();
        for (const NewestSample& newest : typed) {
            QCOMPARE(newest.source, source.key());
            const QJsonObject entry = source.value().toObject();
            QCOMPARE(newest.sampleCount, entry.value("total_samples").toInteger());
            QCOMPARE(newest.rejectedLines, entry.value("rejected_lines").toInt());
            const QJsonArray samples = entry.value("samples").toArray();
            QCOMPARE(newest.present, !samples.isEmpty());
            if (newest.present) {
                const QJsonObject sample = samples.first().toObject();
                QCOMPARE(newest.index, sample.value("index").toInteger());
                // msecs is in milliseconds, while the JSON time is in seconds.
                QCOMPARE(double(newest.msecs) / 1000.0, sample.value("time").toDouble());
                const QJsonObject values = sample.value("values").toObject();
                // QJsonObject keys come sorted, so names must come sorted too; "b=2,a=1.5" lists a
                // before b.
                QCOMPARE(newest.names, values.keys());
                for (int k = 0; k < newest.names.size(); ++k)
                    QCOMPARE(newest.values[std::size_t(k)], values.value(newest.names.at(k)).toDouble());
            }
            ++source;
        }
        // Read again with nothing new: equal, so the table is left alone.
        std::vector<NewestSample> again;
        readNewestSamples(ch.peers(), again);
        QVERIFY(again == typed);
    }
};

QTEST_GUILESS_MAIN(SourceReadsTest)
#include "SourceReadsTest.moc"
