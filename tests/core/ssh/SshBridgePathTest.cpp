// The password bridge's socket under a temporary folder of any length, as
// under su, cron or an SSH login without a session manager (no private
// XDG_RUNTIME_DIR): the bridge sits in the process's own folder there, made
// in TMPDIR, or in /tmp when TMPDIR is too deep for a socket. Only a private
// session folder that deep leaves it no room. Each case runs in a child of
// its own, which makes its folder afresh under the TMPDIR it is given.

#include "core/ssh/SshAuthSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

using vn::SshAuthPrompt;
using vn::SshAuthSession;
using vn::SshTarget;

namespace {

constexpr char ChildArgument[] = "--bridge-under-this-tmpdir";

// The child's part: opens a bridge and has the helper ask it, as ssh would;
// says "answer <what the helper printed>" or "refused <why>".
int bridgeOnce()
{
    const SshTarget target{QStringLiteral("lab-box"), QStringLiteral("pi"), 0, QString(),
                           QStringLiteral("ssh:lab-box:pi:0:")};
    try {
        SshAuthSession session(target, QDir::tempPath() + QStringLiteral("/credentials"), nullptr);
        QObject::connect(&session, &SshAuthSession::promptRequested, &session,
                         [](SshAuthPrompt* prompt) { prompt->answer(QStringLiteral("open sesame"), false); });
        const QProcessEnvironment environment = session.environment();
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(environment.value(QStringLiteral("SSH_ASKPASS")), {QStringLiteral("pi@lab-box's password: ")});
        if (!helper.waitForStarted(20000))
            return 1;
        QDeadlineTimer deadline(20000);
        while (helper.state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("answer %s\n", helper.readAllStandardOutput().trimmed().constData());
    } catch (const std::exception& refusal) {
        std::printf("refused %s\n", refusal.what());
    }
    return 0;
}

// A folder whose path is exactly `length` bytes, under `top`.
QString folderOfLength(const QString& top, int length)
{
    const QString path = top + QLatin1Char('/') + QString(length - int(top.size()) - 1, QLatin1Char('t'));
    return QDir().mkpath(path) ? path : QString();
}

} // namespace

class SshBridgePathTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void socketPathFitsOrIsRefusedWithItsReason_data()
    {
        QTest::addColumn<int>("length"); // of TMPDIR, or of XDG_RUNTIME_DIR, in bytes
        QTest::addColumn<bool>("session"); // the folder is the session's runtime folder
        QTest::addColumn<bool>("fits");
        QTest::newRow("short") << 20 << false << true;
        // Room enough for a short name, not for one that carries the token.
        QTest::newRow("some 60 bytes") << 60 << false << true;
        QTest::newRow("70 bytes") << 70 << false << true;
        // Too deep for the process's folder: it goes into /tmp instead.
        QTest::newRow("some 95 bytes") << 95 << false << true;
        QTest::newRow("200 bytes") << 200 << false << true;
        // A private session folder is taken as it is, however deep.
        QTest::newRow("a session folder of some 95 bytes") << 95 << true << false;
    }

    void socketPathFitsOrIsRefusedWithItsReason()
    {
        QFETCH(int, length);
        QFETCH(bool, session);
        QFETCH(bool, fits);
        QTemporaryDir top(QStringLiteral("/tmp/vnb-XXXXXX"));
        QVERIFY(top.isValid());
        QVERIFY(top.path().size() < length);
        const QString temporary = folderOfLength(top.path(), length);
        QVERIFY(!temporary.isEmpty());
        QCOMPARE(QFile::encodeName(temporary).size(), length);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (session) {
            QVERIFY(QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), temporary);
            environment.insert(QStringLiteral("TMPDIR"), top.path());
        } else {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            environment.insert(QStringLiteral("TMPDIR"), temporary);
        }
        environment.insert(QStringLiteral("XDG_DATA_HOME"), top.filePath(QStringLiteral("data")));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(ChildArgument)});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QString said = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        if (fits) {
            QCOMPARE(said, QStringLiteral("answer open sesame"));
        } else {
            QVERIFY2(said.startsWith(QStringLiteral("refused 无法创建 SSH 认证通道：通道路径 ") + temporary),
                     qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("超过系统允许的 107 字节"))
                         && said.contains(QStringLiteral("XDG_RUNTIME_DIR")),
                     qPrintable(said));
        }
        // The child's own folder went with it.
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], ChildArgument) == 0)
        return bridgeOnce();
    SshBridgePathTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SshBridgePathTest.moc"
