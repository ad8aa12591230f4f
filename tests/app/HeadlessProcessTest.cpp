/*
 * Starts the built program in its headless command-line modes, agent detection and skill
 * installation, and checks each run from outside: the exit code, lines on standard error, the
 * report file's exact bytes, and what the run left on disk. Each test makes a fresh ProgramHome,
 * points the REPORT placeholder in its arguments at a path inside that home, runs the program to
 * its end and then inspects the home. The data functions supply rows that the matching test
 * functions read by column name, so column names and types must agree with the QFETCH lines. One
 * test blocks a stop signal in the child before exec, so the signal is already pending when the
 * program starts.
 */
#include "tests/app/ProgramRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <memory>

#include <csignal>

using namespace vn::test;

namespace {

// Exact bytes a detection report must hold when codex is the agent found: an [agents] group with
// CRLF line ends and each agent key set to 1 or 0, in this order. modes and endsWithoutDisplay
// compare whole files against it, so any change of key order or line ending fails them.
const QByteArray codexOnly("[agents]\r\ncodex=1\r\nclaude-code=0\r\nopencode=0\r\npi=0\r\nhermes=0\r\nopenclaw=0\r\n"
                           "grok=0\r\ngemini=0\r\n");

// Whether a line of a run's standard error starts so.
bool toldLine(const QByteArray& errors, const QString& start)
{
    // Splitting on '\n' leaves a trailing '\r' on each line, which is harmless because only the
    // start of a line is compared.
    const QList<QByteArray> lines = errors.split('\n');
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QByteArray& line) { return QString::fromUtf8(line).startsWith(start); });
}

} // namespace

class HeadlessProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modes_data();
    void modes();
    void installedSkillIsTheBuiltInGuide();
    void fullDiskKeepsTheEarlierReport_data();
    void fullDiskKeepsTheEarlierReport();
    void endsWithoutDisplay_data();
    void endsWithoutDisplay();
    void stopRequestEndsTheMode_data();
    void stopRequestEndsTheMode();
};

void HeadlessProcessTest::modes_data()
{
    QTest::addColumn<QStringList>("arguments"); // "REPORT" stands for the report path
    QTest::addColumn<QString>("report");        // relative to the private machine
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("content");    // empty: no report file
    QTest::addColumn<QString>("told");          // the start of the line on standard error; empty: none

    // modes creates out/ before each run but never missing/, so a report in missing/ cannot be
    // opened and that run must end with 4.
    const QString report = QStringLiteral("out/report");
    const QString missing = QStringLiteral("missing/report");
    QTest::newRow("detection") << QStringList{QStringLiteral("--detect-skill-agents"), QStringLiteral("--skill-report"),
                                              QStringLiteral("REPORT")}
                               << report << 0 << codexOnly << QString();
    // Both modes are asked for at once. The detection report is written, and the check in modes
    // that no .codex/skills folder exists shows that no installation ran.
    QTest::newRow("detection wins over installation")
        << QStringList{QStringLiteral("--install-skill"), QStringLiteral("codex"), QStringLiteral("--detect-skill-agents"),
                       QStringLiteral("--skill-report"), QStringLiteral("REPORT")}
        << report << 0 << codexOnly << QString();
    // Detection needs a report path: without --skill-report the run ends with 2 and leaves no
    // file.
    QTest::newRow("detection without report") << QStringList{QStringLiteral("--detect-skill-agents")} << report << 2
                                              << QByteArray()
                                              << QStringLiteral("--detect-skill-agents 需要用 --skill-report 指定检测结果文件");
    QTest::newRow("detection report not writable")
        << QStringList{QStringLiteral("--detect-skill-agents"), QStringLiteral("--skill-report"), QStringLiteral("REPORT")}
        << missing << 4 << QByteArray() << QStringLiteral("无法写入 Agent 检测结果：");
    // An unknown agent ends with 3 but still writes a report: an indented JSON object whose one
    // error field lists the accepted agents, compared byte for byte with QJsonDocument's own
    // indented output.
    QTest::newRow("installation of an unknown agent")
        << QStringList{QStringLiteral("--install-skill"), QStringLiteral("claude-desktop"), QStringLiteral("--skill-report"),
                       QStringLiteral("REPORT")}
        << report << 3
        << QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                      QStringLiteral("暂不支持该 Agent 的本地 skill 目录：“claude-desktop”不是可选值；"
                                                     "可选：codex、claude-code、opencode、pi、hermes、openclaw、grok、gemini")}})
               .toJson(QJsonDocument::Indented)
        << QStringLiteral("skill 安装失败：暂不支持该 Agent 的本地 skill 目录：“claude-desktop”");
    // An unknown agent whose report cannot be written ends with 4, not the 3 of the row above, and
    // a line on standard error tells of the unwritable report.
    QTest::newRow("installation failed, report not writable")
        << QStringList{QStringLiteral("--install-skill"), QStringLiteral("nobody"), QStringLiteral("--skill-report"),
                       QStringLiteral("REPORT")}
        << missing << 4 << QByteArray() << QStringLiteral("无法写入 skill 安装报告：");
}


void HeadlessProcessTest::modes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, report);
    QFETCH(int, code);
    QFETCH(QByteArray, content);
    QFETCH(QString, told);

    // The codex tool is set up in the home, which is what lets codexOnly be the expected detection
    // report.
    ProgramHome home;
    home.tool(QStringLiteral("codex"));
    QDir().mkpath(home.path(QStringLiteral("out")));
    const QString reportPath = home.path(report);
    // replaceInStrings replaces the placeholder inside every element, so the REPORT entry becomes
    // an absolute path such as <home>/out/report or <home>/missing/report.
    arguments.replaceInStrings(QStringLiteral("REPORT"), reportPath);
    // The check at the end compares this file with an object holding just mcp_port 1, so the file
    // must hold exactly that when this call returns.
    const QString settings = home.workspace(QStringLiteral("settings.json"), 1);
    ProgramRun run(home, arguments + QStringList{QStringLiteral("--settings"), settings});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), code);
    // With no expected message, standard error must contain neither of the two failure markers
    // that the other rows' messages use. The whole stream is printed if the check fails.
    if (told.isEmpty())
        QVERIFY2(!run.errors().contains("失败") && !run.errors().contains("无法"), run.errors().constData());
    else
        QVERIFY2(toldLine(run.errors(), told), run.errors().constData());
    // An empty expected content means no file at all rather than an empty file, so a run that
    // creates an empty report fails here.
    if (content.isEmpty())
        QVERIFY(!QFile::exists(reportPath));
    else
        QCOMPARE(readFile(reportPath), content);
    // Without a window nothing else is touched: no skill folder for detection,
    // and the workspace stays as it was.
    QVERIFY(!QFile::exists(home.home() + QStringLiteral("/.codex/skills")));
    // Comparing parsed objects ignores formatting but catches any changed or added key, so a
    // headless run must leave the settings as they were.
    QCOMPARE(QJsonDocument::fromJson(readFile(settings)).object(), QJsonObject({{QStringLiteral("mcp_port"), 1}}));
}

void HeadlessProcessTest::installedSkillIsTheBuiltInGuide()
{
    // home.tool is not called here, so installing for codex has to succeed without it.
    ProgramHome home;
    const QString reportPath = home.path(QStringLiteral("skill.json"));
    ProgramRun run(home, {QStringLiteral("--install-skill"), QStringLiteral("codex"), QStringLiteral("--skill-report"),
                          reportPath});
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);

    const QByteArray written = readFile(reportPath);
    const QJsonObject report = QJsonDocument::fromJson(written).object();
    // The file must equal QJsonDocument's indented form of its own parse. Extra bytes or other
    // formatting fail, and because QJsonObject sorts its keys, the keys must be stored in sorted
    // order.
    QCOMPARE(written, QJsonDocument(report).toJson(QJsonDocument::Indented));
    const QString folder = home.home() + QStringLiteral("/.codex/skills/varnelle");
    QCOMPARE(report.value(QStringLiteral("agent")).toString(), QStringLiteral("codex"));
    QCOMPARE(report.value(QStringLiteral("directory")).toString(), folder);
    QCOMPARE(report.value(QStringLiteral("version")).toString(), QStringLiteral("0.15.32"));
    // The files list is ordered: SKILL.md first, then the reference, both under the folder that
    // the directory field names.
    QCOMPARE(report.value(QStringLiteral("files")).toArray(),
             QJsonArray({folder + QStringLiteral("/SKILL.md"), folder + QStringLiteral("/references/frame-script.md")}));
    // The installed files must match the guides in the source tree byte for byte.
    QCOMPARE(readFile(folder + QStringLiteral("/SKILL.md")),
             readFile(QStringLiteral(VN_SOURCE_DIR "/mcp/guides/SKILL.md")));
    QCOMPARE(readFile(folder + QStringLiteral("/references/frame-script.md")),
             readFile(QStringLiteral(VN_SOURCE_DIR "/mcp/guides/references/frame-script.md")));
}

void HeadlessProcessTest::fullDiskKeepsTheEarlierReport_data()
{
    QTest::addColumn<QStringList>("arguments"); // "REPORT" stands for the report path
    QTest::addColumn<bool>("installedBefore");

    QTest::newRow("detection") << QStringList{QStringLiteral("--detect-skill-agents"), QStringLiteral("--skill-report"),
                                              QStringLiteral("REPORT")}
                               << false;
    QTest::newRow("installation, skill already current")
        << QStringList{QStringLiteral("--install-skill"), QStringLiteral("codex"), QStringLiteral("--skill-report"),
                       QStringLiteral("REPORT")}
        << true;
    // The unknown agent's run still writes an error report, and that write too must end the run
    // with 4 and leave the earlier file in place.
    QTest::newRow("installation of an unknown agent")
        << QStringList{QStringLiteral("--install-skill"), QStringLiteral("claude-desktop"), QStringLiteral("--skill-report"),
                       QStringLiteral("REPORT")}
        << false;
}

// Every report is far below the save file's own buffer, where only a flush
// sees that the disk refuses it: the run still ends with 4 and the report
// written by an earlier run stays.
void HeadlessProcessTest::fullDiskKeepsTheEarlierReport()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, installedBefore);
    ProgramHome home;
    home.tool(QStringLiteral("codex"));
    const QString reportPath = home.path(QStringLiteral("out/report"));
    arguments.replaceInStrings(QStringLiteral("REPORT"), reportPath);
    QDir().mkpath(home.path(QStringLiteral("out")));
    if (installedBefore) {
        // The skill files are then current and not written again.
        ProgramRun first(home, arguments);
        QVERIFY(first.finish());
        QCOMPARE(first.exitCode(), 0);
    }
    const QByteArray earlier("an earlier report\n");
    // The earlier report must be on disk before the failing run, because it is what that run has
    // to leave untouched.
    QVERIFY(!home.write(QStringLiteral("out/report"), earlier).isEmpty());

    ProgramRun run(home, arguments, programPath(), {}, 32);
    QVERIFY(run.finish());
    // A report the disk refuses only at flush time gives the same 4 as one that cannot be opened
    // in modes.
    QCOMPARE(run.exitCode(), 4);
    QVERIFY2(run.errors().contains("无法写入"), run.errors().constData());
    QCOMPARE(readFile(reportPath), earlier);
    // Listing hidden files as well shows that the failed save left no other file next to the
    // report.
    QCOMPARE(QDir(home.path(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("report")});
}

void HeadlessProcessTest::endsWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments"); // "REPORT" stands for the report path
    QTest::addColumn<int>("code");

    // Only this row passes a report path, so only it is checked against codexOnly at the end.
    QTest::newRow("detection") << QStringList{QStringLiteral("--detect-skill-agents"), QStringLiteral("--skill-report"),
                                              QStringLiteral("REPORT")}
                               << 0;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0;
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0;
    // An option the program does not know ends the run with 1.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fullscreen")} << 1;
    // A port that is not a number ends the run with 2, and standard error names the bad value.
    QTest::newRow("unusable port") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("x")} << 2;
}

// Nothing names a display platform and none is there: runs that end before
// any window still answer.
void HeadlessProcessTest::endsWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    ProgramHome home;
    home.tool(QStringLiteral("codex"));
    const QString reportPath = home.path(QStringLiteral("agents.ini"));
    arguments.replaceInStrings(QStringLiteral("REPORT"), reportPath);
    // A plain QProcess is used so that one variable can be taken out of the home's environment
    // before the start.
    QProcess process;
    QProcessEnvironment env = home.environment();
    // Once QT_QPA_PLATFORM is removed, nothing chooses a platform for Qt. Each mode must therefore
    // end before a window is needed, with the expected code and within the 60-second wait.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(programPath(), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), code);
    if (code == 2)
        QVERIFY(process.readAllStandardError().contains("--mcp-port 的值“x”无效"));
    if (arguments.contains(reportPath))
        QCOMPARE(readFile(reportPath), codexOnly);
}

void HeadlessProcessTest::stopRequestEndsTheMode_data()
{
    // number is the signal raised in the child; detect chooses detection over installation for
    // codex.
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("detect");
    QTest::newRow("SIGTERM, detection") << SIGTERM << true;
    QTest::newRow("SIGTERM, installation") << SIGTERM << false;
    QTest::newRow("SIGINT, installation") << SIGINT << false;
}

// The stop request comes before the mode's first step: the program is
// started with it waiting, blocked by its parent (a mask kept through exec),
// so that no time decides when it arrives. The mode ends at once with code 3
// and its files whole: no detection report, no skill installed, and the
// installation's report says why.
void HeadlessProcessTest::stopRequestEndsTheMode()
{
    QFETCH(int, number);
    QFETCH(bool, detect);
    ProgramHome home;
    home.tool(QStringLiteral("codex"));
    const QString reportPath = home.path(QStringLiteral("report"));
    const QStringList arguments = detect ? QStringList{QStringLiteral("--detect-skill-agents"),
                                                       QStringLiteral("--skill-report"), reportPath}
                                         : QStringList{QStringLiteral("--install-skill"), QStringLiteral("codex"),
                                                       QStringLiteral("--skill-report"), reportPath};
    // The guard is declared after the process, so it runs first on every exit, including the early
    // return of a failed QVERIFY. It kills a child that is still running before the QProcess is
    // destroyed.
    auto process = std::make_unique<QProcess>();
    const auto stopped = qScopeGuard([&process] {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    });
    process->setProcessEnvironment(home.environment());
    // The modifier runs in the child between fork and exec. Raising a blocked signal leaves it
    // pending rather than delivered, and the blocked mask survives exec, so the program receives
    // the signal only when it unblocks it itself.
    process->setChildProcessModifier([number] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, number);
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        ::raise(number);
    });
    process->start(programPath(), arguments);
    QVERIFY(process->waitForFinished(60000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    // 3 is also the code an unknown agent gives in modes.
    QCOMPARE(process->exitCode(), 3);
    const QByteArray errors = process->readAllStandardError();
    QVERIFY2(errors.contains("收到停止请求，已中止"), errors.constData());
    // This is checked for both rows: a stopped installation must not have created the skill
    // folder.
    QVERIFY(!QFile::exists(home.home() + QStringLiteral("/.codex/skills")));
    // A stopped detection writes no report, while a stopped installation writes one whose error
    // field carries the stop message.
    if (detect) {
        QVERIFY(!QFile::exists(reportPath));
    } else {
        QCOMPARE(QJsonDocument::fromJson(readFile(reportPath)).object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("收到停止请求，已中止"));
    }
}

QTEST_GUILESS_MAIN(HeadlessProcessTest)
#include "HeadlessProcessTest.moc"
