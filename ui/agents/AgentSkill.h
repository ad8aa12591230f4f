#pragma once

#include "ui/agents/AgentEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <stdexcept>

namespace vn {

// The built-in usage guide text of a topic ("overview", "frame_script"); the MCP
// server's guides are the program's source, tests pass their own.
using GuideText = std::function<QString(const QString& topic)>;

// Asked between the steps of a long piece of work: true once the process has
// been asked to stop (the work then ends as if it had failed there, leaving
// its files whole). Empty: never.
using StopAsked = std::function<bool()>;

// The usage guide installed as a skill into the private folders of the agent
// tools that read skills, and the report of which of them are installed.
class AgentSkill {
public:
    AgentSkill() = delete;

    // Eight targets: {"agent", "name", "path", "installed", "skill_state"}.
    static QJsonArray targets(const AgentEnvironment& environment, const GuideText& guide);

    // The INI detection report ("[agents]", one "id=0|1" line per target, CR
    // LF). A stop asked before the report is written leaves it unwritten.
    static void writeDetection(const QString& path, const AgentEnvironment& environment, const GuideText& guide,
                               const StopAsked& stopAsked = {});

    // Installs "SKILL.md" and "references/frame-script.md" for one agent and
    // returns the skill report. Both files are installed or neither: a
    // failure once files are being handled is a SkillInstallError, and so is
    // a stop asked between two steps.
    static QJsonObject install(const QString& agent, const AgentEnvironment& environment, const GuideText& guide,
                               const StopAsked& stopAsked = {});

    // Takes the guide out of one skill folder (a target's "path"): its files,
    // the backups installations left beside them, and the folders once empty;
    // anything else the user keeps there stays. No link is followed or
    // removed. Returns how many files went.
    static int remove(const QString& folder);

    // What a piece of work stopped on request says.
    static QString stoppedText();
};

// An installation that stopped part way. `report` says what is left of it:
// {"agent", "directory", "changed_files" (files it replaced and could not put
// back; normally none), "backups" (the backups it made that stay)}.
class SkillInstallError : public std::runtime_error {
public:
    SkillInstallError(const QString& message, QJsonObject done);
    QJsonObject report;
};

} // namespace vn
