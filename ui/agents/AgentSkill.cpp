/*
 * Installs, checks and removes the two guide files that make up the skill in each agent tool's
 * skill folder. targets() builds eight folders from environment variables or home-relative
 * fallbacks, marks each one installed when AgentConfig::discover reports an executable for that
 * id, and compares the files there with the guide text. install() finds one agent's folder and
 * drives SkillInstallation through prepare, write, backUp and commit, checking for a stop request
 * between steps. From then on any failure throws SkillInstallError with a report of the backups
 * and unrestored files. remove() deletes the guide files and their backups, and writeDetection()
 * writes an INI summary of the installed tools.
 */
#include "ui/agents/AgentSkill.h"

#include "core/Choices.h"
#include "core/Fail.h"
#include "core/Version.h"
#include "platform/BoundedFile.h"
#include "platform/WholeFile.h"
#include "ui/agents/AgentConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace vn {

namespace {

struct SkillFile {
    const char* name;
    const char* topic;
};

// `name` is relative to the skill folder and `topic` is the key handed to GuideText. install(),
// skillState() and remove() all walk this array, so its order is also the order in which files are
// prepared and committed.
constexpr std::array<SkillFile, 2> skillFiles{{{"SKILL.md", "overview"}, {"references/frame-script.md", "frame_script"}}};

QJsonObject target(const QString& agent, const QString& name, const QString& folder)
{
    return {{QStringLiteral("agent"), agent}, {QStringLiteral("name"), name},
            {QStringLiteral("path"), folder + QStringLiteral("/skills/varnelle")}};
}

// The folder counts as current only when both files read within ConfigurationFileCap and match the
// guide's UTF-8 bytes exactly. A file that fails to read counts as out of date. If either file
// exists the result is the update/repair text; if neither exists it is the not-installed text.
QString skillState(const QString& folder, const GuideText& guide)
{
    bool current = true;
    bool anyFile = false;
    for (const SkillFile& skill : skillFiles) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(skill.name);
        if (!anyFile)
            anyFile = QFileInfo::exists(path);
        const BoundedRead file = readBounded(path, ConfigurationFileCap);
        current = current && file.ok() && file.bytes == guide(QLatin1String(skill.topic)).toUtf8();
    }
    if (current)
        return QStringLiteral("已是最新");
    return anyFile ? QStringLiteral("可更新 / 修复") : QStringLiteral("未安装");
}

QString backupName(const QString& path)
{
    // The UTC stamp runs to milliseconds, and the first eight characters of a fresh UUID keep two
    // backups made in the same millisecond apart. The resulting "<path>.<8 digits>-<6 digits>-<3
    // digits>-<8 hex>.bak" is the shape remove() matches.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return path + QLatin1Char('.') + stamp + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8)
           + QStringLiteral(".bak");
}

// One installation, all files or none: every new text is written beside its
// file first, the changed files are backed up, and only then is each put in
// place. A failure before that changes no skill file; one while putting them
// in place puts back the files already replaced. What could not be undone,
// and the backups that stay, go into the failure's report.
class SkillInstallation {
public:
    SkillInstallation(const QString& agent, const QString& folder, const StopAsked& stopAsked)
        : m_agent(agent)
        , m_folder(folder)
        , m_stopAsked(stopAsked)
    {
    }

    ~SkillInstallation()
    {
        // Temporary files go with their writers; folders this call made and
        // left empty go too.
        m_steps.clear();
        if (!m_done) {
            // m_madeFolders runs parent to child, so walking it in reverse empties each child
            // before its parent. rmdir leaves any folder that still holds something.
            for (auto it = m_madeFolders.crbegin(); it != m_madeFolders.crend(); ++it)
                QDir().rmdir(*it);
        }
    }

    SkillInstallation(const SkillInstallation&) = delete;
    SkillInstallation& operator=(const SkillInstallation&) = delete;

    void prepare(const QString& relative, const QByteArray& bytes)
    {
        const QString path = m_folder + QLatin1Char('/') + relative;
        // No link anywhere below the skill folder is followed: a linked
        // "references" folder would carry the write somewhere else.
        for (QString below = QFileInfo(relative).path(); below != QLatin1String("."); below = QFileInfo(below).path()) {
            if (QFileInfo(m_folder + QLatin1Char('/') + below).isSymLink())
                stop(QStringLiteral("skill 目录中的链接不会被跟随，请改为普通目录：") + m_folder + QLatin1Char('/') + below);
        }
        if (QFileInfo(path).isSymLink())
            stop(QStringLiteral("不覆盖链接文件：") + path);
        makeFolder(QFileInfo(path).absolutePath(), path);
        // Every target path is listed, including one left unchanged, so the report always names
        // both files.
        m_files.append(path);
        Step step{path, bytes, false, QString(), nullptr, false};
        if (QFileInfo::exists(path)) {
            const BoundedRead existing = readBounded(path, ConfigurationFileCap);
            if (!existing.ok())
                stop(QStringLiteral("无法读取已有 skill 文件：") + path + QStringLiteral("（") + existing.error
                     + QStringLiteral("）"));
            // An identical file becomes no step, and nothing is written, backed up or replaced for
            // it.
            if (existing.bytes == bytes)
                return;
            // `existed` decides what undo() does: it puts the backup back for a file that existed,
            // or deletes the new file.
            step.existed = true;
        }
        m_steps.push_back(std::move(step));
    }

    void write()
    {
        for (Step& step : m_steps) {
            step.file = std::make_unique<WholeFile>(step.path);
            // A failure here throws before any backup or replacement. The destructor then drops
            // the writers of this and earlier steps.
            if (!step.file->open() || !step.file->write(step.bytes))
                stop(QStringLiteral("skill 写入失败：%1：%2").arg(step.path, step.file->errorText()));
        }
    }

    void backUp()
    {
        for (Step& step : m_steps) {
            // A new file has nothing to back up; undo() removes it instead.
            if (!step.existed)
                continue;
            const QString backup = backupName(step.path);
            // A copy, not a move: the original stays in place until commit() replaces it. If
            // copying fails, nothing has been replaced yet.
            if (const QString error = copyWhole(step.path, backup); !error.isEmpty())
                stop(QStringLiteral("skill 备份失败，未覆盖原文件：%1：%2").arg(step.path, error));
            step.backup = backup;
            m_backups.append(backup);
        }
    }

    // Between two steps: a stop asked ends the installation here, as a
    // failure would, with what commit() replaced put back.
    void stopIfAsked()
    {
        if (!m_stopAsked || !m_stopAsked())
            return;
        undo();
        stop(AgentSkill::stoppedText());
    }

    void commit()
    {
        for (Step& step : m_steps) {
            // The stop request is checked before each replacement. A stop after the first file is
            // committed therefore rolls that file back.
            stopIfAsked();
            if (!step.file->commit()) {
                const QString reason = step.file->errorText();
                undo();
                stop(QStringLiteral("skill 写入失败：%1：%2").arg(step.path, reason));
            }
            step.committed = true;
        }
        // Only a finished commit sets this, so the destructor keeps the folders that were made.
        m_done = true;
    }

    QJsonArray files() const { return QJsonArray::fromStringList(m_files); }
    QJsonArray backups() const { return QJsonArray::fromStringList(m_backups); }

private:
    struct Step {
        QString path;
        QByteArray bytes;
        bool existed;
        QString backup;
        std::unique_ptr<WholeFile> file;
        bool committed;
    };

    // Creates the file's folder with its missing parents, noting the ones
    // this call made.
    void makeFolder(const QString& folder, const QString& path)
    {
        QStringList missing;
        // The walk climbs while a level neither exists nor is a dangling link, prepending each
        // level so the list reads parent first. Folders that already existed are never noted, so
        // they are never removed.
        for (QString each = folder; !QFileInfo::exists(each) && !QFileInfo(each).isSymLink();
             each = QFileInfo(each).path()) {
            missing.prepend(each);
            // At a root, path() returns the same string, which would otherwise loop forever.
            if (QFileInfo(each).path() == each)
                break;
        }
        if (!QDir().mkpath(folder))
            stop(QStringLiteral("无法创建 skill 目录：") + path);
        for (const QString& made : std::as_const(missing)) {
            if (!m_madeFolders.contains(made))
                m_madeFolders.append(made);
        }
    }

    // Puts back what commit() has already replaced: the backup returns to its
    // place (a rename, which needs no room on the disk) and a new file goes.
    void undo()
    {
        for (Step& step : m_steps) {
            // An uncommitted step has no change to put back.
            if (!step.committed)
                continue;
            bool undone = false;
            if (step.existed)
                undone = ::rename(QFile::encodeName(step.backup).constData(), QFile::encodeName(step.path).constData()) == 0;
            else
                undone = QFile::remove(step.path);
            if (undone) {
                step.committed = false;
                m_backups.removeAll(step.backup);
            } else {
                // A step that could not be put back stays committed, and its backup stays listed
                // in m_backups. The report then names both the file and its backup.
                m_changed.append(step.path);
            }
        }
    }

    [[noreturn]] void stop(const QString& message)
    {
        // The report is taken at the moment of the throw. Before commit(), `changed_files` is
        // always empty.
        throw SkillInstallError(message, QJsonObject{{QStringLiteral("agent"), m_agent},
                                                     {QStringLiteral("directory"), m_folder},
                                                     {QStringLiteral("changed_files"), QJsonArray::fromStringList(m_changed)},
                                                     {QStringLiteral("backups"), QJsonArray::fromStringList(m_backups)}});
    }

    QString m_agent;
    QString m_folder;
    StopAsked m_stopAsked;
    QStringList m_files;
    QStringList m_backups;
    QStringList m_changed;
    QStringList m_madeFolders;
    std::vector<Step> m_steps;
    bool m_done = false;
};

} // namespace

QJsonArray AgentSkill::targets(const AgentEnvironment& env, const GuideText& guide)
{
    const QString& home = env.home;
    // Each folder comes from a variable or a home-relative fallback. OpenCode nests two variables:
    // OPENCODE_CONFIG_DIR, else XDG_CONFIG_HOME plus "/opencode", else home plus
    // "/.config/opencode". Grok has no variable.
    QJsonArray list{
        target(QStringLiteral("codex"), QStringLiteral("Codex"), env.variable(QStringLiteral("CODEX_HOME"), home + QStringLiteral("/.codex"))),
        target(QStringLiteral("claude-code"), QStringLiteral("Claude Code"),
               env.variable(QStringLiteral("CLAUDE_CONFIG_DIR"), home + QStringLiteral("/.claude"))),
        target(QStringLiteral("opencode"), QStringLiteral("OpenCode"),
               env.variable(QStringLiteral("OPENCODE_CONFIG_DIR"),
                            env.variable(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config")) + QStringLiteral("/opencode"))),
        target(QStringLiteral("pi"), QStringLiteral("Pi Agent"),
               env.variable(QStringLiteral("PI_CODING_AGENT_DIR"), home + QStringLiteral("/.pi/agent"))),
        target(QStringLiteral("hermes"), QStringLiteral("Hermes"), env.variable(QStringLiteral("HERMES_HOME"), home + QStringLiteral("/.hermes"))),
        target(QStringLiteral("openclaw"), QStringLiteral("OpenClaw"),
               env.variable(QStringLiteral("OPENCLAW_STATE_DIR"), home + QStringLiteral("/.openclaw"))),
        target(QStringLiteral("grok"), QStringLiteral("Grok Build"), home + QStringLiteral("/.grok")),
        target(QStringLiteral("gemini"), QStringLiteral("Gemini CLI"), geminiFolder(env)),
    };
    const QList<AgentClient> clients = AgentConfig::discover(env);
    for (qsizetype i = 0; i < list.size(); ++i) {
        QJsonObject item = list.at(i).toObject();
        const QString agent = item.value(QStringLiteral("agent")).toString();
        // A discovered client with an empty executable is not installed.
        const bool installed = std::any_of(clients.begin(), clients.end(), [&](const AgentClient& client) {
            return client.id == agent && !client.executable.isEmpty();
        });
        item.insert(QStringLiteral("installed"), installed);
        item.insert(QStringLiteral("skill_state"), skillState(item.value(QStringLiteral("path")).toString(), guide));
        // The items are copies of the array's values, so each edited copy has to be written back.
        list.replace(i, item);
    }
    return list;
}

int AgentSkill::remove(const QString& folder)
{
    // The check fails before anything is deleted. A later failed deletion still leaves the earlier
    // files gone.
    if (QFileInfo(folder).isSymLink())
        fail(QStringLiteral("skill 目录是链接，未移除：") + folder);
    int removed = 0;
    for (const SkillFile& skill : skillFiles) {
        const QFileInfo file(folder + QLatin1Char('/') + QLatin1String(skill.name));
        const QString below = file.absolutePath();
        // The second file's folder is "references". If it is missing or a link, that file and its
        // backups are skipped.
        if (!QFileInfo(below).isDir() || QFileInfo(below).isSymLink())
            continue;
        // The file, and the backups backupName() made of it.
        const QRegularExpression ours(QStringLiteral("\\A%1(?:\\.\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{8}\\.bak)?\\z")
                                          .arg(QRegularExpression::escape(file.fileName())));
        // NoSymLinks keeps links out of the list, so a link named like a guide file is never
        // removed.
        const QStringList names = QDir(below).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QString& name : names) {
            if (!ours.match(name).hasMatch())
                continue;
            if (!QFile::remove(below + QLatin1Char('/') + name))
                fail(QStringLiteral("无法删除 skill 文件：") + below + QLatin1Char('/') + name);
            ++removed;
        }
    }
    // Deepest first; a folder that still holds something stays.
    QDir().rmdir(folder + QStringLiteral("/references"));
    QDir().rmdir(folder);
    return removed;
}

QString AgentSkill::stoppedText()
{
    return QStringLiteral("收到停止请求，已中止");
}

void AgentSkill::writeDetection(const QString& path, const AgentEnvironment& env, const GuideText& guide,
                                const StopAsked& stopAsked)
{
    const auto stopIfAsked = [&] {
        if (stopAsked && stopAsked())
            fail(stoppedText());
    };
    // targets() reads every skill folder, so a stop is checked both before that scan and again
    // before saving.
    stopIfAsked();
    // The output has one line per target in targets() order, for example "codex=1\r\n" then
    // "claude-code=0\r\n".
    QByteArray content("[agents]\r\n");
    const QJsonArray list = targets(env, guide);
    for (const QJsonValue& item : list) {
        const QJsonObject target = item.toObject();
        content += target.value(QStringLiteral("agent")).toString().toUtf8() + '='
                   + (target.value(QStringLiteral("installed")).toBool() ? '1' : '0') + "\r\n";
    }
    stopIfAsked();
    if (const QString error = saveWhole(path, content); !error.isEmpty())
        fail(QStringLiteral("无法写入 Agent 检测结果：%1：%2").arg(path, error));
}

QJsonObject AgentSkill::install(const QString& agent, const AgentEnvironment& env, const GuideText& guide,
                                const StopAsked& stopAsked)
{
    if (stopAsked && stopAsked())
        fail(stoppedText());
    QString folder;
    QStringList agents;
    const QJsonArray list = targets(env, guide);
    for (const QJsonValue& item : list) {
        agents.append(item.toObject().value(QStringLiteral("agent")).toString());
        if (agents.last() == agent)
            folder = item.toObject().value(QStringLiteral("path")).toString();
    }
    // An unknown agent id gets a refusal that lists the ids that are supported.
    if (folder.isEmpty())
        fail(choiceRefusal(QStringLiteral("暂不支持该 Agent 的本地 skill 目录"), agent, agents));
    if (QFileInfo(folder).isSymLink())
        fail(QStringLiteral("skill 目标是链接，请选择普通目录"));

    // The guide texts are gathered before any file or folder is touched.
    std::array<QByteArray, skillFiles.size()> contents;
    for (std::size_t i = 0; i < skillFiles.size(); ++i)
        contents[i] = guide(QLatin1String(skillFiles[i].topic)).toUtf8();

    // Failures before this point are plain fail() calls and carry no report. From here on, every
    // failure is a SkillInstallError.
    SkillInstallation installation(agent, folder, stopAsked);
    installation.stopIfAsked();
    for (std::size_t i = 0; i < skillFiles.size(); ++i)
        installation.prepare(QLatin1String(skillFiles[i].name), contents[i]);
    installation.stopIfAsked();
    installation.write();
    installation.stopIfAsked();
    installation.backUp();
    // commit() checks for a stop before each file, so there is no separate check after backUp().
    installation.commit();

    // Installing only writes skill files, so the MCP configuration is never reported as changed.
    // The tool still has to reload to pick up the skill.
    return {{QStringLiteral("agent"), agent},
            {QStringLiteral("directory"), folder},
            {QStringLiteral("files"), installation.files()},
            {QStringLiteral("backups"), installation.backups()},
            {QStringLiteral("version"), QString::fromLatin1(Version)},
            {QStringLiteral("mcp_config_changed"), false},
            {QStringLiteral("reload_required"), true}};
}

// The message becomes UTF-8 so that what() carries its non-ASCII text.
SkillInstallError::SkillInstallError(const QString& message, QJsonObject done)
    : std::runtime_error(message.toUtf8().toStdString())
    , report(std::move(done))
{
}

} // namespace vn
