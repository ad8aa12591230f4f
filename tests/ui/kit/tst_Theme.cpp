/*
 * Checks the kit theme end to end: the exact colours Theme::make gives for light and dark, the
 * fonts Theme names, and that applyKitTheme makes the kit style paint standard and kit widgets
 * from that palette with no style sheet involved. applyKitTheme changes application-wide state, so
 * each test applies the theme it needs before building widgets instead of relying on test order.
 * Drawing without warnings is checked by installing a message handler that collects messages into
 * a file-level list for the length of one test, then restoring the previous handler.
 */
#include "ui/kit/ButtonMotion.h"
#include "ui/kit/Combo.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Role.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace vn;

namespace {

// Filled by captureMessages while it is the installed handler; styleDrawsKitWidgetsWithoutWarnings
// clears it before installing and reads it only after restoring the previous handler.
QStringList captured;

// Keeps warning, critical and fatal messages only; debug and info output is dropped so a style
// that merely logs does not fail the test.
void captureMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The offscreen platform's own notices are not about the style.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith(QLatin1String("This plugin does not support"))) {
        captured.append(message);
    }
}

// Reduces a colour to its #rrggbb text so comparisons with the table ignore alpha and colour spec;
// for example QColor(220, 140, 56) becomes "#dc8c38".
QString name(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void palette_data();
    void palette();
    void defaultIsLight();
    void darkKeepsDarkTextOnAccent();
    void fonts();
    void pixelFontFallsBack();
    void styleDrawsFromTheTheme_data();
    void styleDrawsFromTheTheme();
    void styleDrawsKitWidgetsWithoutWarnings_data();
    void styleDrawsKitWidgetsWithoutWarnings();
    void styleAppliesToKitWidgets();
    void applyingAThemeInstallsOneFilterAndFollowsLatestPalette();
};

// One row per Theme member with its expected light and dark hex value; the first column is the key
// the lambda in palette() looks up.
void TestTheme::palette_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("light");
    QTest::addColumn<QString>("dark");
    QTest::newRow("bg") << "bg" << "#dce2d3" << "#1e2b25";
    QTest::newRow("panel") << "panel" << "#f6f4e8" << "#24332b";
    QTest::newRow("side") << "side" << "#e9ecdd" << "#2c3c32";
    QTest::newRow("text") << "text" << "#28392f" << "#e1e5ce";
    QTest::newRow("muted") << "muted" << "#647360" << "#a1b29a";
    QTest::newRow("line") << "line" << "#b7c2ac" << "#465b48";
    QTest::newRow("accent") << "accent" << "#dc8c38" << "#edaa50";
    QTest::newRow("hover") << "hover" << "#dce4cd" << "#3b5140";
    QTest::newRow("green") << "green" << "#477255" << "#9abf80";
    QTest::newRow("red") << "red" << "#b85845" << "#e78b6d";
    QTest::newRow("amber") << "amber" << "#996022" << "#edaa50";
    QTest::newRow("edge") << "edge" << "#7c8c74" << "#71826a";
    QTest::newRow("rail") << "rail" << "#293e35" << "#17231d";
    QTest::newRow("onaccent") << "onaccent" << "#28392f" << "#28392f";
}

void TestTheme::palette()
{
    QFETCH(QString, field);
    QFETCH(QString, light);
    QFETCH(QString, dark);
    // Maps the row's field name to the matching member of the given theme, so one data-driven slot
    // covers every member instead of one slot per field.
    auto pick = [&field](const Theme& theme) -> QColor {
        const QMap<QString, QColor> fields{
            {"bg", theme.bg},       {"panel", theme.panel},   {"side", theme.side},
            {"text", theme.text},   {"muted", theme.muted},   {"line", theme.line},
            {"accent", theme.accent}, {"hover", theme.hover}, {"green", theme.green},
            {"red", theme.red},     {"amber", theme.amber},   {"edge", theme.edge},
            {"rail", theme.rail},   {"onaccent", theme.onaccent}};
        return fields.value(field);
    };
    // make(false) must give the light values and make(true) the dark ones, and the dark flag is
    // stored in the result as well.
    QCOMPARE(name(pick(Theme::make(false))), light);
    QCOMPARE(name(pick(Theme::make(true))), dark);
    QVERIFY(Theme::make(true).dark);
    QVERIFY(!Theme::make(false).dark);
}

void TestTheme::defaultIsLight()
{
    // A default-constructed Theme equals the light palette, so code holding a Theme before any
    // theme is applied starts out light.
    QVERIFY(Theme() == Theme::make(false));
    QVERIFY(!(Theme() == Theme::make(true)));
}

void TestTheme::darkKeepsDarkTextOnAccent()
{
    // Dark mode keeps onaccent at the same value as the light palette rather than inverting it,
    // and amber equals accent there.
    const Theme dark = Theme::make(true);
    QCOMPARE(name(dark.onaccent), QStringLiteral("#28392f"));
    QCOMPARE(name(dark.accent), QStringLiteral("#edaa50"));
    QCOMPARE(dark.amber, dark.accent);
}

void TestTheme::fonts()
{
    // The interface font is given by pixel size, while the data font below is given by point size;
    // both prefer antialiasing.
    const QFont interface = Theme::interfaceFont();
    QCOMPARE(interface.family(), QStringLiteral("Microsoft YaHei UI"));
    QCOMPARE(interface.pixelSize(), 14);
    QCOMPARE(interface.styleStrategy(), QFont::PreferAntialias);

    // The data font lists a monospace family first and the interface family second for glyphs the
    // first lacks; which first family is chosen depends on the font database, so the expectation
    // is computed the same way.
    const QFont data = Theme::defaultDataFont();
    // An installed family, so that the settings name the font that is drawn;
    // the program installs DejaVu Sans Mono.
    const QString expected = QFontDatabase::families().contains(QStringLiteral("Cascadia Mono"))
                                 ? QStringLiteral("Cascadia Mono")
                                 : QStringLiteral("DejaVu Sans Mono");
    QCOMPARE(data.families(), QStringList({expected, QStringLiteral("Microsoft YaHei UI")}));
    QVERIFY(QFontDatabase::families().contains(data.family()));
    // QFontInfo reports the family actually matched, so equality shows the stored first family is
    // the one that gets drawn.
    QCOMPARE(QFontInfo(data).family(), data.family());
    QCOMPARE(data.pointSize(), 12);
    QCOMPARE(data.styleHint(), QFont::Monospace);
    QVERIFY(data.fixedPitch());
    QCOMPARE(data.styleStrategy(), QFont::PreferAntialias);

    // The stored Windows families resolve to the installed substitutes.
    QCOMPARE(QFontInfo(interface).family(), QStringLiteral("WenQuanYi Micro Hei"));
    QVERIFY(QFontInfo(data).fixedPitch());
    QCOMPARE(QFontInfo(data).family(), QStringLiteral("DejaVu Sans Mono"));
}

void TestTheme::pixelFontFallsBack()
{
    // No pixel font ships yet, so both sizes take the fall-back family.
    QCOMPARE(Theme::fontFamily(8), QStringLiteral("Consolas"));
    QCOMPARE(Theme::fontFamily(12), QStringLiteral("Consolas"));
    QCOMPARE(Theme::fontFamily(10), QString());
    QCOMPARE(Theme::fontFamily(0), QString());
}

void TestTheme::styleDrawsFromTheTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestTheme::styleDrawsFromTheTheme()
{
    // Runs once per palette; the window's style sheet is checked to be empty so every colour read
    // below must come from the kit style itself.
    QFETCH(bool, dark);
    const Theme theme = Theme::make(dark);
    applyKitTheme(theme);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // withRole tags a factory-made widget with the Role the style reads when polishing and
    // painting; the card gets its role through setRole directly.
    auto* primary = withRole(button(QStringLiteral("完成"), QStringLiteral("primary")), Role::PrimaryButton);
    auto* field = new QLineEdit(QStringLiteral("示例数据"));
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("agentCard"));
    setRole(card, Role::Card);
    card->setFixedSize(120, 60);
    auto* muted = withRole(label(QStringLiteral("未连接"), QStringLiteral("muted")), Role::MutedText);
    auto* section = withRole(label(QStringLiteral("连接参数"), QStringLiteral("section")), Role::SectionTitle);
    for (QWidget* widget : {static_cast<QWidget*>(primary), static_cast<QWidget*>(field), static_cast<QWidget*>(card),
                            static_cast<QWidget*>(muted), static_cast<QWidget*>(section)})
        layout->addWidget(widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.styleSheet().isEmpty());

    // Filled with the accent, framed in the edge colour, rounded: the corner
    // pixel is the window behind it.
    const QImage face = primary->grab().toImage();
    // Row 3 lies inside the frame and reads the fill, and row 0 at mid-width is the frame itself;
    // sampling at mid-width keeps both points clear of the rounded corners.
    QCOMPARE(face.pixelColor(face.width() / 2, 3), theme.accent);
    QCOMPARE(face.pixelColor(face.width() / 2, 0), theme.edge);
    QVERIFY(face.pixelColor(0, 0) != theme.edge);
    QCOMPARE(primary->palette().color(QPalette::ButtonText), theme.text);
    // The style gives primary buttons a 38 px minimum height.
    QCOMPARE(primary->minimumHeight(), 38);
    const QImage input = field->grab().toImage();
    QCOMPARE(input.pixelColor(input.width() / 2, 3), theme.panel);
    QCOMPARE(field->palette().color(QPalette::Highlight), theme.accent);
    QCOMPARE(field->palette().color(QPalette::HighlightedText), theme.onaccent);
    QCOMPARE(field->palette().color(QPalette::Disabled, QPalette::Text), theme.muted);
    const QImage panel = card->grab().toImage();
    // The centre of the 120 by 60 card reads the panel fill; (60, 0) on its top edge reads the
    // border in the line colour.
    QCOMPARE(panel.pixelColor(60, 30), theme.panel);
    QCOMPARE(panel.pixelColor(60, 0), theme.line);
    // A card's content stays inside its border.
    QCOMPARE(card->contentsRect(), QRect(1, 1, 118, 58));
    QCOMPARE(muted->palette().color(QPalette::WindowText), theme.muted);
    // Role fonts: muted text is 13 px, section titles 15 px at weight 600.
    QCOMPARE(muted->font().pixelSize(), 13);
    QCOMPARE(section->font().pixelSize(), 15);
    QCOMPARE(section->font().weight(), QFont::Weight(600));
}

void TestTheme::styleDrawsKitWidgetsWithoutWarnings_data()
{
    styleDrawsFromTheTheme_data();
}

void TestTheme::styleDrawsKitWidgetsWithoutWarnings()
{
    QFETCH(bool, dark);
    captured.clear();
    // The previous handler is saved so it can be put back before the assertion, letting a failure
    // message go out through the normal handler.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessages);
    {
        applyKitTheme(Theme::make(dark));
        QMainWindow window;
        auto* central = new QWidget;
        central->setObjectName(QStringLiteral("root"));
        setRole(central, Role::WindowSurface);
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(withRole(button(QStringLiteral("主要"), QStringLiteral("primary")), Role::PrimaryButton));
        layout->addWidget(withRole(button(QStringLiteral("次要"), QStringLiteral("outline")), Role::OutlineButton));
        layout->addWidget(withRole(label(QStringLiteral("标题"), QStringLiteral("section")), Role::SectionTitle));
        layout->addWidget(combo({QStringLiteral("一"), QStringLiteral("二")}, QString(), true));
        layout->addWidget(new SearchBox);
        layout->addWidget(new QSpinBox);
        layout->addWidget(new QSlider(Qt::Horizontal));
        layout->addWidget(new QCheckBox(QStringLiteral("选项")));
        layout->addWidget(new QPlainTextEdit);
        layout->addWidget(new QTreeWidget);
        layout->addWidget(new QProgressBar);
        auto* tabs = new QTabWidget;
        tabs->addTab(new QWidget, QStringLiteral("页"));
        layout->addWidget(tabs);
        layout->addWidget(new ConnectionBar);
        layout->addWidget(new QScrollBar);
        auto* option = new QToolButton;
        // The searchOption property is what selects the search-toggle look, so this covers that
        // drawing path as well.
        option->setProperty("searchOption", true);
        layout->addWidget(option);
        window.setCentralWidget(central);
        window.statusBar()->showMessage(QStringLiteral("就绪"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu menu;
        menu.addAction(QStringLiteral("动作"))->setCheckable(true);
        menu.ensurePolished();
        // grab makes each widget paint into a pixmap, which drives the style's drawing code for
        // every control above and for the menu's checkable item.
        window.grab();
        menu.grab();
    }
    qInstallMessageHandler(previous);
    QVERIFY2(captured.isEmpty(), qPrintable(captured.join(QLatin1Char('\n'))));
}

void TestTheme::styleAppliesToKitWidgets()
{
    const Theme theme = Theme::make(true);
    applyKitTheme(theme);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new ConnectionBar;
    bar->addTab(QStringLiteral("COM3"));
    layout->addWidget(bar);
    auto* outline = withRole(button(QStringLiteral("取消"), QStringLiteral("outline")), Role::OutlineButton);
    layout->addWidget(outline);
    // A tool button with the searchOption property gets the small toggle font and muted text; the
    // plain tool button added next shows the look is keyed on that property.
    auto* option = new QToolButton;
    option->setText(QStringLiteral("Aa"));
    option->setCheckable(true);
    option->setProperty("searchOption", true);
    layout->addWidget(option);
    auto* plainTool = new QToolButton;
    layout->addWidget(plainTool);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The search box's option toggles take the small toggle look.
    QCOMPARE(option->font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(option->font().pixelSize(), 12);
    QCOMPARE(option->palette().color(QPalette::ButtonText), theme.muted);
    // Without searchOption the tool button keeps the interface font's 14 px size.
    QCOMPARE(plainTool->font().pixelSize(), 14);
    // The style hands the tab bar the page colour it joins the selected tab to.
    QCOMPARE(bar->pageColor(), theme.panel);
    QCOMPARE(outline->palette().color(QPalette::ButtonText), theme.text);
    // A new theme reaches what is already shown.
    const Theme light = Theme::make(false);
    // Light is applied over the same live widgets, so the page colour and toggle text must change
    // without rebuilding anything.
    applyKitTheme(light);
    QCOMPARE(bar->pageColor(), light.panel);
    QCOMPARE(option->palette().color(QPalette::ButtonText), light.muted);
}

// Repeated applyKitTheme calls must not add QObjects to the application, which shows the event
// filter is installed once and reused; both the button motion and kitTheme then follow whichever
// theme was applied last.
void TestTheme::applyingAThemeInstallsOneFilterAndFollowsLatestPalette()
{
    const Theme light = Theme::make(false);
    const Theme dark = Theme::make(true);
    applyKitTheme(light);
    // Counted after the first apply, so the filter is already among the application's children
    // when the baseline is taken.
    const qsizetype children = qApp->children().size();
    applyKitTheme(dark);
    applyKitTheme(light);
    applyKitTheme(dark);
    QCOMPARE(qApp->children().size(), children);
    QVERIFY(buttonMotionTheme() == dark);
    QVERIFY(kitTheme() == dark);
    applyKitTheme(light);
    QVERIFY(buttonMotionTheme() == light);
    QVERIFY(kitTheme() == light);
}

QTEST_MAIN(TestTheme)
#include "tst_Theme.moc"
