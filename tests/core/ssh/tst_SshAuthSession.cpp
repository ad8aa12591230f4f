/*
 * Tests SshAuthSession, a local-socket bridge that the askpass helper named in SSH_ASKPASS reaches
 * on ssh's behalf. Each connection sends one compact JSON line holding the session token, the
 * prompt and a hint. The session then answers straight away, answers from SshCredentialCache, or
 * emits promptRequested with an SshAuthPrompt. Calling answer or cancel on that prompt sends back
 * one JSON line and ends the connection. All tests share one temporary tree, set up in
 * initTestCase, that holds XDG_DATA_HOME, the credential cache and the shared temporary folder, so
 * initTestCase must run before any session is made.
 */
#include "core/ssh/SshAuthSession.h"
#include "core/ssh/SshCredentialCache.h"
#include "platform/RuntimeFolders.h"
#include "tests/support/ForeignClient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using vn::SshAuthPrompt;
using vn::SshAuthSession;
using vn::SshCredentialCache;
using vn::SshTarget;

namespace {

SshTarget labTarget()
{
    // The last field is the target's key; rememberedSecretIsOfferedOnceThenDropped builds cache
    // entries from it. The host keeps its capitals so the tests can show that cache lookups by
    // host ignore case.
    return {QStringLiteral("Lab-Box"), QStringLiteral("pi"), 0, QString(), QStringLiteral("ssh:lab-box:pi:0:")};
}

// Builds one request exactly as the helper frames it: compact JSON followed by a single line feed.
// The prompt is ASCII and needs no escaping, so each prompt character adds exactly one byte; the
// length tests size their prompts on that basis.
QByteArray requestLine(const QString& token, const QString& prompt, const QString& hint = QStringLiteral("entry"))
{
    QJsonObject object;
    object.insert(QStringLiteral("token"), token);
    object.insert(QStringLiteral("prompt"), prompt);
    object.insert(QStringLiteral("hint"), hint);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// One askpass connection, as the helper makes it.
class Client {
public:
    // The handlers are connected before connectToServer so that no early readyRead or disconnect
    // is lost. They only run while an event loop spins, which the QTRY macros do, so reply and
    // ended must be read after one of them.
    explicit Client(const SshAuthSession& session)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [this] { reply += socket.readAll(); });
        QObject::connect(&socket, &QLocalSocket::disconnected, &socket, [this] { ended = true; });
        socket.connectToServer(session.serverName());
        connected = socket.waitForConnected(5000);
    }
    // flush writes the bytes now instead of waiting for control to return to the event loop, so
    // the bridge can see each piece before the test waits.
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Owns the connection; destroying a Client closes it, which clientLeavingEarlyAsksNothing
    // relies on at the end of its scope.
    QLocalSocket socket;
    QByteArray reply;
    bool ended = false;
    bool connected = false;
};

// Exact reply lines the bridge must send: accepted with an empty answer for notices, and refused
// after a cancel.
const QByteArray Accepted = "{\"accepted\":true,\"answer\":\"\"}\n";
const QByteArray Refused = "{\"accepted\":false,\"answer\":\"\"}\n";

} // namespace

// Fields are filled once in initTestCase and read by every later test function.
class SshAuthSessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_data;
    // Folder passed to every session as its credential cache root; tests that write to it remove
    // their entry afterwards so later rows start empty.
    QString m_cache;
    // Shared temporary folder inside m_data where the bridges' own folders are expected to be
    // made.
    QString m_temporary;
    // Path of the folder made under another account; empty when no such folder could be made.
    QString m_planted;
    QString m_foreign; // why no other account can be used here

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any session exists so every cache and key path resolves inside m_data, away
        // from the real account's data.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8()); // the user's key lives here
        m_cache = m_data.filePath(QStringLiteral("cache"));

        // As under su, cron or an SSH login without a session manager: no
        // session folder, and in the shared temporary folder (one of the
        // test's own, made as /tmp is) another account has made the name
        // this account's folder once had. Every bridge below lives beside it.
        m_foreign = vn::test::ForeignClient::unavailable();
        m_planted = vn::test::plantForeignRuntimeFolder(m_data.path());
        // At least one of the two must be known: either a reason why the foreign-account test is
        // skipped, or a planted folder for it to work beside.
        QVERIFY(!m_foreign.isEmpty() || !m_planted.isEmpty());
        m_temporary = m_data.filePath(QStringLiteral("tmp"));
    }

    void bridgeBesideAFolderAnotherAccountMadeFirst()
    {
        // Without another account nothing can be planted, so the test is skipped with the reason
        // given.
        if (!m_foreign.isEmpty())
            QSKIP(qPrintable(m_foreign));
        SshAuthSession session(labTarget(), m_cache, nullptr);
        // The bridge listens in a folder this process made for itself.
        const QFileInfo socket(session.serverName());
        const QString folder = socket.absolutePath();
        // The bridge's folder name carries the effective uid and a dash followed by more
        // characters, so it cannot collide with the planted folder that took the plain name.
        QVERIFY2(folder.startsWith(m_temporary + QStringLiteral("/varnelle-") + QString::number(::geteuid())
                                   + QLatin1Char('-')),
                 qPrintable(folder));
        struct stat info {};
        // lstat rather than stat, so a symbolic link at that path fails the S_ISDIR check instead
        // of being followed.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        // Only the permission bits (07777) are compared: the folder must be exactly 0700, with no
        // setuid, setgid or sticky bit.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // The planted folder is still there, so the session left the other account's folder in
        // place instead of removing or taking it.
        QVERIFY(QFileInfo(m_planted).isDir());

        // The helper, started as ssh starts it, reaches the bridge.
        connect(&session, &SshAuthSession::promptRequested, this,
                [](SshAuthPrompt* prompt) { prompt->answer(QStringLiteral("open sesame"), false); });
        const QProcessEnvironment environment = session.environment();
        QProcess helper;
        helper.setProcessEnvironment(environment);
        // The single argument is the prompt text, as ssh passes it. The handler above answers at
        // once without remembering, so the helper prints the answer plus a line feed and exits 0.
        helper.start(environment.value(QStringLiteral("SSH_ASKPASS")), {QStringLiteral("pi@lab-box's password: ")});
        QVERIFY(helper.waitForStarted());
        // A real process round trip can be slow, hence the ten-second limit rather than the QTRY
        // default.
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 10000);
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(helper.readAllStandardOutput(), QByteArray("open sesame\n"));
    }

    void environmentAnnouncesTheBridge()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        const QProcessEnvironment environment = session.environment();
        QCOMPARE(environment.value(QStringLiteral("SSH_ASKPASS")),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/VarnelleSSHAskpass"));
        QVERIFY(QFileInfo(environment.value(QStringLiteral("SSH_ASKPASS"))).isExecutable());
        // With force, OpenSSH uses the askpass program even when a terminal is attached.
        QCOMPARE(environment.value(QStringLiteral("SSH_ASKPASS_REQUIRE")), QStringLiteral("force"));
        // The socket sits in the user's private runtime folder, not in the
        // shared temporary folder.
        QString folderError;
        // The expected folder is whatever privateRuntimeFolder reports in this environment, and it
        // must not be empty.
        const QString folder = vn::platform::privateRuntimeFolder(&folderError);
        QVERIFY2(!folder.isEmpty(), qPrintable(folderError));
        // Under a short name of its own: the token admits a client, and a
        // socket's path has little room to spare.
        const QString server = environment.value(QStringLiteral("VN_SSH_AUTH_SERVER"));
        // The server name is that folder plus "ssh-" and eight lowercase hex digits, and nothing
        // else.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1/ssh-[0-9a-f]{8}$").arg(QRegularExpression::escape(folder)))
                     .match(server)
                     .hasMatch(),
                 qPrintable(server));
        QVERIFY(!server.contains(session.token()));
        QCOMPARE(QFileInfo(server).absolutePath(), folder);
        QCOMPARE(environment.value(QStringLiteral("VN_SSH_AUTH_TOKEN")), session.token());
        // Only the presence of PATH is checked; the helper inherits this environment when ssh
        // starts it.
        QVERIFY(environment.contains(QStringLiteral("PATH")));
        // Only this user may reach the bridge's socket.
        const QFile::Permissions socketMode =
            QFile::permissions(session.serverName());
        QVERIFY(socketMode & QFile::WriteOwner);
        QVERIFY(!(socketMode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
        // Thirty-two lowercase hex digits, and a second session gets a different token, so one
        // session's token cannot open another's bridge.
        QCOMPARE(session.token().size(), 32);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(session.token()).hasMatch());
        SshAuthSession other(labTarget(), m_cache, nullptr);
        QVERIFY(other.token() != session.token());
    }

    void noticeIsAnsweredAtOnce()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        Client client(session);
        QVERIFY(client.connected);
        // The hint "none" marks a notice, which is accepted with an empty answer, closes the
        // connection and raises no prompt.
        client.send(requestLine(session.token(), QStringLiteral("Confirm user presence"), QStringLiteral("none")));
        QTRY_VERIFY(client.ended);
        QCOMPARE(client.reply, Accepted);
        QCOMPARE(prompts.count(), 0);
        // Nothing was recorded: the same question as a real one is no retry.
        Client again(session);
        again.send(requestLine(session.token(), QStringLiteral("Confirm user presence")));
        QTRY_COMPARE(prompts.count(), 1);
        // The second request uses the default hint "entry", so it is a real question; retry is
        // false because the notice was never counted as an earlier asking.
        QVERIFY(!prompts.at(0).at(0).value<SshAuthPrompt*>()->retry);
    }

    void endedConnectionsLeaveNoTimer()
    {
        // A single-shot timer whose context object has gone stays parked under
        // the event dispatcher until it fires; a connection's own must not.
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        SshAuthSession session(labTarget(), m_cache, nullptr);
        // Counted after the session exists, so only objects left behind by the twenty connections
        // below could change the total.
        const qsizetype parked = dispatcher->children().size();
        for (int i = 0; i < 20; ++i) {
            Client client(session);
            QVERIFY(client.connected);
            client.send(requestLine(session.token(), QStringLiteral("Confirm user presence"), QStringLiteral("none")));
            QTRY_VERIFY(client.ended);
            QCOMPARE(client.reply, Accepted);
        }
        // Twenty finished connections must leave the dispatcher with as many children as before.
        QCOMPARE(dispatcher->children().size(), parked);
    }

    void badRequestsEndTheConnectionWithoutReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Keeps the placeholder cases below readable; the rows that need the token are marked with
        // a word and rebuilt in the test, because the token exists only once a session does.
        const QString token = QStringLiteral("%1");
        QTest::newRow("token in other case") << QByteArray("UPPER");
        QTest::newRow("not json") << QByteArray("hello\n");
        QTest::newRow("not an object") << QByteArray("[1,2]\n");
        QTest::newRow("no token") << QByteArray("{\"prompt\":\"Password:\"}\n");
        // 16385 bytes with no line feed are more than the bridge will hold while it waits for the
        // end of the line.
        QTest::newRow("too long, no line feed") << QByteArray(16385, 'x');
        QTest::newRow("16384 bytes and a line feed") << QByteArray("LONG16384");
    }
    void badRequestsEndTheConnectionWithoutReply()
    {
        QFETCH(QByteArray, bytes);
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        // Same request with the token in capitals: tokens are compared case-sensitively, so it is
        // refused like any other wrong token.
        if (bytes == "UPPER")
            bytes = requestLine(session.token().toUpper(), QStringLiteral("Password:"));
        if (bytes == "LONG16384") {
            bytes = requestLine(session.token(), QStringLiteral("Password:"));
            // With S bytes for the "Password:" line, the prompt gets 16384 - S + 10 characters.
            // The new line is therefore S - 9 + 16384 - S + 10 = 16385 bytes: 16384 before the
            // line feed, one more than the limit.
            bytes = requestLine(session.token(), QString(16384 - bytes.size() + 1 + 9, QLatin1Char('p')));
            QCOMPARE(bytes.size(), 16385);
        }
        Client client(session);
        client.send(bytes);
        QTRY_VERIFY(client.ended);
        // A bad request ends the connection with no reply at all, not even a refusal, and no
        // prompt is raised.
        QCOMPARE(client.reply, QByteArray());
        QCOMPARE(prompts.count(), 0);
    }

    void longestRequestFits()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        QByteArray bytes = requestLine(session.token(), QStringLiteral("Code:"));
        // Same sum as the bad case with "Code:" (5 characters): S - 5 + 16384 - S + 5 = 16384
        // bytes including the line feed, the largest line still accepted.
        bytes = requestLine(session.token(), QString(16384 - bytes.size() + 5, QLatin1Char('c')));
        QCOMPARE(bytes.size(), 16384);
        Client client(session);
        client.send(bytes);
        QTRY_COMPARE(prompts.count(), 1);
    }

    void questionsAreClassified_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("yesNo");
        QTest::addColumn<bool>("secret");
        QTest::newRow("host key") << "Are you sure you want to continue connecting (yes/no/[fingerprint])? "
                                  << "entry" << true << false;
        // The hint "confirm" alone makes a yes/no question, even when the text mentions a
        // password.
        QTest::newRow("confirm hint") << "Allow use of key?" << "confirm" << true << false;
        QTest::newRow("confirm wins over password") << "Password ok?" << "confirm" << true << false;
        // Hint matching is case-sensitive, so "Confirm" is ignored and the text decides; the text
        // check ignores case, as the "capitals" row shows.
        QTest::newRow("hint is case-sensitive") << "Password:" << "Confirm" << false << true;
        QTest::newRow("login password") << "pi@lab-box's password: " << "entry" << false << true;
        QTest::newRow("key passphrase") << "Enter passphrase for key '/k': " << "" << false << true;
        QTest::newRow("capitals") << "PASSWORD:" << "entry" << false << true;
        // Neither yes/no nor secret: a code is shown as typed and never cached.
        QTest::newRow("one-time code") << "Verification code: " << "entry" << false << false;
    }
    void questionsAreClassified()
    {
        QFETCH(QString, question);
        QFETCH(QString, hint);
        QFETCH(bool, yesNo);
        QFETCH(bool, secret);
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        Client client(session);
        client.send(requestLine(session.token(), question, hint));
        QTRY_COMPARE(prompts.count(), 1);
        auto* prompt = prompts.at(0).at(0).value<SshAuthPrompt*>();
        QCOMPARE(prompt->host, QStringLiteral("Lab-Box"));
        QCOMPARE(prompt->prompt, question);
        QCOMPARE(prompt->yesNo, yesNo);
        QCOMPARE(prompt->secret, secret);
        QVERIFY(!prompt->retry);
        // Answering a yes/no or plain question never remembers anything.
        prompt->answer(QStringLiteral("yes"), true);
        QTRY_VERIFY(client.ended);
        QCOMPARE(client.reply, QByteArray("{\"accepted\":true,\"answer\":\"yes\"}\n"));
        QCOMPARE(QFile::exists(SshCredentialCache::cachePath(m_cache, QStringLiteral("Lab-Box"))), secret);
        // Clears the host's cache so the next data row starts without a remembered answer.
        SshCredentialCache::remove(m_cache, QStringLiteral("Lab-Box"), QString());
    }

    void requestInPiecesAndTwoLines()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        Client client(session);
        const QByteArray line = requestLine(session.token(), QStringLiteral("Code:"));
        // The line arrives in three pieces: 10 bytes, then everything except its final line feed,
        // then "\r\n" and a second request. The first two pieces must not raise a prompt on their
        // own.
        client.send(line.left(10));
        QTest::qWait(50);
        QCOMPARE(prompts.count(), 0);
        client.send(line.mid(10, line.size() - 11));
        QTest::qWait(50);
        QCOMPARE(prompts.count(), 0);
        // The carriage return before the line feed is accepted, and the second request on the same
        // connection is never asked, as the final count of one shows.
        client.send("\r\n" + requestLine(session.token(), QStringLiteral("Other:")));
        QTRY_COMPARE(prompts.count(), 1);
        auto* prompt = prompts.at(0).at(0).value<SshAuthPrompt*>();
        QCOMPARE(prompt->prompt, QStringLiteral("Code:"));
        prompt->answer(QStringLiteral("123456"), false);
        QTRY_VERIFY(client.ended);
        QCOMPARE(client.reply, QByteArray("{\"accepted\":true,\"answer\":\"123456\"}\n"));
        QCOMPARE(prompts.count(), 1);
    }

    void rememberedSecretIsOfferedOnceThenDropped()
    {
        const SshTarget target = labTarget();
        const QString question = QStringLiteral("pi@lab-box's password: ");
        // Cache entries are keyed by the target key and the exact question, joined by a line feed.
        const QString entry = target.key + QLatin1Char('\n') + question;
        SshCredentialCache::write(m_cache, target.host, entry, QStringLiteral("old-secret"));

        SshAuthSession session(target, m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        QSignalSpy cancelled(&session, &SshAuthSession::cancelled);
        Client first(session);
        first.send(requestLine(session.token(), question));
        QTRY_VERIFY(first.ended);
        QCOMPARE(first.reply, QByteArray("{\"accepted\":true,\"answer\":\"old-secret\"}\n"));
        // The remembered secret is sent without asking the user.
        QCOMPARE(prompts.count(), 0);

        // ssh asks again: the remembered secret was wrong.
        Client second(session);
        second.send(requestLine(session.token(), question));
        QTRY_COMPARE(prompts.count(), 1);
        auto* prompt = prompts.at(0).at(0).value<SshAuthPrompt*>();
        // The same question asked again in one session means the remembered secret failed. The
        // prompt is marked as a retry, and the entry has already been erased before the user
        // answers.
        QVERIFY(prompt->retry);
        QCOMPARE(SshCredentialCache::read(m_cache, target.host, entry), QString());
        prompt->answer(QStringLiteral("new-secret"), true);
        QVERIFY(prompt->error.isEmpty());
        QTRY_VERIFY(second.ended);
        QCOMPARE(second.reply, QByteArray("{\"accepted\":true,\"answer\":\"new-secret\"}\n"));
        // Written under "Lab-Box" and read under "lab-box", so the cache treats host names without
        // regard to case.
        QCOMPARE(SshCredentialCache::read(m_cache, QStringLiteral("lab-box"), entry), QStringLiteral("new-secret"));
        QCOMPARE(cancelled.count(), 0);

        // A new session offers the remembered secret again.
        SshAuthSession later(target, m_cache, nullptr);
        Client third(later);
        third.send(requestLine(later.token(), question));
        QTRY_VERIFY(third.ended);
        QCOMPARE(third.reply, QByteArray("{\"accepted\":true,\"answer\":\"new-secret\"}\n"));
        SshCredentialCache::remove(m_cache, target.host, QString());
    }

    void typedAnswerAskedAgainIsRetry()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        for (int round = 0; round < 2; ++round) {
            Client client(session);
            client.send(requestLine(session.token(), QStringLiteral("Password:")));
            QTRY_COMPARE(prompts.count(), round + 1);
            auto* prompt = prompts.at(round).at(0).value<SshAuthPrompt*>();
            // A question typed by the user and asked again in the same session is also a retry,
            // even though nothing was cached.
            QCOMPARE(prompt->retry, round == 1);
            prompt->answer(QStringLiteral("typed"), false);
            QTRY_VERIFY(client.ended);
        }
    }

    void failedRememberKeepsTheAnswer()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The cache root lies under a regular file, so the cache folder cannot be created and
        // remembering must fail.
        SshAuthSession session(labTarget(), dir.filePath(QStringLiteral("file/cache")), nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        Client client(session);
        client.send(requestLine(session.token(), QStringLiteral("Password:")));
        QTRY_COMPARE(prompts.count(), 1);
        auto* prompt = prompts.at(0).at(0).value<SshAuthPrompt*>();
        QSignalSpy finished(prompt, &SshAuthPrompt::finished);
        prompt->answer(QStringLiteral("pw"), true);
        // The failure is reported on the prompt, and finished is emitted, but the answer itself is
        // kept.
        QCOMPARE(prompt->error, QStringLiteral("无法创建 SSH 密码缓存目录"));
        QVERIFY(finished.count() >= 1);
        prompt->answer(QStringLiteral("again"), false); // the reply runs once only
        QTRY_VERIFY(client.ended);
        // The reply carries the first answer; the second call to answer changed nothing.
        QCOMPARE(client.reply, QByteArray("{\"accepted\":true,\"answer\":\"pw\"}\n"));
    }

    void refusalCancels()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        QSignalSpy cancelled(&session, &SshAuthSession::cancelled);
        Client client(session);
        client.send(requestLine(session.token(), QStringLiteral("Password:")));
        QTRY_COMPARE(prompts.count(), 1);
        prompts.at(0).at(0).value<SshAuthPrompt*>()->cancel();
        QTRY_VERIFY(client.ended);
        QCOMPARE(client.reply, Refused);
        // A refusal both answers the helper with Refused and emits cancelled once for the session.
        QCOMPARE(cancelled.count(), 1);
    }

    void stopAbortsPendingQuestions()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        QSignalSpy cancelled(&session, &SshAuthSession::cancelled);
        Client client(session);
        client.send(requestLine(session.token(), QStringLiteral("Password:")));
        QTRY_COMPARE(prompts.count(), 1);
        QPointer<SshAuthPrompt> prompt = prompts.at(0).at(0).value<SshAuthPrompt*>();
        // QPointer lets the test see the prompt being deleted after its connection goes.
        QSignalSpy finished(prompt.data(), &SshAuthPrompt::finished);
        session.stop();
        // stop finishes the pending prompt before it returns, with no event loop needed in
        // between.
        QCOMPARE(finished.count(), 1);
        // A late refusal of a question whose connection has gone ends nothing.
        prompt->cancel();
        QTRY_VERIFY(client.ended);
        QCOMPARE(client.reply, QByteArray());
        QTRY_VERIFY(prompt.isNull()); // it went with its connection
        // No new connection is taken.
        QLocalSocket late;
        late.connectToServer(session.serverName());
        // The bridge stops listening, so a new client cannot connect within half a second.
        QVERIFY(!late.waitForConnected(500));
        QCOMPARE(cancelled.count(), 0);
    }

    void clientLeavingEarlyAsksNothing()
    {
        SshAuthSession session(labTarget(), m_cache, nullptr);
        QSignalSpy prompts(&session, &SshAuthSession::promptRequested);
        {
            Client client(session);
            client.send("{\"token\":");
            client.socket.disconnectFromServer();
        }
        // Gives the bridge time to read the partial request and see the disconnect; an unfinished
        // line must never reach the user.
        QTest::qWait(100);
        QCOMPARE(prompts.count(), 0);
    }

    void askpassHelperSpeaksForSsh_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("askpassPrompt");
        QTest::addColumn<bool>("yesNo");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("host key yes") << "Are you sure you want to continue connecting (yes/no/[fingerprint])? "
                                      << "" << true << "yes" << 0 << QByteArray("yes\n");
        QTest::newRow("password") << "pi@lab-box's password: " << "" << false << "密码 with space" << 0
                                  << QByteArray("密码 with space\n");
        // An empty answer column makes the handler cancel, so the helper exits 1 and prints
        // nothing.
        QTest::newRow("refused") << "Password:" << "" << false << "" << 1 << QByteArray();
        // This row sets SSH_ASKPASS_PROMPT to "none" for a notice; the helper prints only a line
        // feed and exits 0, matching the empty answer the bridge gives notices.
        QTest::newRow("notice") << "Confirm user presence for key" << "none" << false << "-" << 0 << QByteArray("\n");
    }
    void askpassHelperSpeaksForSsh()
    {
        QFETCH(QString, question);
        QFETCH(QString, askpassPrompt);
        QFETCH(bool, yesNo);
        QFETCH(QString, answer);
        QFETCH(int, code);
        QFETCH(QByteArray, printed);
        SshAuthSession session(labTarget(), m_cache, nullptr);
        connect(&session, &SshAuthSession::promptRequested, this, [&](SshAuthPrompt* prompt) {
            QCOMPARE(prompt->yesNo, yesNo);
            QCOMPARE(prompt->prompt, question);
            // Answers are given without remembering, so the runs leave nothing in the cache.
            if (answer.isEmpty())
                prompt->cancel();
            else
                prompt->answer(answer, false);
        });
        QProcessEnvironment environment = session.environment();
        if (!askpassPrompt.isEmpty())
            environment.insert(QStringLiteral("SSH_ASKPASS_PROMPT"), askpassPrompt);
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(environment.value(QStringLiteral("SSH_ASKPASS")), {question});
        QVERIFY(helper.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(helper.state(), QProcess::NotRunning, 10000);
        QCOMPARE(helper.exitCode(), code);
        QCOMPARE(helper.readAllStandardOutput(), printed);
    }

    void askpassHelperWithoutBridgeFails()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No bridge listens under this name and the token is meaningless, so the helper cannot get
        // an answer.
        environment.insert(QStringLiteral("VN_SSH_AUTH_SERVER"), QStringLiteral("Varnelle-ssh-nobody"));
        environment.insert(QStringLiteral("VN_SSH_AUTH_TOKEN"), QStringLiteral("x"));
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.start(SshAuthSession::askpassProgram(), {QStringLiteral("Password:")});
        QVERIFY(helper.waitForFinished(15000));
        // The helper fails with a non-zero exit code and prints nothing, so ssh receives no
        // answer.
        QVERIFY(helper.exitCode() != 0);
        QCOMPARE(helper.readAllStandardOutput(), QByteArray());
    }
};

// Runs the tests under a QCoreApplication with no GUI; applicationDirPath, used to find the
// helper, needs that application object.
QTEST_GUILESS_MAIN(SshAuthSessionTest)
#include "tst_SshAuthSession.moc"
