#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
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
    QWidget window;
    QAbstractButton* button = nullptr;

    explicit Focused(const Make& make)
    {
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
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        button->setFocus(Qt::TabFocusReason);
        return button->hasFocus();
    }
};

void sendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers, bool repeated)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeated);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeated);
    QApplication::sendEvent(widget, &release);
}

} // namespace

Q_DECLARE_METATYPE(Make)

class KitStyleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installKitStyle(); }

    void enterClicksTheFocusedButton_data()
    {
        QTest::addColumn<Make>("make");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("clicks");
        const Make push = [] { return new QPushButton(QStringLiteral("建立连接")); };
        const Make tool = [] { return new QToolButton; };
        const Make icon = [] { return new IconButton(QStringLiteral("hex"), QStringLiteral("十六进制发送")); };
        const Make box = [] { return new QCheckBox(QStringLiteral("DTR")); };
        QTest::newRow("push button, Return") << push << int(Qt::Key_Return) << 0 << 1;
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
        QTest::keyClick(shown.button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicked.count(), clicks);
    }

    void heldEnterClicksOnce()
    {
        Focused shown([] { return new QPushButton(QStringLiteral("发送")); });
        QVERIFY(shown.focus());
        QSignalSpy clicked(shown.button, &QAbstractButton::clicked);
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
        for (int again = 0; again < 3; ++again) {
            shown.button->style()->unpolish(shown.button);
            shown.button->style()->polish(shown.button);
        }
        shown.button->style()->polish(shown.button);
        QSignalSpy clicked(shown.button, &QAbstractButton::clicked);
        QTest::keyClick(shown.button, Qt::Key_Return);
        QCOMPARE(clicked.count(), 1);
    }

    void enterInADialogClicksTheFocusedButtonNotTheDefault()
    {
        QDialog dialog;
        applyKitTheme(Theme::make(true));
        auto* layout = new QVBoxLayout(&dialog);
        auto* tool = new QToolButton;
        tool->setText(QStringLiteral("读数通道…"));
        tool->setFocusPolicy(Qt::StrongFocus);
        auto* ok = new QPushButton(QStringLiteral("确定"));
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
