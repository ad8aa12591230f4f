/*
 * Checks localPeerOwner and localPeerProcess on one end of a connected Unix socket pair. Both ends
 * belong to this process, so the peer should be our effective user id and process id. An invalid
 * descriptor, or an open regular file, gives no value.
 */
#include "platform/LocalSockets.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

using namespace vn;

class LocalSocketsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void peerOwner(); // and its process
};

void LocalSocketsTest::peerOwner()
{
    int ends[2] = {-1, -1};
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Closes both ends however the test leaves, including when a failed QCOMPARE returns early.
    const auto closeBoth = qScopeGuard([&] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    QCOMPARE(platform::localPeerOwner(ends[0]), std::optional<uid_t>(::geteuid()));
    QCOMPARE(platform::localPeerProcess(ends[0]), std::optional<pid_t>(::getpid()));
    QCOMPARE(platform::localPeerOwner(-1), std::nullopt);
    QCOMPARE(platform::localPeerProcess(-1), std::nullopt);
    // Not a socket at all.
    QTemporaryDir scratch;
    QFile file(scratch.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(platform::localPeerOwner(file.handle()), std::nullopt);
    QCOMPARE(platform::localPeerProcess(file.handle()), std::nullopt);
}

QTEST_GUILESS_MAIN(LocalSocketsTest)
#include "LocalSocketsTest.moc"
