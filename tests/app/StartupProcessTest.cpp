/*
 * Runs the built program as a child process under chosen arguments, workspace files, install
 * layouts and environments, and checks it only from outside: exit code, whether the ready file
 * appears, its printed output, which TCP ports it listens on, what its MCP server answers and what
 * is left on disk. Most tests make a private ProgramHome, write a workspace holding an MCP port,
 * start ProgramRun with --ready-file, wait for that file, then terminate and wait for the end.
 * Each _data slot feeds rows to the test slot of the same name.
 */
#include "tests/app/ProgramRun.h"
#include "tests/mcp/HttpClient.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn::test;

namespace {

// Each call asks for a port afresh, so calls made in a row can return the same number;
// workspaceLocation checks its three ports differ for that reason.
quint16 freePort()
{
    return freeTcpPort();
}

// The built program at another path: a hard link where the file system
// allows it (the sanitizer build is large), else a copy.
// Something other than a readable file at `path`.
bool placeProgram(const QString& path)
{
    // Encoded to the local file name form, since ::link takes raw C paths.
    const QByteArray from = QFile::encodeName(programPath());
    const QByteArray to = QFile::encodeName(path);
    // A hard link is tried first and fails, for example, across file systems; QFile::copy is the
    // fallback and does not overwrite an existing file, so the result is false only when both
    // fail.
    return ::link(from.constData(), to.constData()) == 0 || QFile::copy(programPath(), path);
}

} // namespace

// QTest runs the private slots in declaration order, each data-driven test once per row of its
// _data slot.
class StartupProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exitCodes_data();
    void exitCodes();
    void helpAndVersion_data();
    void helpAndVersion();
    void workspaceLocation_data();
    void workspaceLocation();
    void portFromWorkspace_data();
    void portFromWorkspace();
    void busyWorkspacePortFallsBackAndIsSaved();
    void busyFixedPortIsNotReplaced();
    void usageGuideNamesTheSkillBesideTheProgram();
    void filesInTheWayDoNotHoldTheStart_data();
    void filesInTheWayDoNotHoldTheStart();
};

void StartupProcessTest::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("windowShown"); // the ready file tells

    // Rows end in one of three codes: 0 when the window starts, 2 when an option's value is
    // refused (out of range, malformed or the wrong size), and 1 for an unknown option or an
    // option with no value.
    QTest::newRow("highest port starts") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("65535")} << 0
                                         << true;
    // Zero is accepted, while 65535 and 65536 mark the top of the range: the first starts, the
    // second is refused.
    QTest::newRow("port zero starts") << QStringList{QStringLiteral("--mcp-port=0")} << 0 << true;
    QTest::newRow("port above range") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("65536")} << 2
                                      << false;
    QTest::newRow("negative port") << QStringList{QStringLiteral("--mcp-port=-1")} << 2 << false;
    QTest::newRow("word as port") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("auto")} << 2 << false;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fullscreen")} << 1 << false;
    QTest::newRow("window size starts") << QStringList{QStringLiteral("--window-size"), QStringLiteral("560x640")} << 0
                                        << true;
    QTest::newRow("malformed window size") << QStringList{QStringLiteral("--window-size=560")} << 2 << false;
    QTest::newRow("window size below the minimum") << QStringList{QStringLiteral("--window-size=100x100")} << 2
                                                   << false;
    QTest::newRow("window size above the maximum")
        << QStringList{QStringLiteral("--window-size"), QStringLiteral("100000x100000")} << 2 << false;
    QTest::newRow("missing value") << QStringList{QStringLiteral("--view")} << 1 << false;
}

void StartupProcessTest::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(bool, windowShown);

    ProgramHome home;
    // A free port in the workspace keeps rows that start from meeting another listener.
    const QString settings = home.workspace(QStringLiteral("settings.json"), freePort());
    const QString ready = home.path(QStringLiteral("ready.json"));
    // A value-less option last, so "--view" really lacks its value.
    const QStringList common{QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready,
                             QStringLiteral("--quit-after"), QStringLiteral("300")};
    // The row's arguments follow the common ones, so a row's value-less option is the last
    // argument.
    ProgramRun run(home, common + arguments);
    QVERIFY(run.started());
    // Rows that start are ended by --quit-after rather than by terminate(), so finish() is the
    // only wait.
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), code);
    // A refused run must not write the ready file; a started one must.
    QCOMPARE(QFile::exists(ready), windowShown);
    // A refused window size says why, in one line on the error output.
    const qsizetype sized = arguments.indexOf(QRegularExpression(QStringLiteral("^--window-size.*")));
    // Only refused size rows are checked; an accepted size prints nothing to compare.
    if (sized >= 0 && code != 0) {
        const QString errors = QString::fromUtf8(run.errors());
        // The message must begin with the option's name and end with exactly its closing newline,
        // shown on failure.
        QVERIFY2(errors.startsWith(QStringLiteral("--window-size 的值“")) && errors.endsWith(QLatin1Char('\n')),
                 qPrintable(errors));
    }
}

void StartupProcessTest::helpAndVersion_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("printed");
    // Help must name an option found only in the help text; version must print the program name
    // and number.
    QTest::newRow("help") << "--help" << QByteArray("--detect-skill-agents");
    QTest::newRow("version") << "--version" << QByteArray("Varnelle 0.15.32");
}

void StartupProcessTest::helpAndVersion()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, printed);
    ProgramHome home;
    // No workspace or ready file: the option alone must print and end with code 0.
    ProgramRun run(home, {option});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(run.output().contains(printed), printed.constData());
}

// The program copied into a folder of its own, so "installation.json" can sit
// beside it; which workspace it reads shows in the MCP port it listens on.
void StartupProcessTest::workspaceLocation_data()
{
    QTest::addColumn<QByteArray>("installation"); // empty: no file
    QTest::addColumn<bool>("localAppData");
    QTest::addColumn<QString>("expected"); // "beside", "local" or "data"

    QTest::newRow("no installation file") << QByteArray() << false << "beside";
    QTest::newRow("installed") << QByteArray(R"({"distribution": "installed"})") << false << "data";
    // A Windows variable left in the environment plays no part.
    QTest::newRow("installed, LOCALAPPDATA set") << QByteArray(R"({"distribution": "installed"})") << true
                                                 << "data";
    QTest::newRow("portable") << QByteArray(R"({"distribution": "portable"})") << false << "beside";
    QTest::newRow("not JSON") << QByteArray("installed") << false << "beside";
}

void StartupProcessTest::workspaceLocation()
{
    QFETCH(QByteArray, installation);
    QFETCH(bool, localAppData);
    QFETCH(QString, expected);

    ProgramHome home;
    // A copy in its own folder, so installation.json and settings.json can sit beside it without
    // touching the build folder.
    const QString program = home.path(QStringLiteral("program/varnelle"));
    QDir().mkpath(home.path(QStringLiteral("program")));
    QVERIFY(placeProgram(program));
    // An empty row value means no installation file is written at all.
    if (!installation.isEmpty())
        home.write(QStringLiteral("program/installation.json"), installation);

    const quint16 beside = freePort();
    const quint16 local = freePort();
    const quint16 data = freePort();
    // Equal ports would make the listening port unable to tell which workspace was read.
    QVERIFY(beside != local && local != data && beside != data);
    // Three workspaces, each naming its own port: beside the program, under local/Varnelle and
    // under data/Varnelle.
    home.workspace(QStringLiteral("program/settings.json"), beside);
    home.workspace(QStringLiteral("local/Varnelle/settings.json"), local);
    home.workspace(QStringLiteral("data/Varnelle/settings.json"), data);

    QProcessEnvironment env = home.environment();
    const QString ready = home.path(QStringLiteral("ready.json"));
    QStringList arguments{QStringLiteral("--ready-file"), ready};
    // LOCALAPPDATA is not part of the private machine; a wrapper run sets it.
    QString launcher = program;
    if (localAppData) {
        // The wrapper takes the local folder, the program and the ready file as $1..$3, sets
        // LOCALAPPDATA and replaces itself with the program.
        launcher = home.write(QStringLiteral("bin/with-local"),
                              "#!/bin/sh\nLOCALAPPDATA=\"$1\" exec \"$2\" --ready-file \"$3\"\n");
        // Owner execute permission is needed for the wrapper to be started at all.
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        arguments = {home.path(QStringLiteral("local")), program, ready};
    }
    ProgramRun run(home, arguments, launcher);
    QVERIFY(run.started());
    QVERIFY(run.waitForFile(ready));
    // The row's name picks the port that workspace holds.
    const quint16 wanted = expected == QStringLiteral("beside") ? beside
                           : expected == QStringLiteral("local") ? local
                                                                 : data;
    // Polled, since the server may start listening a moment after the ready file is written.
    QTRY_VERIFY(run.listeningPorts().contains(wanted));
    run.terminate();
    QVERIFY(run.finish());
}

void StartupProcessTest::portFromWorkspace_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<bool>("usesDefault");

    // Zero, a number above 65535 and a string are all invalid stored ports, so the program must
    // listen on 8765; the last row stores a valid free port and expects exactly that one.
    QTest::newRow("zero") << QJsonValue(0) << true;
    QTest::newRow("above range") << QJsonValue(70000) << true;
    QTest::newRow("string") << QJsonValue(QStringLiteral("x")) << true;
    QTest::newRow("free port") << QJsonValue() << false;
}

void StartupProcessTest::portFromWorkspace()
{
    QFETCH(QJsonValue, stored);
    QFETCH(bool, usesDefault);

    const quint16 port = usesDefault ? quint16(8765) : freePort();
    // A taken 8765 would leave nothing to observe, so the row is skipped rather than failed.
    if (usesDefault && !portFree(port))
        QSKIP("the default MCP port is taken on this machine");
    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), usesDefault ? stored : QJsonValue(port));
    const QString ready = home.path(QStringLiteral("ready.json"));
    ProgramRun run(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready});
    QVERIFY(run.waitForFile(ready));
    QTRY_VERIFY(run.listeningPorts().contains(port));
    run.terminate();
    QVERIFY(run.finish());
}

void StartupProcessTest::busyWorkspacePortFallsBackAndIsSaved()
{
    QTcpServer holder;
    // Port 0 lets the system pick a free port; the holder stays alive until the test ends, keeping
    // that port busy.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = holder.serverPort();

    ProgramHome home;
    const QString settings = home.workspace(QStringLiteral("settings.json"), busy);
    const QString ready = home.path(QStringLiteral("ready.json"));
    ProgramRun run(home, {QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready});
    QVERIFY(run.waitForFile(ready));
    QSet<quint16> ports;
    // The assignment keeps the last polled set for the check after it.
    QTRY_VERIFY((ports = run.listeningPorts()).size() >= 1);
    QVERIFY(!ports.contains(busy));

    // The workspace now records the port actually taken, written a moment
    // after the start.
    const auto recorded = [&settings] {
        // A missing or unreadable mcp_port reads as 0, which no listening set contains, so the
        // poll below waits for the later write.
        return quint16(QJsonDocument::fromJson(readFile(settings)).object().value(QStringLiteral("mcp_port")).toInt());
    };
    QTRY_VERIFY2(ports.contains(recorded()), readFile(settings).constData());
    run.terminate();
    QVERIFY(run.finish());
}

void StartupProcessTest::busyFixedPortIsNotReplaced()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = holder.serverPort();

    ProgramHome home;
    // The workspace names a free port as well; the empty set below shows it is not used in place
    // of the busy one given on the command line.
    const quint16 stored = freePort();
    const QString settings = home.workspace(QStringLiteral("settings.json"), stored);
    const QString ready = home.path(QStringLiteral("ready.json"));
    ProgramRun run(home, {QStringLiteral("--settings"), settings, QStringLiteral("--mcp-port"),
                          QString::number(busy), QStringLiteral("--ready-file"), ready});
    QVERIFY(run.waitForFile(ready));
    QVERIFY(run.running());
    // The server stays offline: no port of its own, neither the busy one nor another.
    QCOMPARE(run.listeningPorts(), QSet<quint16>());
    run.terminate();
    QVERIFY(run.finish());
}

// The skill ships beside the executable, as the built program's folder holds it,
// so an agent on this host is told where to read it.
void StartupProcessTest::usageGuideNamesTheSkillBesideTheProgram()
{
    ProgramHome home;
    // Port 0 in both the workspace and the option lets the system choose, found afterwards as the
    // one listening port.
    const QString settings = home.workspace(QStringLiteral("settings.json"), 0);
    const QString ready = home.path(QStringLiteral("ready.json"));
    ProgramRun run(home, {QStringLiteral("--settings"), settings, QStringLiteral("--mcp-port"), QStringLiteral("0"),
                          QStringLiteral("--ready-file"), ready});
    QVERIFY(run.waitForFile(ready));
    const quint16 port = run.onlyListeningPort();
    QVERIFY(port != 0);
    // An empty session means the MCP initialize exchange failed.
    const QString session = initialize(port);
    QVERIFY(!session.isEmpty());
    const QJsonObject guide = structuredContent(callTool(port, session, QStringLiteral("read_usage_guide")));
    const QString path = guide.value(QStringLiteral("skill_path")).toString();
    // The path must end in the skill's relative location, exist as a file and have its references
    // folder beside it.
    QVERIFY2(path.endsWith(QStringLiteral("/skills/varnelle/SKILL.md")), qPrintable(path));
    QVERIFY(QFileInfo(path).isFile());
    QVERIFY(QFileInfo::exists(QFileInfo(path).dir().filePath(QStringLiteral("references/frame-script.md"))));
    run.terminate();
    QVERIFY(run.finish());
}

void StartupProcessTest::filesInTheWayDoNotHoldTheStart_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("reason");
    // Each row's thing is placed both at the agent configuration and at the workspace; the reason
    // is the text expected in the agent check's error.
    QTest::newRow("FIFO") << "fifo" << QStringLiteral("不是普通文件，而是命名管道");
    QTest::newRow("link to /dev/zero") << "zero" << QStringLiteral("不是普通文件，而是设备文件");
    QTest::newRow("folder") << "folder" << QStringLiteral("不是普通文件，而是文件夹");
    QTest::newRow("64 MiB file") << "large" << QStringLiteral("文件超出 8 MiB 的大小上限");
}

// The same thing at an agent tool's configuration and at the workspace: the
// window is ready as usual, the agent check names the file it skipped and
// why, and the workspace's place is left as it was.
void StartupProcessTest::filesInTheWayDoNotHoldTheStart()
{
    QFETCH(QString, thing);
    QFETCH(QString, reason);
    ProgramHome home;
    home.tool(QStringLiteral("claude"));
    const QString config = home.path(QStringLiteral("home/.claude.json"));
    const QString settings = home.path(QStringLiteral("space/settings.json"));
    // The same kind of obstacle at both paths, so a single run covers the agent check and the
    // workspace load.
    QVERIFY(placeInTheWay(thing, config));
    QVERIFY(placeInTheWay(thing, settings));
    const quint16 port = freePort();
    const QString ready = home.path(QStringLiteral("ready.json"));
    ProgramRun run(home, {QStringLiteral("--settings"), settings, QStringLiteral("--mcp-port"), QString::number(port),
                          QStringLiteral("--ready-file"), ready});
    QVERIFY(run.waitForFile(ready));
    const QString session = initialize(port);
    QVERIFY(!session.isEmpty());

    QJsonObject check;
    // get_status is polled until the first agent check appears; the assignment keeps it for the
    // comparisons below.
    QTRY_VERIFY(!(check = callTool(port, session, QStringLiteral("get_status"))
                              .value(QStringLiteral("result")).toObject()
                              .value(QStringLiteral("structuredContent")).toObject()
                              .value(QStringLiteral("agent_config_checks")).toArray()
                              .first().toObject())
                     .isEmpty());
    QCOMPARE(check.value(QStringLiteral("agent")).toString(), QStringLiteral("claude-code"));
    // A default of true makes a missing key fail the comparison.
    QCOMPARE(check.value(QStringLiteral("matches")).toBool(true), false);
    // The error names the reason first and then the configuration path.
    QCOMPARE(check.value(QStringLiteral("error")).toString(),
             QStringLiteral("无法读取配置：%1（%2）").arg(reason, config));

    // Stopped as a closed window is: a workspace that could be moved aside
    // is written anew as the program ends.
    run.terminate();
    QVERIFY(run.finish());
    QFileInfo place(settings);
    // An oversized regular file is moved aside exactly once under a settings.json.unreadable-*
    // name, keeping all 64 MiB, and a new workspace with views is written in its place.
    if (thing == QLatin1String("large")) {
        // A regular file that is only too large is kept aside whole.
        QVERIFY(place.isFile());
        QVERIFY(QJsonDocument::fromJson(readFile(settings)).object().contains(QStringLiteral("views")));
        const QFileInfoList kept = place.dir().entryInfoList({QStringLiteral("settings.json.unreadable-*")});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().size(), qint64(64) * 1024 * 1024);
        return;
    }
    // Any other obstacle stays as it was: the link stays a link, the folder a folder, and no
    // regular file replaces either.
    QCOMPARE(place.isSymLink(), thing == QLatin1String("zero"));
    QCOMPARE(place.isDir(), thing == QLatin1String("folder"));
    QCOMPARE(place.isFile(), false);
}

// The test process needs no GUI of its own; each program it checks runs as a separate process.
QTEST_GUILESS_MAIN(StartupProcessTest)
#include "StartupProcessTest.moc"
