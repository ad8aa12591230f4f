#include "platform/UserFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace vn {

namespace {

QString folder(const char* variable, QStandardPaths::StandardLocation location, const QString& inHome)
{
    const QString set = qEnvironmentVariable(variable);
    if (!set.isEmpty() && !QDir::isAbsolutePath(set))
        return QDir::homePath() + inHome;
    // Qt's answer, so that a test run in Qt's test mode keeps to its folders.
    return QStandardPaths::writableLocation(location);
}

} // namespace

QString userDataFolder()
{
    return folder("XDG_DATA_HOME", QStandardPaths::GenericDataLocation, QStringLiteral("/.local/share"));
}

QString userConfigFolder()
{
    return folder("XDG_CONFIG_HOME", QStandardPaths::GenericConfigLocation, QStringLiteral("/.config"));
}

} // namespace vn
