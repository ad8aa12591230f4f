/*
 * Tests how the kit style handles keys on buttons and how it polishes and unpolishes widgets.
 * Focused builds a window under the light theme holding one button and gives that button keyboard
 * focus. The key tests then count clicked signals for Return, Enter, Space and Ctrl+Return, for
 * held keys, after repeated re-polishing, and inside a dialog with a default button. Settings
 * takes a snapshot of every widget property polish may change. Comparing snapshots taken before
 * polish and after unpolish shows whether unpolish restores the widget exactly.
 */
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QTreeWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using namespace vn;

namespace {

using Make = std::function<QAbstractButton*()>;

// A window in the program's look holding one button.
struct Focused {
    // The button is added to a layout on this window, so the window owns it and deletes it.
    QWidget window;
    QAbstractButton* button = nullptr;

    explicit Focused(const Make& make)
    {
        // The theme is applied before the button is made, so the button is created and polished
        // under the kit's light look.
        applyKitTheme(Theme::make(false));
        auto* layout = new QVBoxLayout(&window);
        button = make();
        layout->addWidget(button);
    }

    // Shows the window and gives the button the keyboard's focus.
    bool focus()
    {
        window.show();
        window.activateWindow();
        // Returns false when the window never becomes active; callers wrap this in QVERIFY.
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        // TabFocusReason gives the button focus as keyboard navigation would.
        button->setFocus(Qt::TabFocusReason);
        return button->hasFocus();
    }
};

// Sends the press and the release directly to the widget. Unlike QTest::keyClick, this lets the
// caller mark both as auto-repeated, as a held key produces.
void sendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers, bool repeated)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeated);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeated);
    QApplication::sendEvent(widget, &release);
}

} // namespace

// Registers the std::function type so it can be a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(Make)

namespace {

using MakeWidget = std::function<QWidget*()>;

// What the style may set on a widget when it polishes it.
struct Settings {
    bool hover;
    bool styled;
    bool autoFill;
    bool ownFont;
    bool ownPalette;
    QFont font;
    QPalette palette;
    QSizePolicy policy;
    int minimumHeight;

    // Takes every value at construction, so a Settings object is a snapshot that later polishing
    // does not change.
    explicit Settings(const QWidget* widget)
        : hover(widget->testAttribute(Qt::WA_Hover))
        , styled(widget->testAttribute(Qt::WA_StyledBackground))
        , autoFill(widget->autoFillBackground())
        , ownFont(widget->testAttribute(Qt::WA_SetFont))
        , ownPalette(widget->testAttribute(Qt::WA_SetPalette))
        , font(widget->font())
        , palette(widget->palette())
        , policy(widget->sizePolicy())
        , minimumHeight(widget->minimumHeight())
    {
    }

    // The defaulted comparison compares every member, so any single difference makes two snapshots
    // unequal.
    bool operator==(const Settings&) const = default;
};

} // namespace

Q_DECLARE_METATYPE(MakeWidget)

class KitStyleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The kit style is installed once for the whole test case; each test applies only a theme.
    void initTestCase() { installKitStyle(); }

    void enterClicksTheFocusedButton_data()
    {
        // Key and modifiers are stored as int and cast back to Qt::Key and Qt::KeyboardModifiers
        // in the test.
        QTest::addColumn<Make>("make");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        const Make push = [] { return new QPushButton(QStringLiteral("建立连接")); };
        const Make tool = [] { return new QToolButton; };
        const Make icon = [] { return new IconButton(QStringLiteral("hex"), QStringLiteral("十六进制发送")); };
        const Make box = [] { return new QCheckBox(QStringLiteral("DTR")); };
        QTest::newRow("push button, Return") << push << int(Qt::Key_Return) << 0 << 1;
        // A keypad Enter key carries KeypadModifier, as a real keypad sends it.
        QTest::newRow("push button, keypad Enter") << push << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("tool button") << tool << int(Qt::Key_Return) << 0 << 1;
        QTest::newRow("icon button") << icon << int(Qt::Key_Return) << 0 << 1;
        // Space still works as Qt has it.
        QTest::newRow("push button, Space") << push << int(Qt::Key_Space) << 0 << 1;
        // Ctrl+Return belongs to shortcuts such as sending the send box.
        QTest::newRow("push button, Ctrl+Return") << push << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
        // Enter on a check box belongs to the form around it.
        QTest::newRow("check box") << box << int(Qt::Key_Return) << 0 << 0;
    }

    void enterClicksTheFocusedButton()
    {
        QFETCH(Make, make);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, clicks);
        Focused shown(make);
        QVERIFY(shown.focus());
        QSignalSpy clicked(shown.button, &QAbstractButton::clicked);
        // keyClick sends a press and a release; the clicks column says how many clicked signals
        // must follow.
        QTest::keyClick(shown.button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicked.count(), clicks);
    }

    void heldEnterClicksOnce()
    {
        Focused shown([] { return new QPushButton(QStringLiteral("发送")); });
        QVERIFY(shown.focus());
        QSignalSpy clicked(shown.button, &QAbstractButton::clicked);
        // One ordinary press, then five auto-repeated ones, must give exactly one click.
        sendKey(shown.button, Qt::Key_Return, Qt::NoModifier, false);
        for (int repeat = 0; repeat < 5; ++repeat)
            sendKey(shown.button, Qt::Key_Return, Qt::NoModifier, true);
        QCOMPARE(clicked.count(), 1);
    }

    void repolishedButtonClicksOnce()
    {
        // The focus marking re-polishes a button every time its focus changes kind.
        Focused shown([] { return new QPushButton(QStringLiteral("发送")); });
        QVERIFY(shown.focus());
        // Each round strips the style's setup and applies it again, as a change in the kind of
        // focus does.
        for (int again = 0; again < 3; ++again) {
            shown.button->style()->unpolish(shown.button);
            shown.button->style()->polish(shown.button);
        }
        // The last polish follows another polish with no unpolish between, yet Return must still
        // click only once.
        shown.button->style()->polish(shown.button);
        QSignalSpy clicked(shown.button, &QAbstractButton::clicked);
        QTest::keyClick(shown.button, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
    }

    void unpolishUndoesPolish_data()
    {
        QTest::addColumn<MakeWidget>("make");
        QTest::newRow("line edit") << MakeWidget([] { return new QLineEdit; });
        QTest::newRow("combo box") << MakeWidget([] { return new QComboBox; });
        QTest::newRow("push button") << MakeWidget([] { return new QPushButton(QStringLiteral("发送")); });
        QTest::newRow("check box") << MakeWidget([] { return new QCheckBox(QStringLiteral("显示时间")); });
        QTest::newRow("scroll area") << MakeWidget([] { return new QScrollArea; });
        QTest::newRow("value tree") << MakeWidget([] { return new QTreeWidget; });
        // Auto-fill is turned on before polish, so unpolish must restore a value the code set
        // rather than a default.
        QTest::newRow("wrapped label") << MakeWidget([] {
            auto* label = new QLabel(QStringLiteral("未连接"));
            label->setWordWrap(true);
            label->setAutoFillBackground(true);
            return label;
        });
    }

    void unpolishUndoesPolish()
    {
        QFETCH(MakeWidget, make);
        // Uses the dark theme, so the colours polish sets differ from a default palette.
        applyKitTheme(Theme::make(true));
        const std::unique_ptr<QWidget> widget(make());
        const Settings before(widget.get());
        QStyle* style = QApplication::style();
        style->polish(widget.get());
        // Checks first that polish changed something; otherwise the equality after unpolish would
        // prove nothing.
        QVERIFY(!(Settings(widget.get()) == before));
        // A second polish, as a new theme brings, leaves what to undo as it was.
        style->polish(widget.get());
        style->unpolish(widget.get());
        QVERIFY(Settings(widget.get()) == before);
    }

    void unpolishKeepsWhatTheCodeSetAfterPolish()
    {
        applyKitTheme(Theme::make(false));
        QLineEdit field;
        QStyle* style = QApplication::style();
        style->polish(&field);
        QPalette own = field.palette();
        own.setColor(QPalette::Base, Qt::yellow);
        field.setPalette(own);
        // Unpolish keeps the Base colour the code set after polish, while the hover attribute is
        // cleared again.
        style->unpolish(&field);
        QCOMPARE(field.palette().color(QPalette::Base), QColor(Qt::yellow));
        QVERIFY(!field.testAttribute(Qt::WA_Hover));
    }

    void enterInADialogClicksTheFocusedButtonNotTheDefault()
    {
        QDialog dialog;
        applyKitTheme(Theme::make(true));
        auto* layout = new QVBoxLayout(&dialog);
        auto* tool = new QToolButton;
        tool->setText(QStringLiteral("读数通道…"));
        // StrongFocus lets the tool button take the focus that setFocus gives it below.
        tool->setFocusPolicy(Qt::StrongFocus);
        auto* ok = new QPushButton(QStringLiteral("确定"));
        // The OK button is the dialog's default and accepts the dialog when clicked.
        ok->setDefault(true);
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(tool);
        layout->addWidget(ok);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        tool->setFocus(Qt::TabFocusReason);
        QVERIFY(tool->hasFocus());
        QSignalSpy clicked(tool, &QToolButton::clicked);
        // Return clicks the focused tool button once and does not reach the default button: the
        // dialog stays open and its result stays Rejected.
        QTest::keyClick(tool, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // With the focus on the default button, Enter accepts as before.
        ok->setFocus(Qt::TabFocusReason);
        QTest::keyClick(ok, Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(KitStyleTest)
#include "KitStyleTest.moc"
