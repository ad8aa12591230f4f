/*
 * Tests how a downloaded package reaches an installer. packageInstaller picks a program and
 * arguments from what is executable on PATH and from XDG_CURRENT_DESKTOP, installCommand builds a
 * shell-quoted apt command, and handOverPackage starts the installer or reports NoInstaller or
 * Failed. Each test makes a temporary bin folder holding recordingInstaller programs, whose runs
 * installerRecord reads back. It sets PATH to that folder alone through ScopedVariable.
 */
#include "UpdateTestData.h"

#include "ui/update/InstallerLaunch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace vn;
using namespace vn::test;

// A verified package goes to the desktop's software installer, or, where there is
// none, the user is told the command that installs it.
class InstallerLaunchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installerOfTheDesktop_data();
    void installerOfTheDesktop();
    void commandQuotesThePath_data();
    void commandQuotesThePath();
    void handsOverInThePackagesFolder();
    void withoutAnInstallerSaysSo();
    void refusesWhatIsNotTheUsersOwnFile();

private:
    QString package(const QTemporaryDir& folder) const;
};

// Writes packageBytes under a package file name; returns empty when the file cannot be opened or
// fewer bytes were written.
QString InstallerLaunchTest::package(const QTemporaryDir& folder) const
{
    const QString path = folder.filePath(QStringLiteral("varnelle_0.15.33_amd64.deb"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(packageBytes()) != packageBytes().size())
        return {};
    return path;
}

// The desktop's own installer wins when present, and the other one is used when it is missing.
// "ubuntu:GNOME" counts as GNOME; XFCE with both present gets gnome-software. A leading "!" marks
// a tool created as an empty file without the execute bit, which must not be chosen.
void InstallerLaunchTest::installerOfTheDesktop_data()
{
    QTest::addColumn<QStringList>("tools");   // executables on the search path
    QTest::addColumn<QString>("desktop");     // XDG_CURRENT_DESKTOP
    QTest::addColumn<QString>("chosen");      // empty: none
    const QStringList both{QStringLiteral("gnome-software"), QStringLiteral("plasma-discover")};
    QTest::newRow("GNOME, both there") << both << "GNOME" << "gnome-software";
    QTest::newRow("Ubuntu's GNOME") << both << "ubuntu:GNOME" << "gnome-software";
    QTest::newRow("KDE, both there") << both << "KDE" << "plasma-discover";
    QTest::newRow("KDE without Discover") << QStringList{"gnome-software"} << "KDE" << "gnome-software";
    QTest::newRow("GNOME without GNOME Software") << QStringList{"plasma-discover"} << "GNOME" << "plasma-discover";
    QTest::newRow("Xfce, both there") << both << "XFCE" << "gnome-software";
    QTest::newRow("no desktop named") << QStringList{"plasma-discover"} << "" << "plasma-discover";
    QTest::newRow("neither") << QStringList{"apt", "dpkg"} << "GNOME" << "";
    QTest::newRow("not executable") << QStringList{"!gnome-software"} << "GNOME" << "";
}

void InstallerLaunchTest::installerOfTheDesktop()
{
    QFETCH(QStringList, tools);
    QFETCH(QString, desktop);
    QFETCH(QString, chosen);
    QTemporaryDir bin;
    for (const QString& tool : tools) {
        // A file freshly created by QFile carries no execute permission, which gives the "not
        // executable" row.
        if (tool.startsWith(u'!')) {
            QFile file(bin.filePath(tool.mid(1)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(!recordingInstaller(bin.path(), tool).isEmpty());
        }
    }
    // PATH holds only this row's folder, so only the row's tools can be found.
    const ScopedVariable search("PATH", QFile::encodeName(bin.path()));
    const ScopedVariable session("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    // The path is only passed through: the test expects it back unchanged in the arguments.
    const QString deb = QStringLiteral("/home/u/.cache/VarnelleUpdates/varnelle_0.15.33_amd64.deb");
    const std::optional<PackageInstaller> installer = packageInstaller(deb);
    if (chosen.isEmpty()) {
        QVERIFY(!installer);
        return;
    }
    QVERIFY(installer);
    // The program is the full path inside the bin folder, not the bare name.
    QCOMPARE(installer->program, bin.filePath(chosen));
    // GNOME Software takes the file after an option, Discover as it is.
    const QStringList arguments = chosen == QStringLiteral("gnome-software")
                                      ? QStringList{QStringLiteral("--local-filename"), deb}
                                      : QStringList{deb};
    QCOMPARE(installer->arguments, arguments);
}

// Paths with blanks, shell characters or non-ASCII text are wrapped in single quotes. An embedded
// quote becomes '\'' — close, escaped quote, reopen — and a plain path stays unquoted.
void InstallerLaunchTest::commandQuotesThePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("command");
    QTest::newRow("plain") << "/home/u/.cache/VarnelleUpdates/varnelle_0.15.33_amd64.deb"
                           << "sudo apt install /home/u/.cache/VarnelleUpdates/varnelle_0.15.33_amd64.deb";
    QTest::newRow("blank") << "/home/Li Lei/.cache/VarnelleUpdates/varnelle_0.15.33_amd64.deb"
                           << "sudo apt install '/home/Li Lei/.cache/VarnelleUpdates/varnelle_0.15.33_amd64.deb'";
    QTest::newRow("quote") << "/home/o'neil/v.deb" << "sudo apt install '/home/o'\\''neil/v.deb'";
    QTest::newRow("shell characters") << "/home/$(id)/`x`;v.deb" << "sudo apt install '/home/$(id)/`x`;v.deb'";
    QTest::newRow("Chinese") << "/home/用户/v.deb" << "sudo apt install '/home/用户/v.deb'";
}

void InstallerLaunchTest::commandQuotesThePath()
{
    QFETCH(QString, path);
    QFETCH(QString, command);
    QCOMPARE(installCommand(path), command);
}

void InstallerLaunchTest::handsOverInThePackagesFolder()
{
    QTemporaryDir bin;
    QTemporaryDir downloads;
    const QString deb = package(downloads);
    QVERIFY(!deb.isEmpty());
    const QString discover = recordingInstaller(bin.path(), QStringLiteral("plasma-discover"));
    {
        const ScopedVariable search("PATH", QFile::encodeName(bin.path()));
        const ScopedVariable session("XDG_CURRENT_DESKTOP", "KDE");
        // The variables apply only inside this block; the returned Started comes before the
        // installer has written its record.
        QCOMPARE(handOverPackage(deb), HandOver::Started);
    }
    // The installer runs as its own process, so QTRY waits until its record appears. The record
    // must hold the package's folder and the package path.
    QTRY_VERIFY(!installerRecord(discover).isEmpty());
    QCOMPARE(installerRecord(discover), (QStringList{QStringLiteral("1"), downloads.path(), deb}));
}

void InstallerLaunchTest::withoutAnInstallerSaysSo()
{
    QTemporaryDir bin;
    QTemporaryDir downloads;
    const QString deb = package(downloads);
    const ScopedVariable search("PATH", QFile::encodeName(bin.path()));
    // With an empty bin folder on PATH no installer is found.
    QCOMPARE(handOverPackage(deb), HandOver::NoInstaller);
}

void InstallerLaunchTest::refusesWhatIsNotTheUsersOwnFile()
{
    QTemporaryDir bin;
    QTemporaryDir downloads;
    const QString deb = package(downloads);
    const QString software = recordingInstaller(bin.path(), QStringLiteral("gnome-software"));
    const QString link = downloads.filePath(QStringLiteral("link.deb"));
    QVERIFY(QFile::link(deb, link));
    const ScopedVariable search("PATH", QFile::encodeName(bin.path()));
    // An empty path, a missing file, a symbolic link to a real package and a folder all return
    // Failed. The absent .ran file shows that the installer on PATH never ran.
    for (const QString& path : {QString(), downloads.filePath(QStringLiteral("missing.deb")), link, downloads.path()})
        QCOMPARE(handOverPackage(path), HandOver::Failed);
    QVERIFY(!QFile::exists(software + QStringLiteral(".ran")));
}

// Runs without a GUI application object; none of these tests opens a window.
QTEST_GUILESS_MAIN(InstallerLaunchTest)
#include "InstallerLaunchTest.moc"
