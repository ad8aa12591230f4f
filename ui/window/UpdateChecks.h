#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace vn {

class UpdateService;

// The workspace's switch of "自动检查更新".
inline constexpr char AutoCheckUpdatesKey[] = "auto_check_updates";

// Whether this run may look for updates: never on the "offscreen" platform
// (previews, tests) nor when an argument is exactly "--screenshot".
bool updateChecksAllowed(const QString& platformName, const QStringList& arguments);

// The user's "自动检查更新" as the workspace keeps it: on unless it holds false.
bool userWantsUpdateChecks(const QJsonObject& workspaceSettings);

// Whether checks start by themselves: the user wants them and the installation
// does not turn them off (UpdateService::installationDisablesChecks).
bool automaticUpdateChecks(const QJsonObject& workspaceSettings);

inline constexpr int FirstUpdateCheckMs = 2000;
inline constexpr int UpdateCheckEveryMs = 6 * 60 * 60 * 1000;

// The first automatic check two seconds from now, then one every six hours:
// one single-shot timer ("updateCheckTimer") that the service owns, armed
// for the next check as each one starts; each asks the service whether
// automatic checks are on at that moment.
void scheduleUpdateChecks(UpdateService* service);

} // namespace vn
