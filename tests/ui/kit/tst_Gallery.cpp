/*
 * Builds one themed panel that holds a sample of each kit widget, then checks it with Qt Test. The
 * checks cover three things: Chinese text resolves to a CJK-capable interface font, the panel
 * renders in the light and dark themes with that theme's panel colour behind it, and combo and
 * menu popups leave their corners transparent. gallery() calls applyKitTheme before it creates any
 * widget, and the application wears one theme at a time, so the tests build, show and grab one
 * variant before making the next. Each screenshot sheet is saved as a PNG under VN_BINARY_DIR so
 * it can be inspected after the run.
 */
#include "ui/kit/Combo.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Role.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/Splitter.h"
#include "ui/kit/StatusLed.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QAbstractItemView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace vn;

namespace {

// Names handed to icon() for the glyph grid. The grid is 16 columns wide, so list order decides
// placement: index 17 lands at row 1, column 1.
const QStringList iconNames = {
    "gear", "plus", "clock", "hex", "wrap", "terminal", "cursor", "json", "code", "xml", "scriptCollapse",
    "scriptExpand", "clipboard", "dock", "control", "widgets", "close", "refresh", "search", "pause", "play",
    "trash", "follow", "export", "repeat", "wave", "port", "lightning", "file-transfer", "send", "more", "?"};

// One themed panel holding a piece of every widget of the kit.
QWidget* gallery(const Theme& theme)
{
    // The caller owns root. Every other widget here is reparented into it through layouts, so
    // deleting root frees the whole panel.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("root"));
    setRole(root, Role::WindowSurface);
    // A plain QWidget paints a stylesheet background only with this attribute set; without it the
    // window colour checked by galleryRendersInBothThemes would not be drawn.
    root->setAttribute(Qt::WA_StyledBackground);
    // Applied before any child exists, so every widget built below is polished under this theme; a
    // later call to gallery switches the theme again.
    applyKitTheme(theme);
    root->setFont(Theme::interfaceFont());
    auto* row = horizontal(root);

    auto* rail = new QFrame;
    rail->setObjectName(QStringLiteral("rail"));
    setRole(rail, Role::Rail);
    auto* railLayout = new QVBoxLayout(rail);
    // Each rail button is given the theme through its public field, since it is set per widget
    // rather than taken from the application style.
    for (const char* name : {"lightning", "wave", "control", "gear"}) {
        auto* button = new IconButton(QString::fromLatin1(name), QString::fromLatin1(name));
        button->theme = theme;
        railLayout->addWidget(button);
    }
    railLayout->addStretch();
    row->addWidget(rail);

    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    setRole(sidebar, Role::Sidebar);
    auto* side = new QVBoxLayout(sidebar);
    side->addWidget(withRole(label(QStringLiteral("新建连接"), QStringLiteral("section")), Role::SectionTitle));
    side->addWidget(new ProtocolCombo);
    side->addWidget(combo({QStringLiteral("115200"), QStringLiteral("9600")}, QStringLiteral("115200"), true));
    auto* spin = new QSpinBox;
    spin->setValue(8);
    side->addWidget(spin);
    auto* lamps = horizontal(nullptr);
    // The int is cast to StatusLed::State, giving one lamp for each of the state values 0 to 3.
    for (int state = 0; state < 4; ++state) {
        auto* led = new StatusLed;
        led->theme = theme;
        led->setState(StatusLed::State(state));
        lamps->addWidget(led);
    }
    lamps->addWidget(withRole(label(QStringLiteral("已连接"), QStringLiteral("connectionState")), Role::MutedText));
    side->addLayout(lamps);
    auto* checked = new QCheckBox(QStringLiteral("显示时间戳"));
    checked->setChecked(true);
    auto* partial = new QCheckBox(QStringLiteral("部分选中"));
    // setTristate must come first; without it a QCheckBox does not keep PartiallyChecked.
    partial->setTristate(true);
    partial->setCheckState(Qt::PartiallyChecked);
    side->addWidget(checked);
    side->addWidget(partial);
    side->addWidget(new QCheckBox(QStringLiteral("自动重连")));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(60);
    side->addWidget(slider);
    side->addWidget(withRole(label(QStringLiteral("中文界面文字：串口收发"), QStringLiteral("muted")), Role::MutedText));
    side->addStretch();
    row->addWidget(sidebar);

    auto* workspace = new QWidget;
    workspace->setObjectName(QStringLiteral("workspace"));
    setRole(workspace, Role::Workspace);
    workspace->setAttribute(Qt::WA_StyledBackground);
    auto* work = new QVBoxLayout(workspace);
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("tabHeader"));
    setRole(header, Role::TabHeader);
    header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = horizontal(header);
    auto* bar = new ConnectionBar;
    // Only the first tab carries an icon, so the bar shows both an icon tab and text-only tabs,
    // and the third label is much longer than the others.
    bar->addTab(icon(QStringLiteral("port"), theme.text, 20), QStringLiteral("COM3 · 115200"));
    bar->addTab(QStringLiteral("TCP 客户端 127.0.0.1:9000"));
    bar->addTab(QStringLiteral("一个名字很长很长很长很长很长的连接标签"));
    headerRow->addWidget(bar);
    headerRow->addStretch();
    work->addWidget(header);

    auto* tools = horizontal(nullptr);
    auto* search = new SearchBox;
    search->setText(QStringLiteral("错误 && timeout"));
    // The clear button inside the search box receives the theme separately, like the rail buttons.
    search->clearButton()->theme = theme;
    tools->addWidget(search);
    tools->addWidget(withRole(button(QStringLiteral("发送"), QStringLiteral("primary")), Role::PrimaryButton));
    tools->addWidget(withRole(button(QStringLiteral("取消"), QStringLiteral("outline")), Role::OutlineButton));
    tools->addWidget(button(QStringLiteral("普通"), QString()));
    auto* disabled = withRole(button(QStringLiteral("不可用"), QStringLiteral("primary")), Role::PrimaryButton);
    disabled->setEnabled(false);
    tools->addWidget(disabled);
    work->addLayout(tools);

    auto* splitter = new Splitter(Qt::Horizontal);
    auto* text = new QPlainTextEdit(QStringLiteral("RX 01 03 00 00 00 0A C5 CD\n@wave temp=21.5,hum=40\n收到：温度正常"));
    text->setFont(Theme::defaultDataFont());
    splitter->addWidget(text);
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("试解析"));
    tabs->addTab(new QWidget, QStringLiteral("帮助"));
    splitter->addWidget(tabs);
    // Stretch 1 lets the splitter take all spare vertical space, so the progress bar and icon grid
    // keep their natural heights.
    work->addWidget(splitter, 1);

    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("updateProgress"));
    setRole(progress, Role::StatusProgress);
    progress->setValue(40);
    work->addWidget(progress);

    auto* icons = new QGridLayout;
    for (int index = 0; index < iconNames.size(); ++index) {
        auto* glyph = new QLabel;
        glyph->setPixmap(icon(iconNames[index], theme.text, 24).pixmap(24, 24));
        glyph->setToolTip(iconNames[index]);
        // Row is index / 16 and column is index % 16: index 20 goes to row 1, column 4.
        icons->addWidget(glyph, index / 16, index % 16);
    }
    work->addLayout(icons);
    row->addWidget(workspace, 1);
    // A fixed size gives both theme shots the same width, which the combined sheet relies on.
    root->resize(1100, 560);
    return root;
}

} // namespace

class TestGallery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void chineseTextHasACjkFont();
    void galleryRendersInBothThemes();
    void popupsRenderRounded();
};

void TestGallery::chineseTextHasACjkFont()
{
    // First requires that some Simplified Chinese family is installed, then that the family the
    // interface font actually resolves to is one of them; the failure message prints that resolved
    // family.
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    QVERIFY(!chinese.isEmpty());
    const QFont interface = Theme::interfaceFont();
    QVERIFY2(chinese.contains(QFontInfo(interface).family()), qPrintable(QFontInfo(interface).family()));
    const QFontMetrics metrics(interface);
    // inFontUcs4 asks the resolved font itself, not a fallback, for each glyph, including the
    // full-width comma.
    for (const char32_t character : {U'串', U'口', U'收', U'发', U'，'}) {
        QVERIFY(metrics.inFontUcs4(character));
    }
    // Chinese in the data font falls back to the interface family.
    const QFont data = Theme::defaultDataFont();
    // Only requires a non-zero advance, which fallback from the data font can also satisfy.
    QVERIFY(QFontMetrics(data).horizontalAdvance(QStringLiteral("串")) > 0);
}

void TestGallery::galleryRendersInBothThemes()
{
    // One variant at a time: the application wears one theme.
    auto shoot = [](bool dark) {
        // The unique_ptr deletes the panel when the lambda returns, so the light and dark panels
        // never exist at the same time.
        std::unique_ptr<QWidget> panel(gallery(Theme::make(dark)));
        panel->show();
        // A window that never gets exposed yields a null pixmap, which the check below reports.
        return QTest::qWaitForWindowExposed(panel.get()) ? panel->grab() : QPixmap();
    };
    const QPixmap top = shoot(false);
    const QPixmap bottom = shoot(true);
    QVERIFY(!top.isNull() && !bottom.isNull());
    // The width comes from the light shot alone; both panels were resized to the same size, so the
    // dark shot fits.
    QImage sheet(top.width(), top.height() + bottom.height(), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    {
        // The painter is scoped so it ends before the image is saved.
        QPainter painter(&sheet);
        painter.drawPixmap(0, 0, top);
        painter.drawPixmap(0, top.height(), bottom);
    }
    const QString path = QDir(QStringLiteral(VN_BINARY_DIR)).filePath(QStringLiteral("kit-gallery.png"));
    QVERIFY(sheet.save(path));
    qInfo("gallery written to %s", qPrintable(path));

    // Each variant paints its own window colour behind the content.
    QCOMPARE(top.toImage().pixelColor(top.width() - 2, top.height() - 2), Theme::make(false).panel);
    QCOMPARE(bottom.toImage().pixelColor(bottom.width() - 2, bottom.height() - 2), Theme::make(true).panel);
}

void TestGallery::popupsRenderRounded()
{
    // Applies the light theme globally so the popups below are styled the same way as in the
    // gallery.
    const Theme theme = Theme::make(false);
    applyKitTheme(theme);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = combo({QStringLiteral("9600"), QStringLiteral("115200"), QStringLiteral("921600")},
                       QStringLiteral("115200"), false);
    layout->addWidget(list);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    list->showPopup();
    // The combo's list sits inside its own top-level popup container; that window is what gets
    // grabbed and must show the rounded corners.
    QWidget* popup = list->view()->window();
    // Showing the popup may complete only after event processing, so the check polls.
    QTRY_VERIFY(popup->isVisible());
    const QPixmap listShot = popup->grab();
    // The list popup is closed before the menu opens, so only one popup is visible at a time.
    list->hidePopup();

    QMenu menu(&window);
    menu.addAction(QStringLiteral("复制"));
    menu.addAction(QStringLiteral("全选"))->setCheckable(true);
    // The last action is the one just added, so the check mark sits on the second row.
    menu.actions().last()->setChecked(true);
    menu.addSeparator();
    menu.addAction(QStringLiteral("清空"));
    // popup() returns at once, unlike exec(), so the test can go on to grab the menu while it
    // shows.
    menu.popup(window.mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(menu.isVisible());
    const QPixmap menuShot = menu.grab();
    menu.hide();

    // There is a 10 px margin on each side plus 10 px between the shots: width is list + menu +
    // 30, and height is the taller shot + 20.
    QImage sheet(listShot.width() + menuShot.width() + 30, std::max(listShot.height(), menuShot.height()) + 20,
                 QImage::Format_ARGB32);
    sheet.fill(theme.bg);
    {
        QPainter painter(&sheet);
        painter.drawPixmap(10, 10, listShot);
        painter.drawPixmap(listShot.width() + 20, 10, menuShot);
    }
    QVERIFY(sheet.save(QDir(QStringLiteral(VN_BINARY_DIR)).filePath(QStringLiteral("kit-popups.png"))));
    // The rounded corner is left clear; the middle is the panel colour.
    QCOMPARE(listShot.toImage().pixelColor(0, 0).alpha(), 0);
    QCOMPARE(menuShot.toImage().pixelColor(0, 0).alpha(), 0);
}

QTEST_MAIN(TestGallery)
#include "tst_Gallery.moc"
