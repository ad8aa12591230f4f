/*
 * Tests how a Channel turns received bytes into waveform samples and how waveform(n) reports them
 * as JSON. receive() splits its input into lines across calls. A line starting exactly "@wave " at
 * column 0 with valid fields becomes a sample. A malformed "@wave" line only raises the rejected
 * count, and any other text is ignored. Samples are stored per sender string, and an empty sender
 * lands under "default". Each test builds a fresh Fixture, feeds bytes, then reads the "default"
 * source directly or compares the masked JSON from pinnedAnswer byte for byte.
 */
#include "core/Channel.h"
#include "core/Engine.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace vn;

namespace {

// A channel that is never opened: the receive path works all the same.
struct Fixture {
    // Declared before channel because members are built in declaration order, so the engine exists
    // when the channel is handed its address.
    Engine engine;
    Channel* channel;
    Fixture()
        : channel(new Channel(&engine, [] {
            Config c;
            c.port = QStringLiteral("loop://");
            return c;
        }()))
    {
    }
    // Reads the "default" peer, which holds what receive() stored for an empty sender string.
    const Source& source() { return *channel->peers().at(QStringLiteral("default")); }
    // Takes the last stored sample, so it needs at least one sample; on an empty store size() - 1
    // points at no sample.
    QJsonObject newest() { return source().samples().object(source().samples().size() - 1); }
    QJsonObject lastValues() { return newest().value("values").toObject(); }
};

// The waveform answer as an agent gets it, with each sample's time checked
// (written as a receive time in seconds with milliseconds, as always) and then
// replaced by "T", and the channel's id by "ID".
QByteArray pinnedAnswer(Channel& channel, int n, qint64 receivedFrom, qint64 receivedTo)
{
    QByteArray bytes = QJsonDocument(channel.waveform(n)).toJson(QJsonDocument::Compact);
    // Captures the raw number text after each "time": key, including sign, dot and exponent
    // characters, so it can be checked as written.
    static const QRegularExpression time(QStringLiteral("\\\"time\\\":([-+.0-9eE]+)"));
    QString text = QString::fromUtf8(bytes);
    for (const QRegularExpressionMatch& m : time.globalMatch(text)) {
        // Converts seconds to milliseconds, e.g. "12.345" gives 12345.
        const qint64 ms = qRound64(m.captured(1).toDouble() * 1000.0);
        // The bounds are clock readings taken just before and just after the receive calls, and
        // both ends are allowed.
        if (ms < receivedFrom || ms > receivedTo)
            return "time outside the receive: " + m.captured(1).toUtf8();
        // Writes the millisecond value back as seconds, the way Qt prints a double; 12345 gives
        // {"t":12.345}, so a time with more digits than whole milliseconds fails here.
        const QByteArray expected =
            QJsonDocument(QJsonObject{{"t", double(ms) / 1000.0}}).toJson(QJsonDocument::Compact);
        if (expected != "{\"t\":" + m.captured(1).toUtf8() + "}")
            return "time written otherwise: " + m.captured(1).toUtf8();
    }
    // Every time becomes the string "T", so answers no longer depend on when the test ran.
    text.replace(time, QStringLiteral("\"time\":\"T\""));
    // The channel id is masked wherever it appears in the text.
    text.replace(channel.id(), QStringLiteral("ID"));
    // On success the masked answer is returned; a failed check returns a message instead, so the
    // caller's QCOMPARE prints it.
    return text.toUtf8();
}

} // namespace

class WaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the bytes fed in one call, the samples expected to be stored and the lines
    // expected to be rejected.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("rejected");
        // Spaces around names, "=" and values are allowed, as are a leading underscore in a name
        // and a value starting with a dot.
        QTest::newRow("three fields") << QByteArray("@wave a=1, b = -2.5e3 ,_c=.5\n") << 1 << 0;
        QTest::newRow("crlf") << QByteArray("@wave temp=1\r\n") << 1 << 0;
        QTest::newRow("repeated name") << QByteArray("@wave a=1,a=2\n") << 0 << 1;
        QTest::newRow("empty last field") << QByteArray("@wave a=1,\n") << 0 << 1;
        QTest::newRow("empty body") << QByteArray("@wave \n") << 0 << 1;
        QTest::newRow("hex value") << QByteArray("@wave x=0x10\n") << 0 << 1;
        QTest::newRow("digit first") << QByteArray("@wave 1a=2\n") << 0 << 1;
        // 1e999 overflows a double, so the value is not finite and the line is rejected.
        QTest::newRow("not finite") << QByteArray("@wave a=1e999\n") << 0 << 1;
        QTest::newRow("inf word") << QByteArray("@wave a=inf\n") << 0 << 1;
        QTest::newRow("dot alone") << QByteArray("@wave a=.\n") << 0 << 1;
        QTest::newRow("exponent without digits") << QByteArray("@wave a=1e\n") << 0 << 1;
        // A leading plus and a trailing dot are both accepted.
        QTest::newRow("plus sign") << QByteArray("@wave a=+3.\n") << 1 << 0;
        // Rows expecting 0 samples and 0 rejections show that text not starting exactly "@wave "
        // at column 0 is ignored, not counted.
        QTest::newRow("no space after prefix") << QByteArray("@wave\n") << 0 << 0;
        QTest::newRow("upper case prefix") << QByteArray("@WAVE a=1\n") << 0 << 0;
        QTest::newRow("leading blank") << QByteArray(" @wave a=1\n") << 0 << 0;
        QTest::newRow("chinese name") << QByteArray("@wave 温度=21.5\n") << 1 << 0;
        QTest::newRow("chinese value junk") << QByteArray("@wave 温度=二\n") << 0 << 1;
        QTest::newRow("invalid utf8 name") << QByteArray("@wave \xff=1\n") << 0 << 1;
        // Sixteen fields are the most a line may carry; the next row's seventeenth makes it
        // rejected.
        QTest::newRow("sixteen fields") << QByteArray("@wave f0=0,f1=1,f2=2,f3=3,f4=4,f5=5,f6=6,f7=7,f8=8,f9=9,f10=10,f11=11,f12=12,f13=13,f14=14,f15=15\n") << 1 << 0;
        QTest::newRow("seventeen fields") << QByteArray("@wave f0=0,f1=1,f2=2,f3=3,f4=4,f5=5,f6=6,f7=7,f8=8,f9=9,f10=10,f11=11,f12=12,f13=13,f14=14,f15=15,f16=16\n") << 0 << 1;
        // A 64-byte name is accepted and a 65-byte one is rejected.
        QTest::newRow("name 64") << QByteArray("@wave " + QByteArray(64, 'n') + "=1\n") << 1 << 0;
        QTest::newRow("name 65") << QByteArray("@wave " + QByteArray(65, 'n') + "=1\n") << 0 << 1;
        QTest::newRow("chinese name 65") << QByteArray("@wave " + QString(65, QChar(0x6e29)).toUtf8() + "=1\n") << 0 << 1;
        // CRLF, LF and a lone CR all end a line; the blank line and the text line add nothing to
        // either count.
        QTest::newRow("two lines, text between") << QByteArray("boot ok\r\n@wave a=1\n\n@wave a=2\r") << 2 << 0;
    }

    void lines()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, samples);
        QFETCH(int, rejected);
        Fixture f;
        // An empty sender string stores into the "default" source that f.source() reads.
        f.channel->receive(input, QString());
        QCOMPARE(int(f.source().samples().size()), samples);
        QCOMPARE(f.source().rejectedLines(), rejected);
        // No row reaches the sample bound, so the running total equals the number still stored.
        QCOMPARE(f.source().sampleCount(), qint64(samples));
    }

    void values()
    {
        Fixture f;
        f.channel->receive("@wave a=1, b = -2.5e3 ,_c=.5\n", QString());
        const QJsonObject v = f.lastValues();
        QCOMPARE(v.size(), 3);
        QCOMPARE(v.value("a").toDouble(), 1.0);
        QCOMPARE(v.value("b").toDouble(), -2500.0);
        QCOMPARE(v.value("_c").toDouble(), 0.5);
        const QJsonObject sample = f.newest();
        // Indexes start at 1 for a source's first sample.
        QCOMPARE(sample.value("index").toInteger(), 1);
        // The time is seconds since the epoch and must be within five seconds of now.
        QVERIFY(std::abs(sample.value("time").toDouble() - QDateTime::currentMSecsSinceEpoch() / 1000.0) < 5);
        f.channel->receive("@wave 温度=21.5\n", QString());
        QCOMPARE(f.lastValues().value(QStringLiteral("温度")).toDouble(), 21.5);
    }

    // Every split of the stream into two chunks gives the same samples.
    void splitAtEveryOffset()
    {
        // Holds text, two good lines and one rejected line ("bad=" has no value); the multi-byte
        // name can be cut inside its UTF-8 bytes.
        const QByteArray stream("noise\r\n@wave temp=1,温度=-2.5e1\r\n@wave x=3\n@wave bad=\n");
        // cut runs through 0 and stream.size(), so an empty first chunk and an empty last chunk
        // are covered too.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            Fixture f;
            f.channel->receive(stream.left(cut), QString());
            f.channel->receive(stream.mid(cut), QString());
            QCOMPARE(int(f.source().samples().size()), 2);
            QCOMPARE(f.source().rejectedLines(), 1);
            // -2.5e1 is read as -25.
            QCOMPARE(f.source().samples().object(0).value("values").toObject().value(QStringLiteral("温度")).toDouble(), -25.0);
        }
        // And byte by byte.
        Fixture f;
        // One byte per call makes receive() carry every partial line over between calls.
        for (char c : stream)
            f.channel->receive(QByteArray(1, c), QString());
        QCOMPARE(int(f.source().samples().size()), 2);
        QCOMPARE(f.source().rejectedLines(), 1);
    }

    void longLines()
    {
        Fixture f;
        const QByteArray prefix("@wave a=");
        // 8 prefix bytes, one digit and 8183 trailing spaces give exactly 8192 bytes, the longest
        // line accepted.
        QByteArray exact = prefix + "1" + QByteArray(8192 - prefix.size() - 1, ' ');
        QCOMPARE(exact.size(), 8192);
        f.channel->receive(exact + "\n", QString());
        QCOMPARE(int(f.source().samples().size()), 1);
        // One more byte makes the line too long, and it is rejected.
        f.channel->receive(exact + " \n", QString());   // 8193 bytes, terminator in the same chunk
        QCOMPARE(f.source().rejectedLines(), 1);

        // 9000 bytes without a terminator: counted once, dropped to the next line end.
        f.channel->receive(prefix + QByteArray(9000, '2'), QString());
        // The overlong line is counted as soon as it passes the limit, before any terminator
        // arrives.
        QCOMPARE(f.source().rejectedLines(), 2);
        f.channel->receive(QByteArray(5000, '3'), QString());
        f.channel->receive("3333\n@wave after=1\n", QString());
        // Bytes after the overlong part up to the next line end are dropped without being counted
        // again; the line that follows is read normally.
        QCOMPARE(f.source().rejectedLines(), 2);
        QCOMPARE(int(f.source().samples().size()), 2);
        QCOMPARE(f.lastValues().value("after").toDouble(), 1.0);

        f.channel->receive(QByteArray(9000, 'x'), QString());
        f.channel->receive("\n", QString());
        // Overlong text that does not start with "@wave" is dropped without being counted as
        // rejected.
        QCOMPARE(f.source().rejectedLines(), 2);
    }

    // What read_waveform answers stays byte for byte what it was: member order,
    // integers and fractions, names that change from one sample to the next.
    void answerBytes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("three fields") << QByteArray("@wave a=1, b = -2.5e3 ,_c=.5\n") << 10 << 
            QByteArray("{\"channel_id\":\"ID\",\"protocol\":\"wave/1\",\"sources\":{\"127.0.0.1:4000\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"_c\":0.5,\"a\":1,\"b\":-2500}}],\"total_samples\":1},\"default\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"_c\":0.5,\"a\":1,\"b\":-2500}}],\"total_samples\":1}}}");
        // Each sample keeps only the names its own line carried, whatever names came before.
        QTest::newRow("names change") << QByteArray("@wave a=1,b=2\n@wave b=3\n@wave c=4,a=5\n@wave b=7,a=6\n@wave a=8,b=9\n") << 10 << 
            QByteArray("{\"channel_id\":\"ID\",\"protocol\":\"wave/1\",\"sources\":{\"127.0.0.1:4000\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"a\":1,\"b\":2}},{\"index\":2,\"time\":\"T\",\"values\":{\"b\":3}},{\"index\":3,\"time\":\"T\",\"values\":{\"a\":5,\"c\":4}},{\"index\":4,\"time\":\"T\",\"values\":{\"a\":6,\"b\":7}},{\"index\":5,\"time\":\"T\",\"values\":{\"a\":8,\"b\":9}}],\"total_samples\":5},\"default\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"a\":1,\"b\":2}},{\"index\":2,\"time\":\"T\",\"values\":{\"b\":3}},{\"index\":3,\"time\":\"T\",\"values\":{\"a\":5,\"c\":4}},{\"index\":4,\"time\":\"T\",\"values\":{\"a\":6,\"b\":7}},{\"index\":5,\"time\":\"T\",\"values\":{\"a\":8,\"b\":9}}],\"total_samples\":5}}}");
        QTest::newRow("sixteen names") << QByteArray("@wave zeta=1,Alpha=2,_u=3,温度=4,aa=5,a1=6,B=7,b=8,x_y=9,Ω=10,电压=11,n9=12,_=13,Z=14,mm=15,m=16\n") << 10 << 
            QByteArray("{\"channel_id\":\"ID\",\"protocol\":\"wave/1\",\"sources\":{\"127.0.0.1:4000\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"Alpha\":2,\"B\":7,\"Z\":14,\"_\":13,\"_u\":3,\"a1\":6,\"aa\":5,\"b\":8,\"m\":16,\"mm\":15,\"n9\":12,\"x_y\":9,\"zeta\":1,\"Ω\":10,\"温度\":4,\"电压\":11}}],\"total_samples\":1},\"default\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"Alpha\":2,\"B\":7,\"Z\":14,\"_\":13,\"_u\":3,\"a1\":6,\"aa\":5,\"b\":8,\"m\":16,\"mm\":15,\"n9\":12,\"x_y\":9,\"zeta\":1,\"Ω\":10,\"温度\":4,\"电压\":11}}],\"total_samples\":1}}}");
        // The expected text shows how values are written: -0 as 0, 1e300 as 1e+300, 1e-7 as 1e-07,
        // 2.5e15 as the integer 2500000000000000, and 9007199254740993 as the nearest double
        // 9007199254740992.
        QTest::newRow("integers and fractions") << QByteArray("@wave a=0,b=-0,c=1e300,d=123456789012,e=0.1,f=1e-7,g=2.5e15,h=9007199254740993,i=-3,j=3.,k=+4.25,l=1E2,m=-1.5e-320\n") << 10 << 
            QByteArray("{\"channel_id\":\"ID\",\"protocol\":\"wave/1\",\"sources\":{\"127.0.0.1:4000\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"a\":0,\"b\":0,\"c\":1e+300,\"d\":123456789012,\"e\":0.1,\"f\":1e-07,\"g\":2500000000000000,\"h\":9007199254740992,\"i\":-3,\"j\":3,\"k\":4.25,\"l\":100,\"m\":-1.5e-320}}],\"total_samples\":1},\"default\":{\"rejected_lines\":0,\"samples\":[{\"index\":1,\"time\":\"T\",\"values\":{\"a\":0,\"b\":0,\"c\":1e+300,\"d\":123456789012,\"e\":0.1,\"f\":1e-07,\"g\":2500000000000000,\"h\":9007199254740992,\"i\":-3,\"j\":3,\"k\":4.25,\"l\":100,\"m\":-1.5e-320}}],\"total_samples\":1}}}");
        // With n = 1 only the newest sample is listed. "noise" is ignored and "v=x" is rejected,
        // giving rejected_lines 1 and total_samples 2.
        QTest::newRow("fewer than asked") << QByteArray("@wave v=1\n@wave v=2\nnoise\n@wave v=x\n") << 1 << 
            QByteArray("{\"channel_id\":\"ID\",\"protocol\":\"wave/1\",\"sources\":{\"127.0.0.1:4000\":{\"rejected_lines\":1,\"samples\":[{\"index\":2,\"time\":\"T\",\"values\":{\"v\":2}}],\"total_samples\":2},\"default\":{\"rejected_lines\":1,\"samples\":[{\"index\":2,\"time\":\"T\",\"values\":{\"v\":2}}],\"total_samples\":2}}}");
    }

    void answerBytes()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, n);
        QFETCH(QByteArray, expected);
        Fixture f;
        // from and to bracket both receive calls, which pinnedAnswer checks every sample time
        // against.
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        f.channel->receive(input, QString());
        // The same bytes under a second sender make a second source whose indexes also start at 1.
        f.channel->receive(input, QStringLiteral("127.0.0.1:4000"));
        const qint64 to = QDateTime::currentMSecsSinceEpoch();
        const QByteArray answer = pinnedAnswer(*f.channel, n, from, to);
        QCOMPARE(answer, expected);
    }

    // Past the bound the oldest samples go; indexes go on counting.
    void answerBytesAfterRollover()
    {
        // Odd lines carry an extra "half" field, so neighbouring samples have different names.
        Fixture f;
        QByteArray many;
        for (int i = 1; i <= 5003; ++i)
            many += "@wave i=" + QByteArray::number(i) + (i % 2 ? ",half=0.5\n" : "\n");
        const qint64 from = QDateTime::currentMSecsSinceEpoch();
        f.channel->receive(many, QString());
        const qint64 to = QDateTime::currentMSecsSinceEpoch();
        const QByteArray answer = pinnedAnswer(*f.channel, 3, from, to);
        // With the 5000-sample bound, indexes 1 to 3 are dropped and the newest three are 5001 to
        // 5003; total_samples still counts all 5003.
        QCOMPARE(answer, QByteArray("{\"channel_id\":\"ID\",\"protocol\":\"wave/1\",\"sources\":{\"default\":{\"rejected_lines\":0,\"samples\":[{\"index\":5001,\"time\":\"T\",\"values\":{\"half\":0.5,\"i\":5001}},{\"index\":5002,\"time\":\"T\",\"values\":{\"i\":5002}},{\"index\":5003,\"time\":\"T\",\"values\":{\"half\":0.5,\"i\":5003}}],\"total_samples\":5003}}}"));
    }

    // Samples keep their own names and values however the names go: the
    // same as the previous line's, the same names in another order, names
    // seen long ago, names of one line only, kept past the bound or not.
    void namesAcrossTheBound_data()
    {
        // Line i uses pattern i % fields.size(), with %1 replaced by i.
        QTest::addColumn<QStringList>("fields");   // a line's fields, one pattern a line in turn
        QTest::addColumn<int>("lines");
        QTest::newRow("the same names") << QStringList{"t=%1.5,v=-%1,i=0.%1"} << 5003;
        QTest::newRow("alternating") << QStringList{"a=%1,b=1", "b=%1,a=2", "c=%1", "a=3,b=%1"} << 5007;
        // The names carrying %1 are new on every line, so most names appear only once.
        QTest::newRow("one line's names")
            << QStringList{"u%1=%1,v=1", "a=%1", "w%1=-%1"} << 12001;
        QTest::newRow("sixteen, then one")
            << QStringList{"p0=%1,p1=1,p2=2,p3=3,p4=4,p5=5,p6=6,p7=7,p8=8,p9=9,pa=10,pb=11,pc=12,pd=13,pe=14,pf=15",
                           "温度=%1"}
            << 5001;
    }

    void namesAcrossTheBound()
    {
        QFETCH(QStringList, fields);
        QFETCH(int, lines);
        Fixture f;
        QByteArray bytes;
        for (int i = 0; i < lines; ++i)
            bytes += "@wave " + fields.at(i % fields.size()).arg(i).toUtf8() + "\n";
        f.channel->receive(bytes, QString());
        const WaveSamples& samples = f.source().samples();
        // The store never holds more than the newest 5000 samples.
        const int kept = std::min(lines, 5000);
        QCOMPARE(int(samples.size()), kept);
        for (int k = 0; k < kept; ++k) {
            const int line = lines - kept + k;
            QJsonObject values;
            for (const QString& field : fields.at(line % fields.size()).arg(line).split(','))
                values.insert(field.section('=', 0, 0), field.section('=', 1).toDouble());
            const QJsonObject sample = samples.object(std::size_t(k));
            QCOMPARE(sample.value("index").toInteger(), qint64(line + 1));
            QCOMPARE(sample.value("values").toObject(), values);
            // A sample has exactly these three members, in sorted key order.
            QCOMPARE(sample.keys(), (QStringList{"index", "time", "values"}));
        }
        // New names after all that.
        f.channel->receive("@wave fresh=1,a=2\n", QString());
        // After all the earlier names, a new line still holds only its own two names.
        QCOMPARE(f.lastValues(), (QJsonObject{{"fresh", 1}, {"a", 2}}));
        QCOMPARE(f.newest().value("index").toInteger(), qint64(lines + 1));
    }

    void sampleLimitAndWaveform()
    {
        Fixture f;
        QByteArray many;
        for (int i = 1; i <= 5001; ++i)
            many += "@wave i=" + QByteArray::number(i) + "\n";
        f.channel->receive(many, QString());
        // 5001 lines over the 5000 bound drop exactly the oldest sample, so the first kept index
        // is 2.
        QCOMPARE(int(f.source().samples().size()), 5000);
        QCOMPARE(f.source().samples().object(0).value("index").toInteger(), 2);
        const QJsonObject w = f.channel->waveform(10);
        QCOMPARE(w.value("protocol").toString(), QStringLiteral("wave/1"));
        QCOMPARE(w.value("channel_id").toString(), f.channel->id());
        const QJsonObject entry = w.value("sources").toObject().value("default").toObject();
        QCOMPARE(entry.value("total_samples").toInteger(), 5001);
        const QJsonArray samples = entry.value("samples").toArray();
        QCOMPARE(samples.size(), 10);
        // waveform(10) lists the newest ten in order, indexes 4992 through 5001.
        QCOMPARE(samples.first().toObject().value("index").toInteger(), 4992);
        QCOMPARE(samples.last().toObject().value("index").toInteger(), 5001);
        // Counts outside 1..5000 throw, and the message includes the count that was asked for.
        for (int n : {0, 5001}) {
            try {
                f.channel->waveform(n);
                QFAIL("waveform accepted an out-of-range count");
            } catch (const std::exception& e) {
                QCOMPARE(errorText(e), QStringLiteral("波形采样范围 1..5000，收到的是 %1").arg(n));
            }
        }
        // The upper end, 5000, is accepted and lists every kept sample.
        QCOMPARE(f.channel->waveform(5000).value("sources").toObject().value("default").toObject()
                     .value("samples").toArray().size(), 5000);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(WaveTest)
#include "WaveTest.moc"
