/*
 * Parses the command line and works out where the workspace settings file and the MCP port come
 * from. CommandLine wraps a QCommandLineParser behind public option records, and opensWindow
 * parses a throwaway one to tell in advance whether a run reaches the window. workspacePlace takes
 * settingsLocation's answer, probes a folder beside the executable, and moves to the user data
 * folder when this process cannot write there, keeping the old path so adoptEarlierWorkspace can
 * copy it once. resolvePort prefers --mcp-port, then the workspace's "mcp_port", then the default.
 * readWindowSize and parsePortText accept digits only.
 */
#include "app/CommandLine.h"

#include "app/ViewPresetNames.h"
#include "platform/BoundedFile.h"
#include "platform/UserFolders.h"
#include "platform/WholeFile.h"
#include "ui/window/WindowLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryFile>

#include <cmath>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn {

namespace {

// The port used when neither --mcp-port nor the workspace gives a usable one; --mcp-port also
// shows it as its default text.
constexpr quint16 DefaultPort = 8765;

// Without a valueName the option is a flag that takes no value, and defaultValue is ignored; with
// one, value() returns defaultValue when the option is absent.
QCommandLineOption option(const char* name, const char* description, const char* valueName = nullptr,
                          const QString& defaultValue = {})
{
    if (!valueName)
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description));
    return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description),
                              QString::fromLatin1(valueName), defaultValue);
}

// Where an installed program keeps the workspace: the user's data folder
// ($XDG_DATA_HOME, or ~/.local/share), as the SSH key store finds its own.
QString userSettingsLocation()
{
    // Only the path is built here; adoptEarlierWorkspace creates the folders with mkpath before it
    // copies into them.
    return userDataFolder() + QStringLiteral("/Varnelle/settings.json");
}

// Why this process could not keep its workspace in `file` inside `folder`, as
// a notice with %1 for where it goes instead; empty when it can. Asked of the
// system as this process: a file is made in the folder and removed again
// (permission bits do not tell for root, a read-only mount, an immutable
// folder or a network share that maps root to nobody), and a file already at
// the place must be one the save may replace.
QString refusalToKeep(const QString& folder, const QString& file)
{
    // QTemporaryFile replaces XXXXXX with a unique suffix, so the probe cannot land on an existing
    // file; open() creating it is the actual write test.
    QTemporaryFile probe(folder + QStringLiteral("/.settings-XXXXXX"));
    if (!probe.open())
        return QStringLiteral("程序所在文件夹不可写，工作区保存在 %1");
    // Removed at once, so the probe leaves nothing in the folder.
    probe.remove();
    struct stat status {};
    const QByteArray name = QFile::encodeName(file);
    // lstat does not follow links, so only a regular file at the path is checked; AT_EACCESS asks
    // with the effective IDs a save runs with. A missing file or a symlink gives no refusal here.
    if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode)
        && ::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
        return QStringLiteral("程序旁的工作区文件不可写，工作区保存在 %1");
    return QString();
}

} // namespace

// Each option has only its long name. value() returns the default text of --mcp-port or --settings
// while isSet() stays false, so callers test isSet before trusting a value as given.
CommandLine::CommandLine(const QString& defaultSettings)
    : mcpPort(option("mcp-port", "Local MCP port", "port", QString::number(DefaultPort)))
    , settings(option("settings", "Settings file", "path", defaultSettings))
    , demo(option("demo", "Show generated example data"))
    , view(QStringLiteral("view"), QStringLiteral("Preview ") + viewPresetsText(), QStringLiteral("name"))
    , screenshot(option("screenshot", "Save window preview", "path"))
    , readyFile(option("ready-file", "Write startup timing", "path"))
    , quitAfter(option("quit-after", "Close after milliseconds", "ms"))
    , installSkill(option("install-skill",
                          "Install the bundled skill for codex/claude-code/opencode/pi/hermes/openclaw/grok/gemini "
                          "without opening the GUI",
                          "agent"))
    , skillReport(option("skill-report", "Write the skill installation result to a JSON file", "path"))
    , detectSkillAgents(option("detect-skill-agents",
                               "Detect installed skill-capable Agents without opening the GUI; write INI to "
                               "--skill-report"))
    , windowSize(option("window-size", "Start the window at this size, e.g. 560x640", "WIDTHxHEIGHT"))
{
    // The parser handles help and version itself; process() prints them and ends the process.
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({mcpPort, settings, demo, view, screenshot, readyFile, quitAfter, installSkill, skillReport,
                       detectSkillAgents, windowSize});
}

void CommandLine::process(const QCoreApplication& app)
{
    parser.process(app);
}

bool CommandLine::parse(const QStringList& arguments)
{
    return parser.parse(arguments);
}

bool opensWindow(const QStringList& arguments)
{
    // The default settings path does not matter here: only which options are set and their text
    // are read.
    CommandLine line{QString()};
    if (!line.parse(arguments))
        return false;
    // These names come from addHelpOption and addVersionOption and have no option record, so they
    // are checked by name.
    for (const char* name : {"help", "help-all", "version"}) {
        if (line.isSet(QString::fromLatin1(name)))
            return false;
    }
    // Installing or detecting skills runs head-less and never opens the window.
    if (line.isSet(line.detectSkillAgents) || line.isSet(line.installSkill))
        return false;
    if (line.isSet(line.windowSize) && !readWindowSize(line.value(line.windowSize)).error.isEmpty())
        return false;
    // An absent --mcp-port still opens the window, because workspacePort always falls back to a
    // port; a given one must parse. "0" passes, while "70000" or "80a" return false.
    return !line.isSet(line.mcpPort) || parsePortText(line.value(line.mcpPort)).has_value();
}

WindowSizeRequest readWindowSize(const QString& text)
{
    WindowSizeRequest request;
    const QString given = text.trimmed();
    // Only a lowercase 'x' separates the sides: "560X640" gives one part and "5x6x7" three, and
    // both are malformed.
    const QStringList sides = given.split(QLatin1Char('x'));
    // Digits only: no sign, no blanks inside, no other separator.
    const auto side = [](const QString& digits) -> std::optional<int> {
        if (digits.isEmpty())
            return std::nullopt;
        for (const QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        // Longer than any sane side: counted as too large, not as malformed.
        if (digits.size() > 9)
            return MaxWindowSide + 1;
        return digits.toInt();
    };
    // Any split other than exactly two parts leaves both sides empty, which selects the malformed
    // message.
    const std::optional<int> width = sides.size() == 2 ? side(sides.at(0)) : std::nullopt;
    const std::optional<int> height = sides.size() == 2 ? side(sides.at(1)) : std::nullopt;
    if (!width || !height) {
        // The malformed message quotes the text as given, untrimmed; the other messages quote the
        // trimmed text.
        request.error = QStringLiteral("--window-size 的值“%1”无效：需要“宽x高”形式的十进制像素数，例如 560x640")
                            .arg(text);
    } else if (*width > MaxWindowSide || *height > MaxWindowSide) {
        request.error = QStringLiteral("--window-size 的值“%1”过大：宽和高最大为 %2 像素").arg(given).arg(MaxWindowSide);
    } else if (*width < MinimumWindowSize.width() || *height < MinimumWindowSize.height()) {
        request.error = QStringLiteral("--window-size 的值“%1”小于窗口的最小尺寸 %2x%3")
                            .arg(given)
                            .arg(MinimumWindowSize.width())
                            .arg(MinimumWindowSize.height());
    } else {
        // The size is set only here, so `error` is empty exactly when `size` holds the request.
        request.size = QSize(*width, *height);
    }
    return request;
}

QString settingsLocation(const QString& executableFolder, QFile& installation)
{
    const QString beside = executableFolder + QStringLiteral("/settings.json");
    installation.setFileName(executableFolder + QStringLiteral("/installation.json"));
    // A missing or unreadable installation.json keeps the workspace beside the executable.
    if (!installation.open(QIODevice::ReadOnly))
        return beside;
    const QJsonDocument document = QJsonDocument::fromJson(installation.readAll());
    // Anything but a JSON object whose "distribution" is exactly the string "installed" counts as
    // not installed.
    if (!document.isObject()
        || document.object().value(QStringLiteral("distribution")) != QJsonValue(QStringLiteral("installed")))
        return beside;
    // An installed program may not write beside itself.
    return userSettingsLocation();
}

WorkspacePlace workspacePlace(const QString& executableFolder, QFile& installation)
{
    WorkspacePlace place{settingsLocation(executableFolder, installation), QString(), QString()};
    const QString beside = executableFolder + QStringLiteral("/settings.json");
    // A path under the user data folder needs no probe and gets no notice.
    if (place.path != beside)
        return place;
    const QString refusal = refusalToKeep(executableFolder, beside);
    if (refusal.isEmpty())
        return place;
    // Changes the user makes must reach a file: the first save would
    // otherwise fail, and everything set in this run go with the exit.
    place.path = userSettingsLocation();
    // The refusal's %1 becomes the new path, shown with native separators.
    place.notice = refusal.arg(QDir::toNativeSeparators(place.path));
    // Only this case sets `earlier`, so only a moved workspace is ever copied.
    place.earlier = beside;
    return place;
}

void adoptEarlierWorkspace(WorkspacePlace& place)
{
    if (place.earlier.isEmpty())
        return;
    // exchange clears `earlier`, so a second call does nothing.
    const QString beside = std::exchange(place.earlier, QString());
    QFileInfo target(place.path);
    // Nothing is overwritten: an existing target, or a symlink at the target even when it dangles,
    // stops the copy, and so does a source that is not a file.
    if (target.exists() || target.isSymLink() || !QFileInfo(beside).isFile())
        return;
    // The read is capped at ConfigurationFileCap; a file over the cap or unreadable leaves its
    // error in copyError and is not copied.
    const BoundedRead earlier = readBounded(beside, ConfigurationFileCap);
    QString copyError = earlier.error;
    if (earlier.ok()) {
        QDir().mkpath(target.absolutePath());
        copyError = saveWhole(place.path, earlier.bytes);
    }
    // The outcome is appended to the notice: where the workspace was copied from, or why the old
    // one was not copied.
    place.notice += copyError.isEmpty()
                        ? QStringLiteral("（从 %1 复制而来）").arg(QDir::toNativeSeparators(beside))
                        : QStringLiteral("；原有的 %1 未能复制：%2").arg(QDir::toNativeSeparators(beside), copyError);
}

std::optional<quint16> parsePortText(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Digits only, so "+80", " 80" or "0x50" are refused before toUInt could read them.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // ok is false only when the number overflows uint, as with twenty digits; 65536 fails on the
    // range. "0" is accepted.
    if (!ok || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

quint16 workspacePort(const QString& settingsPath)
{
    // The window says what is wrong with the file; here it only gives no port.
    const BoundedRead file = readBounded(settingsPath, ConfigurationFileCap);
    if (!file.ok())
        return DefaultPort;
    // A file that is not a JSON object gives an empty object, so "mcp_port" comes back undefined
    // and the default applies.
    const QJsonValue value = QJsonDocument::fromJson(file.bytes).object().value(QStringLiteral("mcp_port"));
    // JSON numbers arrive as doubles; a string such as "8080" is not taken.
    if (!value.isDouble())
        return DefaultPort;
    const double number = value.toDouble();
    // 8080.5 fails the whole-number test; 0 is refused here, unlike on the command line.
    if (std::floor(number) != number || number < 1 || number > 65535)
        return DefaultPort;
    return static_cast<quint16>(number);
}

PortChoice resolvePort(const CommandLine& line)
{
    PortChoice choice;
    if (line.isSet(line.mcpPort)) {
        // Fixed even when the text is invalid; `valid` tells the caller, and the port is then 0.
        choice.fixed = true;
        const std::optional<quint16> port = parsePortText(line.value(line.mcpPort));
        choice.valid = port.has_value();
        choice.port = port.value_or(0);
        return choice;
    }
    // settingsPath() is --settings, or the default passed to the constructor.
    choice.port = workspacePort(line.settingsPath());
    return choice;
}

} // namespace vn
