#include "app/SingleInstance.h"
#include "platform/FileIdentity.h"
#include "platform/UserName.h"
#include "tests/app/ProgramRun.h"
#include "tests/mcp/HttpClient.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vn::test;

class InstanceProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartOfOneWorkspace_data();
    void secondStartOfOneWorkspace();
    void secondStartIsCarriedOutByTheFirst();
    void whatTheFirstCannotHonourIsRefused_data();
    void whatTheFirstCannotHonourIsRefused();
    void everyPathToTheWorkspaceMeetsTheFirst_data();
    void everyPathToTheWorkspaceMeetsTheFirst();
    void aStoppedFirstCopyIsSaid();
    void activationRechecksAgentEndpoints();
    void otherWorkspaceRunsBeside();
    void otherPortOnOneWorkspaceHandsOver_data();
    void otherPortOnOneWorkspaceHandsOver();
    void workspaceHeldByACopyThatDoesNotAnswer();
    void killedInstanceLeavesNoLock();
    void simultaneousStartsLeaveOneProgram();
    void socketsOthersPutUnderTheNameAreIgnored_data();
    void socketsOthersPutUnderTheNameAreIgnored();
};

namespace {

// The first instance, running with its window shown.
struct Running {
    Running(const ProgramHome& home, const QStringList& arguments)
        : ready(home.path(QStringLiteral("first-ready.json")))
        , run(home, arguments + QStringList{QStringLiteral("--ready-file"), ready})
    {
    }
    QString ready;
    ProgramRun run;
};

// The agent tools the running program last checked, as its MCP server reports them.
QStringList checkedAgents(quint16 port, const QString& session)
{
    const QJsonObject status = vn::test::callTool(port, session, QStringLiteral("get_status"))
                                   .value(QStringLiteral("result"))
                                   .toObject()
                                   .value(QStringLiteral("structuredContent"))
                                   .toObject();
    QStringList agents;
    const QJsonArray checks = status.value(QStringLiteral("agent_config_checks")).toArray();
    for (const QJsonValue& check : checks)
        agents << check.toObject().value(QStringLiteral("agent")).toString();
    return agents;
}

// The process id a ready file names; 0 when there is none.
qint64 readyPid(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("pid")).toInteger();
}

// How bright a picture is on the whole, 0 to 255.
double brightness(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return -1;
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            sum += qGray(image.pixel(x, y));
    }
    return sum / (double((image.width() + 3) / 4) * double((image.height() + 3) / 4));
}

} // namespace

void InstanceProcessTest::secondStartOfOneWorkspace_data()
{
    QTest::addColumn<QString>("how"); // how the second start names the same instance
    QTest::newRow("same settings path") << "same";
    QTest::newRow("bare file name from its folder") << "relative";
    // Met under the port's name, the copy that runs cannot open another
    // workspace: it says so, and the start ends without a window.
    QTest::newRow("same fixed MCP port, other workspace") << "port";
}

void InstanceProcessTest::secondStartOfOneWorkspace()
{
    QFETCH(QString, how);
    ProgramHome home;
    const quint16 port = freeTcpPort();
    const QString settings = home.workspace(QStringLiteral("space/settings.json"), port);
    QStringList first{QStringLiteral("--settings"), settings};
    if (how == QStringLiteral("port"))
        first << QStringLiteral("--mcp-port") << QString::number(port);
    Running running(home, first);
    QVERIFY(running.run.waitForFile(running.ready));

    QStringList second{QStringLiteral("--settings"), settings};
    QString folder;
    if (how == QStringLiteral("relative")) {
        second = {QStringLiteral("--settings"), QStringLiteral("settings.json")};
        folder = home.path(QStringLiteral("space"));
    } else if (how == QStringLiteral("port")) {
        second = {QStringLiteral("--settings"), home.workspace(QStringLiteral("other/settings.json"), freeTcpPort()),
                  QStringLiteral("--mcp-port"), QString::number(port)};
    }
    const QString secondReady = home.path(QStringLiteral("second-ready.json"));
    ProgramRun again(home, second + QStringList{QStringLiteral("--ready-file"), secondReady}, programPath(), folder);
    QVERIFY(again.finish());
    if (how == QStringLiteral("port")) {
        QCOMPARE(again.exitCode(), 6);
        const QString said = QString::fromUtf8(again.errors());
        QVERIFY2(said.contains(QStringLiteral("MCP 端口 %1 已由另一个正在运行的 Varnelle 使用（进程 %2，工作区 %3），"
                                              "它不能改开本次启动的工作区")
                                   .arg(port)
                                   .arg(running.run.pid())
                                   .arg(settings)),
                 qPrintable(said));
        QVERIFY(!QFile::exists(secondReady));
    } else {
        QCOMPARE(again.exitCode(), 0);
        // No window of its own: the first one wrote the ready file it asked for.
        QCOMPARE(readyPid(secondReady), running.run.pid());
        QVERIFY2(again.output().contains(
                     QStringLiteral("已交给正在运行的 Varnelle（进程 %1）").arg(running.run.pid()).toUtf8()),
                 again.output().constData());
    }
    QVERIFY(running.run.running());
    running.run.terminate();
    QVERIFY(running.run.finish());
}

// The whole command line goes to the first copy, which does all of it in
// its own window before the start ends: the paths are read from where the
// start ran, the picture is the first window's, taken once the preset is
// on, and the ready file is the first copy's.
void InstanceProcessTest::secondStartIsCarriedOutByTheFirst()
{
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("space/settings.json"), freeTcpPort());
    Running running(home, {QStringLiteral("--settings"), settings});
    QVERIFY(running.run.waitForFile(running.ready));
    const QString elsewhere = home.path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));

    ProgramRun light(home, {QStringLiteral("--settings"), settings, QStringLiteral("--screenshot"),
                            QStringLiteral("light.png")},
                     programPath(), elsewhere);
    QVERIFY(light.finish());
    QCOMPARE(light.exitCode(), 0);
    QVERIFY(QFile::exists(elsewhere + QStringLiteral("/light.png")));

    ProgramRun dark(home, {QStringLiteral("--settings"), settings, QStringLiteral("--view"), QStringLiteral("dark"),
                           QStringLiteral("--screenshot"), QStringLiteral("dark.png"), QStringLiteral("--ready-file"),
                           QStringLiteral("ready.json")},
                    programPath(), elsewhere);
    QVERIFY(dark.finish());
    QCOMPARE(dark.exitCode(), 0);
    // All of it was done by the time the start ended.
    const QString picture = elsewhere + QStringLiteral("/dark.png");
    QVERIFY(QFile::exists(picture));
    QCOMPARE(readyPid(elsewhere + QStringLiteral("/ready.json")), running.run.pid());
    QVERIFY2(brightness(picture) + 40 < brightness(elsewhere + QStringLiteral("/light.png")),
             qPrintable(QStringLiteral("%1 against %2")
                            .arg(brightness(picture))
                            .arg(brightness(elsewhere + QStringLiteral("/light.png")))));
    const QString said = QString::fromUtf8(dark.output());
    for (const QString& part : {QStringLiteral("已交给正在运行的 Varnelle（进程 %1）：窗口已调到前台").arg(running.run.pid()),
                                QStringLiteral("已应用预览 dark"),
                                QStringLiteral("启动记录已写入 %1/ready.json").arg(elsewhere),
                                QStringLiteral("截图已保存到 %1").arg(picture)})
        QVERIFY2(said.contains(part), qPrintable(said));
    QCOMPARE(dark.errors(), QByteArray());

    // A picture that cannot be saved is said, after what was done.
    ProgramRun unsaved(home, {QStringLiteral("--settings"), settings, QStringLiteral("--screenshot"),
                              elsewhere + QStringLiteral("/missing/shot.png")});
    QVERIFY(unsaved.finish());
    QCOMPARE(unsaved.exitCode(), 6);
    QVERIFY2(QString::fromUtf8(unsaved.errors()).contains(QStringLiteral("截图未能保存到 %1/missing/shot.png").arg(elsewhere)),
             unsaved.errors().constData());
    QVERIFY(running.run.running());
    running.run.terminate();
    QVERIFY(running.run.finish());
}

void InstanceProcessTest::whatTheFirstCannotHonourIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("closing the window in use") << QStringList{"--quit-after", "100"}
                                               << "--quit-after 只关闭本次启动自己打开的窗口";
    QTest::newRow("an argument that is no option") << QStringList{"notes.txt"} << "不认识的参数“notes.txt”";
    QTest::newRow("a preview that is none") << QStringList{"--view", "sideways"} << "--view 的值“sideways”不是预览名称";
}

// Refused whole: nothing of it is done (not even the picture asked beside
// it), it is said on standard error, and the start ends with 6.
void InstanceProcessTest::whatTheFirstCannotHonourIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), freeTcpPort());
    Running running(home, {QStringLiteral("--settings"), settings});
    QVERIFY(running.run.waitForFile(running.ready));
    const QString shot = home.path(QStringLiteral("shot.png"));
    ProgramRun again(home, QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--screenshot"), shot}
                               + arguments);
    QVERIFY(again.finish());
    QCOMPARE(again.exitCode(), 6);
    const QString errors = QString::fromUtf8(again.errors());
    QVERIFY2(errors.contains(said), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("正在运行的 Varnelle（进程 %1）没有执行本次启动的任何选项。")
                                 .arg(running.run.pid())),
             qPrintable(errors));
    QVERIFY(!QFile::exists(shot));
    QVERIFY(running.run.running());
    running.run.terminate();
    QVERIFY(running.run.finish());
    QCOMPARE(running.run.exitCode(), 0);
}

void InstanceProcessTest::everyPathToTheWorkspaceMeetsTheFirst_data()
{
    // The path the first copy is given, and the second; both under the
    // private home, where "space/settings.json" is the workspace file.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("fileFirst"); // the workspace file is there before the first start
    // Without a port of its own the first copy writes the port it took into
    // the file at once, which puts a new file in place of its name.
    QTest::addColumn<bool>("firstSaves");
    QTest::newRow("a link to the file") << "space/settings.json" << "link.json" << true << false;
    QTest::newRow("the file, after a link to it") << "link.json" << "space/settings.json" << true << false;
    QTest::newRow("a linked folder") << "space/settings.json" << "folder-link/settings.json" << true << false;
    QTest::newRow("a link in a linked folder") << "folder-link/settings.json" << "link.json" << true << false;
    QTest::newRow("a hard link") << "space/settings.json" << "hard.json" << true << false;
    QTest::newRow("the file, after a hard link") << "hard.json" << "space/settings.json" << true << false;
    // The hard link now names the file as it was when the first copy took it.
    QTest::newRow("a hard link the first save left behind") << "space/settings.json" << "hard.json" << true << true;
    QTest::newRow("a link to a file not made yet") << "link.json" << "space/settings.json" << false << false;
}

// One workspace under every path that names its file: the second start
// finds the first copy by the workspace's lock, whatever name each was
// given, and hands over to it. The two are given different paths (and the
// first mostly a port of its own), so the single-instance name never joins
// them: the lock alone does.
void InstanceProcessTest::everyPathToTheWorkspaceMeetsTheFirst()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, fileFirst);
    QFETCH(bool, firstSaves);
    ProgramHome home;
    QVERIFY(QDir().mkpath(home.path(QStringLiteral("space"))));
    const QString file = home.path(QStringLiteral("space/settings.json"));
    if (fileFirst) {
        home.workspace(QStringLiteral("space/settings.json"), freeTcpPort());
        QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(home.path(QStringLiteral("hard.json"))).constData()),
                 0);
    }
    QVERIFY(QFile::link(QStringLiteral("space/settings.json"), home.path(QStringLiteral("link.json"))));
    QVERIFY(QFile::link(home.path(QStringLiteral("space")), home.path(QStringLiteral("folder-link"))));

    const std::optional<vn::platform::FileIdentity> before = vn::platform::fileIdentity(file);
    const quint16 firstPort = freeTcpPort();
    QStringList arguments{QStringLiteral("--settings"), home.path(first)};
    if (firstSaves)
        home.workspace(QStringLiteral("space/settings.json"), firstPort);
    else
        arguments << QStringLiteral("--mcp-port") << QString::number(firstPort);
    Running running(home, arguments);
    QVERIFY(running.run.waitForFile(running.ready));
    QCOMPARE(running.run.onlyListeningPort(), firstPort);
    if (firstSaves) {
        QTRY_VERIFY(!vn::platform::fileIdentity(file)->sameFile(*before));
        QVERIFY(vn::platform::fileIdentity(home.path(QStringLiteral("hard.json")))->sameFile(*before));
    }

    // Without a port of its own, the start asks for nothing the first copy
    // cannot do: its window comes to the front and writes the ready file.
    const QString ready = home.path(QStringLiteral("second-ready.json"));
    ProgramRun again(home, {QStringLiteral("--settings"), home.path(second), QStringLiteral("--ready-file"), ready});
    QVERIFY(again.finish());
    QVERIFY2(again.exitCode() == 0, again.errors().constData());
    QCOMPARE(readyPid(ready), running.run.pid());
    QVERIFY(running.run.running());
    running.run.terminate();
    QVERIFY(running.run.finish());
    QCOMPARE(running.run.exitCode(), 0);
}

// A first copy that is stopped (the system still takes a connection for
// it): the start waits for its answer only so long, says which copy holds
// the workspace, and ends with 5 without opening a window.
void InstanceProcessTest::aStoppedFirstCopyIsSaid()
{
    ProgramHome home;
    const quint16 port = freeTcpPort();
    const QString settings = home.workspace(QStringLiteral("settings.json"), port);
    Running running(home, {QStringLiteral("--settings"), settings});
    QVERIFY(running.run.waitForFile(running.ready));
    QCOMPARE(running.run.onlyListeningPort(), port);
    QCOMPARE(::kill(pid_t(running.run.pid()), SIGSTOP), 0);
    auto resume = qScopeGuard([&running] { ::kill(pid_t(running.run.pid()), SIGCONT); });

    const QString ready = home.path(QStringLiteral("second-ready.json"));
    ProgramRun again(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready});
    QVERIFY(again.finish());
    QCOMPARE(again.exitCode(), 5);
    const QString said = QString::fromUtf8(again.errors());
    QVERIFY2(said.contains(QStringLiteral("工作区 %1 已由另一个正在运行的 Varnelle 使用（进程 %2，MCP 端口 %3），"
                                          "但它没有在 %4 秒内响应；本次启动不再打开窗口")
                               .arg(settings)
                               .arg(running.run.pid())
                               .arg(port)
                               .arg(vn::HandOverAcceptMs / 1000)),
             qPrintable(said));
    QVERIFY(!QFile::exists(ready));

    // Going again, the first copy still answers.
    resume.dismiss();
    QCOMPARE(::kill(pid_t(running.run.pid()), SIGCONT), 0);
    ProgramRun after(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready});
    QVERIFY(after.finish());
    QCOMPARE(after.exitCode(), 0);
    QCOMPARE(readyPid(ready), running.run.pid());
    running.run.terminate();
    QVERIFY(running.run.finish());
}

void InstanceProcessTest::activationRechecksAgentEndpoints()
{
    // The running instance checked the agent tools when it started, and checks
    // again only when it is activated: a tool installed in between shows that.
    ProgramHome home;
    const quint16 port = freeTcpPort();
    const QString settings = home.workspace(QStringLiteral("settings.json"), port);
    Running running(home, {QStringLiteral("--settings"), settings});
    QVERIFY(running.run.waitForFile(running.ready));
    const QString session = vn::test::initialize(port);
    QVERIFY(!session.isEmpty());
    QCOMPARE(checkedAgents(port, session), QStringList());

    home.tool(QStringLiteral("codex"));
    QCOMPARE(checkedAgents(port, session), QStringList());
    ProgramRun again(home, {QStringLiteral("--settings"), settings});
    QVERIFY(again.finish());
    QCOMPARE(again.exitCode(), 0);
    QTRY_COMPARE(checkedAgents(port, session), QStringList{QStringLiteral("codex")});
    QVERIFY(running.run.running());
    running.run.terminate();
    QVERIFY(running.run.finish());
}

void InstanceProcessTest::otherWorkspaceRunsBeside()
{
    ProgramHome home;
    Running running(home, {QStringLiteral("--settings"),
                           home.workspace(QStringLiteral("a/settings.json"), freeTcpPort())});
    QVERIFY(running.run.waitForFile(running.ready));
    const QString ready = home.path(QStringLiteral("b-ready.json"));
    ProgramRun other(home, {QStringLiteral("--settings"), home.workspace(QStringLiteral("b/settings.json"), freeTcpPort()),
                            QStringLiteral("--ready-file"), ready});
    QVERIFY(other.waitForFile(ready));
    QVERIFY(other.running());
    other.terminate();
    running.run.terminate();
    QVERIFY(other.finish());
    QVERIFY(running.run.finish());
}

void InstanceProcessTest::otherPortOnOneWorkspaceHandsOver_data()
{
    // Whether each start is given a port of its own; a start without one
    // serves the workspace's port.
    QTest::addColumn<bool>("firstGiven");
    QTest::addColumn<bool>("secondGiven");
    QTest::newRow("from the menu, then with a port") << false << true;
    QTest::newRow("with a port, then from the menu") << true << false;
    QTest::newRow("two ports") << true << true;
}

// The single-instance name follows the port, so two starts with different
// ports never meet under it: the workspace's own lock keeps the second off
// the workspace the first runs on. It hands over to the first window, which
// comes to the front (and checks the agent tools again), and ends; asked
// for a port of its own, which the first copy cannot serve, it is refused,
// says which copy holds the workspace and ends with 6. Given a workspace of
// its own, the same start runs beside the first.
void InstanceProcessTest::otherPortOnOneWorkspaceHandsOver()
{
    QFETCH(bool, firstGiven);
    QFETCH(bool, secondGiven);
    ProgramHome home;
    const quint16 workspacePort = freeTcpPort();
    const QString settings = home.workspace(QStringLiteral("space/settings.json"), workspacePort);
    const quint16 firstPort = firstGiven ? freeTcpPort() : workspacePort;
    QStringList first{QStringLiteral("--settings"), settings};
    if (firstGiven)
        first << QStringLiteral("--mcp-port") << QString::number(firstPort);
    Running running(home, first);
    QVERIFY(running.run.waitForFile(running.ready));
    QCOMPARE(running.run.onlyListeningPort(), firstPort);
    const QString session = vn::test::initialize(firstPort);
    QVERIFY(!session.isEmpty());
    home.tool(QStringLiteral("codex"));
    QCOMPARE(checkedAgents(firstPort, session), QStringList());

    quint16 secondPort = freeTcpPort();
    while (secondPort == firstPort)
        secondPort = freeTcpPort();
    const QStringList portOption = secondGiven ? QStringList{QStringLiteral("--mcp-port"), QString::number(secondPort)}
                                               : QStringList();
    const QString secondReady = home.path(QStringLiteral("second-ready.json"));
    ProgramRun again(home, QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), secondReady}
                               + portOption);
    QVERIFY(again.finish());
    QVERIFY(portFree(secondPort));
    const QString said = QString::fromUtf8(again.errors());
    if (secondGiven) {
        QCOMPARE(again.exitCode(), 6);
        QVERIFY(!QFile::exists(secondReady));
        QVERIFY2(said.contains(QStringLiteral("工作区 %1 已由另一个正在运行的 Varnelle 使用（进程 %2，MCP 端口 %3）")
                                   .arg(settings)
                                   .arg(running.run.pid())
                                   .arg(firstPort)),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("--mcp-port %1").arg(secondPort)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("--settings")), qPrintable(said));
        // Without the port, the same start is done by the first copy.
        ProgramRun front(home, {QStringLiteral("--settings"), settings});
        QVERIFY(front.finish());
        QCOMPARE(front.exitCode(), 0);
    } else {
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(readyPid(secondReady), running.run.pid());
        QVERIFY2(!said.contains(QStringLiteral("已由另一个正在运行的")), qPrintable(said));
    }
    QTRY_COMPARE(checkedAgents(firstPort, session), QStringList{QStringLiteral("codex")});
    QVERIFY(running.run.running());

    // A workspace of its own: the same start runs beside the first.
    const QString ownReady = home.path(QStringLiteral("own-ready.json"));
    ProgramRun own(home, QStringList{QStringLiteral("--settings"),
                                     home.workspace(QStringLiteral("own/settings.json"), freeTcpPort()),
                                     QStringLiteral("--ready-file"), ownReady}
                             + portOption);
    QVERIFY(own.waitForFile(ownReady));
    QVERIFY(own.running());
    if (secondGiven)
        QCOMPARE(own.onlyListeningPort(), secondPort);
    own.terminate();
    running.run.terminate();
    QVERIFY(own.finish());
    QVERIFY(running.run.finish());
    QCOMPARE(running.run.exitCode(), 0);
}

// Held by a copy that cannot be asked to come to the front (here the test
// holds the lock, with a note as a copy that runs unguarded leaves): a start
// opens no window on the workspace all the same, and says who holds it.
void InstanceProcessTest::workspaceHeldByACopyThatDoesNotAnswer()
{
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), freeTcpPort());
    const QByteArray lock = QFile::encodeName(settings + QStringLiteral(".lock"));
    int held = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    const auto release = qScopeGuard([&held] {
        if (held >= 0)
            ::close(held);
    });
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QByteArray note = QJsonDocument(QJsonObject{{QStringLiteral("pid"), qint64(::getpid())},
                                                      {QStringLiteral("started"), true},
                                                      {QStringLiteral("activation"), QString()},
                                                      {QStringLiteral("mcp_port"), 20801}})
                                .toJson(QJsonDocument::Compact);
    QCOMPARE(::write(held, note.constData(), size_t(note.size())), ssize_t(note.size()));

    const QString ready = home.path(QStringLiteral("ready.json"));
    const quint16 port = freeTcpPort();
    ProgramRun run(home, {QStringLiteral("--settings"), settings, QStringLiteral("--mcp-port"), QString::number(port),
                          QStringLiteral("--ready-file"), ready});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 5);
    QVERIFY(!QFile::exists(ready));
    QVERIFY(portFree(port));
    const QString said = QString::fromUtf8(run.errors());
    QVERIFY2(said.contains(QStringLiteral("（进程 %1，MCP 端口 20801），但它不接收其他启动的请求；本次启动不再打开窗口")
                               .arg(::getpid())),
             qPrintable(said));

    // Once the holder is gone, the workspace is free: no leftover holds it.
    ::close(std::exchange(held, -1));
    ProgramRun after(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready});
    QVERIFY(after.waitForFile(ready));
    QVERIFY(after.running());
    after.terminate();
    QVERIFY(after.finish());
}

void InstanceProcessTest::killedInstanceLeavesNoLock()
{
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), freeTcpPort());
    {
        Running killed(home, {QStringLiteral("--settings"), settings});
        QVERIFY(killed.run.waitForFile(killed.ready));
        killed.run.kill();
        QVERIFY(killed.run.finish());
    }
    // The socket it left behind does not stop the next start, and that start
    // guards the workspace again.
    const QString ready = home.path(QStringLiteral("restart-ready.json"));
    ProgramRun restarted(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready});
    QVERIFY(restarted.waitForFile(ready));
    QVERIFY(restarted.running());

    const QString thirdReady = home.path(QStringLiteral("third-ready.json"));
    ProgramRun third(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), thirdReady});
    QVERIFY(third.finish());
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(readyPid(thirdReady), restarted.pid());
    QVERIFY(restarted.running());
    restarted.terminate();
    QVERIFY(restarted.finish());
}

// Two starts of one workspace at the same moment: both find nobody under the
// name, and only one may go on. Each pair waits in a shell on its own pipe
// and is let go with one write, so both reach the guard together; pairs run
// a few at a time on their own workspaces.
void InstanceProcessTest::simultaneousStartsLeaveOneProgram()
{
    constexpr int Pairs = 20;
    constexpr int PairsAtOnce = 4;
    ProgramHome home;
    for (int first = 0; first < Pairs; first += PairsAtOnce) {
        struct Pair {
            QString ready[2];
            std::unique_ptr<ProgramRun> run[2];
            int gate = -1;
            ~Pair()
            {
                if (gate >= 0)
                    ::close(gate);
            }
        };
        std::vector<Pair> pairs(PairsAtOnce);
        for (int index = 0; index < PairsAtOnce; ++index) {
            const QString folder = QStringLiteral("race-%1").arg(first + index);
            const QString settings = home.workspace(folder + QStringLiteral("/settings.json"), freeTcpPort());
            Pair& pair = pairs[size_t(index)];
            const QByteArray gate = QFile::encodeName(home.path(folder + QStringLiteral("/gate")));
            QCOMPARE(::mkfifo(gate.constData(), 0600), 0);
            // Held open for writing, so the shells' reads wait for the line
            // rather than for a writer to appear.
            pair.gate = ::open(gate.constData(), O_RDWR | O_CLOEXEC);
            QVERIFY(pair.gate >= 0);
            for (int side = 0; side < 2; ++side) {
                pair.ready[side] = home.path(folder + QStringLiteral("/ready-%1.json").arg(side));
                // exec keeps the process id, so the run stops the program itself.
                pair.run[side] = std::make_unique<ProgramRun>(
                    home,
                    QStringList{QStringLiteral("-c"), QStringLiteral("read go < \"$0\"; exec \"$@\""), QString::fromLocal8Bit(gate),
                                programPath(), QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"),
                                pair.ready[side]},
                    QStringLiteral("/bin/sh"));
                QVERIFY(pair.run[side]->started());
            }
        }
        for (Pair& pair : pairs)
            QCOMPARE(::write(pair.gate, "go\ngo\n", 6), ssize_t(6));
        for (int index = 0; index < PairsAtOnce; ++index) {
            Pair& pair = pairs[size_t(index)];
            const QByteArray which = QByteArray::number(first + index);
            // Until one has ended, or both show a window of their own (the fault).
            QTRY_VERIFY2_WITH_TIMEOUT(!pair.run[0]->running() || !pair.run[1]->running()
                                          || (readyPid(pair.ready[0]) == pair.run[0]->pid()
                                              && readyPid(pair.ready[1]) == pair.run[1]->pid()),
                                      which.constData(), 120000);
            const int ended = pair.run[0]->running() ? 1 : 0;
            const int going = 1 - ended;
            QVERIFY2(!pair.run[ended]->running(), which.constData());
            QVERIFY2(pair.run[ended]->exitCode() == 0, pair.run[ended]->errors().constData());
            // Its ready file is the one that goes on's.
            QCOMPARE(readyPid(pair.ready[ended]), pair.run[going]->pid());
            QVERIFY2(pair.run[going]->waitForFile(pair.ready[going]), which.constData());
            QVERIFY2(pair.run[going]->running(), which.constData());
        }
        for (Pair& pair : pairs) {
            for (auto& run : pair.run) {
                run->terminate();
                QVERIFY(run->finish());
            }
        }
    }
}

void InstanceProcessTest::socketsOthersPutUnderTheNameAreIgnored_data()
{
    QTest::addColumn<bool>("otherAccount");
    // Anyone may bind in the shared temporary folder, where the name once was.
    QTest::newRow("at the old temporary name") << false;
    // Moved into the runtime folder (root can), as a planted one would sit there.
    QTest::newRow("of another account, at the name") << true;
}

void InstanceProcessTest::socketsOthersPutUnderTheNameAreIgnored()
{
    QFETCH(bool, otherAccount);
    if (otherAccount) {
        if (const QString missing = ForeignClient::unavailable(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), freeTcpPort());
    const QString name = vn::SingleInstance::name(vn::userName(), std::nullopt, settings);

    int squatter = -1;
    const QString old = home.path(QStringLiteral("tmp/") + name);
    ForeignListener other;
    QTemporaryDir shared;
    if (otherAccount) {
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
        const QString bound = shared.filePath(QStringLiteral("s"));
        QVERIFY(other.start(bound));
        QVERIFY(QFile::rename(bound, home.path(QStringLiteral("runtime/") + name)));
    } else {
        const QByteArray native = QFile::encodeName(old);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(native.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        QVERIFY(squatter >= 0);
        QCOMPARE(::bind(squatter, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(squatter, 4), 0);
    }
    const auto closeSquatter = qScopeGuard([&] {
        if (squatter >= 0)
            ::close(squatter);
    });

    Running running(home, {QStringLiteral("--settings"), settings});
    QVERIFY(running.run.waitForFile(running.ready));
    QVERIFY(running.run.running());
    if (otherAccount) {
        const QList<QByteArray> heard = other.stop();
        QVERIFY(heard.size() <= 1);
        for (const QByteArray& bytes : heard)
            QCOMPARE(bytes, QByteArray());
        const QString line = QStringLiteral("属于另一个账户（uid %1），未向其发送激活请求；本实例照常运行并接管该名称。")
                                 .arg(ForeignClient::Uid);
        QString said;
        QTRY_VERIFY2((said += QString::fromUtf8(running.run.errors())).contains(line), qPrintable(said));
    } else {
        QCOMPARE(::accept(squatter, nullptr, nullptr), -1);
        QCOMPARE(errno, EAGAIN);
    }

    // The running program guards the workspace: the next start hands over to it.
    ProgramRun again(home, {QStringLiteral("--settings"), settings});
    QVERIFY(again.finish());
    QCOMPARE(again.exitCode(), 0);
    QVERIFY(running.run.running());
    running.run.terminate();
    QVERIFY(running.run.finish());
}

QTEST_GUILESS_MAIN(InstanceProcessTest)
#include "InstanceProcessTest.moc"
