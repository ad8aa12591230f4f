/*
 * Tests the engine's built-in demo channels: a waveform demo that starts with a burst of samples
 * and then steps on a 20 ms timer, a structured demo that emits each event as a JSON record and an
 * XML record, and a demo opened from a plain config. Each test builds its own Engine and reads
 * samples, records and journal events back through the channel's peer "default". The waveform test
 * also checks that closing and reopening the demo keeps its counter and adds no second burst.
 */
#include "core/Channel.h"
#include "core/Engine.h"

#include <QJsonArray>
#include <QTest>

using namespace vn;

class DemoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void waveformDemo()
    {
        Engine engine;
        // The demo returns already connected, with 500 samples generated at once, so no waiting is
        // needed before reading them.
        Channel* ch = engine.waveformDemo();
        QCOMPARE(ch->state(), ConnectionState::Connected);
        QCOMPARE(ch->name(), QStringLiteral("Demo · 演示波形"));
        QCOMPARE(ch->demoInterval(), 20);
        // A reference held across the timer steps below, so later reads see the samples added
        // since.
        const Source& s = *ch->peers().at("default");
        QCOMPARE(s.samples().size(), std::size_t(500));
        QCOMPARE(s.samples().object(0).value("index").toInteger(), 1);
        QCOMPARE(s.rejectedLines(), 0);
        // Events 1 and 2 are the first two generated lines, stored as CRLF-terminated text; event
        // 0 comes before them.
        const QJsonArray events = engine.journal().read(0, 3, ch->id()).value("events").toArray();
        // At step zero the sine and triangle are 0, the square is at +0.8 and the sawtooth starts
        // at -1.
        QCOMPARE(events[1].toObject().value("text").toString(),
                 QStringLiteral("@wave sine=0.000000,triangle=0.000000,square=0.800000,sawtooth=-1.000000\r\n"));
        QCOMPARE(events[2].toObject().value("text").toString(),
                 QStringLiteral("@wave sine=0.062791,triangle=0.028000,square=0.800000,sawtooth=-0.986000\r\n"));
        // Polls until at least a few timer steps have run past the 500-sample burst.
        QTRY_VERIFY(ch->peers().at("default")->sampleCount() > 502);   // one step every 20 ms
        // The counter counts every generated sample, the burst included, so it tracks the sample
        // count exactly.
        QCOMPARE(ch->demoCounter(), ch->peers().at("default")->sampleCount());

        // The square wave turns negative after 1/1.3 demo seconds (step 39, the 40th sample).
        const QJsonObject at39 = s.samples().object(39).value("values").toObject();
        // Worked numbers: 1/1.3 s is about 769 ms, which is about 38.5 steps of 20 ms, so step 38
        // is still +0.8 and step 39 is the first at -0.8.
        QCOMPARE(at39.value("square").toDouble(), -0.8);
        QCOMPARE(s.samples().object(38).value("values").toObject().value("square").toDouble(), 0.8);

        // Closing and reopening continues the counter and adds no burst.
        ch->close();
        const qint64 counter = ch->demoCounter();
        // This returns the same closed channel and reopens it; the unchanged counter shows no new
        // burst was generated.
        engine.waveformDemo();
        QCOMPARE(ch->demoCounter(), counter);
    }

    void structuredDemo()
    {
        Engine engine;
        // The structured demo uses the "auto" parser and a one-second interval, and it starts with
        // six records already present.
        Channel* ch = engine.structuredDemo();
        QCOMPARE(ch->parserMode(), QStringLiteral("auto"));
        QCOMPARE(ch->demoInterval(), 1000);
        const RecordList& records = ch->peers().at("default")->structured();
        QCOMPARE(records.size(), std::size_t(6));
        QCOMPARE(records.object(0).value("format").toString(), QStringLiteral("json"));
        QCOMPARE(records.object(1).value("format").toString(), QStringLiteral("xml"));
        // Records 0 and 1 are one event, first as JSON and then as XML, so they share event_seq.
        QCOMPARE(records.object(0).value("event_seq"), records.object(1).value("event_seq"));
        const QJsonObject first = records.object(0).value("value").toObject();
        QCOMPARE(first.value("seq").toInt(), 1);
        QCOMPARE(first.value("device").toString(), QStringLiteral("demo-sensor"));
        QCOMPARE(first.value("telemetry").toObject().value("temperature").toDouble(), 25.4);
        QCOMPARE(first.value("telemetry").toObject().value("voltage").toDouble(), 3.348);
        QCOMPARE(first.value("flags").toObject().value("alarm").toBool(), false);
        QCOMPARE(first.value("flags").toObject().value("online").toBool(), true);
        QCOMPARE(records.object(1).value("text").toString(),
                 QStringLiteral("<telemetry seq=\"1\" state=\"running\">\n  <device>demo-sensor</device>\n"
                                "  <temperature unit=\"C\">25.40</temperature>\n  <voltage unit=\"V\">3.348</voltage>\n"
                                "  <alarm>false</alarm>\n</telemetry>"));
        // The journal keeps the JSON text with its keys in sorted order (device, flags, seq),
        // which is why the prefix is fixed.
        const QJsonArray events = engine.journal().read(0, 10, ch->id()).value("events").toArray();
        QVERIFY(events[1].toObject().value("text").toString().startsWith(
            QStringLiteral("{\"device\":\"demo-sensor\",\"flags\":{\"alarm\":false,\"online\":true},\"seq\":1,")));

        // Steps by hand rather than waiting 1000 ms per step; by the tenth event the alarm flag
        // has turned true.
        while (ch->demoCounter() < 10)
            ch->generateStructuredDemo();
        // size()-2 is the JSON half of the last event and size()-1 is its XML half; both must show
        // the alarm.
        QCOMPARE(records.object(records.size() - 2).value("value").toObject().value("flags").toObject()
                     .value("alarm").toBool(), true);
        QVERIFY(records.object(records.size() - 1).value("text").toString().contains(QStringLiteral("<alarm>true</alarm>")));
    }

    void otherDemo()
    {
        Engine engine;
        // A "demo" config is not one of the built-in demos. It steps every 40 ms and has no peer
        // until its first sample arrives.
        Config c;
        c.kind = QStringLiteral("demo");
        c.host = QStringLiteral("bench");
        Channel* ch = engine.open(c);
        QCOMPARE(ch->demoInterval(), 40);
        QVERIFY(ch->peers().empty());
        QTRY_VERIFY(!ch->peers().empty() && ch->peers().at("default")->sampleCount() >= 2);
        const WaveSamples& samples = ch->peers().at("default")->samples();
        const QJsonObject values = samples.object(samples.size() - 1).value("values").toObject();
        // The keys come back in sorted order from QJsonObject.
        QCOMPARE(values.keys(), (QStringList{"current", "temperature", "voltage"}));
        // Each open of such a config creates a new channel.
        QVERIFY(engine.open(c) != ch);   // not a built-in demo: never reused
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "DemoTest.moc"
