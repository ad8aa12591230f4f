#include "ui/window/UpdateChecks.h"

#include "ui/update/UpdateService.h"

#include <QTimer>

namespace vn {

bool updateChecksAllowed(const QString& platformName, const QStringList& arguments)
{
    return platformName != QLatin1String("offscreen") && !arguments.contains(QStringLiteral("--screenshot"));
}

bool userWantsUpdateChecks(const QJsonObject& workspaceSettings)
{
    return workspaceSettings.value(QLatin1String(AutoCheckUpdatesKey)).toBool(true);
}

bool automaticUpdateChecks(const QJsonObject& workspaceSettings)
{
    return userWantsUpdateChecks(workspaceSettings) && !UpdateService::installationDisablesChecks();
}

void scheduleUpdateChecks(UpdateService* service)
{
    // One timer, armed for the next check only: the program holds no
    // periodic wake-up for it, only the one moment it is due.
    auto* next = new QTimer(service);
    next->setObjectName(QStringLiteral("updateCheckTimer"));
    next->setSingleShot(true);
    next->setTimerType(Qt::CoarseTimer);
    QObject::connect(next, &QTimer::timeout, service, [service, next] {
        next->start(UpdateCheckEveryMs);
        service->checkAutomatically();
    });
    next->start(FirstUpdateCheckMs);
}

} // namespace vn
