#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vn {

// A verified package reaches the system through the desktop's software installer:
// it opens the package, and the user confirms the installation there, with the
// rights it asks for.
struct PackageInstaller {
    QString program;       // absolute path of the installer's executable
    QStringList arguments; // with the package's path
};

// The software installer on the search path that opens a local package file: GNOME
// Software and KDE's Discover, the two a Debian desktop installs; the one of the
// running desktop (XDG_CURRENT_DESKTOP) is asked first. Nothing when neither is there.
std::optional<PackageInstaller> packageInstaller(const QString& package);

// The command that installs the package from a terminal, the path quoted for the shell
// when it needs it: what a desktop without a software installer is told to run.
QString installCommand(const QString& package);

enum class HandOver {
    Started,     // the installer runs and has the package
    NoInstaller, // the desktop has none: installCommand() is the way
    Failed,      // not the user's own regular file any more, or the installer did not start
};

// Hands the package to the desktop's software installer, started detached with the
// package's folder as working directory, after making sure the package is still a
// regular file of the current user.
HandOver handOverPackage(const QString& path);

} // namespace vn
