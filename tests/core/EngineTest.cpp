/*
 * Tests Engine and Channel together: opening and reusing channels by key, choosing the live
 * channel among those sharing a key, the 64-channel limit, lookup and removal, encoding of text
 * and HEX for sending, refusals to send, renaming, describing unopened channels, and caching of
 * the serial-port description. The helper tcpClient builds a TCP client config, and each open of
 * it makes a new channel. The helper events reads a channel's journal from the start. Most tests
 * use the loopback serial config, whose echo arrives only after the event loop turns, so they wait
 * on a signal spy.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "core/LineEnding.h"
#include "platform/SerialDeviceListing.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/ConnectionStates.h"
#include "tests/support/LinkSide.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace vn;
using vn::test::errorOf;
using vn::test::loopback;

namespace {

Config tcpClient()
{
    Config c;
    c.kind = QStringLiteral("tcp-client");
    c.network_port = 1;   // nothing listens there; the channel just fails
    return c;
}

// Reads at most 1000 events from offset 0, filtered to one channel id; the tests here write far
// fewer than that.
QList<QJsonObject> events(const Engine& engine, const QString& channelId)
{
    QList<QJsonObject> out;
    for (const QJsonValue& v : engine.journal().read(0, 1000, channelId).value("events").toArray())
        out.append(v.toObject());
    return out;
}

} // namespace

class EngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loopbackEcho()
    {
        Engine engine;
        QSignalSpy changed(&engine, &Engine::channelsChanged);
        Channel* ch = engine.open(loopback());
        QCOMPARE(ch->state(), ConnectionState::Connected);
        // The id is exactly ten lowercase hex digits.
        QCOMPARE(ch->id().size(), 10);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{10}$")).match(ch->id()).hasMatch());
        QCOMPARE(ch->name(), QStringLiteral("loop://"));
        QCOMPARE(ch->appliedBaudrate(), 115200);
        // The generation counts opens of the serial side, so it is 1 after the first open.
        QCOMPARE(ch->serialGeneration(), 1);
        QVERIFY(changed.count() >= 1);

        // The length is given because the literal begins with a NUL byte; without it the array
        // would stop at that byte.
        const QByteArray payload("\x00\xff" "abc\n", 6);
        QSignalSpy received(ch, &Channel::bytesReceived);
        // send returns its result at once, before any echo is delivered.
        const QJsonObject result = ch->send(payload, QString(), QStringLiteral("test"));
        QCOMPARE(result.value("bytes_sent").toInteger(), 6);
        QCOMPARE(result.value("channel_id").toString(), ch->id());
        QCOMPARE(received.count(), 0);   // the echo comes from the event loop
        QVERIFY(received.wait(20000));
        QCOMPARE(received.first().first().toByteArray(), payload);
        const auto log = events(engine, ch->id());
        // There are three events: one that comes before the transfer, then the tx and the rx of
        // this payload.
        QCOMPARE(log.size(), 3);
        QCOMPARE(log[1].value("direction").toString(), QStringLiteral("tx"));
        QCOMPARE(log[1].value("message").toString(), QStringLiteral("test"));
        QCOMPARE(log[2].value("direction").toString(), QStringLiteral("rx"));
        // Received bytes are logged as lowercase hex pairs separated by single spaces.
        QCOMPARE(log[2].value("hex").toString(), QStringLiteral("00 ff 61 62 63 0a"));
        QCOMPARE(ch->txBytes(), 6);
        QCOMPARE(ch->rxBytes(), 6);
        QVERIFY(ch->peers().contains(QStringLiteral("default")));
    }

    void reuseByKey()
    {
        Engine engine;
        Channel* first = engine.open(loopback());
        Config again = loopback();
        // An upper-case spelling and a new baud rate still give the same key, so open reuses the
        // channel and applies the baud rate live.
        again.port = QStringLiteral("LOOP://");
        again.baudrate = 9600;
        Channel* second = engine.open(again);
        QCOMPARE(second, first);
        QCOMPARE(first->appliedBaudrate(), 9600);
        QCOMPARE(first->config().port, QStringLiteral("LOOP://"));
        QCOMPARE(first->serialGeneration(), 1);   // live re-apply, no reopen
        QCOMPARE(engine.channels().size(), std::size_t(1));
        // Any spelling of the loopback is still the loopback.
        QSignalSpy echoed(first, &Channel::bytesReceived);
        QCOMPARE(first->send("x", QString(), QStringLiteral("test")).value("bytes_sent").toInteger(), 1);
        QVERIFY(echoed.wait(20000));

        // Reopening a closed channel through open reuses it and counts as a new serial open, so
        // the generation becomes 2.
        first->close();
        QCOMPARE(first->state(), ConnectionState::Closed);
        QCOMPARE(engine.open(loopback()), first);
        QCOMPARE(first->state(), ConnectionState::Connected);
        QCOMPARE(first->serialGeneration(), 2);

        // TCP clients are never reused, even with identical configs, while the waveform demo
        // always is.
        QVERIFY(engine.open(tcpClient()) != engine.open(tcpClient()));
        QCOMPARE(engine.waveformDemo(), engine.waveformDemo());
    }

    // Channels of one key (TCP is never reused): which one stands for it.
    void liveChannelOfAKey_data()
    {
        // Each row gives the states of channels opened with one key in order, the page's channel
        // (-1 for none), and which one liveChannel must pick.
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<int>("bound");     // index of the channel a page is on, -1: none
        QTest::addColumn<int>("expected");  // index, in opening order
        const QStringList failedThenLive{"error", "connected"};
        QTest::newRow("failed, then connected") << failedThenLive << -1 << 1;
        QTest::newRow("failed, then connected; page on the failed one") << failedThenLive << 0 << 1;
        QTest::newRow("connected, then failed") << QStringList{"connected", "error"} << -1 << 0;
        QTest::newRow("failed, then on its way") << QStringList{"error", "connecting"} << 0 << 1;
        QTest::newRow("failed, then listening") << QStringList{"error", "listening"} << -1 << 1;
        QTest::newRow("failed, then closed") << QStringList{"error", "closed"} << 0 << 1;
        QTest::newRow("closed, then reconnecting") << QStringList{"closed", "reconnecting"} << 0 << 1;
        QTest::newRow("only a failed one") << QStringList{"error"} << -1 << 0;
        QTest::newRow("two live: the page's stays") << QStringList{"connected", "connected"} << 1 << 1;
        QTest::newRow("two live: the page's stays, either") << QStringList{"connected", "connected"} << 0 << 0;
    }

    void liveChannelOfAKey()
    {
        QFETCH(QStringList, states);
        QFETCH(int, bound);
        QFETCH(int, expected);
        Engine engine;
        Config config = tcpClient();
        // A fresh free port gives this test its own key, so the channels opened here are the only
        // ones under it.
        config.network_port = test::freeTcpPort();
        QList<Channel*> twins;
        for (const QString& state : std::as_const(states)) {
            twins.append(engine.open(config));
            // The state as the transport would leave it; no turn of the loop
            // runs meanwhile to change it.
            const std::optional<ConnectionState> named = test::stateOfKey(state);
            QVERIFY(named);
            // Forces the state directly on the link side, as the transport would leave it.
            test::linkSide(*twins.last()).status(*named);
        }
        Config other = config;
        // Two picks of a free port may name the same one: the stranger must be another key.
        do
            other.network_port = test::freeTcpPort();
        while (other.network_port == config.network_port);
        // A channel under another key, connected, which must never be picked for the first key.
        Channel* stranger = engine.open(other);
        test::linkSide(*stranger).status(ConnectionState::Connected);

        Channel* page = bound >= 0 ? twins.at(bound) : nullptr;
        // Worked rows: for "error, connected" index 1 wins even with the page on index 0; for
        // "connected, connected" the page's channel wins, whether it is 0 or 1.
        QCOMPARE(engine.liveChannel(config.key(), page), twins.at(expected));
        // Without a page, the same unless two are equally live.
        if (bound < 0)
            QCOMPARE(engine.liveChannel(config.key()), twins.at(expected));
        QCOMPARE(engine.liveChannel(other.key(), page), stranger);
        // A key under which nothing was opened gives nullptr.
        QCOMPARE(engine.liveChannel(QStringLiteral("tcp-client:127.0.0.1:1:127.0.0.1:1")), nullptr);
    }

    void channelLimit()
    {
        Engine engine;
        Channel* serial = engine.open(loopback());
        Channel* demo = engine.waveformDemo();
        Config client = tcpClient();
        client.network_port = test::freeTcpPort();
        // One loopback, one demo and 62 TCP clients make 64 channels, which is the limit.
        for (int i = 0; i < 62; ++i)
            engine.open(client);
        QCOMPARE(engine.channels().size(), std::size_t(64));
        QSignalSpy changed(&engine, &Engine::channelsChanged);
        // The 65th open throws, keeps the count at 64 and emits no channelsChanged.
        QCOMPARE(errorOf([&] { engine.open(client); }),
                 QStringLiteral("最多保留 64 个连接，请关闭不需要的标签"));
        QCOMPARE(engine.channels().size(), std::size_t(64));
        QCOMPARE(changed.count(), 0);
        // A default Config names no port and is refused before any channel is made.
        QCOMPARE(errorOf([&] { engine.open(Config()); }),
                 QStringLiteral("请先选择串口，NULL 表示尚未选择"));
        // The registered serial port and demo are reused, so the limit does not apply.
        QCOMPARE(engine.open(loopback()), serial);
        QCOMPARE(serial->state(), ConnectionState::Connected);
        QCOMPARE(engine.waveformDemo(), demo);
        // Even when closed, the registered loopback is reopened in place and does not count
        // against the limit.
        serial->close();
        QCOMPARE(engine.open(loopback()), serial);
        QCOMPARE(serial->state(), ConnectionState::Connected);
        // list reports every channel, including the closed and failed TCP clients.
        QCOMPARE(engine.list().size(), 64);
    }

    void getAndRemove()
    {
        Engine engine;
        const QString missing = QStringLiteral("连接不存在，请选择连接或调用 list_connections；收到的是 “nope”");
        // An unknown id gives the same error from both get and remove, with the id quoted at its
        // end.
        QCOMPARE(errorOf([&] { engine.get(QStringLiteral("nope")); }), missing);
        QCOMPARE(errorOf([&] { engine.remove(QStringLiteral("nope")); }), missing);
        Channel* ch = engine.open(loopback());
        QPointer<Channel> guard(ch);
        const QString id = ch->id();
        QCOMPARE(engine.get(id), ch);
        // remove unregisters the channel at once, but the object is destroyed later from the event
        // loop, so the guard is polled.
        engine.remove(id);
        QVERIFY(engine.channels().empty());
        QCOMPARE(errorOf([&] { engine.get(id); }), QString(missing).replace(QStringLiteral("nope"), id));
        QTRY_VERIFY(guard.isNull());
        // The journal outlives the channel, and its last event is the close.
        const auto log = events(engine, id);
        QCOMPARE(log.last().value("message").toString(), QStringLiteral("closed"));
    }

    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // Which digit is wrong, or how many came.
        const QString hexMsg = QStringLiteral("HEX 需要完整的十六进制字节，例如 01 03 00 00；");
        QTest::newRow("hex four") << "01 03 00 00" << true << "utf-8" << "none" << QByteArray("\x01\x03\x00\x00", 4) << QString();
        // Blanks are skipped and the digits joined into pairs, so "1 2" gives the single byte
        // 0x12.
        QTest::newRow("hex blanks joined") << "1 2" << true << "utf-8" << "none" << QByteArray("\x12") << QString();
        QTest::newRow("hex odd") << "123" << true << "utf-8" << "none" << QByteArray() << hexMsg + "收到 3 个十六进制数字，最后一个字节不完整";
        QTest::newRow("hex 0x") << "0x12" << true << "utf-8" << "none" << QByteArray() << hexMsg + "“x” 不是十六进制数字";
        // Here the bad digit is reported rather than the odd count.
        QTest::newRow("hex odd with a bad digit") << "0 g" << true << "utf-8" << "none" << QByteArray()
                                                  << hexMsg + "“g” 不是十六进制数字";
        // Empty HEX with a line ending yields just the ending.
        QTest::newRow("hex empty + lf") << "" << true << "utf-8" << "lf" << QByteArray("\n") << QString();
        QTest::newRow("text crlf") << "AB" << false << "utf-8" << "crlf" << QByteArray("AB\r\n") << QString();
        QTest::newRow("text cr") << "A" << false << "utf-8" << "cr" << QByteArray("A\r") << QString();
        QTest::newRow("gbk") << "中" << false << "GBK" << "none" << QByteArray("\xd6\xd0") << QString();
        // ISO-2022-JP closes with the switch back to ASCII before the line ending.
        QTest::newRow("iso-2022-jp ends in ascii") << "a日本" << false << "ISO-2022-JP" << "lf"
                                                 << QByteArray("a\x1b$BF|K\\\x1b(B\n") << QString();
        QTest::newRow("iso-2022-jp ascii only") << "ab" << false << "ISO-2022-JP" << "none" << QByteArray("ab") << QString();
        // Refusals name the value and what would have been taken.
        QTest::newRow("unknown codec") << "A" << false << "klingon" << "CRLF" << QByteArray()
                                       << QStringLiteral("不支持的文本编码：“klingon”；可用 utf-8、gbk、gb18030、big5、shift_jis、"
                                                         "euc-kr、iso-8859-1、utf-16le、utf-16be 等系统已知的编码名");
        // Ending keys are case-sensitive: "CRLF" is refused and the allowed keys are listed.
        QTest::newRow("bad ending") << "A" << false << "utf-8" << "CRLF" << QByteArray()
                                    << QStringLiteral("换行参数无效：“CRLF”不是可选值；可选：") + vn::lineEndingKeys().join(u'、');
    }

    void encode()
    {
        QFETCH(QString, text);
        QFETCH(bool, hex);
        QFETCH(QString, encoding);
        QFETCH(QString, ending);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QByteArray got;
        // errorOf gives an empty string when nothing throws; on a throw, got keeps its empty
        // value.
        QCOMPARE(errorOf([&] { got = Engine::encode(text, hex, encoding, ending); }), error);
        QCOMPARE(got, bytes);
    }

    // The names the refusal offers are names the encoder takes.
    void offeredEncodingsAreKnown()
    {
        const QString refusal = errorOf([] { Engine::encode("A", false, "klingon", "none"); });
        // Takes the text after the marker up to the first space, which is the list of names joined
        // by the list separator.
        const QString offered = refusal.section(QStringLiteral("；可用 "), 1).section(QLatin1Char(' '), 0, 0);
        const QStringList names = offered.split(QStringLiteral("、"));
        // There are nine names, and each of them must encode without an error.
        QCOMPARE(names.size(), 9);
        for (const QString& name : names)
            QCOMPARE(errorOf([&] { Engine::encode("A", false, name, "none"); }), QString());
    }

    void encodeSizeLimit()
    {
        const QString exact(1048576, QLatin1Char('a'));
        // Exactly 1 MiB (1048576 bytes) passes. Adding LF makes it 1048577 bytes, which is
        // refused, so the limit is checked after the line ending is added.
        QCOMPARE(Engine::encode(exact, false, QStringLiteral("utf-8"), QStringLiteral("none")).size(), 1048576);
        QCOMPARE(errorOf([&] { Engine::encode(exact, false, QStringLiteral("utf-8"), QStringLiteral("lf")); }),
                 QStringLiteral("单次发送不能超过 1 MiB（1048576 字节），这次是 1048577 字节"));
    }

    void stateLabels()
    {
        QCOMPARE(stateText(ConnectionState::Listening), QStringLiteral("监听中"));
        QCOMPARE(stateText(ConnectionState::Reconnecting), QStringLiteral("等待设备恢复"));
        QCOMPARE(stateKey(ConnectionState::Reconnecting), QLatin1String("reconnecting"));
    }

    void sendRefusals()
    {
        Engine engine;
        Channel* ch = engine.open(loopback());
        // A closed channel refuses to send from any source, file transfer included.
        ch->close();
        QCOMPARE(errorOf([&] { ch->send("x", QString(), QStringLiteral("file-transfer")); }),
                 QStringLiteral("连接未就绪，不能发送"));
        ch->open();
        QObject owner;
        // While a transfer is active, sends from other sources and serial changes are refused; the
        // "file-transfer" source still sends.
        ch->beginTransfer(&owner);
        QCOMPARE(errorOf([&] { ch->send("x", QString(), QStringLiteral("control-panel")); }),
                 QStringLiteral("串口正在传输文件，请在传输完成后发送"));
        QCOMPARE(errorOf([&] { ch->applySerial(loopback()); }),
                 QStringLiteral("文件传输期间不能修改串口参数"));
        ch->send("x", QString(), QStringLiteral("file-transfer"));
        QCOMPARE(events(engine, ch->id()).last().value("message").toString(), QStringLiteral("file-transfer"));
        // Only the owner ends its transfer; one whose owner is gone has ended.
        QObject stranger;
        // Ending a transfer from a non-owner returns false and leaves the transfer running.
        QVERIFY(!ch->endTransfer(&stranger));
        QVERIFY(ch->transferActive());
        QVERIFY(ch->endTransfer(&owner));
        QVERIFY(!ch->transferActive());
        {
            QObject gone;
            // The owner is destroyed at the end of this block, and that alone ends the transfer.
            ch->beginTransfer(&gone);
        }
        QVERIFY(!ch->transferActive());
        // A send with the default arguments goes through once no transfer remains.
        ch->send("x");

        Channel* demo = engine.waveformDemo();
        // The demo channel is read-only, so any send throws.
        QCOMPARE(errorOf([&] { demo->send("x"); }), QStringLiteral("模拟信号为只读数据源"));
    }

    // A rename names the connection and the settings it is saved and
    // described with alike.
    void renameKeepsTheConfigInStep()
    {
        Engine engine;
        Channel* ch = engine.open(loopback());
        // The new name appears in the channel, its config and both parts of describe.
        ch->rename(QStringLiteral("主板"));
        QCOMPARE(ch->name(), QStringLiteral("主板"));
        QCOMPARE(ch->config().name, QStringLiteral("主板"));
        QCOMPARE(ch->describe().value("name").toString(), QStringLiteral("主板"));
        QCOMPARE(ch->describe().value("config").toObject().value("name").toString(), QStringLiteral("主板"));
    }

    void describeNew()
    {
        Engine engine;
        // The channel is constructed directly and never opened, so it stays closed with empty
        // counters.
        Channel ch(&engine, tcpClient());
        const QJsonObject d = ch.describe();
        // A fresh description has exactly 18 keys.
        QCOMPARE(d.size(), 18);
        QCOMPARE(d.value("state").toString(), QStringLiteral("closed"));
        QCOMPARE(d.value("forgotten_peers").toInteger(-1), qint64(0));
        // Default names are kind and port: port 1 from tcpClient here, and 9001 for the default
        // server and UDP configs below.
        QCOMPARE(d.value("name").toString(), QStringLiteral("tcp-client · 1"));
        QCOMPARE(d.value("peers").toArray().size(), 0);
        QCOMPARE(d.value("parser_mode").toString(), QStringLiteral("off"));
        QCOMPARE(d.value("script_enabled").toBool(), false);
        QCOMPARE(d.value("file_transfer_active").toBool(), false);
        QCOMPARE(d.value("rx_bytes").toInteger(), 0);
        // Closed from birth: unplug notices and reconnect steps do nothing.
        ch.deviceMissing();
        QCOMPARE(ch.state(), ConnectionState::Closed);
        Config server;
        server.kind = QStringLiteral("tcp-server");
        QCOMPARE(Channel(&engine, server).name(), QStringLiteral("tcp-server · 9001"));
        Config udp;
        udp.kind = QStringLiteral("udp");
        QCOMPARE(Channel(&engine, udp).name(), QStringLiteral("udp · 9001"));
        Config ssh;
        ssh.kind = QStringLiteral("ssh");
        ssh.ssh_host = QStringLiteral("lab");
        // An SSH channel is named after its ssh_host alone.
        QCOMPARE(Channel(&engine, ssh).name(), QStringLiteral("lab"));
        ch.resizeTerminal(QSize(80, 24));
        // The terminal size is stored even though the channel is not open.
        QCOMPARE(ch.terminalSize(), QSize(80, 24));
    }

    // The full description is taken once, and again only after a serial
    // device came or went; consoles coming change nothing. Without a listing
    // every call describes, as the system may have changed.
    void portsDescribedWhenTheListingChanges()
    {
        QTemporaryDir sys;
        QDir base(sys.path());
        QVERIFY(base.mkpath(QStringLiteral("class")));
        // Builds a fake device tree in which class/<name> links to a device directory; only
        // "backed" devices get a device subdirectory.
        const auto add = [&](const QString& name, bool backed) {
            const QString own = (backed ? QStringLiteral("devices/usb/tty/") : QStringLiteral("devices/virtual/tty/")) + name;
            QVERIFY(base.mkpath(own));
            if (backed)
                QVERIFY(base.mkpath(own + QStringLiteral("/device")));
            QVERIFY(QFile::link(base.filePath(own), base.filePath(QStringLiteral("class/") + name)));
        };
        Engine engine;
        engine.setDeviceListing(std::make_unique<platform::SerialDeviceListing>(
            base.filePath(QStringLiteral("class")), base.filePath(QStringLiteral("dev"))));
        int described = 0;
        // Each call of the describer counts itself and returns a port name carrying that count, so
        // a cached answer is easy to spot.
        engine.setDescribePorts([&described]() {
            ++described;
            return QJsonArray{QJsonObject{{"port", QStringLiteral("ttyS%1").arg(described)}}};
        });
        // The first call describes; the five polls that follow get the cached answer and do not
        // call the describer again.
        QCOMPARE(engine.ports().at(0).toObject().value("port").toString(), QStringLiteral("ttyS1"));
        for (int poll = 0; poll < 5; ++poll)
            QCOMPARE(engine.ports().at(0).toObject().value("port").toString(), QStringLiteral("ttyS1"));
        QCOMPARE(described, 1);

        // A virtual console has no device subdirectory, so adding one leaves the listing
        // unchanged.
        add(QStringLiteral("tty7"), false);
        engine.ports();
        QCOMPARE(described, 1);

        // A device-backed port changes the listing, so one new description is made (ttyS2) and
        // then cached.
        add(QStringLiteral("ttyUSB0"), true);
        QCOMPARE(engine.ports().at(0).toObject().value("port").toString(), QStringLiteral("ttyS2"));
        engine.ports();
        QCOMPARE(described, 2);

        // Removing the port also changes the listing, and that makes the third description.
        QVERIFY(QFile::remove(base.filePath(QStringLiteral("class/ttyUSB0"))));
        engine.ports();
        engine.ports();
        QCOMPARE(described, 3);

        // A listing directory that does not exist disables caching, so both calls describe,
        // bringing the total to 5.
        engine.setDeviceListing(std::make_unique<platform::SerialDeviceListing>(sys.filePath(QStringLiteral("missing"))));
        engine.ports();
        engine.ports();
        QCOMPARE(described, 5);
    }

    void portsListing()
    {
        Engine engine;
        // This reads the real system's ports; with none present the loop checks nothing.
        const QJsonArray ports = engine.ports();
        for (const QJsonValue& v : ports) {
            const QJsonObject p = v.toObject();
            QCOMPARE(p.size(), 9);
            QVERIFY(p.contains("usb_serial_jtag"));
        }
    }
};

QTEST_GUILESS_MAIN(EngineTest)
#include "EngineTest.moc"
