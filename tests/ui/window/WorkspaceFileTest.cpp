/*
 * Tests the workspace-file helpers directly, without a window. Appearance JSON goes through
 * readAppearance and comes back out through appearanceForFile, with shapeDataFont and the
 * pixel-family helpers in between. readWorkspaceFile, writeWorkspaceFile and startWorkspace are
 * checked against real files in temporary folders, including broken, oversized and non-regular
 * ones. Each unreadable file must be moved aside under a time-stamped name, or else left in place
 * with saving turned off. Each check builds its own input, so the order of the tests does not
 * matter.
 */
#include "ui/kit/Theme.h"
#include "ui/window/WorkspaceFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using vn::test::FileSizeLimit;

namespace {

// Broken or non-object JSON gives a null document, so the result is an empty object and the reader
// sees only its defaults.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// The workspace file's reading rules and the writer's pieces, without a window.
class WorkspaceFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each *_data slot fills a table, and QTest then runs the slot of the same name once for every
    // row, fetching the columns by name.
    void parameterWidth_data();
    void parameterWidth();
    void palette_data();
    void palette();
    void savedFontIsApplied();
    void fontSizeIsLimited_data();
    void fontSizeIsLimited();
    void fontIsIgnored_data();
    void fontIsIgnored();
    void oldPixelSettingWithReadableTypeIsKept();
    void badFontSpecKeepsTheRest();
    void pixelFamilies();
    void shapedFontIsReadBack_data();
    void shapedFontIsReadBack();
    void missingFamilyDrawsMonospace_data();
    void missingFamilyDrawsMonospace();
    void appearanceForFileSetsTheWindowKeys();
    void readingFiles_data();
    void readingFiles();
    void writingIsIndentedAndSorted();
    void failedWriteKeepsTheOldFile();
    void missingFolderIsCreated();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void earlierKeptCopyIsNeverOverwritten();
    void fileThatCannotMoveStaysAndHoldsWrites();
    void thingsInTheFilesPlaceAreSkipped_data();
    void thingsInTheFilesPlaceAreSkipped();
};

// Widths are clamped to the range 220 to 4096. A value that is missing, not a number, fractional
// or null gives the default of 246.
void WorkspaceFileTest::parameterWidth_data()
{
    QTest::addColumn<QByteArray>("appearance");
    QTest::addColumn<int>("width");
    QTest::newRow("missing") << QByteArray("{}") << 246;
    QTest::newRow("kept") << QByteArray(R"({"parameter_width": 300})") << 300;
    QTest::newRow("lower limit") << QByteArray(R"({"parameter_width": 220})") << 220;
    QTest::newRow("too narrow") << QByteArray(R"({"parameter_width": 100})") << 220;
    QTest::newRow("negative") << QByteArray(R"({"parameter_width": -5})") << 220;
    QTest::newRow("too wide") << QByteArray(R"({"parameter_width": 10000})") << 4096;
    // A number far beyond the int range still clamps to the upper limit; it does not wrap to a
    // small or negative width.
    QTest::newRow("beyond int") << QByteArray(R"({"parameter_width": 1e20})") << 4096;
    QTest::newRow("text") << QByteArray(R"({"parameter_width": "300"})") << 246;
    // A fractional value is not rounded: 300.5 is rejected and gives the default, not 300.
    QTest::newRow("fraction") << QByteArray(R"({"parameter_width": 300.5})") << 246;
    QTest::newRow("null") << QByteArray(R"({"parameter_width": null})") << 246;
}

void WorkspaceFileTest::parameterWidth()
{
    QFETCH(QByteArray, appearance);
    QFETCH(int, width);
    QCOMPARE(readAppearance(QJsonDocument::fromJson(appearance).object()).parameterWidth, width);
}

// Only the exact lower-case text "dark" turns the dark palette on. Other spellings, padding and
// booleans all read as light.
void WorkspaceFileTest::palette_data()
{
    QTest::addColumn<QByteArray>("appearance");
    QTest::addColumn<bool>("dark");
    QTest::newRow("missing") << QByteArray("{}") << false;
    QTest::newRow("dark") << QByteArray(R"({"theme": "dark"})") << true;
    QTest::newRow("light") << QByteArray(R"({"theme": "light"})") << false;
    QTest::newRow("other case") << QByteArray(R"({"theme": "Dark"})") << false;
    QTest::newRow("padded") << QByteArray(R"({"theme": " dark"})") << false;
    QTest::newRow("boolean") << QByteArray(R"({"theme": true})") << false;
}

void WorkspaceFileTest::palette()
{
    QFETCH(QByteArray, appearance);
    QFETCH(bool, dark);
    QCOMPARE(readAppearance(QJsonDocument::fromJson(appearance).object()).dark, dark);
}

void WorkspaceFileTest::savedFontIsApplied()
{
    // Name, size and readable_type all present: the family, the size and the antialiasing are
    // taken as written.
    const QFont font = readAppearance(parse(
                                          R"({"font_family": "DejaVu Sans Mono", "font_size": 14,
                                              "readable_type": true})"))
                           .dataFont;
    // The chosen family comes first in the list, followed by a fixed fallback family for
    // characters it lacks.
    QCOMPARE(font.families(), QStringList({"DejaVu Sans Mono", "Microsoft YaHei UI"}));
    QCOMPARE(font.family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(font.pointSize(), 14);
    // An ordinary family must not carry NoAntialias, which is kept for pixel families.
    QCOMPARE(font.styleStrategy() & QFont::NoAntialias, 0);
    QVERIFY(font.styleStrategy() & QFont::PreferAntialias);

    // Without "readable_type" an ordinary family is still taken; only the old
    // pixel default is dropped.
    const QFont plain = readAppearance(parse(R"({"font_family": "DejaVu Sans Mono"})")).dataFont;
    QCOMPARE(plain.family(), QStringLiteral("DejaVu Sans Mono"));
    // With no font_size the size falls back to 12 points.
    QCOMPARE(plain.pointSize(), 12);
}

// Sizes are clamped to the range 8 to 32 points: 40 becomes 32 and 3 becomes 8. A size given as
// text is ignored and gives the default of 12.
void WorkspaceFileTest::fontSizeIsLimited_data()
{
    QTest::addColumn<QJsonValue>("size");
    QTest::addColumn<int>("points");
    QTest::newRow("40") << QJsonValue(40) << 32;
    QTest::newRow("3") << QJsonValue(3) << 8;
    QTest::newRow("8") << QJsonValue(8) << 8;
    QTest::newRow("32") << QJsonValue(32) << 32;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 12;
    QTest::newRow("text") << QJsonValue(QStringLiteral("20")) << 12;
}

void WorkspaceFileTest::fontSizeIsLimited()
{
    QFETCH(QJsonValue, size);
    QFETCH(int, points);
    QJsonObject appearance{{"font_family", "DejaVu Sans Mono"}, {"readable_type", true}};
    // Undefined marks the row that leaves font_size out entirely, rather than storing it as null.
    if (!size.isUndefined())
        appearance.insert(QStringLiteral("font_size"), size);
    QCOMPARE(readAppearance(appearance).dataFont.pointSize(), points);
}

void WorkspaceFileTest::fontIsIgnored_data()
{
    QTest::addColumn<QJsonObject>("appearance");
    // The family that Theme reports for size 12 stands for the pixel font that older files saved
    // as their default.
    const QString pixel = Theme::fontFamily(12);
    QTest::newRow("no family") << QJsonObject{{"font_size", 20}, {"readable_type", true}};
    QTest::newRow("empty family")
        << QJsonObject{{"font_family", ""}, {"font_size", 20}, {"readable_type", true}};
    QTest::newRow("family not text")
        << QJsonObject{{"font_family", 5}, {"font_size", 20}, {"readable_type", true}};
    // The old default is the pixel family at size 18 without a readable_type that is literally
    // true. A readable_type of false, or one given as text, does not protect it.
    QTest::newRow("old pixel default")
        << QJsonObject{{"font_family", pixel}, {"font_size", 18}};
    QTest::newRow("old pixel default, readable false")
        << QJsonObject{{"font_family", pixel}, {"font_size", 18}, {"readable_type", false}};
    QTest::newRow("old pixel default, readable not a bool")
        << QJsonObject{{"font_family", pixel}, {"font_size", 18}, {"readable_type", "true"}};
    // A font_spec does not rescue the old default; the whole setting is still replaced.
    QTest::newRow("old pixel default with a font_spec")
        << QJsonObject{{"font_family", pixel},
                       {"font_size", 18},
                       {"font_spec", QFont(QStringLiteral("Serif"), 30).toString()}};
}

// Every row must come out equal to Theme::defaultDataFont. The families and the point size are
// compared separately first, so a failure shows which part differs.
void WorkspaceFileTest::fontIsIgnored()
{
    QFETCH(QJsonObject, appearance);
    const QFont standard = Theme::defaultDataFont();
    const QFont font = readAppearance(appearance).dataFont;
    QCOMPARE(font.families(), standard.families());
    QCOMPARE(font.pointSize(), standard.pointSize());
    QCOMPARE(font, standard);
}

// readable_type true marks the pixel family as a deliberate choice, so it is kept at size 18.
void WorkspaceFileTest::oldPixelSettingWithReadableTypeIsKept()
{
    const QString pixel = Theme::fontFamily(12);
    const QFont kept = readAppearance(QJsonObject{
                                          {"font_family", pixel}, {"font_size", 18}, {"readable_type", true}})
                           .dataFont;
    QCOMPARE(kept.family(), pixel);
    QCOMPARE(kept.pointSize(), 18);

    // Another size is not the old default either.
    const QFont other = readAppearance(QJsonObject{{"font_family", pixel}, {"font_size", 17}}).dataFont;
    QCOMPARE(other.family(), pixel);
    QCOMPARE(other.pointSize(), 17);
}

// font_spec supplies only style details such as boldness. The family and size still come from
// font_family and font_size, even though the spec itself names another family at 30 points.
void WorkspaceFileTest::badFontSpecKeepsTheRest()
{
    QFont bold(QStringLiteral("Serif"), 30);
    bold.setBold(true);
    const QFont fromSpec = readAppearance(QJsonObject{{"font_family", "DejaVu Sans Mono"},
                                                      {"font_size", 15},
                                                      {"font_spec", bold.toString()}})
                               .dataFont;
    QVERIFY(fromSpec.bold());
    QCOMPARE(fromSpec.family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(fromSpec.pointSize(), 15);

    // A spec that cannot be parsed is ignored as a whole, while the family and size are still
    // applied.
    const QFont garbled = readAppearance(QJsonObject{{"font_family", "DejaVu Sans Mono"},
                                                     {"font_size", 15},
                                                     {"font_spec", ",,,"}})
                              .dataFont;
    QVERIFY(!garbled.bold());
    QCOMPARE(garbled.family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(garbled.pointSize(), 15);
}

void WorkspaceFileTest::pixelFamilies()
{
    const QString small = QStringLiteral("Fusion Pixel 8px Monospaced zh_hans");
    const QString large = QStringLiteral("Fusion Pixel 12px Monospaced zh_hans");
    // sharedPrefix returns the longest common leading text. For these two names it stops at the
    // space before their differing sizes.
    const QString prefix = sharedPrefix(small, large);
    QCOMPARE(prefix, QStringLiteral("Fusion Pixel "));
    // Identical names share all of their text, and an empty name shares nothing.
    QCOMPARE(sharedPrefix(large, large), large);
    QCOMPARE(sharedPrefix(QString(), large), QString());

    QVERIFY(isPixelFamily(large, prefix));
    QVERIFY(isPixelFamily(QStringLiteral("Fusion Pixel 10px Proportional"), prefix));
    // The prefix test is case-sensitive, and a name shorter than the prefix never matches.
    QVERIFY(!isPixelFamily(QStringLiteral("fusion pixel 12px Monospaced zh_hans"), prefix));
    QVERIFY(!isPixelFamily(QStringLiteral("Fusion"), prefix));
    // An empty prefix matches nothing, so with no pixel font registered no family is treated as
    // pixel.
    QVERIFY(!isPixelFamily(large, QString()));

    // A pixel font that could not be registered is reported as the fall-back
    // family, which is an ordinary font and keeps its antialiasing.
    if (Theme::fontFamily(12) == QLatin1String("Consolas")) {
        QCOMPARE(pixelFontPrefix(), QString());
        QVERIFY(shapeDataFont(QFont(), QStringLiteral("Consolas"), 12).styleStrategy()
                & QFont::PreferAntialias);
    } else {
        QVERIFY(!pixelFontPrefix().isEmpty());
        // A pixel family is drawn without antialiasing so that its glyphs stay sharp.
        QVERIFY(shapeDataFont(QFont(), Theme::fontFamily(12), 12).styleStrategy()
                & QFont::NoAntialias);
    }
}

void WorkspaceFileTest::shapedFontIsReadBack_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("plain family") << QStringLiteral("DejaVu Sans Mono");
    // The saved font text separates its fields by commas and does not escape the family.
    QTest::newRow("comma in the family") << QStringLiteral("Fusion Pixe, 12px Monospaced zh_hans");
}

void WorkspaceFileTest::shapedFontIsReadBack()
{
    QFETCH(QString, family);
    QFont italic(QStringLiteral("Serif"));
    italic.setItalic(true);
    italic.setBold(true);
    // A size of 40 is clamped to 32, and the bold and italic styles of the base font must survive
    // the shaping.
    const QFont shaped = shapeDataFont(italic, family, 40);
    QCOMPARE(shaped.pointSize(), 32);
    QCOMPARE(shaped.families(), Theme::dataFamilies(family));
    QCOMPARE(shaped.families().first(), family);
    QCOMPARE(shaped.families().last(), QStringLiteral("Microsoft YaHei UI"));

    // The arguments are page, dark, font, width, window background and receive background. The
    // round trip has to keep the family list, the size and both styles.
    const QJsonObject written = appearanceForFile({}, false, shaped, 246, {}, {});
    const QFont read = readAppearance(written).dataFont;
    QCOMPARE(read.families(), shaped.families());
    QCOMPARE(read.pointSize(), 32);
    QVERIFY(read.italic());
    QVERIFY(read.bold());
    // What was read is written again unchanged.
    QCOMPARE(appearanceForFile({}, false, read, 246, {}, {}), written);
}

void WorkspaceFileTest::missingFamilyDrawsMonospace_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("drawn"); // empty: the default data family
    QTest::addColumn<bool>("installed");
    // A workspace from another machine names a font this one lacks: the data
    // views still draw fixed-pitch, in the default family.
    QTest::newRow("JetBrains Mono") << "JetBrains Mono" << QString() << false;
    QTest::newRow("Fira Code") << "Fira Code" << QString() << false;
    QTest::newRow("Windows Consolas") << "Consolas" << QString() << false;
    QTest::newRow("a made-up name") << "Varnelle No Such Face" << QString() << false;
    // An installed family is drawn as chosen, a proportional one included.
    QString otherMono = QStringLiteral("(none installed here)");
    // This looks for a fixed-pitch family other than the default that really resolves to itself.
    // If none exists, the placeholder name stays, and the "installed monospace" row is skipped.
    for (const QString& family : QFontDatabase::families()) {
        QFont font;
        font.setFamilies({family});
        if (QFontDatabase::isFixedPitch(family) && family != Theme::defaultDataFont().family()
            && QFontInfo(font).family() == family) {
            otherMono = family;
            break;
        }
    }
    QTest::newRow("installed monospace") << otherMono << otherMono << true;
    QTest::newRow("installed proportional") << "DejaVu Sans" << "DejaVu Sans" << true;
}

void WorkspaceFileTest::missingFamilyDrawsMonospace()
{
    QFETCH(QString, stored);
    QFETCH(QString, drawn);
    QFETCH(bool, installed);
    // Rows whose installed state differs on this machine are skipped rather than failed. For
    // example, a row assuming a missing family is skipped where that family is present.
    if (QFontDatabase::families().contains(stored) != installed)
        QSKIP(installed ? "that family is not installed here" : "that family is installed here");
    const QFont font = readAppearance(QJsonObject{{"font_family", stored}, {"font_size", 13}, {"readable_type", true}})
                           .dataFont;
    // The file keeps the stored family for the machine that has it.
    QCOMPARE(font.family(), stored);
    QCOMPARE(font.pointSize(), 13);
    // QFontInfo reports the family that is actually matched for drawing, which may differ from the
    // one that was asked for.
    const QFontInfo info(font);
    if (drawn.isEmpty()) {
        QCOMPARE(info.family(), Theme::defaultDataFont().family());
        QVERIFY(info.fixedPitch());
    } else {
        QCOMPARE(info.family(), drawn);
    }
    // The stored name is written back unchanged, so opening the file on a machine without the font
    // does not lose the choice.
    QCOMPARE(appearanceForFile({}, false, font, 246, {}, {}).value("font_family").toString(), stored);
}

void WorkspaceFileTest::appearanceForFileSetsTheWindowKeys()
{
    BackgroundSpec window;
    window.file = QStringLiteral("backgrounds/a.png");
    window.opacity = 60;
    BackgroundSpec receive;
    receive.fit = QStringLiteral("tile");
    QFont font = shapeDataFont(Theme::defaultDataFont(), QStringLiteral("DejaVu Sans Mono"), 13);

    // The page's theme and parameter_width are overwritten by the arguments. "terminal" is carried
    // over, but "instruments" does not appear in the expected result.
    const QJsonObject page = parse(R"({"instruments": [{"kind": "waveform"}], "terminal": true,
                                       "theme": "whatever", "parameter_width": 999})");
    // dark set to true has to produce "dark", and the same call with false below has to produce
    // "light".
    const QJsonObject written = appearanceForFile(page, true, font, 300, window, receive);
    const QJsonObject expected{
        {"terminal", true},
        {"theme", "dark"},
        {"pixel_theme", true},
        {"readable_type", true},
        {"font_spec", font.toString()},
        {"font_family", "DejaVu Sans Mono"},
        {"font_size", 13},
        {"parameter_width", 300},
        {"window_background", window.json()},
        {"receive_background", receive.json()},
    };
    // QJsonObject comparison ignores key order, so only the set of keys and their values matters.
    QCOMPARE(written, expected);
    QCOMPARE(appearanceForFile({}, false, font, 246, {}, {}).value("theme").toString(),
             QStringLiteral("light"));
}

// Anything other than a JSON object reads as an empty object, whether it is an array, cut-off
// text, empty content or invalid bytes.
void WorkspaceFileTest::readingFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QJsonObject>("object");
    QTest::newRow("object") << QByteArray(R"({"mcp_port": 9000})") << QJsonObject{{"mcp_port", 9000}};
    QTest::newRow("array") << QByteArray("[1, 2]") << QJsonObject();
    QTest::newRow("broken") << QByteArray(R"({"mcp_port": )") << QJsonObject();
    QTest::newRow("empty") << QByteArray() << QJsonObject();
    QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage") << QJsonObject();
}

void WorkspaceFileTest::readingFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, object);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(readWorkspaceFile(path), object);
    // A file that does not exist also gives an empty object and no error.
    QCOMPARE(readWorkspaceFile(folder.filePath(QStringLiteral("missing.json"))), QJsonObject());
}

void WorkspaceFileTest::writingIsIndentedAndSorted()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    const QJsonObject object{{"views", QJsonObject{{"b", 1}, {"a", 2}}}, {"allow_ai_control", false}};
    // An empty string means success; any other return is a description of the failure.
    QCOMPARE(writeWorkspaceFile(path, object), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The output is indented by four spaces, sorted by key at every level and ends with a newline.
    // "allow_ai_control" therefore comes before "views", and "a" before "b".
    QCOMPARE(file.readAll(), QByteArray("{\n"
                                        "    \"allow_ai_control\": false,\n"
                                        "    \"views\": {\n"
                                        "        \"a\": 2,\n"
                                        "        \"b\": 1\n"
                                        "    }\n"
                                        "}\n"));
}

void WorkspaceFileTest::failedWriteKeepsTheOldFile()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    QCOMPARE(writeWorkspaceFile(path, QJsonObject{{"mcp_port", 1}}), QString());
    QString failure;
    {
        // Folder permissions do not stop root; a file size limit stops everyone.
        const FileSizeLimit limit(8);
        failure = writeWorkspaceFile(path, QJsonObject{{"mcp_port", 2}});
    }
    QVERIFY(!failure.isEmpty());
    QCOMPARE(readWorkspaceFile(path), QJsonObject({{"mcp_port", 1}}));
    // Only the original file remains: a failed write leaves no partial or temporary file next to
    // it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList({"settings.json"}));

    // A folder that cannot be made: its place is taken by a file.
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A parent path that is an ordinary file cannot become a folder, so the write must report an
    // error.
    QVERIFY(!writeWorkspaceFile(folder.filePath(QStringLiteral("blocker/settings.json")), {}).isEmpty());
}

void WorkspaceFileTest::missingFolderIsCreated()
{
    QTemporaryDir folder;
    // Both missing parent folders, a and b, must be created before the file is written.
    const QString path = folder.filePath(QStringLiteral("a/b/settings.json"));
    QCOMPARE(writeWorkspaceFile(path, QJsonObject{{"mcp_port", 3}}), QString());
    QCOMPARE(readWorkspaceFile(path), QJsonObject({{"mcp_port", 3}}));
}

void WorkspaceFileTest::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // Each reason names what went wrong. Parse errors are reported with their row and column,
    // where the trailing comma is found on row 3, column 2.
    QTest::newRow("one comma too many") << QByteArray("{\n    \"mcp_port\": 9000,\n}\n")
                                        << QStringLiteral("JSON 格式错误（第 3 行第 2 列）");
    QTest::newRow("cut off") << QByteArray(R"({"views": {"serial:com3": )")
                             << QStringLiteral("JSON 格式错误（第 1 行第 27 列）");
    QTest::newRow("an array") << QByteArray("[1, 2]") << QStringLiteral("内容不是 JSON 对象");
    QTest::newRow("a list of objects") << QByteArray(R"([{"mcp_port": 9000}])")
                                       << QStringLiteral("内容不是 JSON 对象");
    QTest::newRow("empty") << QByteArray("\n") << QStringLiteral("文件为空");
}

void WorkspaceFileTest::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    QVERIFY(vn::test::writeBytes(path, content));
    // The fixed time makes the kept name predictable: the stamp is the date and the time written
    // as digits without separators.
    const QDateTime when(QDate(2026, 12, 10), QTime(21, 45, 1));

    // The result holds the settings to use, whether saving is allowed, where an unreadable file
    // was moved and a notice for the user.
    const WorkspaceStart start = startWorkspace(path, when);
    QCOMPARE(start.settings, QJsonObject());
    QVERIFY(start.writable);
    QCOMPARE(start.kept, folder.filePath(QStringLiteral("settings.json.unreadable-20261210-214501")));
    QCOMPARE(vn::test::readBytes(start.kept), content);
    // The broken file is moved, not copied, so the next save writes a fresh file at the original
    // path.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(start.notice, QStringLiteral("工作区文件无法读取（%1），已另存为 %2，当前使用默认设置。")
                               .arg(reason, QDir::toNativeSeparators(start.kept)));

    // A readable file stays where it is and says nothing.
    QVERIFY(vn::test::writeBytes(path, R"({"mcp_port": 9000})"));
    const WorkspaceStart readable = startWorkspace(path, when);
    QCOMPARE(readable.settings, QJsonObject({{"mcp_port", 9000}}));
    QVERIFY(readable.kept.isEmpty());
    QVERIFY(readable.notice.isEmpty());
    QVERIFY(readable.writable);
    // No file at all is no news either.
    const WorkspaceStart missing = startWorkspace(folder.filePath(QStringLiteral("none.json")), when);
    QVERIFY(missing.notice.isEmpty());
    QVERIFY(missing.writable);
    // Two files are left: the kept copy and the readable file rewritten at the original path. A
    // missing workspace creates nothing.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
}

void WorkspaceFileTest::earlierKeptCopyIsNeverOverwritten()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    const QDateTime when(QDate(2026, 12, 10), QTime(21, 45, 1));
    // Two broken starts within the same second, and a folder in the way of
    // the third name.
    QVERIFY(vn::test::writeBytes(path, "first {"));
    // keptWorkspaceName with 1 gives the plain stamped name; higher numbers add a dash and the
    // number.
    QCOMPARE(startWorkspace(path, when).kept, keptWorkspaceName(path, when, 1));
    // A folder taking the second name shows that anything already at a name counts as taken, not
    // only files.
    QVERIFY(QDir().mkdir(keptWorkspaceName(path, when, 2)));
    QVERIFY(vn::test::writeBytes(path, "second {"));
    // The second broken start in the same second finds names 1 and 2 taken and moves on to 3.
    const WorkspaceStart second = startWorkspace(path, when);
    QCOMPARE(second.kept, keptWorkspaceName(path, when, 3));
    QCOMPARE(second.kept, path + QStringLiteral(".unreadable-20261210-214501-3"));
    QCOMPARE(vn::test::readBytes(keptWorkspaceName(path, when, 1)), QByteArray("first {"));
    QCOMPARE(vn::test::readBytes(second.kept), QByteArray("second {"));
}

void WorkspaceFileTest::fileThatCannotMoveStaysAndHoldsWrites()
{
    // Folder permissions do not stop root; a name the file system cannot hold
    // stops everyone: the file's own name fits, the kept name is too long.
    QTemporaryDir folder;
    // The name is 240 letters plus ".json", 245 characters in all, which fits the common 255-byte
    // name limit. The kept name adds ".unreadable-" and a 15-character stamp, 272 characters in
    // all, and does not fit.
    const QString path = folder.filePath(QString(240, QLatin1Char('w')) + QStringLiteral(".json"));
    QVERIFY(vn::test::writeBytes(path, "[]"));
    const WorkspaceStart start = startWorkspace(path, QDateTime::currentDateTime());
    // Since the file could not be moved aside, saving is switched off for the run so the
    // unreadable file is never overwritten.
    QVERIFY(!start.writable);
    QVERIFY(start.kept.isEmpty());
    QCOMPARE(vn::test::readBytes(path), QByteArray("[]"));
    QCOMPARE(start.notice, QStringLiteral("工作区文件 %1 无法读取（内容不是 JSON 对象），也无法在旁边另存副本。"
                                          "当前使用默认设置，本次运行不保存工作区，以免覆盖该文件。")
                               .arg(QDir::toNativeSeparators(path)));
    // Nothing is created next to the file, not even a partial copy.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

void WorkspaceFileTest::thingsInTheFilesPlaceAreSkipped_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("kind"); // what the notice calls it; empty: too large, moved aside
    QTest::newRow("FIFO") << "fifo" << QStringLiteral("命名管道");
    QTest::newRow("link to /dev/zero") << "zero" << QStringLiteral("设备文件");
    QTest::newRow("folder") << "folder" << QStringLiteral("文件夹");
    QTest::newRow("64 MiB file") << "large" << QString();
}

void WorkspaceFileTest::thingsInTheFilesPlaceAreSkipped()
{
    QFETCH(QString, thing);
    QFETCH(QString, kind);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    // placeInTheWay puts a named pipe, a link to /dev/zero, a folder or a regular 64 MiB file at
    // the workspace path, according to the row.
    QVERIFY(test::placeInTheWay(thing, path, qint64(64) * 1024 * 1024));
    const QDateTime when(QDate(2026, 12, 10), QTime(21, 45, 1));

    // Neither read nor waited on: the start and every later read go on with defaults.
    QCOMPARE(readWorkspaceFile(path), QJsonObject());
    const WorkspaceStart start = startWorkspace(path, when);
    QCOMPARE(start.settings, QJsonObject());
    if (kind.isEmpty()) {
        // A regular file that is only too large is kept aside like an unreadable one.
        QVERIFY(start.writable);
        // The oversized file is moved to the first kept name, whole, at its full 64 MiB.
        QCOMPARE(start.kept, keptWorkspaceName(path, when, 1));
        QCOMPARE(QFileInfo(start.kept).size(), qint64(64) * 1024 * 1024);
        QCOMPARE(start.notice, QStringLiteral("工作区文件无法读取（文件超出 8 MiB 的大小上限），已另存为 %1，当前使用默认设置。")
                                   .arg(QDir::toNativeSeparators(start.kept)));
        return;
    }
    // Anything else is no workspace of the user's: left in place and never written over.
    QVERIFY(!start.writable);
    QVERIFY(start.kept.isEmpty());
    QCOMPARE(start.notice, QStringLiteral("工作区文件 %1 不是普通文件，而是%2，已跳过。当前使用默认设置，本次运行不保存工作区。")
                               .arg(QDir::toNativeSeparators(path), kind));
    // The path holds the only entry in the folder, which shows nothing was kept aside or created.
    // QDir::System makes the pipe and the link to a device visible in the listing.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.json")});
}

// QTEST_MAIN supplies main and runs every private slot. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(WorkspaceFileTest)
#include "WorkspaceFileTest.moc"
