/*
 * Qt Test cases for the command-line layer: parsing options, choosing where settings and the
 * workspace file live, reading ports from text and from the workspace file, deciding whether a
 * window opens, and reading a window size. Each data-driven test pairs a _data function that fills
 * named columns with a test function that fetches them, so every row runs as its own case. Tests
 * that depend on the environment change XDG_DATA_HOME and similar variables and hold a
 * KeptVariable, so the variable is restored when the test function returns, even after a failed
 * check.
 */
#include "app/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace vn;

namespace {

// Puts a variable back as it was, set or not, when the test leaves.
class KeptVariable {
public:
    // Records both whether the variable exists and its value, since an empty value and an unset
    // variable are put back differently.
    explicit KeptVariable(const char* name)
        : m_name(name)
        , m_set(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    // Runs on every return from the test function, including the early return a failed QCOMPARE or
    // QVERIFY makes.
    ~KeptVariable()
    {
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    KeptVariable(const KeptVariable&) = delete;
    KeptVariable& operator=(const KeptVariable&) = delete;

private:
    // Kept as a pointer, so the name must outlive the object; every caller passes a string
    // literal.
    const char* m_name;
    bool m_set;
    QByteArray m_value;
};

// A failed QVERIFY or QCOMPARE returns only from this helper and marks the test failed; the file
// closes on return, so the bytes are on disk before the code under test reads them.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An unreadable file and an empty one both give an empty array; the callers compare only against
// non-empty contents.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionsAndDefaults();
    void rejectedCommandLines_data();
    void rejectedCommandLines();
    void settingsLocation_data();
    void settingsLocation();
    void workspacePlace_data();
    void workspacePlace();
    void portText_data();
    void portText();
    void workspacePort_data();
    void workspacePort();
    void portResolution_data();
    void portResolution();
    void windowOrNot_data();
    void windowOrNot();
    void windowSize_data();
    void windowSize();
};

void CommandLineTest::optionsAndDefaults()
{
    // The constructor's argument is the settings path used when --settings is not given.
    CommandLine line(QStringLiteral("/opt/varnelle/settings.json"));
    // A list holding only the program name leaves every option at its default.
    QVERIFY(line.parse({QStringLiteral("varnelle")}));
    QCOMPARE(line.settingsPath(), QStringLiteral("/opt/varnelle/settings.json"));
    // The port option always reads as a number; only isSet tells whether it was given.
    QCOMPARE(line.value(line.mcpPort), QStringLiteral("8765"));
    QVERIFY(!line.isSet(line.mcpPort));
    QVERIFY(!line.isSet(line.demo));
    // An option that takes a value but has no default reads as an empty string.
    QCOMPARE(line.value(line.view), QString());

    // Mixes the --name value and --name=value forms; the two switches take no value.
    QVERIFY(line.parse({QStringLiteral("varnelle"), QStringLiteral("--settings"), QStringLiteral("/tmp/s.json"),
                        QStringLiteral("--mcp-port=9001"), QStringLiteral("--demo"), QStringLiteral("--view"),
                        QStringLiteral("dark"), QStringLiteral("--screenshot"), QStringLiteral("a.png"),
                        QStringLiteral("--ready-file"), QStringLiteral("r.json"), QStringLiteral("--quit-after"),
                        QStringLiteral("100"), QStringLiteral("--install-skill"), QStringLiteral("codex"),
                        QStringLiteral("--skill-report"), QStringLiteral("out.json"),
                        QStringLiteral("--detect-skill-agents"), QStringLiteral("--window-size"),
                        QStringLiteral("560x640")}));
    // --settings replaces the path given to the constructor.
    QCOMPARE(line.settingsPath(), QStringLiteral("/tmp/s.json"));
    QVERIFY(line.isSet(line.mcpPort));
    QCOMPARE(line.value(line.mcpPort), QStringLiteral("9001"));
    QVERIFY(line.isSet(line.demo));
    QCOMPARE(line.value(line.view), QStringLiteral("dark"));
    QCOMPARE(line.value(line.screenshot), QStringLiteral("a.png"));
    QCOMPARE(line.value(line.readyFile), QStringLiteral("r.json"));
    QCOMPARE(line.value(line.quitAfter), QStringLiteral("100"));
    QCOMPARE(line.value(line.installSkill), QStringLiteral("codex"));
    QCOMPARE(line.value(line.skillReport), QStringLiteral("out.json"));
    QVERIFY(line.isSet(line.detectSkillAgents));
    QCOMPARE(line.value(line.windowSize), QStringLiteral("560x640"));
}

void CommandLineTest::rejectedCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each row fails for a different reason: an unknown name, a value-taking option with nothing
    // after it, and a value attached to a switch.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")};
    QTest::newRow("missing value") << QStringList{QStringLiteral("--settings")};
    QTest::newRow("value on a switch") << QStringList{QStringLiteral("--demo=yes")};
}

void CommandLineTest::rejectedCommandLines()
{
    QFETCH(QStringList, arguments);
    CommandLine line(QStringLiteral("s.json"));
    // The program name is prepended, so each row lists only its options.
    QVERIFY(!line.parse(QStringList{QStringLiteral("varnelle")} + arguments));
    // Every refusal must come with text for the user.
    QVERIFY(!line.errorText().isEmpty());
}

void CommandLineTest::settingsLocation_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("installation");
    QTest::addColumn<QString>("dataHome"); // XDG_DATA_HOME
    QTest::addColumn<QString>("expected"); // "beside", "local" or "generic"

    // Without installation.json the settings stay beside the program, whatever XDG_DATA_HOME says.
    QTest::newRow("no installation file") << false << QByteArray() << QString() << "beside";
    QTest::newRow("installed, XDG_DATA_HOME set")
        << true << QByteArray(R"({"distribution": "installed"})") << "/data/local" << "local";
    // With XDG_DATA_HOME unset, the per-user place falls back to ~/.local/share.
    QTest::newRow("installed, XDG_DATA_HOME unset")
        << true << QByteArray(R"({"distribution": "installed"})") << QString() << "generic";
    QTest::newRow("portable") << true << QByteArray(R"({"distribution": "portable"})") << "/data/local" << "beside";
    // From here on each row stays beside: only a JSON object whose distribution is exactly the
    // string installed moves the settings, so wrong case, a boolean, bad JSON, an array and an
    // empty file all count as not installed.
    QTest::newRow("wrong letter case")
        << true << QByteArray(R"({"distribution": "Installed"})") << "/data/local" << "beside";
    QTest::newRow("not a string") << true << QByteArray(R"({"distribution": true})") << "/data/local" << "beside";
    QTest::newRow("not JSON") << true << QByteArray("distribution=installed") << "/data/local" << "beside";
    QTest::newRow("array") << true << QByteArray(R"(["installed"])") << "/data/local" << "beside";
    QTest::newRow("empty file") << true << QByteArray() << "/data/local" << "beside";
}

void CommandLineTest::settingsLocation()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, installation);
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);

    // Passed to settingsLocation as the program's folder; it is removed with its contents when the
    // test returns.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (present)
        writeFile(folder.filePath(QStringLiteral("installation.json")), installation);
    // Both variables are saved before being changed, so every row leaves the environment as it
    // found it.
    const KeptVariable keptDataHome("XDG_DATA_HOME");
    const KeptVariable keptWindowsData("LOCALAPPDATA");
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    // A Windows variable left in the environment plays no part.
    qputenv("LOCALAPPDATA", "/windows/local");

    // Expected path for each answer: beside is settings.json in the program folder, local puts the
    // per-user subfolder under XDG_DATA_HOME, generic puts it under ~/.local/share.
    QString wanted = folder.path() + QStringLiteral("/settings.json");
    if (expected == QStringLiteral("local"))
        wanted = dataHome + QStringLiteral("/Varnelle/settings.json");
    else if (expected == QStringLiteral("generic"))
        wanted = QDir::homePath() + QStringLiteral("/.local/share/Varnelle/settings.json");

    QFile handle;
    QCOMPARE(vn::settingsLocation(folder.path(), handle), wanted);
    // Open exactly when an installation file existed, even for rows whose content is refused.
    QCOMPARE(handle.isOpen(), present);
}

void CommandLineTest::workspacePlace_data()
{
    // Columns: whether the program folder is writable, what workspace file lies beside it, whether
    // installation.json marks the program installed, whether the per-user file already exists,
    // where the workspace should go, which notice is expected, and whether the file beside is
    // copied to the per-user place.
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<QString>("beside");   // "", "writable" or "read-only": a workspace file there
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("userFileThere");
    QTest::addColumn<QString>("expected"); // "beside" or "user"
    QTest::addColumn<QString>("notice");   // "", "folder" or "file"
    QTest::addColumn<bool>("copied");

    QTest::newRow("writable folder") << true << "" << false << false << "beside" << "" << false;
    QTest::newRow("writable folder and file") << true << "writable" << false << false << "beside" << "" << false;
    // An installed program goes to the per-user place with no notice, even though its folder is
    // read-only.
    QTest::newRow("installed, folder read-only") << false << "" << true << false << "user" << "" << false;
    QTest::newRow("read-only folder") << false << "" << false << false << "user" << "folder" << false;
    // A workspace beside a read-only folder is copied to the per-user place, unless a per-user
    // file already exists; that file is then kept and nothing is copied.
    QTest::newRow("read-only folder, a workspace beside")
        << false << "writable" << false << false << "user" << "folder" << true;
    QTest::newRow("read-only folder, the user's workspace already there")
        << false << "writable" << false << true << "user" << "folder" << false;
    // A writable folder is not enough when the file itself is read-only; the notice then names the
    // file, not the folder.
    QTest::newRow("read-only workspace file") << true << "read-only" << false << false << "user" << "file" << true;
}

// Permission bits bind only an ordinary account: as root the rows of
// something read-only are skipped (the process test runs the program as
// another account for them).
void CommandLineTest::workspacePlace()
{
    QFETCH(bool, folderWritable);
    QFETCH(QString, beside);
    QFETCH(bool, installed);
    QFETCH(bool, userFileThere);
    QFETCH(QString, expected);
    QFETCH(QString, notice);
    QFETCH(bool, copied);
    // Only rows that depend on a read-only folder or file of a program that is not installed are
    // skipped; as root the other rows still run.
    if ((!folderWritable || beside == QLatin1String("read-only")) && !installed && ::geteuid() == 0)
        QSKIP("root writes in any folder and over any file");

    QTemporaryDir folder;
    QTemporaryDir local;
    QVERIFY(folder.isValid() && local.isValid());
    const KeptVariable keptDataHome("XDG_DATA_HOME");
    // The per-user place lies inside the second temporary folder, so the test touches nothing
    // outside its own folders.
    qputenv("XDG_DATA_HOME", local.path().toUtf8());
    const QString besideFile = folder.filePath(QStringLiteral("settings.json"));
    const QString userFile = local.filePath(QStringLiteral("Varnelle/settings.json"));
    if (installed)
        writeFile(folder.filePath(QStringLiteral("installation.json")), R"({"distribution": "installed"})");
    if (!beside.isEmpty()) {
        writeFile(besideFile, R"({"mcp_port": 9123})");
        if (beside == QLatin1String("read-only"))
            QVERIFY(QFile::setPermissions(besideFile, QFile::ReadOwner));
    }
    if (userFileThere) {
        QVERIFY(QDir().mkpath(QFileInfo(userFile).absolutePath()));
        writeFile(userFile, R"({"mcp_port": 9456})");
    }
    // Declared before the permission is taken away and after both folders, so write permission
    // comes back before the folder is removed, even after an early return.
    const auto writable = qScopeGuard([&] {
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (!folderWritable)
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner));

    QFile handle;
    // workspacePlace only decides; the copy is made by adoptEarlierWorkspace below.
    WorkspacePlace place = vn::workspacePlace(folder.path(), handle);
    QCOMPARE(place.path, expected == QLatin1String("beside") ? besideFile : userFile);
    // Deciding the place copies nothing: a run given --settings leaves the
    // per-user place alone.
    if (!userFileThere)
        QVERIFY(!QFile::exists(userFile));
    vn::adoptEarlierWorkspace(place);
    QString said;
    // The expected notice is built the same way: a reason naming the folder or the file, the
    // per-user path, and, when copied, the path it was copied from.
    if (notice == QLatin1String("folder"))
        said = QStringLiteral("程序所在文件夹不可写，工作区保存在 ") + userFile;
    else if (notice == QLatin1String("file"))
        said = QStringLiteral("程序旁的工作区文件不可写，工作区保存在 ") + userFile;
    if (copied)
        said += QStringLiteral("（从 %1 复制而来）").arg(besideFile);
    QCOMPARE(place.notice, said);
    // The probe leaves nothing behind.
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    // Only the two files the test made may remain; the writability probe must leave no file,
    // hidden or not.
    left.removeAll(QStringLiteral("settings.json"));
    left.removeAll(QStringLiteral("installation.json"));
    QCOMPARE(left, QStringList());
    // A copy carries the beside file's 9123, an existing per-user file keeps its 9456, and
    // otherwise the per-user file does not exist yet.
    if (copied)
        QCOMPARE(readAll(userFile), QByteArray(R"({"mcp_port": 9123})"));
    else if (userFileThere)
        QCOMPARE(readAll(userFile), QByteArray(R"({"mcp_port": 9456})"));
    else if (expected == QLatin1String("user"))
        QVERIFY(!QFile::exists(userFile)); // made by the window's first write
}

void CommandLineTest::portText_data()
{
    QTest::addColumn<QString>("text");
    // -1 marks text that parsePortText refuses; 0 is an accepted port.
    QTest::addColumn<int>("expected"); // -1: refused

    // Only plain decimal digits from 0 to 65535 are accepted; leading zeros are allowed, while
    // signs, blanks, hex prefixes and the empty string are not.
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "08765" << 8765;
    QTest::newRow("above range") << "65536" << -1;
    // 4294967297 is 2^32 + 1, which truncated to 32 bits would read as 1; the row requires it to
    // be refused.
    QTest::newRow("beyond 32 bits") << "4294967297" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("plus sign") << "+80" << -1;
    QTest::newRow("word") << "port" << -1;
    QTest::newRow("spaces") << " 80" << -1;
    QTest::newRow("hexadecimal") << "0x50" << -1;
    QTest::newRow("empty") << "" << -1;
}

void CommandLineTest::portText()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::optional<quint16> port = parsePortText(text);
    // has_value separates a refusal from a valid port 0.
    QCOMPARE(port.has_value() ? int(*port) : -1, expected);
}

void CommandLineTest::workspacePort_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");

    // Only an integer from 1 to 65535 stored as a JSON number is taken; every other case,
    // including a missing file, gives the default 8765.
    QTest::newRow("no file") << false << QByteArray() << 8765;
    QTest::newRow("port taken") << true << QByteArray(R"({"mcp_port": 9000})") << 9000;
    QTest::newRow("lowest") << true << QByteArray(R"({"mcp_port": 1})") << 1;
    QTest::newRow("highest") << true << QByteArray(R"({"mcp_port": 65535})") << 65535;
    // Unlike parsePortText, the workspace file does not accept 0.
    QTest::newRow("zero") << true << QByteArray(R"({"mcp_port": 0})") << 8765;
    QTest::newRow("above range") << true << QByteArray(R"({"mcp_port": 70000})") << 8765;
    QTest::newRow("negative") << true << QByteArray(R"({"mcp_port": -5})") << 8765;
    QTest::newRow("fraction") << true << QByteArray(R"({"mcp_port": 9000.5})") << 8765;
    QTest::newRow("string") << true << QByteArray(R"({"mcp_port": "x"})") << 8765;
    QTest::newRow("number as string") << true << QByteArray(R"({"mcp_port": "9000"})") << 8765;
    QTest::newRow("absent") << true << QByteArray(R"({"views": {}})") << 8765;
    QTest::newRow("not JSON") << true << QByteArray("{mcp_port: 9000") << 8765;
}

void CommandLineTest::workspacePort()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(int, expected);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    if (present)
        writeFile(path, content);
    // workspacePort returns a number in every case, never a refusal.
    QCOMPARE(int(vn::workspacePort(path)), expected);
}

void CommandLineTest::portResolution_data()
{
    QTest::addColumn<QStringList>("arguments");
    // fixed tells whether the port came from the command line, valid whether it is usable; port is
    // checked only when valid.
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("port");

    // With no --mcp-port the workspace file's 9100 is used and the choice is not fixed.
    QTest::newRow("from the workspace") << QStringList{} << false << true << 9100;
    QTest::newRow("given") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("65535")} << true << true
                           << 65535;
    // 0 is accepted from the command line, unlike from the workspace file.
    QTest::newRow("given zero") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("0")} << true << true << 0;
    // A refused value is still fixed: it is not replaced by the workspace file's 9100.
    QTest::newRow("given above range") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("65536")} << true
                                       << false << 0;
    QTest::newRow("given a word") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("auto")} << true
                                  << false << 0;
}

void CommandLineTest::portResolution()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, fixed);
    QFETCH(bool, valid);
    QFETCH(int, port);

    QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("settings.json"));
    writeFile(settings, R"({"mcp_port": 9100})");
    CommandLine line(settings);
    // parse must accept any port text; the range is checked by resolvePort.
    QVERIFY(line.parse(QStringList{QStringLiteral("varnelle")} + arguments));
    const PortChoice choice = resolvePort(line);
    QCOMPARE(choice.fixed, fixed);
    QCOMPARE(choice.valid, valid);
    if (valid)
        QCOMPARE(int(choice.port), port);
}

void CommandLineTest::windowOrNot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("window");

    // A window opens for ordinary runs and preview options; help, version, any parse error, the
    // skill commands and an unusable window size or port end the run without one.
    QTest::newRow("nothing") << QStringList{} << true;
    QTest::newRow("preview options") << QStringList{QStringLiteral("--demo"), QStringLiteral("--view=dark")} << true;
    QTest::newRow("usable port") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("0")} << true;
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << false;
    QTest::newRow("short help") << QStringList{QStringLiteral("-h")} << false;
    QTest::newRow("all help") << QStringList{QStringLiteral("--help-all")} << false;
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << false;
    QTest::newRow("short version") << QStringList{QStringLiteral("-v")} << false;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fullscreen")} << false;
    QTest::newRow("missing value") << QStringList{QStringLiteral("--settings")} << false;
    QTest::newRow("detection") << QStringList{QStringLiteral("--detect-skill-agents")} << false;
    QTest::newRow("installation") << QStringList{QStringLiteral("--install-skill=codex")} << false;
    QTest::newRow("usable window size") << QStringList{QStringLiteral("--window-size=560x640")} << true;
    QTest::newRow("refused window size") << QStringList{QStringLiteral("--window-size=100000x100000")} << false;
    QTest::newRow("unusable port") << QStringList{QStringLiteral("--mcp-port"), QStringLiteral("65536")} << false;
}

void CommandLineTest::windowOrNot()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, window);
    // opensWindow parses the whole argument list itself, program name included.
    QCOMPARE(opensWindow(QStringList{QStringLiteral("varnelle")} + arguments), window);
}

void CommandLineTest::windowSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size");    // invalid: refused
    QTest::addColumn<QString>("error"); // the start of the message

    // Each error is the option name with the value in quotes, then one of three reasons:
    // malformed, below the window's minimum 480x320, or above 16384 on a side.
    const QString malformed = QStringLiteral("无效：需要“宽x高”形式的十进制像素数，例如 560x640");
    const QString small = QStringLiteral("小于窗口的最小尺寸 480x320");
    const QString large = QStringLiteral("过大：宽和高最大为 16384 像素");
    QTest::newRow("width by height") << "560x640" << QSize(560, 640) << QString();
    // Blanks around the whole value are trimmed, while a blank inside makes it malformed.
    QTest::newRow("blanks around") << " 720x480 " << QSize(720, 480) << QString();
    QTest::newRow("the window's minimum") << "480x320" << QSize(480, 320) << QString();
    QTest::newRow("the largest") << "16384x16384" << QSize(16384, 16384) << QString();
    QTest::newRow("empty") << "" << QSize() << "--window-size 的值“”" + malformed;
    QTest::newRow("one side") << "560" << QSize() << "--window-size 的值“560”" + malformed;
    // The separator is a lower-case x only.
    QTest::newRow("upper-case X") << "560X640" << QSize() << "--window-size 的值“560X640”" + malformed;
    QTest::newRow("three sides") << "1x2x3" << QSize() << "--window-size 的值“1x2x3”" + malformed;
    QTest::newRow("not numbers") << "wide x high" << QSize() << "--window-size 的值“wide x high”" + malformed;
    QTest::newRow("negative") << "560x-1" << QSize() << "--window-size 的值“560x-1”" + malformed;
    QTest::newRow("plus sign") << "+560x640" << QSize() << "--window-size 的值“+560x640”" + malformed;
    QTest::newRow("fraction") << "560.5x640" << QSize() << "--window-size 的值“560.5x640”" + malformed;
    QTest::newRow("blank inside") << "560 x 640" << QSize() << "--window-size 的值“560 x 640”" + malformed;
    QTest::newRow("no height") << "560x" << QSize() << "--window-size 的值“560x”" + malformed;
    // 0x640 is well formed, so it reaches the size checks and is refused as too small.
    QTest::newRow("zero") << "0x640" << QSize() << "--window-size 的值“0x640”" + small;
    QTest::newRow("narrower than the window") << "479x640" << QSize() << "--window-size 的值“479x640”" + small;
    QTest::newRow("lower than the window") << "560x319" << QSize() << "--window-size 的值“560x319”" + small;
    QTest::newRow("too wide") << "16385x640" << QSize() << "--window-size 的值“16385x640”" + large;
    QTest::newRow("too high") << "560x16385" << QSize() << "--window-size 的值“560x16385”" + large;
    QTest::newRow("both huge") << "100000x100000" << QSize() << "--window-size 的值“100000x100000”" + large;
    // A width that does not fit in an int is reported as too large, not as malformed.
    QTest::newRow("beyond an int") << "99999999999x640" << QSize() << "--window-size 的值“99999999999x640”" + large;
    // 100000x1 is both too wide and too low and gets the too-large reason, so the upper bound is
    // checked before the minimum.
    QTest::newRow("huge and small") << "100000x1" << QSize() << "--window-size 的值“100000x1”" + large;
}

void CommandLineTest::windowSize()
{
    QFETCH(QString, text);
    QFETCH(QSize, size);
    QFETCH(QString, error);
    const WindowSizeRequest request = readWindowSize(text);
    // The error must equal the row's text exactly, and the size is invalid exactly when the value
    // is refused.
    QCOMPARE(request.error, error);
    QCOMPARE(request.size, size);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
