#include "ui/update/InstallerLaunch.h"

#include "ui/update/PrivateFolder.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vn {

namespace {

struct KnownInstaller {
    const char* program;
    const char* desktop;   // its desktop family, as XDG_CURRENT_DESKTOP names it
    const char* option;    // put before the package's path, when it needs one
};

// Each opens a local .deb and installs it through PackageKit after asking for the
// administrator's password.
constexpr KnownInstaller Installers[] = {
    {"gnome-software", "GNOME", "--local-filename"},
    {"plasma-discover", "KDE", nullptr},
};

bool onDesktop(const char* family)
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return desktops.contains(QString::fromLatin1(family), Qt::CaseInsensitive);
}

} // namespace

std::optional<PackageInstaller> packageInstaller(const QString& package)
{
    std::optional<PackageInstaller> found;
    for (const KnownInstaller& known : Installers) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(known.program));
        if (program.isEmpty())
            continue;
        PackageInstaller installer{program, {}};
        if (known.option)
            installer.arguments << QString::fromLatin1(known.option);
        installer.arguments << package;
        if (onDesktop(known.desktop))
            return installer;
        if (!found)
            found = installer;
    }
    return found;
}

QString installCommand(const QString& package)
{
    // A path of plain characters stands as it is; any other is put in single quotes,
    // each quote inside written as '\''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:,@%=-]+$"));
    QString path = package;
    if (!plain.match(path).hasMatch())
        path = u'\'' + path.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    return QStringLiteral("sudo apt install ") + path;
}

HandOver handOverPackage(const QString& path)
{
    if (path.isEmpty() || !isOwnRegularFile(path))
        return HandOver::Failed;
    const QFileInfo file(path);
    const std::optional<PackageInstaller> installer = packageInstaller(file.absoluteFilePath());
    if (!installer)
        return HandOver::NoInstaller;
    return QProcess::startDetached(installer->program, installer->arguments, file.absolutePath()) ? HandOver::Started
                                                                                                    : HandOver::Failed;
}

} // namespace vn
