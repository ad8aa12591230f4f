/*
 * Builds a snapshot of the running process's environment and finds installed tools through it.
 * current() copies the process variables, the home and per-user folders, and a search path made of
 * PATH followed by fixed per-user tool folders. executable() walks that path and tries each
 * platform suffix in turn. desktopExecutable() tries fixed install roots first, and only a
 * snapshot taken from the running process goes on to ask the Windows package repository.
 */
#include "ui/agents/AgentEnvironment.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#ifdef Q_OS_WIN
#include <QSettings>
#endif
#include <QStringList>

#include <algorithm>

namespace vn {

namespace {

// Joins a folder and a file name with a forward slash, but an absolute file name is returned
// unchanged: folder "C:/x" with file "a.exe" gives "C:/x/a.exe", while file "/opt/a" stays
// "/opt/a".
QString joinFile(const QString& folder, const QString& file)
{
    if (QDir::isAbsolutePath(file))
        return file;
    return folder + QLatin1Char('/') + file;
}

// Windows accepts a tool by suffix; elsewhere a tool is a bare name with the
// executable bit.
const QStringList& toolSuffixes()
{
#ifdef Q_OS_WIN
    // Order matters because the first suffix that matches wins: ".exe" is tried before ".cmd", and
    // the empty suffix comes last, so a bare name is only considered after every suffixed form.
    static const QStringList suffixes{QStringLiteral(".exe"), QStringLiteral(".cmd"),
                                      QStringLiteral(".bat"), QStringLiteral(".ps1"), QString()};
#else
    static const QStringList suffixes{QString()};
#endif
    return suffixes;
}

// The per-user package repository lists desktop applications installed as
// packages. Only Windows has one; elsewhere nothing is found there.
QString packagedExecutable(const QString& name)
{
#ifdef Q_OS_WIN
    // Reads the per-user package list from the registry in its native format; each child group is
    // one installed package.
    QSettings packages(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\Local Settings\\Software\\"
                                      "Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages"),
                       QSettings::NativeFormat);
    const QStringList keys = packages.childGroups();
    for (const QString& key : keys) {
        // The match is a case-insensitive substring, so a name matches any package key that
        // contains it. The first key, in childGroups order, whose program file exists wins.
        if (!key.contains(name, Qt::CaseInsensitive))
            continue;
        // Packages without a recorded root folder have nowhere to look, so they are skipped.
        const QString root = packages.value(key + QStringLiteral("/PackageRootFolder")).toString();
        if (root.isEmpty())
            continue;
        // Two layouts are tried in order: the program at the package root, then under its app
        // subfolder.
        for (const QString& file : {name + QStringLiteral(".exe"), QStringLiteral("app/") + name + QStringLiteral(".exe")}) {
            const QString candidate = joinFile(root, file);
            if (QFileInfo::exists(candidate))
                return candidate;
        }
    }
#else
    Q_UNUSED(name)
#endif
    return {};
}

} // namespace

AgentEnvironment AgentEnvironment::current()
{
    AgentEnvironment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    env.home = QDir::homePath();
    // The user's configuration and data folders by this platform's rule; the
    // Windows variables that name them there play no part here.
    env.appData = userConfigFolder();
    env.localAppData = userDataFolder();
    // Every process variable is copied under its name exactly as given, so later lookups are
    // case-sensitive even on Windows.
    const QStringList names = system.keys();
    for (const QString& name : names)
        env.variables.insert(name, system.value(name));
    const QString searchPath = system.value(QStringLiteral("PATH"));
    // The separator is ';' on Windows and ':' elsewhere, and empty pieces are dropped: "a:b::c"
    // gives three folders.
    env.path = searchPath.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // These folders are appended after PATH, so a tool found on PATH takes precedence over a copy
    // in the per-user folders.
    env.path << env.home + QStringLiteral("/.local/bin") << env.home + QStringLiteral("/.cargo/bin")
#ifdef Q_OS_WIN
             << env.home + QStringLiteral("/.hermes/venv/Scripts")
             << env.appData + QStringLiteral("/npm")
             << env.localAppData + QStringLiteral("/Microsoft/WinGet/Links")
             << env.localAppData + QStringLiteral("/Microsoft/WindowsApps");
#else
             << env.home + QStringLiteral("/.hermes/venv/bin");
#endif
    // Marks the snapshot as real, which lets desktopExecutable go on to query the package
    // repository.
    env.fromSystem = true;
    return env;
}

QString AgentEnvironment::variable(const QString& name, const QString& fallback) const
{
    const auto it = variables.constFind(name);
    // A missing variable and a variable set to an empty string both yield the fallback.
    if (it == variables.constEnd() || it->isEmpty())
        return fallback;
    return *it;
}

QString AgentEnvironment::executable(const QString& name) const
{
    for (const QString& folder : path) {
        if (folder.isEmpty())
            continue;
        for (const QString& suffix : toolSuffixes()) {
            const QFileInfo candidate(joinFile(folder, name + suffix));
            // A suffixed file is accepted as long as it is a regular file. A bare name also needs
            // the executable bit, so on Linux "/usr/bin/git" matches only if it can be run.
            if (candidate.isFile() && (!suffix.isEmpty() || candidate.isExecutable()))
                return candidate.absoluteFilePath();
        }
    }
    return {};
}

QString desktopExecutable(const AgentEnvironment& environment, const QString& name)
{
    // The program file name always carries ".exe", whatever the platform.
    const QString program = name + QStringLiteral(".exe");
    // Roots are tried in this order: the data folder, its Programs subfolder, then the
    // ProgramFiles variable; the first existing program wins.
    const QStringList roots{environment.localAppData + QLatin1Char('/') + name,
                            environment.localAppData + QStringLiteral("/Programs/") + name,
                            environment.variable(QStringLiteral("ProgramFiles")) + QLatin1Char('/') + name};
    for (const QString& root : roots) {
        const QString direct = root + QLatin1Char('/') + program;
        if (QFileInfo::exists(direct))
            return direct;
        // Versioned "app-*" subfolders are listed with case-sensitive matching and then sorted
        // lexicographically, so "app-1.0" is tried before "app-2.0".
        QStringList folders = QDir(root).entryList({QStringLiteral("app-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::CaseSensitive,
                                                   QDir::NoSort);
        std::sort(folders.begin(), folders.end());
        for (const QString& folder : folders) {
            const QString candidate = root + QLatin1Char('/') + folder + QLatin1Char('/') + program;
            if (QFileInfo::exists(candidate))
                return candidate;
        }
    }
    // A hand-built environment stops here and never reaches the registry.
    if (!environment.fromSystem)
        return {};
    return packagedExecutable(name);
}

} // namespace vn
