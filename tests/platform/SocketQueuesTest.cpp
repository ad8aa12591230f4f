#include "platform/SocketQueues.h"

#include <QTest>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// A socket of `type` bound to 127.0.0.1 on a free port; its address in `address`.
int boundSocket(int type, sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, type, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return fd;
}
#endif

} // namespace

class SocketQueuesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every datagram that found the buffer full is counted; those taken are not.
    void droppedDatagramsAreCounted()
    {
#ifdef Q_OS_LINUX
        sockaddr_in address{};
        const int receiver = boundSocket(SOCK_DGRAM, address);
        QVERIFY(receiver >= 0);
        const int small = 4096;
        QCOMPARE(::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        QCOMPARE(::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(vn::droppedDatagrams(receiver), qint64(0));

        constexpr int Sent = 500;
        char datagram[64] = {};
        for (int i = 0; i < Sent; ++i)
            QCOMPARE(::send(sender, datagram, sizeof datagram, 0), ssize_t(sizeof datagram));
        int received = 0;
        while (::recv(receiver, datagram, sizeof datagram, MSG_DONTWAIT) > 0)
            ++received;
        QVERIFY(received > 0 && received < Sent);
        QCOMPARE(vn::droppedDatagrams(receiver), qint64(Sent - received));
        QCOMPARE(vn::droppedDatagrams(-1), qint64(-1));
        ::close(sender);
        ::close(receiver);
#else
        QCOMPARE(vn::droppedDatagrams(0), qint64(-1));
#endif
    }

    // What is written waits in the queue while the peer takes nothing, and
    // goes as it reads.
    void bytesNotYetTakenShrinkAsThePeerReads()
    {
#ifdef Q_OS_LINUX
        sockaddr_in address{};
        const int listener = boundSocket(SOCK_STREAM, address);
        QVERIFY(listener >= 0);
        QCOMPARE(::listen(listener, 1), 0);
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        QCOMPARE(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const int writer = ::accept(listener, nullptr, nullptr);
        QVERIFY(writer >= 0);
        QCOMPARE(vn::bytesNotYetTaken(writer), qint64(0));

        // More than the peer's buffer holds, written without waiting.
        ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) | O_NONBLOCK);
        const QByteArray data(256 * 1024, 'w');
        qint64 written = 0;
        while (written < data.size()) {
            const ssize_t n = ::send(writer, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += n;
        }
        QVERIFY(written > 0);
        // The peer's side fills, then the rest stays queued.
        qint64 queued = -1;
        QTRY_VERIFY((queued = vn::bytesNotYetTaken(writer)) > 0 && queued == vn::bytesNotYetTaken(writer));
        QVERIFY(queued <= written);

        char buffer[65536];
        qint64 taken = 0;
        QTRY_VERIFY([&] {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            taken += std::max<ssize_t>(n, 0);
            return vn::bytesNotYetTaken(writer) < queued;
        }());
        QVERIFY(taken > 0);
        QCOMPARE(vn::bytesNotYetTaken(-1), qint64(-1));
        ::close(writer);
        ::close(peer);
        ::close(listener);
#else
        QCOMPARE(vn::bytesNotYetTaken(0), qint64(-1));
#endif
    }

    // Closed after it, a connection is reset: the peer reads what reached it
    // and then finds the connection failed, not ended in order.
    void resetWhenClosedResetsTheConnection_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("in order") << false;
        QTest::newRow("reset") << true;
    }

    void resetWhenClosedResetsTheConnection()
    {
#ifdef Q_OS_LINUX
        QFETCH(bool, reset);
        sockaddr_in address{};
        const int listener = boundSocket(SOCK_STREAM, address);
        QVERIFY(listener >= 0);
        QCOMPARE(::listen(listener, 1), 0);
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        QCOMPARE(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const int writer = ::accept(listener, nullptr, nullptr);
        QVERIFY(writer >= 0);
        QCOMPARE(::send(writer, "part", 4, MSG_NOSIGNAL), ssize_t(4));
        // Only once the bytes have reached the peer: a reset drops what is queued.
        QTRY_COMPARE(vn::bytesNotYetTaken(writer), qint64(0));
        if (reset)
            QVERIFY(vn::resetWhenClosed(writer));
        ::close(writer);

        QByteArray got;
        int error = 0;
        // Read until it ends: the error is told once, and a read after it finds the end.
        QVERIFY(QTest::qWaitFor([&] {
            char buffer[64];
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, n);
                return false;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            error = n < 0 ? errno : 0;
            return true;
        }));
        QCOMPARE(got, QByteArray("part"));
        QCOMPARE(error, reset ? ECONNRESET : 0);
        QVERIFY(!vn::resetWhenClosed(-1));
        ::close(peer);
        ::close(listener);
#else
        QVERIFY(!vn::resetWhenClosed(0));
#endif
    }
};

QTEST_GUILESS_MAIN(SocketQueuesTest)
#include "SocketQueuesTest.moc"
