#include "core/Channel.h"
#include "core/Engine.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/LinkSide.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

using namespace vn;
using vn::test::errorOf;
using vn::test::network;

namespace {

QStringList statusMessages(const Engine& engine, const QString& id)
{
    QStringList out;
    for (const QJsonValue& v : engine.journal().read(0, 1000, id).value("events").toArray())
        if (v.toObject().value("direction").toString() == QLatin1String("status"))
            out.append(v.toObject().value("message").toString());
    return out;
}

// Reads what has arrived so far into `into`; safe to re-evaluate in QTRY_*.
QByteArray& drain(QIODevice& device, QByteArray& into)
{
    into += device.readAll();
    return into;
}

QString peerOf(const QAbstractSocket& s)
{
    return QStringLiteral("127.0.0.1:%1").arg(s.localPort());
}

// The channel's lines about forgotten peers, each one event of the history.
QStringList forgetLines(const Engine& engine, const QString& id)
{
    QStringList lines = statusMessages(engine, id);
    lines.removeIf([](const QString& message) { return !message.startsWith(QStringLiteral("对端超过")); });
    return lines;
}

// How many peers a line says went: a count, or one named.
qint64 countOf(const QString& line)
{
    static const QRegularExpression many(QStringLiteral("已忘记最久没有收到数据的 (\\d+) 个对端"));
    const QRegularExpressionMatch match = many.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : 1;
}

// Whether a line names the peer, as a whole name.
bool names(const QString& line, const QString& peer)
{
    return line.contains(QRegularExpression(QStringLiteral("[ 、]%1(（|$)").arg(QRegularExpression::escape(peer))));
}

qint64 countOf(const QStringList& lines)
{
    qint64 sum = 0;
    for (const QString& line : lines)
        sum += countOf(line);
    return sum;
}

} // namespace

class NetworkChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tcpClient()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Engine engine;
        Channel* ch = engine.open(network("tcp-client", server.serverPort(), 9001));
        QCOMPARE(ch->state(), ConnectionState::Connecting);
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QVERIFY(ch->localAddress().startsWith(QStringLiteral("127.0.0.1:")));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(2000));
        std::unique_ptr<QTcpSocket> remote(server.nextPendingConnection());
        remote->write(QByteArray("\x00\xffhello\n", 8));
        QTRY_COMPARE(ch->rxBytes(), 8);
        QVERIFY(ch->peers().contains("default"));
        ch->send("ping", QString(), QStringLiteral("test"));
        QByteArray got;
        QTRY_COMPARE(drain(*remote, got), QByteArray("ping"));

        remote->close();
        QTRY_COMPARE(ch->state(), ConnectionState::Closed);
        QCOMPARE(statusMessages(engine, ch->id()).last(), QStringLiteral("closed"));

        // Closing on request journals only "closed".
        Channel* second = engine.open(network("tcp-client", server.serverPort(), 9001));
        QTRY_COMPARE(second->state(), ConnectionState::Connected);
        second->close();
        QTest::qWait(50);
        QCOMPARE(statusMessages(engine, second->id()),
                 (QStringList{QStringLiteral("connecting"), QStringLiteral("connected"), QStringLiteral("closed")}));
    }

    void tcpClientRefused()
    {
        Engine engine;
        Channel* ch = engine.open(network("tcp-client", test::freeTcpPort(), 9001));
        QTRY_COMPARE(ch->state(), ConnectionState::Error);
        QVERIFY(!ch->error().isEmpty());
        QCOMPARE(stateText(ch->state()), QStringLiteral("连接失败"));
    }

    void tcpServerClients()
    {
        const quint16 port = test::freeTcpPort();
        Engine engine;
        Channel* ch = engine.open(network("tcp-server", 9000, port));
        QCOMPARE(ch->state(), ConnectionState::Listening);
        QCOMPARE(ch->localAddress(), QStringLiteral("127.0.0.1:%1").arg(port));

        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        for (int i = 0; i < 17; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            sockets.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(sockets.back()->waitForConnected(2000));
            QTRY_VERIFY(ch->clientPeers().size() == qsizetype(std::min(i + 1, 16))
                        || sockets.back()->state() != QAbstractSocket::ConnectedState);
        }
        // The 17th is accepted by the system and then dropped at once.
        QTRY_COMPARE(sockets.back()->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(ch->clientPeers().size(), qsizetype(16));
        const QJsonArray peers = ch->describe().value("peers").toArray();
        QCOMPARE(peers.size(), 16);
        QVERIFY(ch->clientPeers().contains(peerOf(*sockets[0])));

        QCOMPARE(errorOf([&] { ch->send("x"); }), QStringLiteral("请选择目标 TCP 客户端"));
        // A client that is not connected is named, with those that are.
        const QStringList connected = ch->clientPeers();
        QCOMPARE(errorOf([&] { ch->send("x", QStringLiteral("127.0.0.1:1")); }),
                 QStringLiteral("请选择目标 TCP 客户端：“127.0.0.1:1” 未连接；已连接：") + connected.join(QStringLiteral("、")));
        ch->send("to one", peerOf(*sockets[3]));
        QByteArray got3;
        QTRY_COMPARE(drain(*sockets[3], got3), QByteArray("to one"));

        sockets[0]->write("from zero");
        sockets[1]->write("from one");
        QTRY_COMPARE(ch->peers().size(), std::size_t(2));
        const auto& zero = ch->peers().at(peerOf(*sockets[0]));
        QVERIFY(zero);
        const QJsonArray log = engine.journal().read(0, 1000, ch->id()).value("events").toArray();
        QStringList rxPeers;
        for (const QJsonValue& v : log)
            if (v.toObject().value("direction").toString() == QLatin1String("rx"))
                rxPeers.append(v.toObject().value("peer").toString());
        QVERIFY(rxPeers.contains(peerOf(*sockets[0])));

        // Clients leave without a status; with one left, it is the default target.
        for (int i = 1; i < 16; ++i)
            sockets[i]->disconnectFromHost();
        QTRY_COMPARE(ch->clientPeers().size(), qsizetype(1));
        QCOMPARE(ch->state(), ConnectionState::Listening);
        const QJsonObject result = ch->send("only");
        QCOMPARE(result.value("peer").toString(), QString());
        QByteArray got0;
        QTRY_COMPARE(drain(*sockets[0], got0), QByteArray("only"));
        QCOMPARE(statusMessages(engine, ch->id()), QStringList{QStringLiteral("listening")});
    }

    void tcpServerRefusals()
    {
        Engine engine;
        Config named = network("tcp-server", 9000, test::freeTcpPort());
        named.bind_host = QStringLiteral("localhost");
        Channel* ch = engine.open(named);
        QCOMPARE(ch->state(), ConnectionState::Error);
        QCOMPARE(ch->error(), QStringLiteral("本地地址 localhost 不是有效的 IP 地址，请填写如 127.0.0.1 或 0.0.0.0 的地址"));
        QVERIFY(!ch->isOpen());

        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        Channel* taken = engine.open(network("tcp-server", 9000, busy.serverPort()));
        QCOMPARE(taken->state(), ConnectionState::Error);
        QVERIFY(!taken->error().isEmpty());
    }

    void udpPeers()
    {
        const quint16 port = test::freeUdpPort();
        QUdpSocket target;
        QVERIFY(target.bind(QHostAddress::LocalHost, 0));
        Engine engine;
        Channel* ch = engine.open(network("udp", target.localPort(), port));
        QCOMPARE(ch->state(), ConnectionState::Connected);
        QCOMPARE(ch->localAddress(), QStringLiteral("127.0.0.1:%1").arg(port));

        std::vector<std::unique_ptr<QUdpSocket>> senders;
        for (int i = 0; i < 33; ++i) {
            senders.push_back(std::make_unique<QUdpSocket>());
            QVERIFY(senders.back()->bind(QHostAddress::LocalHost, 0));
            senders.back()->writeDatagram("@wave n=" + QByteArray::number(i) + "\n", QHostAddress::LocalHost, port);
            QTRY_VERIFY(ch->rxBytes() > 0 && ch->peers().contains(peerOf(*senders.back())));
        }
        QCOMPARE(ch->peers().size(), Channel::MaxPeers);   // the idlest made room for the 33rd
        QVERIFY(!ch->peers().contains(peerOf(*senders[0])));
        QVERIFY(ch->peers().contains(peerOf(*senders[1])));

        // Each datagram is one receive with its sender as peer.
        senders[5]->writeDatagram("a", QHostAddress::LocalHost, port);
        senders[5]->writeDatagram("b", QHostAddress::LocalHost, port);
        QTRY_COMPARE(engine.journal().read(0, 1000, ch->id()).value("events").toArray().last().toObject()
                         .value("text").toString(), QStringLiteral("b"));

        ch->send("to default");
        QTRY_VERIFY(target.hasPendingDatagrams());
        QCOMPARE(target.receiveDatagram().data(), QByteArray("to default"));
        ch->send("to peer", peerOf(*senders[2]));
        QTRY_VERIFY(senders[2]->hasPendingDatagrams());
        QCOMPARE(senders[2]->receiveDatagram().data(), QByteArray("to peer"));

        const QString bad = QStringLiteral("UDP 目标需要有效 IP:端口（端口 1..65535），收到的是 “%1”");
        for (const char* peer : {"10.0.0.5:0", "10.0.0.5:70000", "host:abc", "nonsense"})
            QCOMPARE(errorOf([&] { ch->send("x", QLatin1String(peer)); }), bad.arg(QLatin1String(peer)));

        Config named = network("udp", 9000, test::freeUdpPort());
        named.bind_host = QStringLiteral("loclahost");
        QCOMPARE(engine.open(named)->state(), ConnectionState::Error);
    }

    // A steady sensor speaks after each of many senders that speak once: at
    // the peer limit the ones heard from least recently go, said in the page
    // once a second at most and counted for agents, and every sample of the
    // sensor stays.
    void udpForgetsTheIdlestPeer()
    {
        constexpr int OneTime = 40;
        const quint16 port = test::freeUdpPort();
        Engine engine;
        Channel* ch = engine.open(network("udp", 9000, port));
        QCOMPARE(ch->state(), ConnectionState::Connected);

        QUdpSocket steady;
        QVERIFY(steady.bind(QHostAddress::LocalHost, 0));
        qint64 expected = 0;
        const auto send = [&](QUdpSocket& from, const QByteArray& datagram) {
            from.writeDatagram(datagram, QHostAddress::LocalHost, port);
            expected += datagram.size();
            // One at a time: which peer spoke last is what is tested.
            QTRY_COMPARE(ch->rxBytes(), expected);
        };
        int sample = 0;
        const auto sensor = [&] { send(steady, "@wave t=" + QByteArray::number(sample++) + "\n"); };
        std::vector<std::unique_ptr<QUdpSocket>> once;
        QElapsedTimer clock;
        clock.start();
        sensor();
        for (int i = 0; i < OneTime; ++i) {
            once.push_back(std::make_unique<QUdpSocket>());
            QVERIFY(once.back()->bind(QHostAddress::LocalHost, 0));
            send(*once.back(), "@wave n=" + QByteArray::number(i) + "\n");
            sensor();
        }

        // 41 peers were heard: the nine one-time senders heard first are gone.
        const int forgotten = OneTime + 1 - int(Channel::MaxPeers);
        QCOMPARE(ch->peers().size(), Channel::MaxPeers);
        const Source* kept = ch->peers().find(peerOf(steady));
        QVERIFY(kept);
        QCOMPARE(kept->sampleCount(), qint64(sample));
        QCOMPARE(ch->waveform(5000).value("sources").toObject().value(peerOf(steady)).toObject()
                     .value("total_samples").toInteger(), qint64(sample));
        for (int i = 0; i < OneTime; ++i)
            QCOMPARE(ch->peers().contains(peerOf(*once[i])), i >= forgotten);
        QCOMPARE(ch->forgottenPeers(), qint64(forgotten));
        QCOMPARE(ch->describe().value("forgotten_peers").toInteger(), qint64(forgotten));

        // Every one is said, the last of them without more traffic; the
        // first at once, by its name.
        QTRY_COMPARE(countOf(forgetLines(engine, ch->id())), qint64(forgotten));
        const QStringList lines = forgetLines(engine, ch->id());
        QCOMPARE(lines.first(), QStringLiteral("对端超过 32 个：已忘记最久没有收到数据的 %1（及其波形、解析记录和脚本结果）")
                                    .arg(peerOf(*once[0])));
        QVERIFY2(names(lines.last(), peerOf(*once[forgotten - 1])), qPrintable(lines.last()));
        // A second at least between two lines, however slow the machine.
        QVERIFY2(lines.size() <= 1 + clock.elapsed() / ForgottenPeersNote::EveryMs, qPrintable(lines.join('\n')));
    }

    // 41 senders taking turns on a channel that keeps 32: every datagram
    // forgets a peer, and the page and the history hear of it once a second
    // at most, the count losing none.
    void udpSendersTakingTurnsAreSaidOnceASecond()
    {
        constexpr int Senders = 41;
        constexpr int Rounds = 12;
        const quint16 port = test::freeUdpPort();
        Engine engine;
        Channel* ch = engine.open(network("udp", 9000, port));
        QCOMPARE(ch->state(), ConnectionState::Connected);
        std::vector<std::unique_ptr<QUdpSocket>> senders;
        for (int i = 0; i < Senders; ++i) {
            senders.push_back(std::make_unique<QUdpSocket>());
            QVERIFY(senders.back()->bind(QHostAddress::LocalHost, 0));
        }
        QElapsedTimer clock;
        clock.start();
        qint64 expected = 0;
        for (int round = 0; round < Rounds; ++round) {
            for (auto& sender : senders) {
                const QByteArray datagram = "@wave r=" + QByteArray::number(round) + "\n";
                sender->writeDatagram(datagram, QHostAddress::LocalHost, port);
                expected += datagram.size();
            }
            // A round at a time, so the socket's buffer never drops one.
            QTRY_COMPARE(ch->rxBytes(), expected);
        }
        const qint64 forgotten = qint64(Senders) * Rounds - qint64(Channel::MaxPeers);
        QCOMPARE(ch->forgottenPeers(), forgotten);
        QCOMPARE(ch->describe().value("forgotten_peers").toInteger(), forgotten);
        QTRY_COMPARE(countOf(forgetLines(engine, ch->id())), forgotten);
        const QStringList lines = forgetLines(engine, ch->id());
        QVERIFY2(lines.size() <= 1 + clock.elapsed() / ForgottenPeersNote::EveryMs, qPrintable(lines.join('\n')));
        // The last line names the last peer that went: the last sender made
        // room by forgetting the one heard 32 datagrams before it.
        const int lastGone = (Senders - 1 + Senders - int(Channel::MaxPeers)) % Senders;
        QVERIFY2(names(lines.last(), peerOf(*senders[lastGone])), qPrintable(lines.last()));
    }

    void udpIpv6Peer()
    {
        QUdpSocket v6;
        if (!v6.bind(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback here");
        Engine engine;
        Config c = network("udp", 9000, 0);
        c.bind_host = QStringLiteral("::1");
        Channel* ch = engine.open(c);
        QCOMPARE(ch->state(), ConnectionState::Connected);
        ch->send("six", QStringLiteral("::1:%1").arg(v6.localPort()));
        QTRY_VERIFY(v6.hasPendingDatagrams());
        QCOMPARE(v6.receiveDatagram().data(), QByteArray("six"));
    }

    // A channel whose config is given another kind opens that kind: the
    // loopback becomes a UDP socket and back, with the transport of each.
    void kindChangedBeforeOpen()
    {
        Engine engine;
        Config loop;
        loop.port = QStringLiteral("loop://");
        Channel* ch = engine.open(loop);
        QCOMPARE(ch->state(), ConnectionState::Connected);
        QCOMPARE(ch->appliedBaudrate(), loop.baudrate);

        const quint16 port = test::freeUdpPort();
        ch->reopen(network("udp", 9000, port));
        QCOMPARE(ch->state(), ConnectionState::Connected);
        QCOMPARE(test::localPortOf(*ch), port);
        QCOMPARE(ch->appliedBaudrate(), 0);

        ch->reopen(loop);
        QCOMPARE(ch->state(), ConnectionState::Connected);
        ch->send("back");
        QTRY_COMPARE(ch->rxBytes(), 4);
    }
};

QTEST_GUILESS_MAIN(NetworkChannelTest)
#include "NetworkChannelTest.moc"
