/*
 * Checks runHeadlessMode, which runs skill-agent detection or skill installation without a window
 * and returns an exit code, or nothing when neither mode is asked for. Each test builds an
 * AgentHome as a fake home folder and passes a function returning its environment, a GuideText
 * function giving text per topic, and optionally a sink for told lines and a StopAsked callback.
 * The exit codes seen here are 0 for success, 2 for detection without a report path, 3 for a
 * failed or stopped mode, and 4 for a report that could not be written. fail() never returns, so
 * it stands in for a failing environment or guide.
 */
#include "app/HeadlessModes.h"

#include "core/Fail.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/ui/agents/AgentFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vn;
using vn::test::AgentHome;
using vn::test::readAll;

namespace {

// One short line per topic keeps the installed files small.
QString guide(const QString& topic)
{
    return QStringLiteral("# guide ") + topic + QLatin1Char('\n');
}

// fail never returns, so no return statement is needed. Its message becomes the whole error member
// of the report, with code 3.
QString brokenGuide(const QString&)
{
    fail(QStringLiteral("无法读取内置使用指南"));
}

} // namespace

class HeadlessModesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noModeAsked();
    void detection_data();
    void detection();
    void detectionWinsOverInstallation();
    void installation_data();
    void installation();
    void environmentFailure_data();
    void environmentFailure();
    void failuresAreTold_data();
    void failuresAreTold();
    void partialInstallationIsReported();
    void stopAskedEndsTheMode_data();
    void stopAskedEndsTheMode();
};

void HeadlessModesTest::noModeAsked()
{
    AgentHome home;
    HeadlessRequest request;
    request.report = true;
    request.reportPath = home.root() + QStringLiteral("/report.json");
    // With neither detect nor install set there is no result, and no report is written even though
    // a report path is given.
    QVERIFY(!runHeadlessMode(request, [&home] { return home.environment(); }, guide).has_value());
    QVERIFY(!QFile::exists(request.reportPath));
}

void HeadlessModesTest::detection_data()
{
    QTest::addColumn<bool>("report");
    QTest::addColumn<QString>("reportPath"); // relative to the home; empty: none
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("content"); // empty: no file written

    // The report uses CRLF line endings and lists every known agent in a fixed order, with 1 only
    // for the two tools the fixture placed in the home.
    const QByteArray expected("[agents]\r\ncodex=1\r\nclaude-code=0\r\nopencode=0\r\npi=0\r\nhermes=0\r\n"
                              "openclaw=0\r\ngrok=0\r\ngemini=1\r\n");
    QTest::newRow("report written") << true << "detect.ini" << 0 << expected;
    // Detection without a report path gives 2, and a report folder that does not exist gives 4;
    // neither case writes a file.
    QTest::newRow("no report path") << false << QString() << 2 << QByteArray();
    QTest::newRow("report folder missing") << true << "missing/detect.ini" << 4 << QByteArray();
}

void HeadlessModesTest::detection()
{
    QFETCH(bool, report);
    QFETCH(QString, reportPath);
    QFETCH(int, code);
    QFETCH(QByteArray, content);

    AgentHome home;
    home.tool(QStringLiteral("codex"));
    home.tool(QStringLiteral("gemini"));
    HeadlessRequest request;
    request.detect = true;
    request.report = report;
    if (report)
        request.reportPath = home.root() + QLatin1Char('/') + reportPath;
    const std::optional<int> result = runHeadlessMode(request, [&home] { return home.environment(); }, guide);
    QVERIFY(result.has_value());
    QCOMPARE(*result, code);
    if (content.isEmpty()) {
        // Where no content is expected, no .ini file may appear anywhere in the home.
        QCOMPARE(QDir(home.root()).entryList({QStringLiteral("*.ini")}, QDir::Files), QStringList());
    } else {
        QCOMPARE(readAll(request.reportPath), content);
    }
}

void HeadlessModesTest::detectionWinsOverInstallation()
{
    AgentHome home;
    HeadlessRequest request;
    request.detect = true;
    request.install = true;
    request.agent = QStringLiteral("codex");
    request.report = true;
    request.reportPath = home.root() + QStringLiteral("/report");
    // With both modes asked for, only detection runs: the code is 0, the INI report is written,
    // and no skill file is installed.
    QCOMPARE(runHeadlessMode(request, [&home] { return home.environment(); }, guide), std::optional<int>(0));
    QVERIFY(readAll(request.reportPath).startsWith("[agents]\r\n"));
    QVERIFY(!QFile::exists(home.root() + QStringLiteral("/.codex/skills/varnelle/SKILL.md")));
}

void HeadlessModesTest::installation_data()
{
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("reportPath"); // relative to the home; empty: not given
    QTest::addColumn<bool>("guideWorks");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error"); // expected "error" member; empty: a skill report

    QTest::newRow("installed with report") << "codex" << "skill.json" << true << 0 << QString();
    QTest::newRow("installed without report") << "codex" << QString() << true << 0 << QString();
    // An unknown agent, or a guide that cannot be read, gives 3 with an error-only report. When
    // the report also cannot be written, the result is 4 instead.
    QTest::newRow("unknown agent") << "claude-desktop" << "skill.json" << true << 3
                                   << "暂不支持该 Agent 的本地 skill 目录：“claude-desktop”不是可选值；可选：codex、"
                                      "claude-code、opencode、pi、hermes、openclaw、grok、gemini";
    QTest::newRow("guide unreadable") << "gemini" << "skill.json" << false << 3 << "无法读取内置使用指南";
    QTest::newRow("unknown agent, report unwritable") << "nobody" << "missing/skill.json" << true << 4 << QString();
    QTest::newRow("installed, report unwritable") << "codex" << "missing/skill.json" << true << 4 << QString();
}

void HeadlessModesTest::installation()
{
    QFETCH(QString, agent);
    QFETCH(QString, reportPath);
    QFETCH(bool, guideWorks);
    QFETCH(int, code);
    QFETCH(QString, error);

    AgentHome home;
    HeadlessRequest request;
    request.install = true;
    request.agent = agent;
    request.report = !reportPath.isEmpty();
    if (request.report)
        request.reportPath = home.root() + QLatin1Char('/') + reportPath;
    const GuideText text = guideWorks ? GuideText(guide) : GuideText(brokenGuide);
    QCOMPARE(runHeadlessMode(request, [&home] { return home.environment(); }, text), std::optional<int>(code));

    const QString skill = home.root() + QStringLiteral("/.codex/skills/varnelle/SKILL.md");
    // The skill file must exist exactly when the row's agent is the one whose folder this path
    // names.
    QCOMPARE(QFile::exists(skill), agent == QStringLiteral("codex"));
    // With code 4 or no report asked for, there must be no report file at all.
    if (code == 4 || !request.report) {
        QVERIFY(!QFile::exists(request.reportPath));
        return;
    }
    const QByteArray written = readAll(request.reportPath);
    QVERIFY(written.endsWith("}\n"));
    const QJsonObject report = QJsonDocument::fromJson(written).object();
    // The report is the indented, key-sorted form of the writer.
    QCOMPARE(written, QJsonDocument(report).toJson(QJsonDocument::Indented));
    if (!error.isEmpty()) {
        // A failed installation's report holds the error member and nothing else.
        QCOMPARE(report, QJsonObject({{QStringLiteral("error"), error}}));
    } else {
        QCOMPARE(report.value(QStringLiteral("agent")).toString(), agent);
        // The first listed file must be the installed skill file's full path.
        QCOMPARE(report.value(QStringLiteral("files")).toArray().first().toString(), skill);
    }
}

void HeadlessModesTest::environmentFailure_data()
{
    QTest::addColumn<bool>("detect");
    QTest::newRow("detection") << true;
    QTest::newRow("installation") << false;
}

void HeadlessModesTest::environmentFailure()
{
    QFETCH(bool, detect);
    AgentHome home;
    HeadlessRequest request;
    request.detect = detect;
    request.install = !detect;
    request.agent = QStringLiteral("codex");
    request.report = true;
    request.reportPath = home.root() + QStringLiteral("/report");
    // Both modes give 3 when the environment cannot be read.
    const auto broken = []() -> AgentEnvironment { fail(QStringLiteral("环境不可读")); };
    QCOMPARE(runHeadlessMode(request, broken, guide), std::optional<int>(3));
    // Detection writes nothing on failure; installation still reports the error.
    if (detect)
        QVERIFY(!QFile::exists(request.reportPath));
    else
        QCOMPARE(QJsonDocument::fromJson(readAll(request.reportPath)).object(),
                 QJsonObject({{QStringLiteral("error"), QStringLiteral("环境不可读")}}));
}

void HeadlessModesTest::failuresAreTold_data()
{
    QTest::addColumn<bool>("detect");
    QTest::addColumn<QString>("agent");      // for an installation
    QTest::addColumn<QString>("reportPath"); // relative to the home; empty: not given
    QTest::addColumn<bool>("environmentWorks");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");  // the start of each line told; "@" stands for the home

    // The start of the line told for an unknown agent, shared by three rows below.
    const QString unknown = QStringLiteral("skill 安装失败：暂不支持该 Agent 的本地 skill 目录：“nobody”不是可选值；");
    QTest::newRow("detected") << true << QString() << "agents.ini" << true << 0 << QStringList();
    QTest::newRow("installed") << false << "codex" << "skill.json" << true << 0 << QStringList();
    QTest::newRow("detection without report") << true << QString() << QString() << true << 2
                                              << QStringList{"--detect-skill-agents 需要用 --skill-report 指定检测结果文件"};
    QTest::newRow("detection report not written")
        << true << QString() << "missing/agents.ini" << true << 4
        << QStringList{"无法写入 Agent 检测结果：@/missing/agents.ini："};
    QTest::newRow("detection failed") << true << QString() << "agents.ini" << false << 3
                                      << QStringList{"Agent 检测失败：环境不可读"};
    QTest::newRow("installation failed") << false << "nobody" << "skill.json" << true << 3 << QStringList{unknown};
    QTest::newRow("installation failed, no report") << false << "nobody" << QString() << true << 3 << QStringList{unknown};
    // Both failures are told, in order: the installation failure first, then the report that could
    // not be written.
    QTest::newRow("installation failed, report not written")
        << false << "nobody" << "missing/skill.json" << true << 4
        << QStringList{unknown, "无法写入 skill 安装报告：@/missing/skill.json："};
    QTest::newRow("installed, report not written") << false << "codex" << "missing/skill.json" << true << 4
                                                   << QStringList{"无法写入 skill 安装报告：@/missing/skill.json："};
}

// Every failure behind an exit code is told in one line of its own.
void HeadlessModesTest::failuresAreTold()
{
    QFETCH(bool, detect);
    QFETCH(QString, agent);
    QFETCH(QString, reportPath);
    QFETCH(bool, environmentWorks);
    QFETCH(int, code);
    QFETCH(QStringList, lines);

    AgentHome home;
    HeadlessRequest request;
    request.detect = detect;
    request.install = !detect;
    request.agent = agent;
    request.report = !reportPath.isEmpty();
    if (request.report)
        request.reportPath = home.root() + QLatin1Char('/') + reportPath;
    // Fails before reading the home when the row says the environment does not work.
    const std::function<AgentEnvironment()> environment = [&home, environmentWorks] {
        if (!environmentWorks)
            fail(QStringLiteral("环境不可读"));
        return home.environment();
    };
    QStringList told;
    // Without a sink for told lines, the other tests see none of these lines.
    QCOMPARE(runHeadlessMode(request, environment, guide, [&told](const QString& line) { told << line; }),
             std::optional<int>(code));
    QCOMPARE(told.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // replace swaps @ in place for the home's path. Each told line must start with its
        // expected prefix and hold no newline.
        QVERIFY2(told[i].startsWith(lines[i].replace('@', home.root())), qPrintable(told[i]));
        QVERIFY(!told[i].contains(QLatin1Char('\n')));
    }
}

// Room for the short guide but not the long one: nothing is installed, and
// the report and the line say so, with what stayed behind.
void HeadlessModesTest::partialInstallationIsReported()
{
    AgentHome home;
    const QString folder = home.root() + QStringLiteral("/.codex/skills/varnelle");
    home.write(folder + QStringLiteral("/SKILL.md"), "older\n");
    home.write(folder + QStringLiteral("/references/frame-script.md"), "older reference\n");
    // The overview topic gets a short text, and every other topic gets 4096 bytes, more than the
    // 2048-byte limit. So the reference write fails after SKILL.md has fitted.
    const GuideText text = [](const QString& topic) {
        return topic == QLatin1String("overview") ? QStringLiteral("# short\n") : QString(4096, QLatin1Char('x'));
    };
    HeadlessRequest request;
    request.install = true;
    request.agent = QStringLiteral("codex");
    request.report = true;
    request.reportPath = home.root() + QStringLiteral("/skill.json");
    QStringList told;
    {
        // The limit applies only inside this block, and is lifted before the files are read back.
        test::FileSizeLimit room(2048);
        QCOMPARE(runHeadlessMode(request, [&home] { return home.environment(); }, text,
                                 [&told](const QString& line) { told << line; }),
                 std::optional<int>(3));
    }
    // Both earlier files must be unchanged, so a failed installation leaves what was there before.
    QCOMPARE(readAll(folder + QStringLiteral("/SKILL.md")), QByteArray("older\n"));
    QCOMPARE(readAll(folder + QStringLiteral("/references/frame-script.md")), QByteArray("older reference\n"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith(QStringLiteral("skill 安装失败：skill 写入失败：") + folder
                                     + QStringLiteral("/references/frame-script.md：")),
             qPrintable(told.first()));
    const QJsonObject report = QJsonDocument::fromJson(readAll(request.reportPath)).object();
    // QJsonObject keeps its keys sorted, so this list is in alphabetical order.
    QCOMPARE(report.keys(), (QStringList{"agent", "backups", "changed_files", "directory", "error"}));
    // The report's error is the told line without its leading failure prefix.
    QCOMPARE(report.value("error").toString(), told.first().mid(QStringLiteral("skill 安装失败：").size()));
    QCOMPARE(report.value("changed_files").toArray(), QJsonArray());
    QCOMPARE(report.value("backups").toArray(), QJsonArray());
    QCOMPARE(report.value("directory").toString(), folder);
}

void HeadlessModesTest::stopAskedEndsTheMode_data()
{
    QTest::addColumn<bool>("detect");
    QTest::newRow("detection") << true;
    QTest::newRow("installation") << false;
}

// A stop asked (SIGTERM, say) before any of the mode's steps, and then one
// step later each time until the mode has no step left to stop at: every
// stopped run ends with code 3 and its files whole (the earlier skill as it
// was, no detection report), and says why.
void HeadlessModesTest::stopAskedEndsTheMode()
{
    QFETCH(bool, detect);
    bool finished = false;
    // allowed is how many stop checks pass before a stop is asked. It grows by one each round
    // until a run finishes with 0, with at most 100 rounds.
    for (int allowed = 0; !finished && allowed < 100; ++allowed) {
        AgentHome home;
        const QString folder = home.root() + QStringLiteral("/.codex/skills/varnelle");
        home.write(folder + QStringLiteral("/SKILL.md"), "older\n");
        HeadlessRequest request;
        request.detect = detect;
        request.install = !detect;
        request.agent = QStringLiteral("codex");
        request.report = true;
        request.reportPath = home.root() + QStringLiteral("/report");
        int asked = 0;
        // With allowed 0 the first check stops the run; with allowed 2 the third check does.
        const StopAsked stopAsked = [&asked, allowed] { return asked++ >= allowed; };
        QStringList told;
        const std::optional<int> code = runHeadlessMode(
            request, [&home] { return home.environment(); }, guide, [&told](const QString& line) { told << line; },
            stopAsked);
        QVERIFY(code.has_value());
        finished = *code == 0;
        if (finished) {
            // A run that finished must have passed at least one check, so the mode checks for a
            // stop before doing any of its work.
            QVERIFY(allowed > 0);
            QVERIFY(told.isEmpty());
            break;
        }
        QCOMPARE(*code, 3);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(AgentSkill::stoppedText()), qPrintable(told.first()));
        QCOMPARE(readAll(folder + QStringLiteral("/SKILL.md")), QByteArray("older\n"));
        // A stopped installation never leaves the reference file behind.
        QVERIFY(!QFile::exists(folder + QStringLiteral("/references/frame-script.md")));
        if (detect) {
            QVERIFY(!QFile::exists(request.reportPath));
        } else {
            const QJsonObject report = QJsonDocument::fromJson(readAll(request.reportPath)).object();
            QCOMPARE(report.value(QStringLiteral("error")).toString(), AgentSkill::stoppedText());
        }
    }
    // Some number of allowed checks below 100 must let the mode run to the end.
    QVERIFY(finished);
}

QTEST_GUILESS_MAIN(HeadlessModesTest)
#include "HeadlessModesTest.moc"
