// The program's style draws what the windows open (tips, menus, buttons with
// a menu, framed panels, rows of wrapped text, the font dialog) as Qt drew it
// from the rules every window carried before the style took the look over:
// the same pixels, in the light and the dark theme, and at scale 2 in the
// second run of this test. Each case builds the same widgets twice, once
// under KitStyle and once under Fusion with those rules (SheetTwin.qss), its
// twin, and compares the two pictures. Both are drawn in this process with
// the fonts installed here, so the comparison holds whatever fonts those are.

#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStyleFactory>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace vn;

namespace {

// The twin's rules with the theme's colours and the interface font put in.
QString twinRules(const Theme& theme)
{
    // Reads the rules from the source tree. An empty string is returned when the file cannot be
    // opened, and initTestCase fails on that.
    QFile file(QStringLiteral(VN_SOURCE_DIR "/tests/ui/kit/SheetTwin.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString rules = QString::fromUtf8(file.readAll());
    // Each placeholder is replaced as plain text wherever it occurs. None of these names begins
    // with another, which keeps, for example, $accent from matching inside $onaccent. A new
    // placeholder must keep that property.
    const std::pair<const char*, QColor> colours[] = {
        {"$bg", theme.bg},       {"$panel", theme.panel}, {"$side", theme.side},     {"$text", theme.text},
        {"$muted", theme.muted}, {"$line", theme.line},   {"$accent", theme.accent}, {"$hover", theme.hover},
        {"$red", theme.red},     {"$edge", theme.edge},   {"$rail", theme.rail},     {"$onaccent", theme.onaccent},
    };
    for (const auto& [name, colour] : colours)
        rules.replace(QLatin1String(name), colour.name(QColor::HexRgb).toLower());
    // The font placeholder is filled with the interface font's family name.
    return rules.replace(QLatin1String("$font"), Theme::interfaceFont().family());
}

// One case: what it builds in the window it is given, and what it takes a
// picture of once that window is shown.
struct Case {
    // build adds the widgets to the window before it is shown. shoot runs after the window is
    // exposed and returns a null image on failure, which drawsAsTheRules rejects.
    std::function<void(QDialog*)> build;
    std::function<QImage(QDialog*)> shoot;
    // The window size used unless a case gives its own.
    QSize size{420, 260};
};

QImage shootWindow(QDialog* window)
{
    return window->grab().toImage();
}

QWidget* visibleTip()
{
    // Qt's tool tip is a separate top-level widget of class QTipLabel; only a visible one counts.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The tip of the window's widget of that name, as hovering it shows it.
std::function<QImage(QDialog*)> shootTip(const QString& name)
{
    // The target is found by object name, so build must set that name.
    return [name](QDialog* window) {
        auto* target = window->findChild<QWidget*>(name);
        if (!target)
            return QImage();
        const QPoint centre = target->rect().center();
        // Sends the same ToolTip help event hovering would, at the target's centre, with the
        // matching global position.
        QHelpEvent hover(QEvent::ToolTip, centre, target->mapToGlobal(centre));
        QApplication::sendEvent(target, &hover);
        QWidget* tip = nullptr;
        // Waits for the tip to show; a null image means no tip appeared in time.
        if (!QTest::qWaitFor([&tip] { return (tip = visibleTip()) != nullptr; }))
            return QImage();
        const QImage picture = tip->grab().toImage();
        QToolTip::hideText();
        // Waits for the tip to go away before returning, so the next picture does not find this
        // tip still shown. A tip that stays visible counts as a failure.
        return QTest::qWaitFor([] { return !visibleTip(); }) ? picture : QImage();
    };
}

// The window's menu of that name, open.
std::function<QImage(QDialog*)> shootMenu(const QString& name)
{
    return [name](QDialog* window) {
        auto* menu = window->findChild<QMenu*>(name);
        if (!menu)
            return QImage();
        // Opens the menu at a fixed offset from the window and grabs it once its own window is
        // exposed.
        menu->popup(window->mapToGlobal(QPoint(20, 20)));
        if (!QTest::qWaitForWindowExposed(menu))
            return QImage();
        const QImage picture = menu->grab().toImage();
        menu->close();
        return picture;
    };
}

void add(QDialog* window, QWidget* widget)
{
    // The first widget added creates a vertical layout on the window; each later call adds below
    // the earlier widgets.
    if (!window->layout())
        new QVBoxLayout(window);
    window->layout()->addWidget(widget);
}

QMenu* entriesMenu(QWidget* parent, const Theme& theme)
{
    // The menu is a child of the window, so it is destroyed with it. Its object name is the one
    // shootMenu looks up.
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("entries"));
    menu->addAction(icon(QStringLiteral("lightning"), theme.text, 20), QStringLiteral("新建收发页面"));
    // Together these cover a separator, a submenu, a disabled entry and an entry whose text after
    // the tab shows as a shortcut column.
    menu->addSeparator();
    QMenu* sub = menu->addMenu(icon(QStringLiteral("widgets"), theme.text, 20), QStringLiteral("新建控件页面"));
    sub->addAction(QStringLiteral("数值波形"));
    QAction* off = menu->addAction(QStringLiteral("重新连接"));
    off->setEnabled(false);
    menu->addAction(QStringLiteral("重命名标签\tF2"));
    return menu;
}

QMap<QString, Case> cases(const Theme& theme)
{
    // A QMap sorts its keys, so the data rows follow the cases' names in alphabetical order. Each
    // call builds the map anew, and its lambdas create fresh widgets in whichever window they are
    // given.
    QMap<QString, Case> all;
    all.insert(QStringLiteral("tip"), {[](QDialog* window) {
                                           // The button's object name is the one shootTip looks up
                                           // to hover it.
                                           QPushButton* button = vn::button(QStringLiteral("新建"), QString());
                                           button->setObjectName(QStringLiteral("target"));
                                           button->setToolTip(QStringLiteral("新建页面"));
                                           add(window, button);
                                       },
                                       shootTip(QStringLiteral("target"))});
    all.insert(QStringLiteral("combo box's tip"),
               {[](QDialog* window) {
                    // Its multi-line tip checks how line breaks in a tip are drawn.
                    QComboBox* box = vn::combo({QStringLiteral("N"), QStringLiteral("E")}, QStringLiteral("N"), false);
                    box->setObjectName(QStringLiteral("target"));
                    box->setToolTip(QStringLiteral("N: None · 无校验\nE: Even · 偶校验\nO: Odd · 奇校验"));
                    add(window, box);
                },
                shootTip(QStringLiteral("target"))});
    all.insert(QStringLiteral("menu of icons, a submenu and a shortcut"),
               {[theme](QDialog* window) { entriesMenu(window, theme); }, shootMenu(QStringLiteral("entries"))});
    all.insert(QStringLiteral("menu with a check"), {[](QDialog* window) {
                                                         auto* menu = new QMenu(window);
                                                         menu->setObjectName(QStringLiteral("checks"));
                                                         menu->addAction(QStringLiteral("曲线设置…"));
                                                         QAction* shown = menu->addAction(QStringLiteral("显示曲线"));
                                                         shown->setCheckable(true);
                                                         shown->setChecked(true);
                                                         menu->addAction(QStringLiteral("恢复默认样式"));
                                                     },
                                                     shootMenu(QStringLiteral("checks"))});
    all.insert(QStringLiteral("buttons with a menu"), {[](QDialog* window) {
                                                           auto* row = new QWidget;
                                                           auto* line = horizontal(row);
                                                           // The same button is made twice, once with an object
                                                           // name and once with an empty one, so both forms
                                                           // appear in one picture beside a tool button with an
                                                           // instant popup menu.
                                                           for (const char* name : {"addSerialControl", ""}) {
                                                               QPushButton* push = button(QStringLiteral("添加控件"), QString());
                                                               push->setObjectName(QString::fromLatin1(name));
                                                               push->setMenu(new QMenu(push));
                                                               line->addWidget(push);
                                                           }
                                                           auto* tool = new QToolButton;
                                                           tool->setText(QStringLiteral("常用单位"));
                                                           tool->setPopupMode(QToolButton::InstantPopup);
                                                           tool->setMenu(new QMenu(tool));
                                                           line->addWidget(tool);
                                                           add(window, row);
                                                       },
                                                       shootWindow});
    all.insert(QStringLiteral("rows of wrapped text"),
               {[](QDialog* window) {
                    auto* page = new QWidget;
                    auto* grid = new QGridLayout(page);
                    // Column 1 takes all the extra width, and the stretch on row 2 keeps the two
                    // rows at the top.
                    grid->setHorizontalSpacing(20);
                    grid->setVerticalSpacing(18);
                    grid->setColumnStretch(1, 1);
                    // Long enough that a label's preferred shape is taller
                    // than its height at the column's width.
                    const QString texts[] = {
                        QStringLiteral("串口 · TCP 客户端 / 服务端 · UDP · SSH\n自动识别串口插拔，读取 SSH 主机配置，支持密钥登录。"),
                        QStringLiteral("HTTP / STDIO 共享会话，界面与 AI 各自读取同一份数据。\n"
                                       "支持 Codex、Claude Code、OpenCode CLI、Claude Desktop 和 Pi Agent。")};
                    for (int row = 0; row < 2; ++row) {
                        grid->addWidget(label(QStringLiteral("连接方式"), QStringLiteral("aboutSection")), row, 0, Qt::AlignTop);
                        QLabel* detail = label(texts[row], QStringLiteral("aboutDetail"));
                        detail->setWordWrap(true);
                        // Set after the word wrap, as the about page does.
                        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                        grid->addWidget(detail, row, 1);
                    }
                    grid->setRowStretch(2, 1);
                    // The page sits inside the kit's scroll panel. This case uses a wider window
                    // than the default.
                    add(window, scrollPanel(page, QStringLiteral("aboutScroll")));
                },
                shootWindow, QSize(720, 360)});
    all.insert(QStringLiteral("serial monitor's log"), {[](QDialog* window) {
                                                            auto* log = new QTextEdit;
                                                            // An empty text edit shows a caret, which is why
                                                            // initTestCase stops it blinking.
                                                            log->setObjectName(QStringLiteral("serialMonitorLog"));
                                                            add(window, log);
                                                        },
                                                        shootWindow});
    all.insert(QStringLiteral("font dialog's lists"), {[](QDialog* window) {
                                                   // The dialog is only created here, not shown; shoot
                                                   // shows it. DontUseNativeDialog makes Qt draw it
                                                   // with its own widgets, so both styles paint it.
                                                   auto* dialog = new QFontDialog(Theme::defaultDataFont(), window);
                                                   dialog->setObjectName(QStringLiteral("fonts"));
                                                   dialog->setOption(QFontDialog::DontUseNativeDialog);
                                               },
                                               [](QDialog* window) {
                                                   auto* dialog = window->findChild<QFontDialog*>(QStringLiteral("fonts"));
                                                   // Its lists and fields: the group boxes under them
                                                   // are compared in scripts/screenshots' walk.
                                                   for (QGroupBox* group : dialog->findChildren<QGroupBox*>())
                                                       group->setVisible(false);
                                                   dialog->resize(500, 360);
                                                   dialog->show();
                                                   if (!QTest::qWaitForWindowExposed(dialog))
                                                       return QImage();
                                                   const QImage picture = dialog->grab().toImage();
                                                   dialog->close();
                                                   return picture;
                                               }});
    return all;
}

// The look of the program, or its twin drawn from the rules.
void wear(const Theme& theme, bool twin)
{
    // The program's own look is applied through the kit theme.
    if (!twin) {
        applyKitTheme(theme);
        return;
    }
    // The program's style was then a bare proxy over Fusion.
    auto* proxy = new QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setStyle(proxy);
    QApplication::setPalette(proxy->standardPalette());
    QApplication::setFont(Theme::interfaceFont());
}

QImage picture(const QString& name, const Theme& theme, bool twin)
{
    // The look is put on before any widget exists, so every widget is created under it.
    wear(theme, twin);
    const Case one = cases(theme).value(name);
    auto window = std::make_unique<QDialog>();
    // The rules are set on the window before build adds children, so every child picks them up.
    if (twin)
        window->setStyleSheet(twinRules(theme));
    one.build(window.get());
    window->resize(one.size);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return QImage();
    // Converted to ARGB32 so both pictures compare pixels in one format.
    return one.shoot(window.get()).convertToFormat(QImage::Format_ARGB32);
}

QString differences(const QImage& actual, const QImage& expected)
{
    // An empty result means the pictures are equal. Otherwise a size mismatch is reported before
    // any pixel is compared.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, the rules' %3x%4")
            .arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    int count = 0;
    QPoint first;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            // Counts every differing pixel but records only the first, in row-major order, for the
            // report.
            if (actual.pixel(x, y) != expected.pixel(x, y) && count++ == 0)
                first = QPoint(x, y);
        }
    }
    if (count == 0)
        return {};
    return QStringLiteral("%1 pixels differ, the first at %2,%3: %4, the rules' %5")
        .arg(count).arg(first.x()).arg(first.y())
        .arg(QColor(actual.pixel(first)).name(), QColor(expected.pixel(first)).name());
}

} // namespace

class LookTwinTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every case, light and dark.
    void initTestCase()
    {
        // A caret that blinks would make one of the two pictures differ.
        QApplication::setCursorFlashTime(0);
        // A non-empty result proves the rules file was found and read.
        QVERIFY(!twinRules(Theme::make(false)).isEmpty());
    }

    void drawsAsTheRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        // Every case gets one row for the light theme and one for the dark theme, named after the
        // case.
        for (const QString& name : cases(Theme::make(false)).keys()) {
            QTest::newRow(qPrintable(name + QStringLiteral(", light"))) << name << false;
            QTest::newRow(qPrintable(name + QStringLiteral(", dark"))) << name << true;
        }
    }

    void drawsAsTheRules()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const Theme theme = Theme::make(dark);
        // The twin from the rules is drawn first, then the program's style, each under its own
        // fresh window.
        const QImage expected = picture(name, theme, true);
        const QImage actual = picture(name, theme, false);
        // A null picture means a window, menu or tip never appeared, and that fails the row.
        QVERIFY(!expected.isNull() && !actual.isNull());
        const QString problem = differences(actual, expected);
        if (!problem.isEmpty()) {
            // Both pictures stay behind to be looked at.
            const QString stem = QDir(QStringLiteral(VN_BINARY_DIR))
                                     .filePath(QStringLiteral("look-twin-") + QString::fromLatin1(QTest::currentDataTag())
                                                                                  .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-")));
            actual.save(stem + QStringLiteral("-style.png"));
            expected.save(stem + QStringLiteral("-rules.png"));
            // QFAIL ends the row with the count and the first differing pixel.
            QFAIL(qPrintable(problem));
        }
    }
};

QTEST_MAIN(LookTwinTest)
#include "LookTwinTest.moc"
