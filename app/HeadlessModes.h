#pragma once

#include "ui/agents/AgentEnvironment.h"
#include "ui/agents/AgentSkill.h"

#include <QString>

#include <functional>
#include <optional>

namespace vn {

// What the command line asks of the two modes that run without a window.
struct HeadlessRequest {
    bool detect = false;        // --detect-skill-agents
    bool install = false;       // --install-skill given
    QString agent;              // its value
    bool report = false;        // --skill-report given
    QString reportPath;         // its value
};

// Where the modes say why they failed: one line of Chinese text for each
// failure, on standard error unless a test listens instead.
using FailureLine = std::function<void(const QString& line)>;
void toStandardError(const QString& line);

// Runs --detect-skill-agents (which wins) or --install-skill and returns the
// process exit code: 0 done, 2 detection without a report path, 3 detection or
// installation failed, 4 the report could not be written. Nothing when neither
// mode is asked for. Every failure behind a code other than 0 is also told in
// a line of its own.
//
// A stop asked of the process (`stopAsked`, looked at between the mode's
// steps) ends the mode at the next step as a failure there would: code 3,
// no skill file changed, the installation report written whole with the
// reason, and no detection report at all.
std::optional<int> runHeadlessMode(const HeadlessRequest& request,
                                   const std::function<AgentEnvironment()>& environment,
                                   const GuideText& guide, const FailureLine& say = toStandardError,
                                   const StopAsked& stopAsked = {});

} // namespace vn
