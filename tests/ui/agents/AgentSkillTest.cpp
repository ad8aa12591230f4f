/*
 * Tests AgentSkill: where each agent's skill folder lies given the environment, how a folder's
 * state is judged against the guide text, the detection report, installation with backups and
 * all-or-nothing writes, refusal of links and special files, and removal. Every test builds a
 * throwaway AgentHome and passes a GuideText, mostly fixtureGuide, so that expected file contents
 * are known exactly. AgentSkill::targets, install, writeDetection and remove each read the same
 * environment, and the tests check that they agree on paths. Refusals surface as thrown errors,
 * whose messages failure() captures for comparison. initTestCase moves local time away from UTC,
 * so that the backup-stamp check can tell UTC from local time.
 */
#include "AgentFixtures.h"

#include "ui/agents/AgentSkill.h"

#include <QJsonArray>
#include "tests/support/FileSizeLimit.h"

#include <QRegularExpression>
#include <QtTest>

#include <ctime>

#include <sys/stat.h>

using namespace vn;
using vn::test::failure;
using vn::test::AgentHome;
using vn::test::findClient;
using vn::test::readAll;

namespace {

// Guide texts of our own, so that these tests do not depend on the built-in ones.
QString fixtureGuide(const QString& topic)
{
    // The installer asks for two topics: "overview" becomes SKILL.md and "frame_script" becomes
    // references/frame-script.md, as freshInstall checks.
    if (topic == QLatin1String("overview"))
        return QStringLiteral("---\nname: varnelle\n---\n# 概览\nLine two\n");
    if (topic == QLatin1String("frame_script"))
        return QStringLiteral("# 帧脚本\nmain(data, length)\n");
    // Any other topic throws, so a request for an unexpected topic fails the test instead of
    // producing empty file content.
    throw std::runtime_error("unknown topic");
}

// Turns a JSON array of strings into a QStringList. A non-array value gives an empty list, and a
// non-string item gives an empty string.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

// Each slot with a _data partner runs once per row added there; QTest fetches the columns by name
// with QFETCH.
class AgentSkillTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void targetFolders_data();
    void targetFolders();
    void skillStates();
    void detectionReportBytes();
    void detectionReportFailures();
    void freshInstall();
    void repeatedInstall();
    void handEditedFileBackedUp();
    void links_data();
    void links();
    void fifoInTheSkillsPlace();
    void unknownAgent();
    void allFilesOrNone_data();
    void allFilesOrNone();
    void guideFailureTouchesNothing();
    void geminiCliHome_data();
    void geminiCliHome();
    void removal();
    void removalFollowsNoLink();
};

void AgentSkillTest::initTestCase()
{
    // The POSIX zone "CST-8" is eight hours ahead of UTC. tzset makes the C library reread TZ, so
    // a backup stamp written in local time would land 28800 seconds off and fail the 120-second
    // window in handEditedFileBackedUp.
    qputenv("TZ", "CST-8");
    tzset();
}

void AgentSkillTest::targetFolders_data()
{
    QTest::addColumn<QStringList>("variables");
    // The rows list the expected folders in the same order that targets() returns the agents in
    // targetFolders.
    QTest::addColumn<QStringList>("paths"); // "@" stands for the home
    const QStringList defaults{"@/.codex", "@/.claude", "@/.config/opencode", "@/.pi/agent",
                               "@/.hermes", "@/.openclaw", "@/.grok", "@/.gemini"};
    QTest::newRow("defaults") << QStringList() << defaults;
    // The seventh expected path keeps its default "@/.grok" although a variable is set for it. The
    // eighth variable names the parent of the folder, so "/m" gives "/m/.gemini", and the XDG base
    // gets "/opencode" appended.
    QTest::newRow("variables") << QStringList{"CODEX_HOME=/c", "CLAUDE_CONFIG_DIR=/d", "XDG_CONFIG_HOME=/x", "PI_CODING_AGENT_DIR=/p",
                                              "HERMES_HOME=/h", "OPENCLAW_STATE_DIR=/s", "GROK_HOME=/g", "GEMINI_CLI_HOME=/m"}
                               << QStringList{"/c", "/d", "/x/opencode", "/p", "/h", "/s", "@/.grok", "/m/.gemini"};
    // The tool-specific directory variable wins over the XDG base, so the third target is "/o"
    // rather than "/x/opencode".
    QTest::newRow("opencode dir over xdg") << QStringList{"XDG_CONFIG_HOME=/x", "OPENCODE_CONFIG_DIR=/o"}
                                           << QStringList{"@/.codex", "@/.claude", "/o", "@/.pi/agent", "@/.hermes", "@/.openclaw", "@/.grok", "@/.gemini"};
    // A variable set to an empty string counts as unset, so the defaults apply.
    QTest::newRow("empty variables are unset") << QStringList{"CODEX_HOME=", "CLAUDE_CONFIG_DIR=", "GEMINI_CLI_HOME="} << defaults;
}

void AgentSkillTest::targetFolders()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, paths);
    AgentHome home;
    AgentEnvironment env = home.environment();
    for (const QString& pair : variables)
        env.variables.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    const QJsonArray targets = AgentSkill::targets(env, fixtureGuide);
    const QStringList agents{"codex", "claude-code", "opencode", "pi", "hermes", "openclaw", "grok", "gemini"};
    const QStringList names{"Codex", "Claude Code", "OpenCode", "Pi Agent", "Hermes", "OpenClaw", "Grok Build", "Gemini CLI"};
    QCOMPARE(targets.size(), 8);
    for (qsizetype i = 0; i < 8; ++i) {
        const QJsonObject target = targets.at(i).toObject();
        QCOMPARE(target.value("agent").toString(), agents.at(i));
        QCOMPARE(target.value("name").toString(), names.at(i));
        // '@' becomes the home root and the skill folder name is appended, e.g. "@/.codex" becomes
        // "<root>/.codex/skills/varnelle".
        QCOMPARE(target.value("path").toString(), QString(paths.at(i)).replace('@', home.root()) + "/skills/varnelle");
        // In a fresh home nothing is installed, so every target reports the not-installed flag and
        // state string.
        QCOMPARE(target.value("installed").toBool(), false);
        QCOMPARE(target.value("skill_state").toString(), QStringLiteral("未安装"));
    }
}

void AgentSkillTest::skillStates()
{
    AgentHome home;
    const AgentEnvironment env = home.environment();
    const QString folder = home.root() + "/.gemini/skills/varnelle";
    // Index 7 is the last target. The lambda calls targets() again each time, so each file written
    // below is seen.
    auto state = [&] { return AgentSkill::targets(env, fixtureGuide).at(7).toObject().value("skill_state").toString(); };
    // An empty skill folder still counts as not installed; only files change the state.
    QDir().mkpath(folder);
    QCOMPARE(state(), QStringLiteral("未安装"));
    home.write(folder + "/SKILL.md", fixtureGuide("overview").toUtf8());
    // SKILL.md alone, without the reference file, is reported as needing update or repair.
    QCOMPARE(state(), QStringLiteral("可更新 / 修复"));
    home.write(folder + "/references/frame-script.md", fixtureGuide("frame_script").toUtf8());
    // Once both files hold exactly the guide's bytes, the state becomes up to date.
    QCOMPARE(state(), QStringLiteral("已是最新"));
    // The same text with CRLF line endings differs byte for byte, so the state falls back: the
    // comparison does not tolerate line-ending changes.
    home.write(folder + "/SKILL.md", fixtureGuide("overview").toUtf8().replace("\n", "\r\n"));
    QCOMPARE(state(), QStringLiteral("可更新 / 修复"));
}

void AgentSkillTest::detectionReportBytes()
{
    AgentHome home;
    AgentEnvironment env = home.environment();
    // A program placed under the local application data folder must not add a key to the report;
    // the expected bytes below list the same eight keys.
    env.localAppData = home.root() + "/Local";
    home.write("Local/Claude/Claude.exe", "x"); // Claude Desktop is never listed
    const QString report = home.root() + "/report.ini";
    AgentSkill::writeDetection(report, env, fixtureGuide);
    // The report is an INI "[agents]" section with CRLF endings and one "id=0" or "id=1" line per
    // target, in targets() order.
    QCOMPARE(readAll(report), QByteArray("[agents]\r\ncodex=0\r\nclaude-code=0\r\nopencode=0\r\npi=0\r\nhermes=0\r\n"
                                         "openclaw=0\r\ngrok=0\r\ngemini=0\r\n"));
    // home.tool places an executable for each command name. The second command name differs from
    // its report key, so the test also covers that mapping.
    for (const char* tool : {"codex", "claude", "opencode", "pi", "hermes", "openclaw", "grok", "gemini"})
        home.tool(QLatin1String(tool));
    AgentSkill::writeDetection(report, env, fixtureGuide);
    QCOMPARE(readAll(report), QByteArray("[agents]\r\ncodex=1\r\nclaude-code=1\r\nopencode=1\r\npi=1\r\nhermes=1\r\n"
                                         "openclaw=1\r\ngrok=1\r\ngemini=1\r\n"));
}

void AgentSkillTest::detectionReportFailures()
{
    AgentHome home;
    const QString missingFolder = home.root() + "/no/such/folder/report.ini";
    // The refusal says which file and why.
    const QString missing = failure([&] { AgentSkill::writeDetection(missingFolder, home.environment(), fixtureGuide); });
    // The message is the prefix, the report path, a full-width colon, and then a reason.
    QVERIFY2(missing.startsWith(QStringLiteral("无法写入 Agent 检测结果：") + missingFolder + QStringLiteral("：")),
             qPrintable(missing));
    // The length check proves that a non-empty reason follows the colon: the message must be
    // longer than prefix plus path plus one character.
    QVERIFY(missing.size() > QStringLiteral("无法写入 Agent 检测结果：").size() + missingFolder.size() + 1);
    // Nothing is created along the way, not even the missing folders.
    QVERIFY(!QFileInfo::exists(missingFolder));
    const QString locked = home.root() + "/locked";
    QDir().mkpath(locked);
    const QString existing = home.write("locked/report.ini", "old");
    // With read and search permission only, no file can be created or replaced in the folder, so
    // writing the report must fail.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    // A user such as root bypasses permission bits, and the refusal cannot be provoked then.
    if (QFileInfo(locked).isWritable()) // running as a user that ignores permissions
        QSKIP("folder permissions are not enforced for this user");
    QVERIFY(failure([&] { AgentSkill::writeDetection(existing, home.environment(), fixtureGuide); })
                .startsWith(QStringLiteral("无法写入 Agent 检测结果：") + existing));
    // Write permission is restored so that AgentHome can clean up. The old content must have
    // survived the failed write.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(readAll(existing), QByteArray("old"));
}

void AgentSkillTest::freshInstall()
{
    AgentHome home;
    const QJsonObject report = AgentSkill::install("codex", home.environment(), fixtureGuide);
    const QString folder = home.root() + "/.codex/skills/varnelle";
    // QJsonObject keeps its keys sorted, so this list is in alphabetical order and proves that no
    // other key is present.
    QCOMPARE(report.keys(), (QStringList{"agent", "backups", "directory", "files", "mcp_config_changed", "reload_required", "version"}));
    QCOMPARE(report.value("agent").toString(), QStringLiteral("codex"));
    QCOMPARE(report.value("directory").toString(), folder);
    // The files are reported in install order, SKILL.md first, with absolute paths.
    QCOMPARE(strings(report.value("files")), (QStringList{folder + "/SKILL.md", folder + "/references/frame-script.md"}));
    QVERIFY(report.value("backups").toArray().isEmpty());
    QCOMPARE(report.value("version").toString(), QStringLiteral("0.15.32"));
    // Installing a skill never edits the MCP configuration but still asks the agent to reload.
    QCOMPARE(report.value("mcp_config_changed"), QJsonValue(false));
    QCOMPARE(report.value("reload_required"), QJsonValue(true));
    QCOMPARE(readAll(folder + "/SKILL.md"), fixtureGuide("overview").toUtf8());
    QCOMPARE(readAll(folder + "/references/frame-script.md"), fixtureGuide("frame_script").toUtf8());
    // Target 0 matches this agent's folder and now reports up to date.
    QCOMPARE(AgentSkill::targets(home.environment(), fixtureGuide).at(0).toObject().value("skill_state").toString(),
             QStringLiteral("已是最新"));
}

void AgentSkillTest::repeatedInstall()
{
    AgentHome home;
    AgentSkill::install("hermes", home.environment(), fixtureGuide);
    const QString folder = home.root() + "/.hermes/skills/varnelle";
    // The timestamp is taken before the second install to prove that identical content is not
    // rewritten.
    const QDateTime modified = QFileInfo(folder + "/SKILL.md").lastModified();
    const QJsonObject report = AgentSkill::install("hermes", home.environment(), fixtureGuide);
    // Both files are still reported although neither is rewritten, and no backup is made.
    QCOMPARE(strings(report.value("files")).size(), 2);
    QVERIFY(report.value("backups").toArray().isEmpty());
    QCOMPARE(QFileInfo(folder + "/SKILL.md").lastModified(), modified);
    // The folder holds only SKILL.md: no temporary file or backup is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"SKILL.md"});
}

void AgentSkillTest::handEditedFileBackedUp()
{
    AgentHome home;
    const QString folder = home.root() + "/.claude/skills/varnelle";
    home.write(folder + "/SKILL.md", "my notes\n");
    // The reference file already matches the guide, so only SKILL.md differs and exactly one
    // backup is expected.
    home.write(folder + "/references/frame-script.md", fixtureGuide("frame_script").toUtf8());
    const QJsonObject report = AgentSkill::install("claude-code", home.environment(), fixtureGuide);
    const QStringList made = strings(report.value("backups"));
    QCOMPARE(made.size(), 1);
    // A backup is named after the file plus ".yyyyMMdd-HHmmss-zzz-" and eight hex digits plus
    // ".bak".
    static const QRegularExpression name(QStringLiteral("/SKILL\\.md\\.\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{8}\\.bak$"));
    QVERIFY2(name.match(made.first()).hasMatch(), qPrintable(made.first()));
    QVERIFY(made.first().startsWith(folder + "/SKILL.md."));
    // The stamp is UTC (the test runs eight hours east of it).
    QDateTime stamp = QDateTime::fromString(made.first().section('.', -2, -2).left(19), "yyyyMMdd-HHmmss-zzz");
    stamp.setTimeSpec(Qt::UTC);
    // The stamp must lie within 120 seconds of UTC now. A local-time stamp would be 28800 seconds
    // off under the zone set in initTestCase.
    QVERIFY2(qAbs(stamp.secsTo(QDateTime::currentDateTimeUtc())) < 120, qPrintable(made.first()));
    // The backup holds the hand-edited bytes and SKILL.md now holds the guide.
    QCOMPARE(readAll(made.first()), QByteArray("my notes\n"));
    QCOMPARE(readAll(folder + "/SKILL.md"), fixtureGuide("overview").toUtf8());
}

void AgentSkillTest::links_data()
{
    // A '/' in this column makes the link deeper in the tree; the other rows link the skill folder
    // itself.
    QTest::addColumn<QString>("linked"); // relative to the skill folder's parent: the link made
    QTest::addColumn<QString>("message"); // "@" stands for the skill folder
    QTest::newRow("skill folder") << "varnelle" << "skill 目标是链接，请选择普通目录";
    QTest::newRow("references folder") << "varnelle/references" << "skill 目录中的链接不会被跟随，请改为普通目录：@/references";
    QTest::newRow("SKILL.md") << "varnelle/SKILL.md" << "不覆盖链接文件：@/SKILL.md";
    QTest::newRow("reference file") << "varnelle/references/frame-script.md" << "不覆盖链接文件：@/references/frame-script.md";
}

void AgentSkillTest::links()
{
    QFETCH(QString, linked);
    QFETCH(QString, message);
    AgentHome home;
    const QString skills = home.root() + "/.gemini/skills";
    const QString folder = skills + "/varnelle";
    const QString elsewhere = home.root() + "/elsewhere";
    QDir().mkpath(elsewhere);
    // Rows ending in ".md" link to a real file with known content; the others link to the empty
    // folder elsewhere.
    const QString target = linked.endsWith(".md") ? home.write(elsewhere + "/file.md", "precious\n") : elsewhere;
    // The link's parent is created first, e.g. the skill folder itself for the
    // "varnelle/references" row.
    QDir().mkpath(QFileInfo(skills + "/" + linked).absolutePath());
    // QFile::link makes a symbolic link here, and the installer must refuse it wherever it
    // appears.
    QVERIFY(QFile::link(target, skills + "/" + linked));
    // The expected message is exact, with '@' replaced by the skill folder path.
    QCOMPARE(failure([&] { AgentSkill::install("gemini", home.environment(), fixtureGuide); }), message.replace('@', folder));
    // Nothing reached through the link was written.
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             linked.endsWith(".md") ? QStringList{"file.md"} : QStringList());
    if (linked.endsWith(".md"))
        QCOMPARE(readAll(target), QByteArray("precious\n"));
}

void AgentSkillTest::fifoInTheSkillsPlace()
{
    // Whatever another program left there, reading it never waits.
    AgentHome home;
    const QString folder = home.root() + "/.gemini/skills/varnelle";
    QVERIFY(QDir().mkpath(folder));
    // A named pipe at SKILL.md would block an ordinary open-for-read until a writer appears, so a
    // hang here means the code opened it blindly.
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/SKILL.md").constData(), 0600), 0);
    // The state check reports the pipe as needing update or repair instead of blocking.
    QCOMPARE(AgentSkill::targets(home.environment(), fixtureGuide).at(7).toObject().value("skill_state").toString(),
             QStringLiteral("可更新 / 修复"));
    // Install refuses and names the file and what kind of thing it is.
    QCOMPARE(failure([&] { AgentSkill::install("gemini", home.environment(), fixtureGuide); }),
             QStringLiteral("无法读取已有 skill 文件：%1/SKILL.md（不是普通文件，而是命名管道）").arg(folder));
    // The refusal comes before any folder is created beside the pipe.
    QVERIFY(!QFileInfo::exists(folder + "/references"));
}

void AgentSkillTest::unknownAgent()
{
    AgentHome home;
    // The message quotes the rejected id and lists every accepted id in targets() order.
    QCOMPARE(failure([&] { AgentSkill::install("claude-desktop", home.environment(), fixtureGuide); }),
             QStringLiteral("暂不支持该 Agent 的本地 skill 目录：“claude-desktop”不是可选值；"
                            "可选：codex、claude-code、opencode、pi、hermes、openclaw、grok、gemini"));
    // The home is still completely empty, hidden entries included, so the refusal happens before
    // anything is created.
    QCOMPARE(QDir(home.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

void AgentSkillTest::allFilesOrNone_data()
{
    // True when an earlier install with different content is already in place.
    QTest::addColumn<bool>("before"); // an earlier, different skill is there
    QTest::newRow("fresh folder") << false;
    QTest::newRow("over an older skill") << true;
}

// Room for the short file but not the long one: the long file's failure
// leaves every skill file as it was (the short one is not replaced on its own),
// no temporary file behind, and a report of what stayed.
void AgentSkillTest::allFilesOrNone()
{
    QFETCH(bool, before);
    AgentHome home;
    const QString folder = home.root() + "/.codex/skills/varnelle";
    const QByteArray shortText("# short\n");
    // 4096 bytes exceed the 1024-byte limit below, while the 8-byte short text fits.
    const QByteArray longText(4096, 'x');
    // The overview topic gets the short text and any other topic the long one, so the reference
    // file is the write that fails.
    const GuideText guide = [&](const QString& topic) {
        return QString::fromUtf8(topic == QLatin1String("overview") ? shortText : longText);
    };
    if (before) {
        home.write(folder + "/SKILL.md", "older\n");
        home.write(folder + "/references/frame-script.md", "older reference\n");
    }
    // A snapshot of the home's entries, compared after the failure to prove that the home is back
    // as it was.
    const QStringList was = QDir(home.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QJsonObject report;
    QString message;
    {
        // The size limit lasts only for this block, so the retry at the end runs without it.
        test::FileSizeLimit room(1024);
        // SKILL.md may already have been written when the reference fails; the checks below
        // require that it is not left replaced.
        try {
            AgentSkill::install("codex", home.environment(), guide);
        } catch (const SkillInstallError& error) {
            message = QString::fromUtf8(error.what());
            report = error.report;
        }
    }
    QVERIFY2(message.startsWith(QStringLiteral("skill 写入失败：") + folder + "/references/frame-script.md："),
             qPrintable(message));
    QCOMPARE(report.value("agent").toString(), QStringLiteral("codex"));
    QCOMPARE(report.value("directory").toString(), folder);
    // No file counts as changed because the short file was not committed on its own.
    QCOMPARE(report.value("changed_files").toArray(), QJsonArray());
    // Backups would be taken only when the new files are committed, which the failed write
    // prevented.
    QCOMPARE(report.value("backups").toArray(), QJsonArray()); // the failure came before any backup
    if (before) {
        QCOMPARE(readAll(folder + "/SKILL.md"), QByteArray("older\n"));
        QCOMPARE(readAll(folder + "/references/frame-script.md"), QByteArray("older reference\n"));
        // Hidden files are listed too, so a leftover temporary file or backup would show here.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"SKILL.md"});
        QCOMPARE(QDir(folder + "/references").entryList(QDir::Files | QDir::Hidden), QStringList{"frame-script.md"});
    } else {
        // Not even the folders it made are left.
        QVERIFY(!QFileInfo::exists(folder + "/SKILL.md"));
        // The folders the install itself created are removed too, up to the agent's home folder.
        QVERIFY(!QFileInfo::exists(home.root() + "/.codex"));
    }
    // The home's listing matches the snapshot taken before the failed install.
    QCOMPARE(QDir(home.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), was);

    // With room, the same call installs both.
    const QJsonObject done = AgentSkill::install("codex", home.environment(), guide);
    QCOMPARE(readAll(folder + "/SKILL.md"), shortText);
    QCOMPARE(readAll(folder + "/references/frame-script.md"), longText);
    // Over an older skill both files differ from the guide, so two backups are made; a fresh
    // folder gets none.
    QCOMPARE(done.value("backups").toArray().size(), before ? 2 : 0);
}

void AgentSkillTest::guideFailureTouchesNothing()
{
    AgentHome home;
    int calls = 0;
    // The counter lets the guide answer some calls and throw on later ones.
    const GuideText broken = [&](const QString& topic) -> QString {
        ++calls;
        // Only frame_script fetches after the sixteenth call throw, so overview still succeeds.
        if (calls > 16 && topic == QLatin1String("frame_script"))
            throw std::runtime_error("无法读取内置使用指南");
        return fixtureGuide(topic);
    };
    // Starting at 16, the first call already makes the count 17, so the installer's own
    // frame_script fetch throws.
    calls = 16; // targets() has already read them; the installation's own fetch fails
    // The guide's exception message reaches the caller unchanged.
    QCOMPARE(failure([&] { AgentSkill::install("pi", home.environment(), broken); }), QStringLiteral("无法读取内置使用指南"));
    // No folder was created for the agent, so the guide is fetched before anything is written.
    QVERIFY(!QFileInfo::exists(home.root() + "/.pi"));
}

void AgentSkillTest::geminiCliHome_data()
{
    // A null QString marks the unset case, unlike the empty string in the second row.
    QTest::addColumn<QString>("variable"); // GEMINI_CLI_HOME, null when unset; "@" stands for the home
    QTest::addColumn<QString>("folder");   // the Gemini folder every step must use
    QTest::addColumn<QString>("unused");   // the other candidate, which must stay untouched
    QTest::newRow("set") << "@/gemini-home" << "@/gemini-home/.gemini" << "@/.gemini";
    // An empty value falls back to the default, so the folder under "@/gemini-home" stays unused.
    QTest::newRow("set but empty") << "" << "@/.gemini" << "@/gemini-home/.gemini";
    QTest::newRow("unset") << QString() << "@/.gemini" << "@/gemini-home/.gemini";
}

// Discovery, the check, the configure step and the skill installer all follow
// the folder Gemini CLI itself reads.
void AgentSkillTest::geminiCliHome()
{
    QFETCH(QString, variable);
    QFETCH(QString, folder);
    QFETCH(QString, unused);
    AgentHome home;
    folder.replace('@', home.root());
    unused.replace('@', home.root());
    AgentEnvironment env = home.environment();
    // isNull rather than isEmpty, so that the empty row still inserts the variable.
    if (!variable.isNull())
        env.variables.insert("GEMINI_CLI_HOME", variable.replace('@', home.root()));
    // An executable makes discovery report this tool as installed.
    home.tool("gemini");
    const QString url = "http://127.0.0.1:8765/mcp";
    // These are the exact bytes that configure writes for this tool in a missing file, as checked
    // further down.
    const QByteArray configured = "{\n  \"mcpServers\": {\"varnelle\": {\"httpUrl\":\"" + url.toUtf8() + "\"}}\n}";
    // A file the tool does not read must not count, however well it is configured.
    const QString decoy = home.write(unused + "/settings.json", configured);

    // findClient picks the discovered client with this id.
    const AgentClient client = findClient(AgentConfig::discover(env), "gemini");
    QVERIFY(!client.executable.isEmpty());
    QCOMPARE(client.configPath, folder + "/settings.json");
    // The check must read the chosen folder's missing file and report not configured; reading the
    // decoy would report a match.
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("尚未配置"));
    // A successful configure message ends with a newline and the path it wrote.
    QVERIFY(AgentConfig::configure(client, url, QString()).endsWith("\n" + folder + "/settings.json"));
    QCOMPARE(readAll(folder + "/settings.json"), configured);
    QCOMPARE(AgentConfig::check(client, url, QString()), QStringLiteral("配置地址一致"));

    // The skill target for this agent (index 7) follows the same folder as discovery.
    QCOMPARE(AgentSkill::targets(env, fixtureGuide).at(7).toObject().value("path").toString(), folder + "/skills/varnelle");
    const QJsonObject report = AgentSkill::install("gemini", env, fixtureGuide);
    QCOMPARE(report.value("directory").toString(), folder + "/skills/varnelle");
    QCOMPARE(readAll(folder + "/skills/varnelle/SKILL.md"), fixtureGuide("overview").toUtf8());

    // The decoy is unchanged and its folder gained nothing, so no step wrote to the other
    // candidate.
    QCOMPARE(readAll(decoy), configured);
    QCOMPARE(QDir(unused).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"settings.json"});
}

// The guide, and the backups installations left, go; what the user keeps in
// the folder stays, and so does the folder then.
void AgentSkillTest::removal()
{
    AgentHome home;
    const QString folder = home.root() + "/.claude/skills/varnelle";
    // Pre-existing notes in SKILL.md are backed up when the guide is installed over them.
    home.write(folder + "/SKILL.md", "my notes\n");
    AgentSkill::install("claude-code", home.environment(), fixtureGuide);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2); // the guide and the backup of the notes
    home.write(folder + "/references/mine.md", "keep\n");
    home.write(folder + "/SKILL.md.old", "keep too\n");

    // Three files are removed: SKILL.md, the reference file and the backup. The two files the user
    // added stay, so both folders stay.
    QCOMPARE(AgentSkill::remove(folder), 3);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"SKILL.md.old"});
    QCOMPARE(QDir(folder + "/references").entryList(QDir::Files), QStringList{"mine.md"});

    QFile::remove(folder + "/SKILL.md.old");
    QFile::remove(folder + "/references/mine.md");
    AgentSkill::install("claude-code", home.environment(), fixtureGuide);
    // No backup exists this time because SKILL.md was gone before the install, so only the two
    // guide files are counted.
    QCOMPARE(AgentSkill::remove(folder), 2);
    // With nothing else left, the skill folder itself goes, but its parent stays.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(home.root() + "/.claude/skills"));
    // Removing a folder that no longer exists counts zero and does not throw.
    QCOMPARE(AgentSkill::remove(folder), 0);
}

void AgentSkillTest::removalFollowsNoLink()
{
    AgentHome home;
    const QString elsewhere = home.root() + "/elsewhere";
    home.write(elsewhere + "/SKILL.md", "not ours to remove\n");
    home.write(elsewhere + "/references/frame-script.md", "nor this\n");
    const QString folder = home.root() + "/.codex/skills/varnelle";
    QVERIFY(QDir().mkpath(folder));
    // Links inside the folder stand where the reference folder and SKILL.md would be.
    QVERIFY(QFile::link(elsewhere + "/references", folder + "/references"));
    QVERIFY(QFile::link(elsewhere + "/SKILL.md", folder + "/SKILL.md"));
    // Links are neither followed nor removed, so nothing counts.
    QCOMPARE(AgentSkill::remove(folder), 0);
    QVERIFY(QFileInfo(folder + "/SKILL.md").isSymLink());
    QCOMPARE(readAll(elsewhere + "/references/frame-script.md"), QByteArray("nor this\n"));

    const QString linked = home.root() + "/.hermes/skills/varnelle";
    QVERIFY(QDir().mkpath(home.root() + "/.hermes/skills"));
    // This time the skill folder itself is a link.
    QVERIFY(QFile::link(elsewhere, linked));
    // Removal refuses a linked skill folder and throws.
    QVERIFY(failure([&] { AgentSkill::remove(linked); }).startsWith(QStringLiteral("skill 目录是链接，未移除：")));
    // The link's target is untouched.
    QCOMPARE(readAll(elsewhere + "/SKILL.md"), QByteArray("not ours to remove\n"));
}

QTEST_GUILESS_MAIN(AgentSkillTest)
#include "AgentSkillTest.moc"
