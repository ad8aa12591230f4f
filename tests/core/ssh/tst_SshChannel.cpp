/*
 * Drives the engine's SSH channel end to end, first with small shell scripts run in place of the
 * ssh program and then against a private sshd started by SshTestServer. Each test builds a
 * Session, which owns an Engine pointed at a program and a credential folder. The Session opens
 * one channel from a Config made by sshConfig and records every byte received, the channel state
 * at each arrival, and every authentication prompt with its retry flag. Outcomes are checked
 * through channel state, error text and the status events in the engine journal. Server tests skip
 * when the server failed to start, and they empty its known-hosts file first so each begins with
 * no trusted host key.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "core/ssh/SshAuthSession.h"
#include "core/ssh/SshCredentialCache.h"
#include "core/ssh/SshHostCache.h"
#include "core/ssh/SshProcess.h"

#include "tests/core/ssh/SshTestServer.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/TimerEvents.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <pwd.h>
#include <unistd.h>

using namespace vn;
using vn::test::SshTestServer;

namespace {

// One engine with one SSH channel, its received bytes and its questions.
class Session {
public:
    explicit Session(const QString& program, const QString& credentials)
    {
        engine.setSshProgram(program);
        engine.setSshCredentialDirectory(credentials);
        // Every prompt is recorded before the test's answer callback runs, so questions and
        // retries stay in step with the prompts the engine raised; with no callback set, a prompt
        // is left unanswered.
        QObject::connect(&engine, &Engine::sshPromptRequested, &engine, [this](SshAuthPrompt* prompt) {
            questions.append(prompt->prompt);
            retries.append(prompt->retry);
            if (answer)
                answer(prompt);
        });
    }

    Channel* open(const Config& config)
    {
        // The channel is kept in a QPointer, so it reads as null if it is deleted.
        channel = engine.open(config);
        watch();
        return channel;
    }
    // Re-opens through a fresh channel, as a new connection request does.
    void watch()
    {
        // Each chunk is stored with the channel state read inside the handler, which lets tests
        // see whether bytes arrived before or after the channel counted as connected.
        QObject::connect(channel, &Channel::bytesReceived, channel, [this](const QByteArray& bytes) {
            received += bytes;
            chunks.append({bytes, channel->state()});
        });
    }

    QStringList statusMessages() const
    {
        QStringList messages;
        // Reads at most 1000 journal events from the start, filtered to this channel, and keeps
        // only the messages of events whose direction is "status".
        const QJsonArray events = engine.journal().read(0, 1000, channel->id()).value(QStringLiteral("events")).toArray();
        for (const QJsonValue& event : events) {
            if (event[QStringLiteral("direction")] == QStringLiteral("status"))
                messages << event[QStringLiteral("message")].toString();
        }
        return messages;
    }
    int journaled(const QString& direction) const
    {
        int count = 0;
        const QJsonArray events = engine.journal().read(0, 1000, channel->id()).value(QStringLiteral("events")).toArray();
        // The bool adds 0 or 1, so this counts the events whose direction matches exactly.
        for (const QJsonValue& event : events)
            count += event[QStringLiteral("direction")] == direction;
        return count;
    }
    void type(const QByteArray& text) { channel->send(text, QString(), QStringLiteral("test")); }
    // The remote shell has printed its prompt ("$ " or "# "): it reads input now.
    bool shellReady() const { return received.contains("$ ") || received.contains("# "); }

    Engine engine;
    QPointer<Channel> channel;
    QByteArray received;
    // The bytes of one bytesReceived signal paired with the state at that moment, in arrival
    // order.
    QList<QPair<QByteArray, ConnectionState>> chunks;
    QStringList questions;
    // Parallel to questions: the retry flag of each prompt, at the same index.
    QList<bool> retries;
    // Optional reply hook called from the prompt handler; tests answer or cancel the prompt
    // through it.
    std::function<void(SshAuthPrompt*)> answer;
};

// Builds an ssh Config aimed at the loopback address; as argumentList shows, a port of 0, an empty
// user or an empty identity adds no option to the command line.
Config sshConfig(quint16 port, const QString& user, const QString& identity = QString())
{
    Config config;
    config.kind = QStringLiteral("ssh");
    config.ssh_host = QStringLiteral("127.0.0.1");
    config.ssh_port = port;
    config.ssh_user = user;
    config.ssh_identity = identity;
    return config;
}

QString currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    // With no passwd entry for the effective user, "root" is used as the login name.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // Returns an empty path when the file cannot be opened or written; the shebang is prepended so
    // the body runs under /bin/sh.
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        return {};
    file.close();
    // Owner read, write and execute only, so the engine can start the file as its ssh program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The options every channel passes to ssh ahead of the per-connection ones; argumentList expects
// them first and in this order.
const QStringList FixedArguments{"-tt", "-o", "BatchMode=no", "-o", "StrictHostKeyChecking=ask",
                                 "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=30",
                                 "-o", "ServerAliveCountMax=3"};

} // namespace

class SshChannelTest : public QObject {
    Q_OBJECT
    SshTestServer m_server;
    QTemporaryDir m_data;
    QTemporaryDir m_scripts;
    QString m_key;
    bool m_serverUp = false;

    // A cache folder inside the temporary data folder, so remembered secrets do not outlive the
    // test run.
    QString credentials() const { return m_data.filePath(QStringLiteral("ssh-cache")); }
    void requireServer()
    {
        if (!m_serverUp)
            QSKIP(qPrintable(QStringLiteral("private sshd unavailable: ") + m_server.errorString()));
    }
    void resetKnownHosts()
    {
        // Truncates the server's known-hosts file to empty, so ssh meets the host key as unknown.
        QFile file(m_server.knownHosts());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any engine exists, so default data paths land in the temporary folder.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        // No session runtime folder, and another account has made the name
        // this account's folder once had in the temporary folder: every
        // question below still reaches the program through its bridge.
        const QString planted = vn::test::plantForeignRuntimeFolder(m_data.path());
        // The run only goes on if the foreign client reports a reason it is unavailable or the
        // folder was planted.
        QVERIFY(!vn::test::ForeignClient::unavailable().isEmpty() || !planted.isEmpty());
        m_serverUp = m_server.start();
        // Without a server, m_key stays empty and every server test skips in requireServer; this
        // key has no passphrase, so it never prompts.
        if (m_serverUp)
            m_key = m_server.addClientKey(QStringLiteral("plain_key"), QString());
    }
    void cleanupTestCase() { m_server.stop(); }

    // --- The client's side, with stand-in programs -----------------------

    void argumentList_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("tail");
        // An empty user, port 0 and an empty identity add nothing, leaving just the host after the
        // fixed options.
        QTest::newRow("bare") << QString() << 0 << QString() << QStringList{"box"};
        // The identity path holds a space and must still arrive as one argument, after -l and -p.
        QTest::newRow("everything") << "pi" << 2222 << "/k/id ed" << QStringList{"-l", "pi", "-p", "2222", "-i", "/k/id ed", "box"};
    }
    void argumentList()
    {
        QFETCH(QString, user);
        QFETCH(int, port);
        QFETCH(QString, identity);
        QFETCH(QStringList, tail);
        // The script prints each argument it was given on a line of its own, then exits at once.
        Session session(writeScript(m_scripts, QStringLiteral("args"), "printf '%s\\n' \"$@\"\n"), credentials());
        Config config = sshConfig(quint16(port), user, identity);
        config.ssh_host = QStringLiteral("box");
        session.open(config);
        QTRY_COMPARE(session.channel->state(), ConnectionState::Closed);
        // Output comes back with CRLF line ends, so it is split on "\r\n" and blank pieces are
        // dropped.
        QCOMPARE(QString::fromUtf8(session.received).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
                 FixedArguments + tail);
        // A run that printed output and then exited 0 counts as connected and ends with the
        // session-ended message rather than an exit-code one.
        QCOMPARE(session.statusMessages(),
                 (QStringList{"connecting", "connected", QStringLiteral("SSH 会话已结束")}));
    }

    void escapeSequencesAreNotTalk()
    {
        // The cursor is hidden first, then a title split over three reads,
        // blanks and control bytes; only the login prompt is talk.
        Session session(writeScript(m_scripts, QStringLiteral("escapes"),
                                    "printf '\\033[?25l'; sleep 0.3; printf '\\033]0;ti'; sleep 0.3;"
                                    " printf 'tle\\033'; sleep 0.3; printf '\\\\ \\t\\r\\n\\007'; sleep 0.3;"
                                    " printf '\\033(B'; sleep 0.3; printf 'login: '; sleep 30\n"),
                        credentials());
        session.open(sshConfig(0, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Connected, 10000);
        // The escape sequences come in several reads, so at least two chunks must arrive up to the
        // login prompt.
        QVERIFY(session.chunks.size() >= 2);
        for (const auto& [bytes, state] : std::as_const(session.chunks)) {
            // Every chunk before the first one with visible text must have arrived while still
            // connecting; the loop stops at the login chunk, where the state is already connected.
            const bool talk = bytes.contains("login");
            QCOMPARE(state, talk ? ConnectionState::Connected : ConnectionState::Connecting);
            if (talk)
                break;
        }
        // The script then sleeps 30 seconds, so the channel is still open here, and closing it
        // yields a "closed" status.
        session.channel->close();
        QCOMPARE(session.statusMessages().last(), QStringLiteral("closed"));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("messages");
        // No output at all before the exit, even with code 0, never counts as connected and ends
        // as an error.
        QTest::newRow("silent success is an error")
            << QByteArray("exit 0\n") << QStringList{"connecting", QStringLiteral("SSH 连接结束，退出码 0")};
        QTest::newRow("failure while connecting")
            << QByteArray("exit 255\n") << QStringList{"connecting", QStringLiteral("SSH 连接结束，退出码 255")};
        // One line of output moves the channel to connected before the failing exit is reported.
        QTest::newRow("failure after talk")
            << QByteArray("echo hi; exit 3\n")
            << QStringList{"connecting", "connected", QStringLiteral("SSH 连接结束，退出码 3")};
    }
    void exitCodes()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, messages);
        Session session(writeScript(m_scripts, QStringLiteral("exit"), script), credentials());
        session.open(sshConfig(0, QString()));
        // Waits until the expected number of status events is in the journal before comparing
        // their text.
        QTRY_COMPARE(session.statusMessages().size(), messages.size());
        QCOMPARE(session.statusMessages(), messages);
        // The last message of each row carries the exit code, so the channel error must equal it.
        QCOMPARE(session.channel->error(), messages.last().startsWith(QStringLiteral("SSH 连接结束")) ? messages.last() : QString());
    }

    void startRefused()
    {
        Session session(QStringLiteral("vn-no-such-ssh"), credentials());
        session.open(sshConfig(0, QString()));
        // A program that does not exist fails inside open itself: the state is Error at once, with
        // no waiting.
        QCOMPARE(session.channel->state(), ConnectionState::Error);
        QCOMPARE(session.channel->error(), QStringLiteral("无法启动 SSH 终端：文件或所在文件夹不存在"));
        QCOMPARE(session.statusMessages(),
                 (QStringList{"connecting", QStringLiteral("无法启动 SSH 终端：文件或所在文件夹不存在")}));
        // Sending on a channel whose program never started throws.
        QVERIFY_THROWS_EXCEPTION(std::exception, session.type("x"));
    }

    // --- Against the private sshd --------------------------------------

    void unknownHostKeyRefused()
    {
        // With the known-hosts file empty, ssh asks its yes/no question once; answering no makes
        // it exit 255.
        requireServer();
        resetKnownHosts();
        Session session(m_server.clientProgram(), credentials());
        session.answer = [](SshAuthPrompt* prompt) {
            QVERIFY(prompt->yesNo);
            prompt->answer(QStringLiteral("no"), false);
        };
        session.open(sshConfig(m_server.port(), currentUser(), m_key));
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Error, 20000);
        QCOMPARE(session.questions.size(), 1);
        QVERIFY(session.questions.first().contains(QStringLiteral("(yes/no")));
        QVERIFY(session.received.contains("Host key verification failed."));
        QCOMPARE(session.channel->error(), QStringLiteral("SSH 连接结束，退出码 255"));
        // ssh-keygen -F looks the host up in the given known-hosts file, where a port other than
        // 22 is written as "[host]:port"; run reports false because no entry was saved.
        QVERIFY(!SshTestServer::run(QStringLiteral("ssh-keygen"),
                                    {QStringLiteral("-F"), QStringLiteral("[127.0.0.1]:%1").arg(m_server.port()),
                                     QStringLiteral("-f"), m_server.knownHosts()}));
    }

    void cancelledQuestionClosesTheChannel()
    {
        requireServer();
        resetKnownHosts();
        Session session(m_server.clientProgram(), credentials());
        // Cancelling the host-key question ends the channel as closed rather than as an error, and
        // it never reports connected.
        session.answer = [](SshAuthPrompt* prompt) { prompt->cancel(); };
        session.open(sshConfig(m_server.port(), currentUser(), m_key));
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Closed, 20000);
        QCOMPARE(session.statusMessages(), (QStringList{"connecting", "closed"}));
    }

    void acceptedHostKeyAndASessionBothWays()
    {
        requireServer();
        resetKnownHosts();
        Session session(m_server.clientProgram(), credentials());
        session.answer = [](SshAuthPrompt* prompt) {
            QVERIFY(prompt->yesNo);
            // Accepting makes ssh store the host key, which the lookup below then finds.
            prompt->answer(QStringLiteral("yes"), false);
        };
        session.open(sshConfig(m_server.port(), currentUser(), m_key));
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Connected, 20000);
        QCOMPARE(session.questions.size(), 1);
        QVERIFY(SshTestServer::run(QStringLiteral("ssh-keygen"),
                                   {QStringLiteral("-F"), QStringLiteral("[127.0.0.1]:%1").arg(m_server.port()),
                                    QStringLiteral("-f"), m_server.knownHosts()}));

        // The host records are read and commands are typed only after the remote shell has printed
        // its prompt.
        QTRY_VERIFY_WITH_TIMEOUT(session.shellReady(), 10000);
        // The host's records, as the cache-clearing dialog finds them.
        const SshHostRecords records = SshHostCache::resolve(session.channel->config(), m_server.clientProgram());
        // With one known-hosts file and one host, exactly one name and one file are found.
        QCOMPARE(records.hostKeyNames, QStringList{QStringLiteral("[127.0.0.1]:%1").arg(m_server.port())});
        QCOMPARE(records.knownHostsFiles, QStringList{m_server.knownHosts()});
        // The arithmetic keeps the expected text out of the echo of the typed line: "vn-$((6*7))"
        // echoes as typed, and only the shell's output contains "vn-42".
        session.type("echo vn-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(session.received.contains("vn-42"), 10000);
        // QSize takes width then height, so this is 101 columns by 41 rows; stty size prints rows
        // first, giving "41 101".
        session.channel->resizeTerminal(QSize(101, 41));
        session.type("stty size\r");
        QTRY_VERIFY_WITH_TIMEOUT(session.received.contains("41 101"), 10000);
        // Bytes were sent, yet none were journaled as tx.
        QVERIFY(session.channel->txBytes() > 0);
        QCOMPARE(session.journaled(QStringLiteral("tx")), 0); // what is typed comes back as echo
        QVERIFY(session.journaled(QStringLiteral("rx")) > 0);

        session.type("exit\r");
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Closed, 10000);
        // Leaving the shell ends with the session-ended status and leaves the error empty.
        QCOMPARE(session.statusMessages().last(), QStringLiteral("SSH 会话已结束"));
        QVERIFY(session.channel->error().isEmpty());
    }

    void droppedServer()
    {
        requireServer();
        resetKnownHosts();
        // Trusts the host key in advance, so no question is raised.
        QVERIFY(m_server.trustHostKey());
        Session session(m_server.clientProgram(), credentials());
        session.open(sshConfig(m_server.port(), currentUser(), m_key));
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Connected, 20000);
        QVERIFY(session.questions.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(session.shellReady(), 10000);
        session.type("echo ready-$((1+1))\r");
        QTRY_VERIFY_WITH_TIMEOUT(session.received.contains("ready-2"), 10000);
        // Cutting the server side off makes ssh exit 255, which the channel reports as an error.
        m_server.dropSessions();
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Error, 20000);
        QCOMPARE(session.channel->error(), QStringLiteral("SSH 连接结束，退出码 255"));
    }

    // An open session with nothing arriving wakes nothing of the program: no
    // timer of this process ticks while the remote shell is quiet for a
    // while, none of the engine or the channel is left running, and the end
    // of ssh, killed from outside, is still told at once.
    void aQuietSessionWakesNothingAndItsEndIsToldAtOnce()
    {
        requireServer();
        resetKnownHosts();
        QVERIFY(m_server.trustHostKey());
        Session session(m_server.clientProgram(), credentials());
        session.open(sshConfig(m_server.port(), currentUser(), m_key));
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Connected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(session.shellReady(), 10000);
        session.type("sleep 1; echo quiet-$((3*4))\r");
        QTRY_VERIFY_WITH_TIMEOUT(session.received.contains("sleep 1"), 10000);
        // Timer events are counted only from here: the echo of the command has arrived, and the
        // shell now stays silent for about a second until "quiet-12" comes.
        vn::test::TimerEvents ticks;
        QTRY_VERIFY_WITH_TIMEOUT(session.received.contains("quiet-12"), 10000);
        // On failure, the message names the objects that received timer events.
        QVERIFY2(ticks.count == 0, qPrintable(ticks.receivers.join(QStringLiteral(", "))));
        QStringList running;
        // Every QTimer below the engine must be stopped; the message lists any that are running,
        // with name, interval and parent class.
        for (const QTimer* timer : session.engine.findChildren<QTimer*>()) {
            if (timer->isActive())
                running << QStringLiteral("%1 (%2 ms, under %3)")
                               .arg(timer->objectName())
                               .arg(timer->interval())
                               .arg(QString::fromLatin1(timer->parent()->metaObject()->className()));
        }
        QVERIFY2(running.isEmpty(), qPrintable(running.join(QStringLiteral(", "))));
        const auto* process = session.channel->findChild<SshProcess*>();
        QVERIFY(process);
        QVERIFY(process->processId() > 0);
        // Kills ssh from outside; a death by signal is reported as 128 plus the signal number, so
        // SIGKILL (9) gives 137.
        QCOMPARE(::kill(pid_t(process->processId()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Error, 10000);
        QCOMPARE(session.channel->error(), QStringLiteral("SSH 连接结束，退出码 137"));
    }

    void passphraseFromThePromptThenFromTheCache()
    {
        requireServer();
        resetKnownHosts();
        QVERIFY(m_server.trustHostKey());
        // A second client key locked by a passphrase, so ssh asks for it.
        const QString key = m_server.addClientKey(QStringLiteral("locked_key"), QStringLiteral("open sesame"));
        QVERIFY(!key.isEmpty());
        const Config config = sshConfig(m_server.port(), currentUser(), key);
        {
            Session session(m_server.clientProgram(), credentials());
            session.answer = [](SshAuthPrompt* prompt) {
                QVERIFY(prompt->secret);
                // The second session below connects with no question, which rests on this true
                // flag having the answer remembered.
                prompt->answer(QStringLiteral("open sesame"), true);
                QVERIFY(prompt->error.isEmpty());
            };
            session.open(config);
            QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Connected, 20000);
            QCOMPARE(session.questions.size(), 1);
            QVERIFY(session.questions.first().contains(QStringLiteral("passphrase")));
            session.channel->close();
        }
        // A new session with a new engine but the same credential folder gets the passphrase from
        // the cache and raises no question.
        Session again(m_server.clientProgram(), credentials());
        again.open(config);
        QTRY_COMPARE_WITH_TIMEOUT(again.channel->state(), ConnectionState::Connected, 20000);
        QVERIFY(again.questions.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(again.shellReady(), 10000);
        again.type("echo cached-$((2+3))\r");
        QTRY_VERIFY_WITH_TIMEOUT(again.received.contains("cached-5"), 10000);
        // An empty entry clears every entry for the host, so later tests do not meet a cached
        // passphrase.
        SshCredentialCache::remove(credentials(), config.ssh_host, QString());
    }

    void passwordLoginAndAWrongRememberedPassword()
    {
        requireServer();
        // Skipped unless the server can create a throwaway account with this password.
        if (!m_server.addPasswordUser(QStringLiteral("Pw-4711 x")))
            QSKIP("a throwaway account needs root");
        resetKnownHosts();
        QVERIFY(m_server.trustHostKey());
        const Config config = sshConfig(m_server.port(), m_server.passwordUser());
        QString entry;
        {
            Session session(m_server.clientProgram(), credentials());
            session.answer = [&entry, &config](SshAuthPrompt* prompt) {
                QVERIFY(prompt->secret);
                QVERIFY(!prompt->retry);
                // Records the cache entry name for this prompt: the config key, a newline, then
                // the prompt text exactly as ssh printed it.
                entry = config.key() + QLatin1Char('\n') + prompt->prompt;
                prompt->answer(QStringLiteral("Pw-4711 x"), false);
            };
            session.open(config);
            QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Connected, 20000);
            QVERIFY(session.questions.first().contains(QStringLiteral("password")));
            QTRY_VERIFY_WITH_TIMEOUT(session.shellReady(), 10000);
            session.type("id -un\r");
            // Waits for the user name followed by a line end, which matches the command's output
            // but not the echoed "id -un".
            QTRY_VERIFY_WITH_TIMEOUT(session.received.contains(m_server.passwordUser().toUtf8() + "\r\n"), 10000);
            session.channel->close();
        }
        // A remembered password that the server no longer takes.
        SshCredentialCache::write(credentials(), config.ssh_host, entry, QStringLiteral("stale"));
        // The engine sends the cached "stale" password by itself; ssh then asks again, and that
        // second prompt reaches the callback marked as a retry.
        Session session(m_server.clientProgram(), credentials());
        session.answer = [&](SshAuthPrompt* prompt) {
            QVERIFY(prompt->retry);
            // By the time the retry reaches the callback, the refused entry is already gone from
            // the cache.
            QCOMPARE(SshCredentialCache::read(credentials(), config.ssh_host, entry), QString());
            prompt->answer(QStringLiteral("Pw-4711 x"), false);
        };
        session.open(config);
        // The stale one went out without asking; ssh's second question comes to the user.
        QTRY_COMPARE_WITH_TIMEOUT(session.questions.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(session.shellReady(), 10000);
        QCOMPARE(session.channel->state(), ConnectionState::Connected);
        // Logging in with the correct password does not put an entry back in the cache.
        QCOMPARE(SshCredentialCache::read(credentials(), config.ssh_host, entry), QString());
        session.type("exit\r");
        QTRY_COMPARE_WITH_TIMEOUT(session.channel->state(), ConnectionState::Closed, 10000);
    }
};

// Runs with a core application object only, without a GUI.
QTEST_GUILESS_MAIN(SshChannelTest)
#include "tst_SshChannel.moc"
