/*
 * Installs the build once with cmake into a temporary staging folder under the /usr prefix, then
 * checks the staged tree as a package would ship it. initTestCase fills stage and programFolder,
 * which every other test reads, so it has to succeed first. Some tests inspect files and validate
 * them with outside tools such as desktop-file-validate, appstreamcli, groff and man, and skip
 * when a tool is absent. Others run the staged program, its bash completion or its MCP bridge as
 * separate processes through runTool or ProgramRun. The option and preset lists are compared
 * across the help, the manual page, the completion and the docs, and a last test packages the
 * build twice and inspects the result with the dpkg tools.
 */
#include "app/CommandLine.h"
#include "app/ViewPresetNames.h"
#include "core/Version.h"
#include "tests/app/ProgramRun.h"
#include "tests/mcp/HttpClient.h"
#include "ui/update/InstallerPlatform.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

using namespace vn;
using namespace vn::test;

namespace {

// Reverse-domain id from which the desktop entry, metainfo and icon file names are built; the
// desktop entry's Icon key must equal it.
const QString AppId = QStringLiteral("io.github.dalmor.Varnelle");

// Result of runTool: code stays -1 when the tool did not start, timed out or did not exit
// normally, so a caller comparing it with 0 fails in each of those cases.
struct Ran {
    int code = -1;
    QByteArray output;
    QByteArray errors;
};

// One run of a tool to its end, with these variables added to the test's own.
Ran runTool(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& extra = QProcessEnvironment(), int ms = 240000)
{
    QProcess process;
    // extra is inserted over the system environment, so its values, such as DESTDIR or MANWIDTH,
    // replace any that the test already has.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted(10000))
        return ran;
    // On timeout the tool is killed and waited for, so the QProcess is never destroyed while its
    // process still runs.
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
        return ran;
    }
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.output = process.readAllStandardOutput();
    ran.errors = process.readAllStandardError();
    return ran;
}

// Builds a standalone environment from pairs, e.g. {{"MANWIDTH", "80"}}, for runTool to lay over
// the system one.
QProcessEnvironment variables(std::initializer_list<std::pair<const char*, QString>> pairs)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : pairs)
        environment.insert(QString::fromLatin1(name), value);
    return environment;
}

// Every file and link below `root`, by path relative to it.
QStringList treeOf(const QString& root)
{
    QStringList paths;
    // QDir::System also lists special entries such as broken links. Directories themselves are not
    // listed, so adding an empty folder would not change the result.
    QDirIterator walk(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        paths << QDir(root).relativeFilePath(walk.next());
    // Sorting makes two walks of the same tree compare equal whatever order the iterator returns.
    paths.sort();
    return paths;
}

// The names of a list in an option's description: "Preview a, b or c" gives
// a, b and c; "for a/b/c without" gives a, b and c.
QStringList namesIn(const QString& text)
{
    QStringList names;
    // Any run of lowercase letters and hyphens matches, including "or" and the tail of a
    // capitalised word such as "review" in "Preview". Callers therefore cut the text down to the
    // list and turn " or " into ", " first.
    static const QRegularExpression name(QStringLiteral("[a-z][a-z-]*"));
    for (QRegularExpressionMatchIterator it = name.globalMatch(text); it.hasNext();)
        names << it.next().captured();
    return names;
}

// The options a text lists, sorted: each match of `tag` gives its short form
// (capture 1), when it has one, and its long form (capture 2).
QStringList optionsIn(const QString& text, const QRegularExpression& tag)
{
    QStringList options;
    for (QRegularExpressionMatchIterator it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Capture 1 is empty when there is no short form: "  -h, --help" gives -h and --help,
        // while "  --version" gives only --version.
        if (!match.captured(1).isEmpty())
            options << match.captured(1);
        options << match.captured(2);
    }
    options.sort();
    return options;
}

} // namespace

// The program as `cmake --install` lays it out under /usr, in a staging folder
// as a package is built: what the desktop reads passes Debian's own checks,
// the manual page and the completion cover every option, and the installed
// program, started from the staging folder, keeps its workspace in the user's
// data folder and finds the helpers that ship beside it.
class InstallTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout_data();
    void layout();
    void iconsAreDrawnAtTheirSizes();
    void desktopEntry();
    void description();
    void manualPage();
    void everyOptionIsDescribedAndCompleted();
    void completion_data();
    void completion();
    void presetsFromOneList();
    void startsFromTheMenuWithItsWorkspacePerUser();
    void agentConfigurationNamesTheInstalledBridge();
    void skillInstallsFromTheInstalledCopy();
    void packageOfThisBuild();

private:
    // Maps a path below the prefix into the staging tree, e.g. bin/varnelle to
    // <stage>/usr/bin/varnelle.
    QString staged(const QString& relative) const { return stage.path() + QStringLiteral("/usr/") + relative; }

    // Temporary staging root, removed with the test object; everything initTestCase installs lives
    // under it.
    QTemporaryDir stage;
    // Canonical path of the installed lib/varnelle folder with links resolved, to match the real
    // path the running program reports its skill and bridge from.
    QString programFolder;
};

void InstallTest::initTestCase()
{
    QVERIFY(stage.isValid());
    // DESTDIR prefixes every installed path with the stage while --prefix /usr stays the target
    // prefix, as in a package build. Every later test reads this one install.
    const Ran install = runTool(QStringLiteral(VN_CMAKE),
                                {QStringLiteral("--install"), QStringLiteral(VN_BINARY_DIR), QStringLiteral("--prefix"),
                                 QStringLiteral("/usr")},
                                variables({{"DESTDIR", stage.path()}}));
    QVERIFY2(install.code == 0, install.errors.constData());
    // An empty canonical path means the folder does not exist, so the install put nothing where
    // the tests look.
    programFolder = QFileInfo(staged(QStringLiteral("lib/varnelle"))).canonicalFilePath();
    QVERIFY(!programFolder.isEmpty());
}

void InstallTest::layout_data()
{
    QTest::addColumn<QString>("path");  // below /usr
    QTest::addColumn<QString>("kind");  // "program", "file" or the target of a link

    QTest::newRow("command") << "bin/varnelle" << "../lib/varnelle/varnelle";
    QTest::newRow("program") << "lib/varnelle/varnelle" << "program";
    QTest::newRow("MCP bridge") << "lib/varnelle/VarnelleMCP" << "program";
    QTest::newRow("SSH askpass") << "lib/varnelle/VarnelleSSHAskpass" << "program";
    QTest::newRow("installed mark") << "lib/varnelle/installation.json" << "file";
    QTest::newRow("skill") << "lib/varnelle/skills/varnelle/SKILL.md" << "file";
    QTest::newRow("skill reference") << "lib/varnelle/skills/varnelle/references/frame-script.md" << "file";
    QTest::newRow("menu entry") << "share/applications/" + AppId + ".desktop" << "file";
    QTest::newRow("description") << "share/metainfo/" + AppId + ".metainfo.xml" << "file";
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + AppId + ".svg" << "file";
    QTest::newRow("manual page") << "share/man/man1/varnelle.1" << "file";
    QTest::newRow("completion") << "share/bash-completion/completions/varnelle" << "file";
}

void InstallTest::layout()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    const QFileInfo info(staged(path));
    if (kind == QStringLiteral("program")) {
        // A program must be a regular executable file and not a link to one; a plain file must
        // also be non-empty.
        QVERIFY2(info.isFile() && !info.isSymLink() && info.isExecutable(), qPrintable(path));
    } else if (kind == QStringLiteral("file")) {
        QVERIFY2(info.isFile() && !info.isSymLink() && info.size() > 0, qPrintable(path));
    } else {
        // Relative, so the tree means the same under any prefix.
        QVERIFY2(info.isSymLink(), qPrintable(path));
        // The link is checked three ways: Qt's resolved target equals kind taken from the link's
        // folder, that path leads to the installed program, and readlink's raw bytes equal kind
        // itself. An absolute link into the stage would fail the last check.
        QCOMPARE(QFile::symLinkTarget(staged(path)), QFileInfo(info.absolutePath() + u'/' + kind).absoluteFilePath());
        QCOMPARE(QFileInfo(info.absolutePath() + u'/' + kind).canonicalFilePath(),
                 QFileInfo(staged(QStringLiteral("lib/varnelle/varnelle"))).canonicalFilePath());
        QByteArray target(256, '\0');
        // readlink writes no terminating zero and returns the length, so only that many bytes are
        // compared.
        const ssize_t length = ::readlink(QFile::encodeName(staged(path)).constData(), target.data(), target.size());
        QCOMPARE(target.left(length), kind.toUtf8());
    }
}

void InstallTest::iconsAreDrawnAtTheirSizes()
{
    const QString folder = staged(QStringLiteral("share/icons/hicolor"));
    QStringList sizes;
    for (const QString& size : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (size != QStringLiteral("scalable"))
            sizes << size;
    }
    sizes.sort();
    // The list is sorted as strings, which puts 128x128 before 16x16.
    const QStringList expected{"128x128", "16x16", "22x22", "24x24", "256x256", "32x32", "48x48", "512x512", "64x64"};
    QCOMPARE(sizes, expected);
    for (const QString& size : expected) {
        QImageReader reader(folder + u'/' + size + QStringLiteral("/apps/") + AppId + QStringLiteral(".png"));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        // The side comes from the folder name, e.g. 48x48 gives 48, and the image must be that
        // size in both directions.
        const int side = size.section(u'x', 0, 0).toInt();
        QCOMPARE(image.size(), QSize(side, side));
        // The picture, not an empty square: its middle is drawn, its corner is clear.
        QVERIFY(qAlpha(image.pixel(side / 2, side / 2)) > 0);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
}

void InstallTest::desktopEntry()
{
    const QString entry = staged("share/applications/" + AppId + ".desktop");
    // The test is skipped rather than failed where the validator is not installed.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is missing (package desktop-file-utils; scripts/install-deps)");
    const Ran check = runTool(validator, {entry});
    QCOMPARE(check.code, 0);
    // The validator must print nothing, so warnings fail the test as well as errors.
    QCOMPARE(check.output + check.errors, QByteArray());

    const QString text = QString::fromUtf8(readFile(entry));
    // Returns the text after key= on the line that starts with the key, or empty if there is no
    // such line. The key is escaped because keys such as Name[zh_CN] contain brackets.
    const auto value = [&text](const QString& key) {
        const QRegularExpression line(u'^' + QRegularExpression::escape(key) + QStringLiteral("=(.*)$"),
                                      QRegularExpression::MultilineOption);
        return line.match(text).captured(1);
    };
    QCOMPARE(value(QStringLiteral("Name")), QStringLiteral("Varnelle"));
    QCOMPARE(value(QStringLiteral("Name[zh_CN]")), QStringLiteral("瓦内勒"));
    QVERIFY(!value(QStringLiteral("Comment")).isEmpty());
    QVERIFY(!value(QStringLiteral("Comment[zh_CN]")).isEmpty());
    QCOMPARE(value(QStringLiteral("Icon")), AppId);
    // A bare command name, which is looked up on the search path; the menu start test follows it
    // to the staged link.
    QCOMPARE(value(QStringLiteral("Exec")), QStringLiteral("varnelle"));
    QVERIFY(value(QStringLiteral("Categories")).split(u';').contains(QStringLiteral("Development")));
    // The class Qt gives the window under X11 is the application name.
    QCOMPARE(value(QStringLiteral("StartupWMClass")), QStringLiteral("Varnelle"));
}

void InstallTest::description()
{
    const QString metainfo = staged("share/metainfo/" + AppId + ".metainfo.xml");
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli is missing (package appstream; scripts/install-deps)");
    // --no-net keeps the validator from checking anything online.
    const Ran check = runTool(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY2(check.code == 0, (check.output + check.errors).constData());
    const QString text = QString::fromUtf8(readFile(metainfo));
    QVERIFY(text.contains(QStringLiteral("<id>") + AppId + QStringLiteral("</id>")));
    QVERIFY(text.contains(QStringLiteral("<launchable type=\"desktop-id\">") + AppId + QStringLiteral(".desktop</launchable>")));
    // The metainfo must list a release for the version this build carries.
    QVERIFY(text.contains(QStringLiteral("<release version=\"") + QString::fromLatin1(Version)));
    QVERIFY(text.contains(QStringLiteral("<content_rating type=\"oars-1.1\"")));
}

void InstallTest::manualPage()
{
    const QString page = staged(QStringLiteral("share/man/man1/varnelle.1"));
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    if (groff.isEmpty() || man.isEmpty())
        QSKIP("groff or man is missing (packages groff-base and man-db; scripts/install-deps)");
    // Every warning groff knows of, and none of them.
    const Ran strict = runTool(groff, {QStringLiteral("-ww"), QStringLiteral("-z"), QStringLiteral("-man"), page});
    // -z discards the formatted output, so only warnings reach standard error, which must stay
    // empty.
    QCOMPARE(strict.code, 0);
    QCOMPARE(strict.errors, QByteArray());
    // man -l reads the page file directly, and MANWIDTH 80 fixes the width at which the rendered
    // text is checked.
    const Ran shown = runTool(man, {QStringLiteral("-l"), page}, variables({{"MANWIDTH", QStringLiteral("80")}}));
    QCOMPARE(shown.code, 0);
    QCOMPARE(shown.errors, QByteArray());
    const QString text = QString::fromUtf8(shown.output);
    // Each heading must stand alone on its own line in the rendered page.
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "ENVIRONMENT"})
        QVERIFY2(text.contains(QRegularExpression(u'^' + QString::fromLatin1(section) + u'$',
                                                  QRegularExpression::MultilineOption)),
                 section);
    QVERIFY(text.contains(QStringLiteral("dialout")));
    QVERIFY(text.contains(QStringLiteral("/usr/lib/varnelle/")));
}

// The options the program itself lists, and no other, are in the manual page
// and in the completion.
void InstallTest::everyOptionIsDescribedAndCompleted()
{
    ProgramHome home;
    // The staged program's help is what the packaged page and the completion are compared against.
    ProgramRun run(home, {QStringLiteral("--help")}, staged(QStringLiteral("bin/varnelle")));
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(run.output());
    // Matches an indented line that starts with an optional short form and then a long form, e.g.
    // "  -h, --help".
    static const QRegularExpression option(QStringLiteral("^\\s+(?:(-\\w), )?(--[\\w-]+)"),
                                           QRegularExpression::MultilineOption);
    const QStringList listed = optionsIn(help, option);
    // This guards against a parse that finds nothing, since an empty list on both sides would
    // otherwise compare equal.
    QVERIFY2(listed.contains(QStringLiteral("--mcp-port")) && listed.contains(QStringLiteral("--window-size")),
             qPrintable(help));

    const Ran shown = runTool(QStringLiteral("man"), {QStringLiteral("-l"), staged(QStringLiteral("share/man/man1/varnelle.1"))},
                              variables({{"MANWIDTH", QStringLiteral("80")}}));
    const QString manual = QString::fromUtf8(shown.output);
    // Only the text between the OPTIONS and EXIT STATUS headings is searched.
    const QString options = manual.section(QStringLiteral("\nOPTIONS\n"), 1).section(QStringLiteral("\nEXIT STATUS\n"), 0, 0);
    // Exactly seven spaces of indent marks an option tag. Description lines are indented further,
    // so their next character is a space rather than a dash and they do not match.
    static const QRegularExpression tag(QStringLiteral("^ {7}(?:(-\\w), )?(--[\\w-]+)"), QRegularExpression::MultilineOption);
    QCOMPARE(optionsIn(options, tag), listed);

    // Calls the completion function as bash would for "varnelle -", with the cursor on the second
    // word, and prints each offered word on its own line.
    const Ran all = runTool(QStringLiteral("bash"),
                            {QStringLiteral("-c"),
                             QStringLiteral("source '%1'; COMP_WORDS=(varnelle -); COMP_CWORD=1; _varnelle; "
                                            "printf '%s\\n' \"${COMPREPLY[@]}\"")
                                 .arg(staged(QStringLiteral("share/bash-completion/completions/varnelle")))});
    QStringList completed = QString::fromUtf8(all.output).split(u'\n', Qt::SkipEmptyParts);
    completed.sort();
    // Short forms are compared too, so the completion must offer them alongside the long ones.
    QCOMPARE(completed, listed);
}

void InstallTest::completion_data()
{
    // The command line object is built only to read the option descriptions, so the expected
    // offers come from the same text the help shows.
    const CommandLine line{QString()};
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("offered");
    // The agents are the word after " for " in the --install-skill description, e.g. a/b/c, split
    // by namesIn; the completion must offer them in that order.
    QTest::newRow("agents") << QStringList{"varnelle", "--install-skill", ""}
                            << namesIn(line.installSkill.description().section(QStringLiteral(" for "), 1)
                                           .section(u' ', 0, 0));
    QTest::newRow("agent begun") << QStringList{"varnelle", "--install-skill", "cl"} << QStringList{"claude-code"};
    // The first word of the description is dropped and " or " becomes ", ", so namesIn does not
    // take "or" as a name.
    QTest::newRow("views") << QStringList{"varnelle", "--demo", "--view", ""}
                           << namesIn(line.view.description().section(u' ', 1).replace(QStringLiteral(" or "), QStringLiteral(", ")));
    QTest::newRow("port") << QStringList{"varnelle", "--mcp-port", ""} << QStringList{};
}

void InstallTest::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    const QString script = staged(QStringLiteral("share/bash-completion/completions/varnelle"));
    QStringList quoted;
    for (const QString& word : words)
        quoted << u'\'' + word + u'\'';
    // Each word is single-quoted so that an empty word stays a word. COMP_CWORD is the last index,
    // e.g. 2 for varnelle --install-skill cl, so the last word is the one completed.
    const QString run = QStringLiteral("source '%1'; COMP_WORDS=(%2); COMP_CWORD=%3; _varnelle; printf '%s\\n' \"${COMPREPLY[@]}\"")
                            .arg(script, quoted.join(u' '))
                            .arg(words.size() - 1);
    const Ran ran = runTool(QStringLiteral("bash"), {QStringLiteral("-c"), run});
    QCOMPARE(ran.code, 0);
    const QStringList got = QString::fromUtf8(ran.output).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(got, offered);
}

// The presets --view takes are listed once in the code; the help, the manual
// page and the completion are made from that list, and the README names them all.
void InstallTest::presetsFromOneList()
{
    QStringList names;
    // The list in the code is the reference: each source below must give the same names in the
    // same order.
    for (const char* name : ViewPresetNames)
        names << QString::fromLatin1(name);

    ProgramHome home;
    ProgramRun run(home, {QStringLiteral("--help")}, staged(QStringLiteral("bin/varnelle")));
    QVERIFY(run.finish());
    // simplified joins wrapped help lines, so the preset list can be cut between "Preview " and
    // the next " --".
    const QString help = QString::fromLocal8Bit(run.output()).simplified();
    QString viewHelp = help.section(QStringLiteral("--view <name> Preview "), 1).section(QStringLiteral(" --"), 0, 0);
    QCOMPARE(namesIn(viewHelp.replace(QStringLiteral(" or "), QStringLiteral(", "))), names);

    // The manual page's source, before man sets it (and may break a name).
    const QString manual = QString::fromUtf8(readFile(staged(QStringLiteral("share/man/man1/varnelle.1"))));
    // In the page's source the list is the single line after that phrase; "\-" is groff's escaped
    // hyphen and is undone first.
    QString manualList = manual.section(QStringLiteral("preview presets shortly after start:\n"), 1).section(u'\n', 0, 0);
    manualList.replace(QStringLiteral("\\-"), QStringLiteral("-")).replace(QStringLiteral(" or "), QStringLiteral(", "));
    QCOMPARE(namesIn(manualList), names);

    const Ran offered = runTool(QStringLiteral("bash"),
                                {QStringLiteral("-c"),
                                 QStringLiteral("source '%1'; COMP_WORDS=(varnelle --view ''); COMP_CWORD=2; _varnelle; "
                                                "printf '%s\\n' \"${COMPREPLY[@]}\"")
                                     .arg(staged(QStringLiteral("share/bash-completion/completions/varnelle")))});
    // The completion's order is compared as given, without sorting.
    QCOMPARE(QString::fromUtf8(offered.output).split(u'\n', Qt::SkipEmptyParts), names);

    // The user's pages, from the tree.
    static const QRegularExpression quoted(QStringLiteral("`([a-z-]+)`"));
    const auto quotedNames = [](const QString& text) {
        QStringList found;
        for (QRegularExpressionMatchIterator it = quoted.globalMatch(text); it.hasNext();)
            found << it.next().captured(1);
        return found;
    };
    const QString readme = QString::fromUtf8(readFile(QStringLiteral(VN_SOURCE_DIR "/README.md")));
    // The README's names are the backquoted words in the table row for --view; in docs/testing.md
    // they are the ones before the first colon after the marker.
    const QString row = readme.section(QStringLiteral("| `--view NAME` | open a preview preset: "), 1).section(u'\n', 0, 0);
    QCOMPARE(quotedNames(row), names);
    const QString testing = QString::fromUtf8(readFile(QStringLiteral(VN_SOURCE_DIR "/docs/testing.md")));
    const QString paragraph = testing.section(QStringLiteral("`--view` opens a preset ("), 1).section(QStringLiteral(":"), 0, 0);
    QCOMPARE(quotedNames(paragraph), names);
}

// The desktop starts the entry's command from the search path; the program it
// reaches is the installed one, through the link in bin.
void InstallTest::startsFromTheMenuWithItsWorkspacePerUser()
{
    const QString entry = QString::fromUtf8(readFile(staged("share/applications/" + AppId + ".desktop")));
    const QString exec = QRegularExpression(QStringLiteral("^Exec=(\\S+)"), QRegularExpression::MultilineOption)
                             .match(entry).captured(1);
    // The lookup searches only the staged bin folder, as a PATH lookup would, and must land on the
    // bin link.
    const QString command = QStandardPaths::findExecutable(exec, {staged(QStringLiteral("bin"))});
    QCOMPARE(command, staged(QStringLiteral("bin/varnelle")));
    // Snapshot of every file and link in the stage before the program runs, for the comparison at
    // the end.
    const QStringList before = treeOf(stage.path());

    ProgramHome home;
    // The staged bin comes ahead of the home's own bin, so a name looked up on PATH finds the
    // installed copy first.
    home.setVariable(QStringLiteral("PATH"), staged(QStringLiteral("bin")) + u':' + home.bin());
    const QString workspace = home.path(QStringLiteral("data/Varnelle/settings.json"));
    // No arguments are given, so the program starts as it would from the menu.
    ProgramRun run(home, {}, command);
    QVERIFY(run.started());
    // With no port given, the window writes the port it took at once.
    QVERIFY(run.waitForFile(workspace));
    QVERIFY(QJsonDocument::fromJson(readFile(workspace)).isObject());

    // The skill it tells agents about is the installed one, beside its real path.
    const quint16 port = run.onlyListeningPort();
    // A zero port fails the test before any MCP call is made.
    QVERIFY(port != 0);
    const QString session = initialize(port);
    QVERIFY(!session.isEmpty());
    const QJsonObject guide = structuredContent(callTool(port, session, QStringLiteral("read_usage_guide")));
    // programFolder is canonical, so the skill path must come from the program's real location and
    // not from the bin link it was started through.
    QCOMPARE(guide.value(QStringLiteral("skill_path")).toString(), programFolder + QStringLiteral("/skills/varnelle/SKILL.md"));
    run.terminate();
    QVERIFY(run.finish());

    // Nothing was written beside the program, nor anywhere else in the installed tree.
    QCOMPARE(treeOf(stage.path()), before);
}

// Claude Desktop starts MCP servers as programs: its entry names the bridge,
// which for an installed copy is the one in the program's own folder.
void InstallTest::agentConfigurationNamesTheInstalledBridge()
{
    ProgramHome home;
    QVERIFY(!home.write(QStringLiteral("data/Claude/Claude.exe"), "#!/bin/sh\n").isEmpty());
    // These variables load the widget probe plugin from VN_PROBE_PLUGINS into the program, and
    // VN_PRESS_BUTTON names the agent's configure button for it.
    home.setVariable(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(VN_PROBE_PLUGINS));
    home.setVariable(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vnwidgetprobe"));
    home.setVariable(QStringLiteral("VN_PRESS_BUTTON"), QStringLiteral("configure_claude-desktop"));
    const QString configuration = home.path(QStringLiteral("config/Claude/claude_desktop_config.json"));

    ProgramRun run(home, {QStringLiteral("--view"), QStringLiteral("agents")}, staged(QStringLiteral("bin/varnelle")));
    QVERIFY(run.waitForFile(configuration));
    QJsonObject entry;
    // The file may appear before the entry is complete, so it is read again until the varnelle
    // server entry has a command.
    QTRY_VERIFY((entry = QJsonDocument::fromJson(readFile(configuration))
                             .object().value(QStringLiteral("mcpServers")).toObject()
                             .value(QStringLiteral("varnelle")).toObject())
                    .contains(QStringLiteral("command")));
    const QString bridge = programFolder + QStringLiteral("/VarnelleMCP");
    QCOMPARE(entry.value(QStringLiteral("command")).toString(), bridge);
    const QJsonArray arguments = entry.value(QStringLiteral("args")).toArray();
    // The arguments must be exactly --url followed by the loopback URL of the running program.
    QCOMPARE(arguments.size(), 2);
    QCOMPARE(arguments.at(0).toString(), QStringLiteral("--url"));
    const QString url = arguments.at(1).toString();
    QVERIFY(url.startsWith(QStringLiteral("http://127.0.0.1:")));

    // The installed bridge runs and reaches the program, as Claude Desktop would start it.
    QProcess agent;
    agent.setProcessEnvironment(home.environment());
    agent.start(bridge, {QStringLiteral("--url"), url});
    QVERIFY(agent.waitForStarted());
    // One newline-terminated JSON-RPC initialize request goes to the bridge's standard input, and
    // the answer is expected as one line on its standard output.
    agent.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                R"("capabilities":{},"clientInfo":{"name":"install-test","version":"1"}}})" "\n");
    QTRY_VERIFY_WITH_TIMEOUT(agent.canReadLine(), 20000);
    const QJsonObject answer = QJsonDocument::fromJson(agent.readLine()).object();
    // The answer must come from this build: the server version has to equal Version.
    QCOMPARE(answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("serverInfo")).toObject()
                 .value(QStringLiteral("version")).toString(),
             QString::fromLatin1(Version));
    // Closing standard input ends the bridge's session, after which it must exit within 20
    // seconds.
    agent.closeWriteChannel();
    QVERIFY(agent.waitForFinished(20000));
    run.terminate();
    QVERIFY(run.finish());
}

void InstallTest::skillInstallsFromTheInstalledCopy()
{
    ProgramHome home;
    home.tool(QStringLiteral("codex"));
    const QString report = home.path(QStringLiteral("skill.json"));
    ProgramRun run(home, {QStringLiteral("--install-skill"), QStringLiteral("codex"), QStringLiteral("--skill-report"), report},
                   staged(QStringLiteral("bin/varnelle")));
    QVERIFY(run.finish());
    QCOMPARE(run.exitCode(), 0);
    const QJsonObject result = QJsonDocument::fromJson(readFile(report)).object();
    // The report's version equals the build's Version.
    QCOMPARE(result.value(QStringLiteral("version")).toString(), QString::fromLatin1(Version));
    const QJsonArray files = result.value(QStringLiteral("files")).toArray();
    // at(0) must be SKILL.md and at(1) the reference, each matching the installed copy's file byte
    // for byte.
    QCOMPARE(files.size(), 2);
    // What lands in the agent's folder is what the installed copy carries.
    QCOMPARE(readFile(files.at(0).toString()), readFile(programFolder + QStringLiteral("/skills/varnelle/SKILL.md")));
    QCOMPARE(readFile(files.at(1).toString()),
             readFile(programFolder + QStringLiteral("/skills/varnelle/references/frame-script.md")));
}

// The packaging steps over this build, as it stands: the build itself is
// scripts/package's own business, and too slow for the suite.
void InstallTest::packageOfThisBuild()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty())
        QSKIP("dpkg-shlibdeps is missing (package dpkg-dev; scripts/install-deps)");
    QTemporaryDir out;
    // The script builds an uncompressed package from this build folder and prints its path on
    // standard output.
    const Ran built = runTool(QStringLiteral(VN_SOURCE_DIR "/scripts/package"),
                              {QStringLiteral("--from"), QStringLiteral(VN_BINARY_DIR), QStringLiteral("--out"), out.path(),
                               QStringLiteral("--compression"), QStringLiteral("none")});
    QVERIFY2(built.code == 0, built.errors.constData());
    const QString package = QString::fromLocal8Bit(built.output).trimmed();
    // The name the updater looks for in a release.
    QCOMPARE(package, out.filePath(installer_platform::fileName(QString::fromLatin1(Version))));

    // Reads one control field of the package with dpkg-deb -f, trimmed of surrounding whitespace.
    const auto field = [&package](const char* name) {
        return QString::fromUtf8(runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), package, QString::fromLatin1(name)})
                                     .output).trimmed();
    };
    QCOMPARE(field("Package"), QStringLiteral("varnelle"));
    QCOMPARE(field("Version"), QString::fromLatin1(Version));
    QCOMPARE(field("Architecture"), QStringLiteral("amd64"));
    const QString depends = field("Depends");
    // Each library must be a whole entry of Depends: at the start or after ", ", and followed by "
    // (", "," or the end. This keeps libc6 from matching inside a longer name such as libc6-dev.
    for (const char* library : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6",
                                "libqt6serialport6", "libqt6svg6"})
        QVERIFY2(depends.contains(QRegularExpression(QStringLiteral("(^|, )%1( \\(|,|$)").arg(QRegularExpression::escape(QString::fromLatin1(library))))),
                 qPrintable(depends));
    // The font dependency is a pair of alternatives, so either package satisfies it.
    QVERIFY2(depends.contains(QStringLiteral("fonts-wqy-microhei | fonts-noto-cjk")), qPrintable(depends));
    QCOMPARE(field("Recommends"), QStringLiteral("openssh-client"));

    const QString contents = QString::fromUtf8(runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), package}).output);
    // The listing shows a link's target after "->", so the command must be packed as the relative
    // link.
    for (const char* path : {"./usr/bin/varnelle -> ../lib/varnelle/varnelle", "./usr/lib/varnelle/VarnelleMCP",
                             "./usr/lib/varnelle/installation.json", "./usr/share/man/man1/varnelle.1.gz",
                             "./usr/share/doc/varnelle/copyright", "./usr/share/doc/varnelle/changelog.gz",
                             "./usr/share/doc/varnelle/README.md.gz"})
        QVERIFY2(contents.contains(QString::fromLatin1(path)), path);
    // Owned by root whoever built it, and of the time of the changelog's
    // latest entry whenever it was built.
    const Ran timestamp = runTool(QStringLiteral("dpkg-parsechangelog"),
                                  {QStringLiteral("-l"), QStringLiteral(VN_SOURCE_DIR "/app/install/debian/changelog"),
                                   QStringLiteral("-S"), QStringLiteral("Timestamp")});
    // dpkg-parsechangelog prints the latest entry's time in seconds since the epoch, which is
    // formatted to the minute to match the listing's time column.
    const QString released = QDateTime::fromSecsSinceEpoch(QString::fromLatin1(timestamp.output).trimmed().toLongLong())
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Every entry in the listing is checked, directories included.
    for (const QString& line : contents.split(u'\n', Qt::SkipEmptyParts)) {
        QVERIFY2(line.contains(QStringLiteral(" root/root ")), qPrintable(line));
        QVERIFY2(line.contains(u' ' + released + u' '), qPrintable(line + QStringLiteral(" / ") + released));
    }
    // Packed again, it is the same bytes.
    QTemporaryDir again;
    // A second build into another folder must match byte for byte, so nothing in the package may
    // depend on when or where it was built.
    const Ran second = runTool(QStringLiteral(VN_SOURCE_DIR "/scripts/package"),
                               {QStringLiteral("--from"), QStringLiteral(VN_BINARY_DIR), QStringLiteral("--out"), again.path(),
                                QStringLiteral("--compression"), QStringLiteral("none")});
    QVERIFY2(second.code == 0, second.errors.constData());
    QCOMPARE(readFile(QString::fromLocal8Bit(second.output).trimmed()), readFile(package));
    // The md5sums control file must list the program path after two spaces.
    const Ran sums = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), package, QStringLiteral("md5sums")});
    QCOMPARE(sums.code, 0);
    QVERIFY(sums.output.contains("  usr/lib/varnelle/varnelle\n"));
}

QTEST_GUILESS_MAIN(InstallTest)
#include "InstallTest.moc"
