/*
 * Checks how WavePlot takes "@wave" samples from a Channel: curve keys per peer, a sliding window
 * of the last n samples and a 16-curve limit. It also covers peers that restart or vanish,
 * clearing, rebinding, a destroyed channel, and visibility and colours. Channel::receive turns
 * each "@wave name=value,..." line into a sample tagged with its peer.
 * WavePlot::updateChannel(channel, n) reads only what arrived since its last call and returns true
 * when its curves changed. ticksReadAsTheAnswer compares this incremental path with setSamples on
 * channel->waveform(n), read whole. Points are (sample index, value), with indices counting from 1
 * for each source.
 */
#include "ui/plot/WavePlot.h"

#include "core/Channel.h"
#include "core/Engine.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace vn;

namespace {

// Channels that are never opened: their receive path decodes "@wave" lines all the same.
struct Fixture {
    // Declared before the channels, so the engine already exists when make() runs in their
    // initialisers.
    Engine engine;
    Channel* a = make();
    Channel* b = make();

    Channel* make()
    {
        // Only the port is set; the channels are built but never opened.
        Config c;
        c.port = QStringLiteral("loop://");
        return new Channel(&engine, c);
    }
};

// Builds count lines of "@wave " plus fields, with %1 replaced by the line number from 0. For
// example, count 3 gives x=0, x=1 and x=2, all delivered in one receive call from peer.
void feed(Channel* channel, const QString& peer, int count, const QString& fields = QStringLiteral("x=%1"))
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "@wave " + fields.arg(i).toUtf8() + "\n";
    channel->receive(bytes, peer);
}

// Text without wave lines from `count` peers never heard before: past the
// channel's limit (Peers::MaxPeers) it forgets the peers it heard from least
// recently, and the newcomers bring no curves of their own.
void crowd(Channel* channel, int count)
{
    static int next = 0;
    for (int i = 0; i < count; ++i, ++next)
        channel->receive("x\n", QStringLiteral("10.%1.%2.1:1").arg(next / 250).arg(next % 250));
}

// Pulls out each point's x, the sample index, so their order can be checked.
QList<double> xs(const WavePoints& points)
{
    QList<double> out;
    for (const QPointF& p : points)
        out.append(p.x());
    return out;
}

} // namespace

// Qt Test class; each private slot runs as one test case.
class WaveIntakeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void curveKeysPerPeer()
    {
        Fixture f;
        WavePlot plot;
        // Samples from the empty peer get bare names and those from a peer get "peer/name"; keys
        // come back sorted, so the peer's keys come first.
        f.a->receive("@wave a=1,b=2\n", QString());
        f.a->receive("@wave a=3,b=4\n", QStringLiteral("10.0.0.2:5000"));
        // Each source's first sample has index 1, so a's point is (1, 1) and the peer's b is (1,
        // 4).
        QVERIFY(plot.updateChannel(f.a, 100));
        QCOMPARE(plot.curves().keys(), (QStringList{"10.0.0.2:5000/a", "10.0.0.2:5000/b", "a", "b"}));
        QCOMPARE(plot.curves().value("a"), (WavePoints{{1, 1}}));
        QCOMPARE(plot.curves().value("10.0.0.2:5000/b"), (WavePoints{{1, 4}}));
        QCOMPARE(plot.channel(), f.a);
        QCOMPARE(plot.sampleLimit(), 100);
    }

    void incrementalWindow()
    {
        Fixture f;
        WavePlot plot;
        feed(f.a, QString(), 250);
        // With 250 samples and a limit of 100, the last 100 stay: indices 151 to 250 with values
        // 150 to 249, because each value is the line number counted from 0.
        QVERIFY(plot.updateChannel(f.a, 100));
        QCOMPARE(plot.curves().value("x").size(), 100);
        QCOMPARE(plot.curves().value("x").first(), QPointF(151, 150));
        QCOMPARE(plot.curves().value("x").last(), QPointF(250, 249));
        const quint64 revision = plot.dataRevision();
        QVERIFY(!plot.updateChannel(f.a, 100));   // nothing new touches nothing
        QCOMPARE(plot.dataRevision(), revision);
        // Three more samples shift the window by 3: the first index becomes 154 and the last point
        // is (253, 2). The revision rises by exactly one for this update.
        feed(f.a, QString(), 3);
        QVERIFY(plot.updateChannel(f.a, 100));
        QCOMPARE(plot.dataRevision(), revision + 1);
        const WavePoints x = plot.curves().value("x");
        QCOMPARE(x.size(), 100);
        QCOMPARE(x.first().x(), 154.0);
        QCOMPARE(x.last(), QPointF(253, 2));
        const QList<double> indices = xs(x);
        QVERIFY(std::is_sorted(indices.begin(), indices.end()));
    }

    void sixteenCurveLimit()
    {
        Fixture f;
        WavePlot plot;
        QStringList fields;
        // Zero-padded names f00 to f15 fill all 16 curve slots in a single line.
        for (int i = 0; i < 16; ++i)
            fields << QStringLiteral("f%1=%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
        f.a->receive("@wave " + fields.join(',').toUtf8() + "\n", QString());
        f.a->receive("@wave zz=1\n", QString());   // a 17th name, one per line
        f.a->receive("@wave f00=5,zz=2\n", QString());
        // zz never gets a curve, but f00's value on the mixed line still lands, giving f00 two
        // points.
        plot.updateChannel(f.a, 10);
        QCOMPARE(plot.curves().size(), 16);
        QVERIFY(!plot.curves().contains("zz"));
        QCOMPARE(plot.curves().value("f00").size(), 2);
        // A peer adds nothing while 16 curves exist.
        f.a->receive("@wave y=1\n", QStringLiteral("peer"));
        plot.updateChannel(f.a, 10);
        QCOMPARE(plot.curves().size(), 16);
    }

    // Read tick by tick, the curves are those of the channel's waveform
    // answer read whole: the fields of each sample in the answer's order,
    // past the bound too, from where the previous tick stopped.
    void ticksReadAsTheAnswer_data()
    {
        QTest::addColumn<QStringList>("fields");   // a line's fields, one pattern a line in turn
        QTest::addColumn<QStringList>("peers");
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("lines");     // lines fed before each tick
        // Line k uses pattern k modulo the pattern count, with %1 set to k, so the names change
        // from sample to sample; lines gives how many lines arrive before each tick.
        QTest::newRow("names change between samples")
            << QStringList{"a=%1,b=2", "b=%1", "c=%1.5,a=-%1", "b=%1,a=0.25", "a=1e%1"} << QStringList{QString()}
            << 100 << QList<int>{7, 1, 0, 150, 37, 3};
        QTest::newRow("sixteen fields")
            << QStringList{"zeta=%1,Alpha=2,_u=3,温度=%1,aa=5,a1=6,B=7,b=8,x_y=9,Ω=10,电压=11,n9=12,_=13,Z=14,mm=15,m=%1"}
            << QStringList{QString()} << 50 << QList<int>{1, 49, 2, 120};
        QTest::newRow("two peers, names change")
            << QStringList{"x=%1", "x=%1,y=-%1", "y=0.%1"} << QStringList{QString(), QStringLiteral("10.0.0.2:5000")}
            << 300 << QList<int>{10, 500, 1};
        // With n at 5000, feeding 4998 then 3 lines crosses the bound between ticks, so the window
        // must drop its oldest samples across updates.
        QTest::newRow("bound rolls over between ticks")
            << QStringList{"v=%1", "v=%1,w=%1.125", "w=%1"} << QStringList{QString()} << 5000
            << QList<int>{4998, 3, 1, 4999, 6000};
        // Eighteen names over two patterns and two peers go past the 16-curve limit within a
        // single tick.
        QTest::newRow("more than sixteen names, one tick")
            << QStringList{"a=%1,b=%1,c=%1,d=%1,e=%1,f=%1,g=%1,h=%1,i=%1", "j=%1,k=%1,l=%1,m=%1,n=%1,o=%1,p=%1,q=%1,r=%1"}
            << QStringList{QString(), QStringLiteral("peer")} << 20 << QList<int>{30};
    }

    void ticksReadAsTheAnswer()
    {
        QFETCH(QStringList, fields);
        QFETCH(QStringList, peers);
        QFETCH(int, n);
        QFETCH(QList<int>, lines);
        Fixture f;
        WavePlot plot;
        int line = 0;
        // Each peer receives the same lines in every round. After each round the incremental plot
        // must match a fresh WavePlot built from waveform(n), key for key and point for point.
        for (int count : lines) {
            for (const QString& peer : peers) {
                QByteArray bytes;
                for (int i = 0; i < count; ++i)
                    bytes += "@wave " + fields.at((line + i) % fields.size()).arg(line + i).toUtf8() + "\n";
                f.a->receive(bytes, peer);
            }
            line += count;
            plot.updateChannel(f.a, n);
            WavePlot whole;
            whole.setSamples(f.a->waveform(n));
            QCOMPARE(plot.curves().keys(), whole.curves().keys());
            for (auto it = whole.curves().cbegin(); it != whole.curves().cend(); ++it)
                QCOMPARE(plot.curves().value(it.key()), it.value());
        }
    }

    void restartedAndVanishedSources()
    {
        Fixture f;
        WavePlot plot;
        feed(f.a, QStringLiteral("p"), 10);
        feed(f.a, QString(), 5);
        plot.updateChannel(f.a, 100);
        QCOMPARE(plot.curves().value("p/x").size(), 10);
        // The channel forgets both; a new Source for a peer counts from 1 again.
        crowd(f.a, int(Peers::MaxPeers));
        feed(f.a, QStringLiteral("p"), 2, QStringLiteral("x=%1,y=1"));
        feed(f.a, QString(), 1);
        QVERIFY(plot.updateChannel(f.a, 100));
        QCOMPARE(plot.curves().value("p/x"), (WavePoints{{1, 0}, {2, 1}}));
        QCOMPARE(plot.curves().value("p/y").size(), 2);
        QCOMPARE(plot.curves().value("x").size(), 1);
        // A peer the channel forgot loses its curves; the others keep theirs.
        crowd(f.a, int(Peers::MaxPeers) - 1);
        QVERIFY(!f.a->peers().contains(QStringLiteral("p")));
        QVERIFY(plot.updateChannel(f.a, 100));
        QCOMPARE(plot.curves().keys(), QStringList{"x"});
    }

    void clearingAndRebinding()
    {
        Fixture f;
        WavePlot plot;
        feed(f.a, QString(), 20);
        plot.updateChannel(f.a, 100);
        // clearSamples empties the curves and records index 20 for "default". Samples up to 20 are
        // no longer current, 21 is, and any other source counts from 0.
        plot.clearSamples(f.a, 100);
        QVERIFY(plot.curves().isEmpty());
        QVERIFY(!plot.updateChannel(f.a, 100));
        QVERIFY(plot.curves().isEmpty());
        QVERIFY(!plot.sampleIsCurrent("default", 20));
        QVERIFY(plot.sampleIsCurrent("default", 21));
        QVERIFY(plot.sampleIsCurrent("other", 0));
        feed(f.a, QString(), 1);
        QVERIFY(plot.updateChannel(f.a, 100));
        QCOMPARE(plot.curves().value("x"), (WavePoints{{21, 0}}));
        // A new n keeps the clear, another channel forgets it.
        QVERIFY(plot.updateChannel(f.a, 50));
        QCOMPARE(plot.curves().value("x").size(), 1);
        // Switching to b drops a's clear point, so going back to a reads all 21 of its samples,
        // and index 1 of "default" is current again.
        feed(f.b, QString(), 3);
        QVERIFY(plot.updateChannel(f.b, 50));
        QCOMPARE(plot.curves().value("x").size(), 3);
        QVERIFY(plot.updateChannel(f.a, 50));
        QCOMPARE(plot.curves().value("x").size(), 21);
        QVERIFY(plot.sampleIsCurrent("default", 1));
    }

    void destroyedChannelAndNoChannel()
    {
        Fixture f;
        WavePlot plot;
        feed(f.a, QString(), 3);
        plot.updateChannel(f.a, 10);
        // Deleting the channel unbinds the plot. The first update with nullptr clears the curves
        // and returns true; the second finds nothing to change.
        delete f.a;
        QCOMPARE(plot.channel(), nullptr);
        QVERIFY(plot.updateChannel(nullptr, 10));
        QVERIFY(plot.curves().isEmpty());
        QVERIFY(!plot.updateChannel(nullptr, 10));
    }

    // The initial sample limit is 0: a tick before the page set n must not
    // read outside the sample queue, and shows nothing.
    void nonPositiveLimitReadsNothing_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
    }

    void nonPositiveLimitReadsNothing()
    {
        QFETCH(int, n);
        Fixture f;
        WavePlot plot;
        feed(f.a, QString(), 7);
        // With n at 0 or below nothing is read, even as more samples arrive; once n is 4, the last
        // 4 of the 9 samples appear.
        plot.updateChannel(f.a, n);
        QVERIFY(plot.curves().isEmpty());
        feed(f.a, QString(), 2);
        plot.updateChannel(f.a, n);
        QVERIFY(plot.curves().isEmpty());
        QVERIFY(plot.updateChannel(f.a, 4));
        QCOMPARE(plot.curves().value("x").size(), 4);
    }

    void setSamplesReplacesAndUnbinds()
    {
        Fixture f;
        WavePlot plot;
        feed(f.a, QString(), 3);
        plot.updateChannel(f.a, 10);
        // followLatest is switched off first, so setSamples switching it back on emits
        // followLatestChanged exactly once.
        plot.setFollowLatest(false);
        QSignalSpy follow(&plot, &WavePlot::followLatestChanged);
        const QJsonObject samples{
            {"sources",
             QJsonObject{{"default", QJsonObject{{"samples", QJsonArray{QJsonObject{{"index", 1}, {"values", QJsonObject{{"x", 5}}}},
                                                                       QJsonObject{{"index", 2}, {"values", QJsonObject{{"x", 5}, {"s", "text"}}}}}}}}}}};
        // setSamples unbinds the channel and draws from the JSON; the text value s becomes the
        // point (2, 0). An empty object clears everything.
        plot.setSamples(samples);
        QCOMPARE(plot.channel(), nullptr);
        QCOMPARE(plot.curves().value("x"), (WavePoints{{1, 5}, {2, 5}}));
        QCOMPARE(plot.curves().value("s"), (WavePoints{{2, 0}}));
        QCOMPARE(follow.count(), 1);
        QVERIFY(plot.followsLatest());
        plot.setSamples(QJsonObject());
        QVERIFY(plot.curves().isEmpty());
        QCOMPARE(plot.channel(), nullptr);
    }

    void visibilityAndColours()
    {
        Fixture f;
        WavePlot plot;
        QSignalSpy changed(&plot, &WavePlot::presentationChanged);
        // Hiding a curve that does not exist yet still emits presentationChanged each time, twice
        // here, and the setting applies once b appears.
        plot.setCurveVisible("b", false);   // hidden before it exists
        plot.setCurveVisible("b", false);
        QCOMPARE(changed.count(), 2);
        f.a->receive("@wave a=1,b=2\n", QString());
        plot.updateChannel(f.a, 10);
        QVERIFY(!plot.isCurveVisible("b"));
        QVERIFY(plot.isCurveVisible("a"));
        // Only the visible curve a counts toward the range, and its flat value of 1 gives 0.9 to
        // 1.1.
        QCOMPARE(plot.valueRange(), (WaveRange{0.9, 1.1}));   // only a: flat at 1
        QCOMPARE(plot.curveColor("a"), QColor("#dc8c38"));
        QCOMPARE(plot.curveColor("b"), QColor("#477255"));
        // Ordinals are never reused: c, arriving after a and b vanished, is third.
        crowd(f.a, int(Peers::MaxPeers));
        plot.updateChannel(f.a, 10);
        f.a->receive("@wave c=1\n", QString());
        plot.updateChannel(f.a, 10);
        QCOMPARE(plot.curveColor("c"), QColor("#6c92a0"));
        // Theme::make(true) swaps the palette. A name with no curve gets the same colour as a, the
        // first ordinal.
        plot.theme = Theme::make(true);
        QCOMPARE(plot.curveColor("a"), QColor("#edaa50"));
        QCOMPARE(plot.curveColor("unknown"), QColor("#edaa50"));
    }
};

// QTEST_MAIN creates the application and runs every slot; the moc include supplies the Q_OBJECT
// code.
QTEST_MAIN(WaveIntakeTest)
#include "WaveIntakeTest.moc"
