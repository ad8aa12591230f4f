#include "platform/LocalSockets.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vn;

namespace {

constexpr uid_t OtherAccount = 65534;

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Sets (or, with an empty value, removes) an environment variable until the end of the scope.
class Variable {
public:
    Variable(const char* name_, const QByteArray& value)
        : name(name_)
        , had(qEnvironmentVariableIsSet(name_))
        , old(qgetenv(name_))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~Variable()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* name;
    bool had;
    QByteArray old;
};

} // namespace

class LocalSocketsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionFolderWhenItIsPrivate_data();
    void sessionFolderWhenItIsPrivate();
    void plantedFolderIsRefused_data();
    void plantedFolderIsRefused();
    void peerOwner();
};

void LocalSocketsTest::sessionFolderWhenItIsPrivate_data()
{
    QTest::addColumn<int>("mode"); // of the session folder; 0: not set
    QTest::addColumn<bool>("taken");
    QTest::newRow("0700") << 0700 << true;
    QTest::newRow("0750, others may not write") << 0750 << true;
    QTest::newRow("group may write") << 0770 << false;
    QTest::newRow("anyone may write") << 01777 << false;
    QTest::newRow("not set") << 0 << false;
}

void LocalSocketsTest::sessionFolderWhenItIsPrivate()
{
    QFETCH(int, mode);
    QFETCH(bool, taken);
    QTemporaryDir scratch;
    const QString session = scratch.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkdir(session));
    QCOMPARE(::chmod(QFile::encodeName(session).constData(), mode_t(mode)), 0);
    const QString temporary = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temporary));
    const Variable runtime("XDG_RUNTIME_DIR", mode ? QFile::encodeName(session) : QByteArray());
    const Variable tmp("TMPDIR", QFile::encodeName(temporary));

    QString error;
    const QString folder = platform::privateRuntimeFolder(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Otherwise a folder of its own in the temporary folder, made private.
    const QString own = temporary + QStringLiteral("/varnelle-") + QString::number(::geteuid());
    QCOMPARE(folder, taken ? session : own);
    if (!taken) {
        QVERIFY(S_ISDIR(modeOf(own)));
        QCOMPARE(modeOf(own) & 07777, mode_t(0700));
        // The next call takes the same folder as it stands.
        QCOMPARE(platform::privateRuntimeFolder(&error), own);
    }
}

void LocalSocketsTest::plantedFolderIsRefused_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link to a private folder") << "link";
    QTest::newRow("folder others may enter") << "open folder";
    QTest::newRow("a file") << "file";
    QTest::newRow("folder of another account") << "other account";
}

void LocalSocketsTest::plantedFolderIsRefused()
{
    QFETCH(QString, planted);
    QTemporaryDir scratch;
    const Variable runtime("XDG_RUNTIME_DIR", QByteArray());
    const Variable tmp("TMPDIR", QFile::encodeName(scratch.path()));
    const QString own = scratch.filePath(QStringLiteral("varnelle-") + QString::number(::geteuid()));
    const QByteArray native = QFile::encodeName(own);
    if (planted == QLatin1String("link")) {
        const QString target = scratch.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(target));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0700), 0);
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
    } else if (planted == QLatin1String("open folder")) {
        QVERIFY(QDir().mkdir(own));
        QCOMPARE(::chmod(native.constData(), 0777), 0);
    } else if (planted == QLatin1String("file")) {
        QFile file(own);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another account needs root");
        QVERIFY(QDir().mkdir(own));
        QCOMPARE(::chmod(native.constData(), 0700), 0);
        QCOMPARE(::chown(native.constData(), OtherAccount, OtherAccount), 0);
    }
    const mode_t before = modeOf(own);

    QString error;
    QCOMPARE(platform::privateRuntimeFolder(&error), QString());
    QCOMPARE(error, QStringLiteral("私有运行目录 %1 不是本用户专用的文件夹（可能由其他账户预先放置），已拒绝使用").arg(own));
    // Left as it was found.
    QCOMPARE(modeOf(own), before);
}

void LocalSocketsTest::peerOwner()
{
    int ends[2] = {-1, -1};
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    QCOMPARE(platform::localPeerOwner(ends[0]), std::optional<uid_t>(::geteuid()));
    QCOMPARE(platform::localPeerOwner(-1), std::nullopt);
    // Not a socket at all.
    QTemporaryDir scratch;
    QFile file(scratch.filePath(QStringLiteral("plain")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(platform::localPeerOwner(file.handle()), std::nullopt);
}

QTEST_GUILESS_MAIN(LocalSocketsTest)
#include "LocalSocketsTest.moc"
