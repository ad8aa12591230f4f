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
    QTimer::singleShot(2000, Qt::CoarseTimer, service, &UpdateService::checkAutomatically);
    auto* periodic = new QTimer(service);
    periodic->setObjectName(QStringLiteral("updateCheckTimer"));
    periodic->setInterval(21600000);
    QObject::connect(periodic, &QTimer::timeout, service, &UpdateService::checkAutomatically);
    periodic->start();
}

} // namespace vn
