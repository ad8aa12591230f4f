#include "app/SingleInstance.h"

#include "app/HandOverPeer.h"

#include "tests/support/ForeignClient.h"
#include "tests/support/ScopedVariable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLocalSocket>
#include <QObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vn;

namespace {

// A name no other test or program uses.
QString uniqueName()
{
    return QStringLiteral("VarnelleNativeTest-") + QUuid::createUuid().toString(QUuid::Id128);
}

// The private runtime folder of this test, where the names live.
QString runtimeFolder()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

QString socketPath(const QString& name)
{
    return runtimeFolder() + QLatin1Char('/') + name;
}

// A socket listening at `path`, made with plain calls; -1 on failure.
int listenAt(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a killed instance leaves behind: the socket file of its name with
// nobody listening on it.
bool leaveStaleSocket(const QString& name)
{
    const QByteArray path = QFile::encodeName(socketPath(name));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound && QFile::exists(QString::fromLocal8Bit(path));
}

QString lockPath(const QString& name)
{
    return socketPath(name) + QStringLiteral(".lock");
}

// Another copy on the same workspace, further on than this start: it holds
// the name's lock and hangs up on the first connection after reading what
// came, as an older copy does (it takes any connection for "come to the
// front"). One still loading listens only a moment later, and listens on;
// one on its way out stops listening as it hangs up and lets the name go a
// moment later. Plain sockets, so it needs no event loop of its own.
class OtherCopy {
public:
    enum class Stage { Loading, Leaving };

    OtherCopy(const QString& name, Stage stage)
        : lock(lockPath(name))
        , path(QFile::encodeName(socketPath(name)))
    {
        lock.setStaleLockTime(0);
        locked = lock.tryLock(0);
        listener = std::thread([this, stage] {
            if (stage == Stage::Loading)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), std::min(size_t(path.size()), sizeof address.sun_path - 1));
            const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 4) != 0) {
                ::close(socket);
                return;
            }
            fd = socket;
            listened = true;
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0)
                return;
            char byte = 0;
            while (!heard.endsWith('\n') && ::read(peer, &byte, 1) == 1)
                heard += byte;
            if (stage == Stage::Leaving) {
                // As the program's end does: the server closed, its file gone,
                // then the connection, then the process and its lock.
                ::close(fd);
                fd = -1;
                ::unlink(path.constData());
            }
            ::close(peer);
            if (stage == Stage::Leaving) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                lock.unlock();
            }
        });
    }
    ~OtherCopy()
    {
        if (listener.joinable())
            listener.join();
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.constData());
        }
    }
    OtherCopy(const OtherCopy&) = delete;
    OtherCopy& operator=(const OtherCopy&) = delete;

    // What the first connection sent, once it has hung up on it.
    QByteArray received()
    {
        listener.join();
        return listened ? heard : QByteArray("<not listening>");
    }

    QLockFile lock;
    bool locked = false;

private:
    QByteArray path;
    int fd = -1;
    bool listened = false;
    QByteArray heard;
    std::thread listener;
};

HandOverRequest windowOnly()
{
    HandOverRequest request;
    request.directory = QDir::currentPath();
    return request;
}

// A start on `name` on a thread of its own, as a start waits for the
// running copy's answers while this thread's loop serves that copy.
struct NextStart {
    explicit NextStart(const QString& name)
        : thread([this, name] {
            SingleInstance next;
            result = next.handOverToRunning(name, windowOnly(), true);
            listening = next.listening();
            finished = true;
        })
    {
    }
    ~NextStart() { thread.join(); }
    NextStart(const NextStart&) = delete;
    NextStart& operator=(const NextStart&) = delete;

    std::atomic<bool> finished{false};
    std::optional<HandOverResult> result;
    bool listening = false;

private:
    std::thread thread;
};

// The next start on `name` hands over to `running` and does not run: the
// running one hears its request once, and answers.
void nextStartHandsOver(SingleInstance& running, const QString& name)
{
    int requests = 0;
    QObject context;
    running.onHandOver(&context, [&requests](HandOverPeer* peer) {
        QObject::connect(peer, &HandOverPeer::requested, peer, [peer, &requests](const HandOverRequest&) {
            ++requests;
            peer->accept(1, 0);
            peer->finish(QStringLiteral("窗口已调到前台。"), QString());
        });
    });
    NextStart next(name);
    QTRY_VERIFY_WITH_TIMEOUT(next.finished, 20000);
    QVERIFY(next.result);
    QCOMPARE(next.result->outcome, HandOverResult::Outcome::Done);
    QCOMPARE(next.result->said, QStringLiteral("窗口已调到前台。"));
    QCOMPARE(next.result->pid, qint64(::getpid()));
    QVERIFY(!next.listening);
    QCOMPARE(requests, 1);
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;

private Q_SLOTS:
    void initTestCase();
    void names_data();
    void names();
    void relativeAndAbsoluteSettingsPathsMeetOnOneName();
    void secondStartActivatesTheFirst();
    void anyConnectionActivates_data();
    void anyConnectionActivates();
    void staleSocketIsReplaced();
    void startThatHoldsTheNameAnswersALittleLater();
    void copyThatHangsUpUnheard_data();
    void copyThatHangsUpUnheard();
    void nameHeldByNobodyAnsweringRunsUnguarded();
    void socketAtTheOldTemporaryNameIsIgnored();
    void socketOfAnotherAccountIsNotHandedOver();
    void withoutASessionFolderStartsMeetInTheCacheFolder();
};

void SingleInstanceTest::initTestCase()
{
    // A private runtime folder of the test's own, as a session has one.
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

void SingleInstanceTest::names_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port"); // -1: not given
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("expected");

    QTest::newRow("fixed port") << "alice" << 9000 << "/work/space/settings.json" << "VarnelleNative-alice-9000";
    QTest::newRow("fixed port zero") << "alice" << 0 << "/work/space/settings.json" << "VarnelleNative-alice-0";
    QTest::newRow("settings path") << "alice" << -1 << "/work/space/settings.json"
                                   << "VarnelleNative-alice-0814b68ede55a066";
    QTest::newRow("no user name") << "" << 8765 << "/x.json" << "VarnelleNative--8765";
}

void SingleInstanceTest::names()
{
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(QString, settings);
    QFETCH(QString, expected);
    const std::optional<quint16> fixed = port < 0 ? std::nullopt : std::optional<quint16>(quint16(port));
    QCOMPARE(SingleInstance::name(user, fixed, settings), expected);
}

void SingleInstanceTest::relativeAndAbsoluteSettingsPathsMeetOnOneName()
{
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const QString bare = SingleInstance::name(QStringLiteral("bob"), std::nullopt, QStringLiteral("settings.json"));
    const QString absolute =
        SingleInstance::name(QStringLiteral("bob"), std::nullopt, folder.filePath(QStringLiteral("settings.json")));
    const QString other =
        SingleInstance::name(QStringLiteral("bob"), std::nullopt, folder.filePath(QStringLiteral("other.json")));
    QDir::setCurrent(previous);
    QCOMPARE(bare, absolute);
    QVERIFY(bare != other);
}

void SingleInstanceTest::secondStartActivatesTheFirst()
{
    const QString name = uniqueName();
    SingleInstance first;
    QVERIFY(!first.handOverToRunning(name, windowOnly(), true));
    QVERIFY(first.listening());
    nextStartHandsOver(first, name);

    // A different workspace is a different instance.
    SingleInstance elsewhere;
    QVERIFY(!elsewhere.handOverToRunning(uniqueName(), windowOnly(), true));
    QVERIFY(elsewhere.listening());
}

void SingleInstanceTest::anyConnectionActivates_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("activate") << QByteArray("activate");
    QTest::newRow("anything") << QByteArray("hello there\n");
    QTest::newRow("nothing") << QByteArray();
}

void SingleInstanceTest::anyConnectionActivates()
{
    QFETCH(QByteArray, message);
    const QString name = uniqueName();
    SingleInstance running;
    QVERIFY(!running.handOverToRunning(name, windowOnly(), true));
    int activations = 0;
    QObject context;
    running.onHandOver(&context, [&activations](HandOverPeer* peer) {
        QObject::connect(peer, &HandOverPeer::activation, [&activations] { ++activations; });
    });

    QLocalSocket peer;
    peer.connectToServer(socketPath(name));
    QVERIFY(peer.waitForConnected(2000));
    if (!message.isEmpty()) {
        peer.write(message);
        QVERIFY(peer.waitForBytesWritten(2000));
    }
    // A peer that says nothing is given its time to speak first.
    QTRY_COMPARE_WITH_TIMEOUT(activations, 1, HandOverPeer::FirstWordMs + 10000);
    // The running instance hangs up; nothing is ever answered.
    QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(peer.bytesAvailable(), 0);
}

void SingleInstanceTest::staleSocketIsReplaced()
{
    const QString name = uniqueName();
    QVERIFY(leaveStaleSocket(name));

    SingleInstance restarted;
    QVERIFY(!restarted.handOverToRunning(name, windowOnly(), true));
    QVERIFY(restarted.listening());
    // The next start is guarded again.
    nextStartHandsOver(restarted, name);
}

void SingleInstanceTest::startThatHoldsTheNameAnswersALittleLater()
{
    const QString name = uniqueName();
    OtherCopy other(name, OtherCopy::Stage::Loading);
    QVERIFY(other.locked);
    SingleInstance second;
    const std::optional<HandOverResult> handed = second.handOverToRunning(name, windowOnly(), true);
    QVERIFY(handed);
    QCOMPARE(handed->outcome, HandOverResult::Outcome::Done);
    QVERIFY(!second.listening());
    const QByteArray request = other.received();
    QVERIFY2(request.endsWith('\n') && decodeHandOver(request.chopped(1)), request.constData());
}

void SingleInstanceTest::copyThatHangsUpUnheard_data()
{
    QTest::addColumn<OtherCopy::Stage>("stage");
    QTest::addColumn<bool>("onlyToTheFront");
    QTest::addColumn<bool>("runs"); // this start takes the name and runs
    QTest::addColumn<QString>("said");
    QTest::newRow("older copy, options") << OtherCopy::Stage::Loading << false << false << "是较早的版本";
    QTest::newRow("on its way out, window only") << OtherCopy::Stage::Leaving << true << true << "";
    QTest::newRow("on its way out, options") << OtherCopy::Stage::Leaving << false << true << "";
}

// A copy that hangs up unheard is an older one while it listens on, and one
// that was closing once it no longer listens: the start then waits for its
// name and runs, rather than say it raised a window that is going away.
void SingleInstanceTest::copyThatHangsUpUnheard()
{
    QFETCH(OtherCopy::Stage, stage);
    QFETCH(bool, onlyToTheFront);
    QFETCH(bool, runs);
    QFETCH(QString, said);
    const QString name = uniqueName();
    OtherCopy other(name, stage);
    QVERIFY(other.locked);
    SingleInstance next;
    const std::optional<HandOverResult> handed = next.handOverToRunning(name, windowOnly(), onlyToTheFront);
    const QByteArray request = other.received();
    QVERIFY2(request.endsWith('\n') && decodeHandOver(request.chopped(1)), request.constData());
    QCOMPARE(next.listening(), runs);
    QCOMPARE(!handed, runs);
    if (handed) {
        QCOMPARE(handed->outcome, HandOverResult::Outcome::Refused);
        QVERIFY2(handed->said.contains(said), qPrintable(handed->said));
    }
}

void SingleInstanceTest::nameHeldByNobodyAnsweringRunsUnguarded()
{
    // A start that took the name and hangs before it listens.
    const QString name = uniqueName();
    QLockFile hung(lockPath(name));
    QVERIFY(hung.tryLock(0));
    SingleInstance second;
    QVERIFY(!second.handOverToRunning(name, windowOnly(), true));
    QVERIFY(!second.listening());

    // Once that one is gone, the name is free for the next start.
    hung.unlock();
    SingleInstance third;
    QVERIFY(!third.handOverToRunning(name, windowOnly(), true));
    QVERIFY(third.listening());
}

void SingleInstanceTest::socketAtTheOldTemporaryNameIsIgnored()
{
    // Anyone may bind in the shared temporary folder; a start no longer
    // looks there, so such a socket neither stops it nor hears from it.
    const QString name = uniqueName();
    const QString old = QDir::tempPath() + QLatin1Char('/') + name;
    const int squatter = listenAt(old);
    QVERIFY(squatter >= 0);
    const auto cleanUp = qScopeGuard([&] {
        ::close(squatter);
        ::unlink(QFile::encodeName(old).constData());
    });
    SingleInstance start;
    QVERIFY(!start.handOverToRunning(name, windowOnly(), true));
    QVERIFY(start.listening());
    QVERIFY(QFileInfo::exists(socketPath(name)));
    QCOMPARE(::accept(squatter, nullptr, nullptr), -1);
    QCOMPARE(errno, EAGAIN);
}

void SingleInstanceTest::socketOfAnotherAccountIsNotHandedOver()
{
    if (const QString missing = test::ForeignClient::unavailable(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString name = uniqueName();
    // Bound where the other account may write, then moved to where this
    // account's instance would be: a connection there reaches it.
    QTemporaryDir shared;
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QString bound = shared.filePath(QStringLiteral("s"));
    test::ForeignListener other;
    QVERIFY(other.start(bound));
    QVERIFY(QFile::rename(bound, socketPath(name)));

    SingleInstance start;
    QVERIFY(!start.handOverToRunning(name, windowOnly(), true));
    // It runs, took the name over, and the next start of this account finds it.
    QVERIFY(start.listening());
    nextStartHandsOver(start, name);

    // The other account's socket was asked nothing.
    const QList<QByteArray> heard = other.stop();
    QVERIFY(heard.size() <= 1);
    for (const QByteArray& bytes : heard)
        QCOMPARE(bytes, QByteArray());
}

void SingleInstanceTest::withoutASessionFolderStartsMeetInTheCacheFolder()
{
    if (const QString missing = test::ForeignClient::unavailable(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    // Under su or cron: no session folder, and another account made the
    // name this account's temporary folder once had. The starts of this
    // account find each other in a folder of the account's own cache.
    // Planting the folder changes both; they are put back as they were.
    const test::ScopedVariable session("XDG_RUNTIME_DIR", qgetenv("XDG_RUNTIME_DIR"));
    const test::ScopedVariable temporary("TMPDIR", qgetenv("TMPDIR"));
    // Short paths: a socket's path holds at most 107 bytes.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/vn-XXXXXX"));
    QVERIFY(!test::plantForeignRuntimeFolder(scratch.path()).isEmpty());
    const QString cache = scratch.filePath(QStringLiteral("cache"));
    const test::ScopedVariable cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));

    const QString name = uniqueName();
    SingleInstance first;
    QVERIFY(!first.handOverToRunning(name, windowOnly(), true));
    QVERIFY(first.listening());
    const QStringList folders = QDir(cache).entryList({QStringLiteral("VarnelleRun-*")}, QDir::Dirs);
    QCOMPARE(folders.size(), 1);
    const QString folder = cache + QLatin1Char('/') + folders.first();
    QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + name));
    QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
    nextStartHandsOver(first, name);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
