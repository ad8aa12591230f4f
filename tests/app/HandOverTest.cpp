/*
 * Checks the hand-over between a new start and a copy that is already running. Requests travel as
 * one newline-terminated line through encodeHandOver and decodeHandOver. planHandOver turns a
 * request and a RunningCopy into either a plan or a refusal. handOverOn drives the start's side
 * over a QLocalSocket, and HandOverPeer drives the running side. The start's side is tested
 * against ScriptedCopy, a raw Unix-socket listener on its own thread. The peer's side is tested
 * through a QLocalServer, with the test writing the start's bytes itself.
 */
#include "app/HandOver.h"
#include "app/HandOverPeer.h"

#include "platform/FileIdentity.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vn;

namespace {

// A running copy played by a script on plain sockets, on a thread of its
// own while the test's thread waits as a start does: it takes one
// connection, reads the request's line and writes its answers, then hangs up.
class ScriptedCopy {
public:
    // Binds and listens before the thread starts, so a client that connects right after
    // construction finds a listener waiting. If bind or listen fails, listening stays false and
    // the worker returns at once without accepting.
    ScriptedCopy(const QString& path, QList<QByteArray> answers)
    {
        const QByteArray native = QFile::encodeName(path);
        // The address is zero-initialised, so the copied path is followed by a terminating zero as
        // long as it is shorter than sun_path; the tests keep it short by using a folder under
        // /tmp.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && ::listen(listener, 4) == 0;
        // The answers are moved into the thread, which owns them from then on. heard is written
        // only by the worker and read only after a join, so it needs no lock.
        worker = std::thread([this, answers = std::move(answers)] {
            const int peer = listening ? ::accept(listener, nullptr, nullptr) : -1;
            if (peer < 0)
                return;
            char byte = 0;
            // Reads one byte at a time and stops right after the first newline, so only the
            // request line is taken. It also stops at end of stream or on a read error.
            while (!heard.endsWith('\n') && ::read(peer, &byte, 1) == 1)
                heard += byte;
            // Each answer goes out as its own write, in list order, and writing stops at the first
            // short write. Closing the peer afterwards is the hang-up the start sees, which makes
            // an accepted answer without a done answer look like a copy that went away.
            for (const QByteArray& answer : answers) {
                if (::write(peer, answer.constData(), size_t(answer.size())) != answer.size())
                    break;
            }
            ::close(peer);
        });
    }
    // Joins before closing the listener, so the worker's accept and reads have ended first.
    ~ScriptedCopy()
    {
        if (worker.joinable())
            worker.join();
        ::close(listener);
    }
    // The thread captures this, so a copy of the object would leave a thread pointing at the wrong
    // object.
    ScriptedCopy(const ScriptedCopy&) = delete;
    ScriptedCopy& operator=(const ScriptedCopy&) = delete;

    // True only when both bind and listen succeeded; the test checks it before connecting.
    bool listening = false;
    // What the start wrote, once the copy has hung up.
    QByteArray request()
    {
        // The join makes heard complete. Call this at most once, because a second join on the
        // finished thread is not allowed; the destructor's joinable check skips it.
        worker.join();
        return heard;
    }

private:
    int listener = -1;
    std::thread worker;
    // The bytes received, up to and including the newline.
    QByteArray heard;
};

// A fixed request shared by several tests. Its clock is never started, and the round-trip test
// reads elapsedMs back as 120, so an unstarted clock leaves the set value as it is.
HandOverRequest someRequest()
{
    HandOverRequest request;
    request.arguments = {QStringLiteral("--view"), QStringLiteral("dark")};
    request.directory = QStringLiteral("/home/user");
    request.settings = QStringLiteral("/home/user/settings.json");
    request.elapsedMs = 120;
    return request;
}

// What a plan does, in a line to compare.
QString summary(const HandOverPlan& plan)
{
    // Parts always come in the order demo, view, size, ready, shot, whatever the order of the
    // arguments. For example, --view dark --screenshot shot.png --ready-file /var/tmp/r.json gives
    // "view=dark ready=/var/tmp/r.json shot=…". A plan that only brings the window forward gives
    // an empty string.
    QStringList parts;
    if (plan.demo)
        parts << QStringLiteral("demo");
    if (!plan.view.isEmpty())
        parts << QStringLiteral("view=") + plan.view;
    if (plan.windowSize)
        parts << QStringLiteral("size=%1x%2").arg(plan.windowSize->width()).arg(plan.windowSize->height());
    if (!plan.readyFile.isEmpty())
        parts << QStringLiteral("ready=") + plan.readyFile;
    if (!plan.screenshot.isEmpty())
        parts << QStringLiteral("shot=") + plan.screenshot;
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Each _data slot supplies rows to the slot of the same name without the suffix.
class HandOverTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestsGoOverWhole();
    void notRequests_data();
    void notRequests();
    void plans_data();
    void plans();
    void answersOfTheRunningCopy_data();
    void answersOfTheRunningCopy();
    void peersOfTheRunningCopy_data();
    void peersOfTheRunningCopy();
};

void HandOverTest::requestsGoOverWhole()
{
    HandOverRequest request = someRequest();
    // A non-ASCII argument containing a space, and an empty argument, must both come back
    // unchanged. The encoded line must still hold exactly one newline, the final one.
    request.arguments << QStringLiteral("--screenshot") << QStringLiteral("图 1.png") << QStringLiteral("");
    const QByteArray line = encodeHandOver(request);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    const std::optional<HandOverRequest> read = decodeHandOver(line.chopped(1));
    QVERIFY(read);
    QCOMPARE(read->arguments, request.arguments);
    QCOMPARE(read->directory, request.directory);
    QCOMPARE(read->settings, request.settings);
    QCOMPARE(read->elapsedMs, qint64(120));

    // The sender's clock is read as it sends.
    request.clock.start();
    // Once the clock runs, elapsedMs is read from it as the request is encoded rather than kept at
    // 120. The 60000 bound is only a loose upper limit.
    QVERIFY(decodeHandOver(encodeHandOver(request))->elapsedMs < 60000);
}

void HandOverTest::notRequests_data()
{
    // Each of these lines must decode to nothing: the bare activate word, broken JSON, a hand_over
    // value other than 1, missing arguments, and a non-text argument.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("activate") << QByteArray("activate");
    QTest::newRow("not JSON") << QByteArray("{hand_over");
    QTest::newRow("another kind") << QByteArray(R"({"hand_over": 2, "arguments": []})");
    QTest::newRow("no arguments") << QByteArray(R"({"hand_over": 1})");
    QTest::newRow("an argument that is no text") << QByteArray(R"({"hand_over": 1, "arguments": ["--demo", 3]})");
}

void HandOverTest::notRequests()
{
    QFETCH(QByteArray, line);
    QVERIFY(!decodeHandOver(line));
}

void HandOverTest::plans_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("workspace"); // how the start names it: same, link, hard, other, none
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("refusal");   // part of what is said; empty: honoured
    QTest::addColumn<QString>("plan");

    // The folder the start ran from. A relative screenshot path is resolved against it, so
    // shot.png becomes /home/user/shots/shot.png, while the absolute ready file stays as given.
    const QString here = QStringLiteral("/home/user/shots");
    // The same settings file, named directly, by a symbolic link or by a hard link, counts as the
    // running copy's workspace; planning compares file identity, not path text.
    QTest::newRow("nothing but the window") << QStringList() << "same" << here << "" << "";
    QTest::newRow("by a link") << QStringList() << "link" << here << "" << "";
    QTest::newRow("by a hard link") << QStringList() << "hard" << here << "" << "";
    QTest::newRow("the demo") << QStringList{"--demo"} << "same" << here << "" << "demo";
    QTest::newRow("preview, picture and ready file, from where the start ran")
        << QStringList{"--view", "dark", "--screenshot", "shot.png", "--ready-file", "/var/tmp/r.json"} << "same" << here
        << "" << "view=dark ready=/var/tmp/r.json shot=/home/user/shots/shot.png";
    QTest::newRow("window size") << QStringList{"--window-size", "800x600"} << "same" << here << "" << "size=800x600";
    // A port equal to the running copy's 8765, or 0, is accepted and adds nothing to the plan.
    QTest::newRow("its own port") << QStringList{"--mcp-port", "8765"} << "same" << here << "" << "";
    QTest::newRow("any port") << QStringList{"--mcp-port", "0"} << "same" << here << "" << "";

    QTest::newRow("another port") << QStringList{"--mcp-port", "9000", "--demo"} << "same" << here
                                  << "（进程 42，MCP 端口 8765），它不能改用本次启动要求的 --mcp-port 9000" << "";
    QTest::newRow("a port that is none") << QStringList{"--mcp-port", "x"} << "same" << here
                                         << "--mcp-port 的值“x”无效" << "";
    // plans() replaces %1 with the running copy's settings path and %2 with other.json.
    QTest::newRow("another workspace") << QStringList{"--demo"} << "other" << here
                                       << "（进程 42，工作区 %1），它不能改开本次启动的工作区 %2" << "";
    QTest::newRow("closing the window in use") << QStringList{"--screenshot", "s.png", "--quit-after", "2500"} << "same"
                                               << here << "--quit-after 只关闭本次启动自己打开的窗口" << "";
    QTest::newRow("an argument that is no option") << QStringList{"notes.txt"} << "same" << here
                                                   << "不认识的参数“notes.txt”" << "";
    QTest::newRow("a preview that is none") << QStringList{"--view", "sideways"} << "same" << here
                                            << "--view 的值“sideways”不是预览名称（可用：waveform、values" << "";
    QTest::newRow("a window too small") << QStringList{"--window-size", "10x10"} << "same" << here
                                        << "--window-size 的值“10x10”小于窗口的最小尺寸" << "";
    QTest::newRow("a head-less mode") << QStringList{"--install-skill", "codex"} << "same" << here
                                      << "--install-skill 不打开窗口" << "";
    QTest::newRow("an option of another version") << QStringList{"--sideways"} << "same" << here
                                                  << "它不认识本次启动的命令行" << "";
    // An empty directory with a relative screenshot path leaves nothing to resolve the path
    // against, so the start is refused.
    QTest::newRow("a relative path with no folder to read it from")
        << QStringList{"--screenshot", "s.png"} << "same" << "" << "没有给出它的工作目录" << "";
    // Every refusal says that nothing was done.
    QTest::newRow("nothing done") << QStringList{"--view", "dark", "extra"} << "same" << here
                                  << "正在运行的 Varnelle（进程 42）没有执行本次启动的任何选项。" << "";
}

void HandOverTest::plans()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, workspace);
    QFETCH(QString, directory);
    QFETCH(QString, refusal);
    QFETCH(QString, plan);

    QTemporaryDir folder;
    // The base path is made canonical so that file, the path the running copy holds, matches the
    // paths the refusal text quotes.
    const QString base = QDir(folder.path()).canonicalPath();
    const QString file = base + QStringLiteral("/settings.json");
    QVERIFY(test::writeBytes(file, "{}"));
    QVERIFY(QFile::link(file, base + QStringLiteral("/link.json")));
    // QFile::link makes a symbolic link, while ::link makes a hard link to the same file.
    QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(base + QStringLiteral("/hard.json")).constData()),
             0);
    const QString other = base + QStringLiteral("/other.json");
    QVERIFY(test::writeBytes(other, "{}"));

    HandOverRequest request;
    request.arguments = arguments;
    request.directory = directory;
    // Any workspace value other than link, hard or other falls through to the running copy's own
    // file.
    request.settings = workspace == QLatin1String("link")    ? base + QStringLiteral("/link.json")
                       : workspace == QLatin1String("hard")  ? base + QStringLiteral("/hard.json")
                       : workspace == QLatin1String("other") ? other
                                                             : file;
    // The running copy holds file with its identity, port 8765 and pid 42, which are the numbers
    // the refusal texts quote.
    const RunningCopy copy{file, platform::fileIdentity(file), quint16(8765), 42};
    const HandOverPlan made = planHandOver(request, copy);
    if (refusal.isEmpty()) {
        QVERIFY2(made.refusal.isEmpty(), qPrintable(made.refusal));
        QCOMPARE(summary(made), plan);
        // delayed() must be true exactly when the plan has a size, a view, a ready file or a
        // screenshot. The demo alone, or an empty plan, is not delayed.
        QCOMPARE(made.delayed(), made.windowSize || !made.view.isEmpty() || !made.readyFile.isEmpty()
                                     || !made.screenshot.isEmpty());
    } else {
        // A refusal is matched by containment, since each row gives only part of the full text.
        const QString expected = refusal.contains(QLatin1String("%1")) ? refusal.arg(file, other) : refusal;
        QVERIFY2(made.refusal.contains(expected), qPrintable(made.refusal));
    }
}

void HandOverTest::answersOfTheRunningCopy_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("onlyToTheFront");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("said"); // part of it; %1: this process, which plays the copy

    using Outcome = HandOverResult::Outcome;
    // acceptedAnswer takes a pid and a time in ms, and doneAnswer takes a message and a problem
    // text. A non-empty problem text turns the outcome into Refused, and both texts are joined in
    // said.
    QTest::newRow("done") << QList<QByteArray>{acceptedAnswer(42, 0), doneAnswer("窗口已调到前台。", "")} << false
                          << int(Outcome::Done) << "窗口已调到前台。";
    QTest::newRow("refused") << QList<QByteArray>{refusedAnswer(QStringLiteral("不能这样做。"))} << false
                             << int(Outcome::Refused) << "不能这样做。";
    QTest::newRow("done in part") << QList<QByteArray>{acceptedAnswer(42, 1600),
                                                      doneAnswer("已应用预览 dark。", "截图未能保存到 /x.png：磁盘已满。")}
                                  << false << int(Outcome::Refused) << "已应用预览 dark。截图未能保存到 /x.png：磁盘已满。";
    // With no answers, the scripted copy reads the request and hangs up, which is how an older
    // copy looks. That counts as Done when only the window was wanted, and as Refused, naming the
    // options, otherwise.
    QTest::newRow("an older copy, for the window") << QList<QByteArray>() << true << int(Outcome::Done)
                                                   << "已把正在运行的 Varnelle（进程 %1）的窗口调到前台。";
    QTest::newRow("an older copy, for more") << QList<QByteArray>() << false << int(Outcome::Refused)
                                             << "（进程 %1）是较早的版本，只把窗口调到了前台，没有执行本次启动的选项（--view dark）";
    QTest::newRow("gone before it was done") << QList<QByteArray>{acceptedAnswer(42, 50)} << false
                                             << int(Outcome::Refused) << "接受了请求，但在完成之前断开了连接";
    QTest::newRow("an answer not understood") << QList<QByteArray>{QByteArray("hello\n")} << false
                                              << int(Outcome::Refused) << "的回答无法识别";
}

void HandOverTest::answersOfTheRunningCopy()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, onlyToTheFront);
    QFETCH(int, outcome);
    QFETCH(QString, said);
    // A short folder under /tmp keeps the socket path within sun_path.
    QTemporaryDir folder(QStringLiteral("/tmp/vn-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("s"));
    ScriptedCopy copy(path, answers);
    QVERIFY(copy.listening);

    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(5000));
    // handOverOn blocks this thread while the ScriptedCopy thread reads and answers.
    const HandOverResult result = handOverOn(socket, someRequest(), onlyToTheFront);
    QCOMPARE(int(result.outcome), outcome);
    // The result's pid is this process's pid in every row, even where the accepted answer carries
    // 42; the pid is not taken from the answer.
    QCOMPARE(result.pid, qint64(::getpid()));
    const QString expected = said.contains(QLatin1String("%1")) ? said.arg(::getpid()) : said;
    QVERIFY2(result.said.contains(expected), qPrintable(result.said));
    // Joining the worker here is safe, because the copy has already hung up by the time handOverOn
    // returned.
    const QByteArray request = copy.request();
    QVERIFY(request.endsWith('\n'));
    QCOMPARE(decodeHandOver(request.chopped(1))->arguments, someRequest().arguments);
}

void HandOverTest::peersOfTheRunningCopy_data()
{
    QTest::addColumn<QList<QByteArray>>("sent"); // in separate writes
    QTest::addColumn<bool>("hangUp");            // after writing
    QTest::addColumn<QString>("heard");          // "activation", or the arguments of the request

    // Encoded with its trailing newline.
    const QByteArray request = encodeHandOver(someRequest());
    // The bare activate word, with no newline, means activation whether or not the start then
    // hangs up.
    QTest::newRow("an older start's activate") << QList<QByteArray>{"activate"} << true << "activation";
    QTest::newRow("activate, still connected") << QList<QByteArray>{"activate"} << false << "activation";
    QTest::newRow("anything") << QList<QByteArray>{"hello there\n"} << false << "activation";
    QTest::newRow("nothing, then gone") << QList<QByteArray>() << true << "activation";
    QTest::newRow("a line that is no request") << QList<QByteArray>{"{\"x\": 1}\n"} << false << "activation";
    // 70000 bytes with no newline are over the peer's line limit, and the peer falls back to
    // activation.
    QTest::newRow("a line too long") << QList<QByteArray>{"{" + QByteArray(70000, 'x')} << false << "activation";
    QTest::newRow("a request") << QList<QByteArray>{request} << false << "--view dark";
    // The request is split after 10 bytes and sent as two writes; the peer must put the pieces
    // back together.
    QTest::newRow("a request in pieces") << QList<QByteArray>{request.left(10), request.mid(10)} << false
                                         << "--view dark";
    // Silent: the window comes forward once the peer has had its time to speak.
    QTest::newRow("nothing at all") << QList<QByteArray>() << false << "activation";
}

void HandOverTest::peersOfTheRunningCopy()
{
    QFETCH(QList<QByteArray>, sent);
    QFETCH(bool, hangUp);
    QFETCH(QString, heard);
    QTemporaryDir folder(QStringLiteral("/tmp/vn-XXXXXX"));
    QLocalServer server;
    QVERIFY(server.listen(folder.filePath(QStringLiteral("s"))));
    // context owns every peer and every connection made here. It is destroyed when the function
    // ends, so the lambdas that capture locals stop firing with it.
    QObject context;
    // Becomes null when the peer deletes itself, which is how the test sees it let go.
    QPointer<HandOverPeer> taken;
    QStringList events;
    connect(&server, &QLocalServer::newConnection, &context, [&] {
        taken = new HandOverPeer(server.nextPendingConnection(), &context);
        connect(taken, &HandOverPeer::activation, &context, [&events] { events << QStringLiteral("activation"); });
        connect(taken, &HandOverPeer::requested, &context, [&events, &taken](const HandOverRequest& request) {
            events << request.arguments.join(QLatin1Char(' '));
            // Answers at once: first accepted with 7 and 50, then done. The start must read these
            // two lines in that order.
            taken->accept(7, 50);
            taken->finish(QStringLiteral("做完了。"), QString());
        });
    });

    QLocalSocket start;
    start.connectToServer(server.fullServerName());
    QVERIFY(start.waitForConnected(5000));
    for (const QByteArray& piece : sent) {
        start.write(piece);
        QVERIFY(start.waitForBytesWritten(5000));
        // Running the event loop between pieces lets them arrive as separate reads.
        QTest::qWait(1);
    }
    if (hangUp)
        start.disconnectFromServer();
    // In the silent row the event only comes after FirstWordMs, so the timeout must be longer than
    // that.
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{heard}, HandOverPeer::FirstWordMs + 10000);
    // The peer lets the connection go once it has said its last word.
    QTRY_VERIFY(!taken);
    if (heard == QLatin1String("activation")) {
        // On activation the peer writes nothing back.
        QCOMPARE(start.bytesAvailable(), 0);
        return;
    }
    QTRY_VERIFY(start.canReadLine());
    QCOMPARE(start.readLine(), acceptedAnswer(7, 50));
    QTRY_VERIFY(start.canReadLine());
    QCOMPARE(start.readLine(), doneAnswer(QStringLiteral("做完了。"), QString()));
    // After finish, the peer closes the connection, and the start ends up unconnected.
    QTRY_COMPARE(start.state(), QLocalSocket::UnconnectedState);
}

QTEST_GUILESS_MAIN(HandOverTest)
#include "HandOverTest.moc"
