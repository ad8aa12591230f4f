// What each kind of connection does, as its row in the kind table says and as
// the config, the link, the switches and the pages read it.

#include "core/Channel.h"
#include "core/ChannelLink.h"
#include "core/ConnectionKinds.h"
#include "core/DemoLink.h"
#include "core/Engine.h"
#include "core/PlaybackLink.h"
#include "core/SerialLink.h"
#include "core/SshLink.h"
#include "core/TcpLinks.h"
#include "core/UdpLink.h"
#include "mcp/ProtocolAccess.h"
#include "tests/support/TestSupport.h"

#include <QTest>

#include <memory>

using namespace vn;

namespace {

// The link made for a channel of the kind, by the name of its class.
QString linkOf(const ChannelLink& link)
{
    // The casts are tried in turn, and any other link type gives "?" so that a mismatch shows in
    // the comparison.
    if (dynamic_cast<const SerialLink*>(&link))
        return QStringLiteral("SerialLink");
    if (dynamic_cast<const TcpClientLink*>(&link))
        return QStringLiteral("TcpClientLink");
    if (dynamic_cast<const TcpServerLink*>(&link))
        return QStringLiteral("TcpServerLink");
    if (dynamic_cast<const UdpLink*>(&link))
        return QStringLiteral("UdpLink");
    if (dynamic_cast<const SshLink*>(&link))
        return QStringLiteral("SshLink");
    if (dynamic_cast<const DemoLink*>(&link))
        return QStringLiteral("DemoLink");
    if (dynamic_cast<const PlaybackLink*>(&link))
        return QStringLiteral("PlaybackLink");
    return QStringLiteral("?");
}

} // namespace

class ConnectionKindsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a kind's setting keys, its two call names, its key, its protocol switch, its
    // link class and six trait flags. The flags are in the order listed in the comment before
    // "does".
    void eachKind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("calledBy");
        QTest::addColumn<QString>("calledAt");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("link");
        // Several peers, runs scripts, a terminal only, takes sends, plays a
        // recording back, may be recorded.
        QTest::addColumn<QList<bool>>("does");

        // The serial port names the channel both ways, and its key lower-cases the port.
        QTest::newRow("serial") << "serial"
                                << QStringList{"port", "baudrate", "bytesize", "parity", "stopbits", "flow", "dtr", "rts"}
                                << "/dev/ttyUSB0" << "/dev/ttyUSB0" << "serial:/dev/ttyusb0" << "serial" << "SerialLink"
                                << QList<bool>{false, true, false, true, false, true};
        // A tcp-client is named by its remote port 9000 and reached at host:network_port.
        QTest::newRow("tcp-client") << "tcp-client" << QStringList{"host", "network_port"} << "tcp-client · 9000"
                                    << "127.0.0.1:9000" << "tcp-client:127.0.0.1:9000:127.0.0.1:9001" << "tcp"
                                    << "TcpClientLink" << QList<bool>{false, false, false, true, false, true};
        QTest::newRow("tcp-server") << "tcp-server" << QStringList{"bind_host", "bind_port"} << "tcp-server · 9001"
                                    << "127.0.0.1:9001" << "tcp-server:127.0.0.1:9000:127.0.0.1:9001" << "tcp"
                                    << "TcpServerLink" << QList<bool>{true, false, false, true, false, true};
        // udp is named by and reached at its bind side, 9001, although its key also holds the
        // remote pair.
        QTest::newRow("udp") << "udp" << QStringList{"host", "network_port", "bind_host", "bind_port"} << "udp · 9001"
                             << "127.0.0.1:9001" << "udp:127.0.0.1:9000:127.0.0.1:9001" << "udp" << "UdpLink"
                             << QList<bool>{true, false, false, true, false, true};
        // SSH is named by the host as given, while the key lower-cases it and includes port 22.
        QTest::newRow("ssh") << "ssh" << QStringList{"ssh_host", "ssh_user", "ssh_port", "ssh_identity"} << "Lab-Box"
                             << "Lab-Box" << "ssh:lab-box:pi:22:" << "ssh" << "SshLink"
                             << QList<bool>{false, false, true, true, false, true};
        QTest::newRow("demo") << "demo" << QStringList{"host"} << "demo · 9001" << "127.0.0.1:9000"
                              << "demo:127.0.0.1:9000:127.0.0.1:9001" << "demo" << "DemoLink"
                              << QList<bool>{false, false, false, false, false, true};
        // Named after the part it plays, the same by its .rec or its .log.
        QTest::newRow("playback") << "playback" << QStringList{"recording_file"} << "回放 · Board A_2026-12-14"
                                  << "回放 · Board A_2026-12-14" << "playback:/data/Board A_2026-12-14.rec"
                                  << "playback" << "PlaybackLink" << QList<bool>{false, true, false, false, true, false};
    }

    void eachKind()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, settings);
        QFETCH(QString, calledBy);
        QFETCH(QString, calledAt);
        QFETCH(QString, identity);
        QFETCH(QString, protocol);
        QFETCH(QString, link);
        QFETCH(QList<bool>, does);

        // One config fills the settings of every kind, so each row shows which of them its kind
        // actually reads.
        Config config;
        config.kind = kind;
        config.port = QStringLiteral("/dev/ttyUSB0");
        config.ssh_host = QStringLiteral("Lab-Box");
        config.ssh_user = QStringLiteral("pi");
        config.ssh_port = 22;
        // The recording is given as a .log, yet the playback key ends in .rec and the name drops
        // the extension.
        config.recording_file = QStringLiteral("/data/Board A_2026-12-14.log");
        // keysOf puts kind and name first, then the kind's own settings in the row's order.
        QCOMPARE(Config::keysOf(kind), QStringList({QStringLiteral("kind"), QStringLiteral("name")}) + settings);
        QCOMPARE(config.callName(), calledBy);
        QCOMPARE(config.callName(true), calledAt);
        QCOMPARE(config.key(), identity);
        QCOMPARE(protocolSwitchOf(kind), protocol);

        // kindTraits returns a reference into the kind table. The address comparison below shows
        // that the channel and its config share one row.
        const ConnectionKind& traits = config.kindTraits();
        QCOMPARE(QLatin1String(traits.key), kind);
        QCOMPARE(traits.severalPeers(), does.at(0));
        QCOMPARE(traits.runsScripts, does.at(1));
        QCOMPARE(traits.terminalOnly, does.at(2));
        QCOMPARE(traits.takesSends(), does.at(3));
        QCOMPARE(traits.playsBack(), does.at(4));
        QCOMPARE(traits.recordable(), does.at(5));

        Engine engine;
        auto* channel = new Channel(&engine, config);
        QCOMPARE(&channel->kindTraits(), &traits);
        // Checks that the link built for the channel is of the class the row names.
        QCOMPARE(linkOf(*ChannelLink::make(*channel)), link);
    }

    // The selector, the checks and the agents' list of kinds follow the table.
    void kindsInTheTablesOrder()
    {
        // The kinds follow the table's order, with playback before demo.
        QCOMPARE(Config::kinds(), QStringList({"serial", "tcp-client", "tcp-server", "udp", "ssh", "playback", "demo"}));
        QStringList offered;
        for (const ConnectionKind& kind : kConnectionKinds) {
            // Rows without a label are left out of what the selector offers, so demo is not
            // listed.
            if (kind.label)
                offered.append(QString::fromUtf8(kind.label));
        }
        QCOMPARE(offered, QStringList({"串口", "TCP 客户端", "TCP 服务端", "UDP", "SSH", "回放记录"}));
    }

    // A key that names no kind does nothing and is refused where a
    // connection is made of it.
    void aKeyOfNoKind()
    {
        // findConnectionKind gives nullptr for an unknown key, while connectionKind gives the
        // shared kNoConnectionKind row, whose traits can be read without a null test.
        QCOMPARE(findConnectionKind(u"bluetooth"), nullptr);
        const ConnectionKind& none = connectionKind(u"bluetooth");
        QCOMPARE(&none, &kNoConnectionKind);
        QCOMPARE(none.endpoint, Endpoint::None);
        QVERIFY(!none.runsScripts && !none.terminalOnly && !none.severalPeers() && !none.isSerialPort());
        // An unknown kind has only the kind and name keys, and its protocol switch is the key
        // itself.
        QCOMPARE(Config::keysOf(QStringLiteral("bluetooth")), QStringList({"kind", "name"}));
        QCOMPARE(protocolSwitchOf(QStringLiteral("bluetooth")), QStringLiteral("bluetooth"));
        Config config;
        config.kind = QStringLiteral("bluetooth");
        QVERIFY(!config.isWaveformDemo());
        // validate() refuses the unknown kind with the same message that lists the table's kinds.
        QCOMPARE(test::errorOf([&] { config.validate(); }),
                 QStringLiteral("不支持的连接协议：“bluetooth”不是可选值；可选：serial、tcp-client、tcp-server、udp、ssh、playback、demo"));
    }

    // A page or a channel asked to run a script on a kind that runs none says
    // so in one message.
    void scriptOnAnotherKind()
    {
        Engine engine;
        Config config;
        config.kind = QStringLiteral("udp");
        // udp's row has runsScripts false, so configureScript throws scriptKindRefusal()'s text.
        auto* channel = new Channel(&engine, config);
        QCOMPARE(test::errorOf([&] { channel->configureScript(QStringLiteral("frame x { }"), true); }),
                 scriptKindRefusal());
        // Pins the refusal text, so every caller that reports it shows this one message.
        QCOMPARE(scriptKindRefusal(), QStringLiteral("脚本解析仅适用于串口会话"));
    }
};

QTEST_GUILESS_MAIN(ConnectionKindsTest)
#include "ConnectionKindsTest.moc"
