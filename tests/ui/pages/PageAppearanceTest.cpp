/*
 * Tests that a SessionPage carries the window's look into its views and keeps the terminal's
 * clipboard choice. Each test sets the look through the fixture's window first, then builds a
 * SessionPage and calls applyAppearance, so the page reads the look as it stands. The font test
 * checks that the log, terminal, send box and results tree take the data font directly, with empty
 * style sheets. The background test covers every mix of window and receive pictures, and the theme
 * test checks colours and the results column. The clipboard test switches right-click paste off
 * through the toolbar menu and reads the setting back from the workspace file.
 */
#include "PageFixture.h"

#include "ui/kit/IconButton.h"
#include "ui/pages/PageAppearance.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"
#include "ui/window/WindowLook.h"

#include <QFile>
#include <QJsonDocument>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace vn;
using namespace vn::test;

class PageAppearanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three fonts: two families at a whole point size, a fractional size that is both bold and
    // italic, and an oblique style; each row checks families, size, weight and style.
    void dataFontReachesTheViews_data()
    {
        QTest::addColumn<QFont>("font");
        QFont two;
        two.setFamilies({QStringLiteral("Cascadia Mono"), QStringLiteral("Microsoft YaHei UI")});
        two.setPointSize(12);
        QTest::newRow("two families") << two;
        QFont boldItalic(QStringLiteral("DejaVu Sans Mono"));
        boldItalic.setPointSizeF(10.5);
        boldItalic.setBold(true);
        boldItalic.setItalic(true);
        QTest::newRow("bold italic") << boldItalic;
        QFont oblique(QStringLiteral("Mono"));
        oblique.setPointSize(9);
        oblique.setStyle(QFont::StyleOblique);
        QTest::newRow("oblique") << oblique;
    }

    // The log, the terminal, the text to send and the script results take
    // the window's data font itself: no sheet over them.
    void dataFontReachesTheViews()
    {
        QFETCH(QFont, font);
        PageFixture fixture;
        Window* window = fixture.window.get();
        window->windowLook()->setDataFont(font);
        SessionPage page(window, window);
        // The look was set before the page existed, so only this call can have brought the font to
        // the views.
        page.applyAppearance();
        const QList<QWidget*> views{static_cast<QWidget*>(page.logView()), static_cast<QWidget*>(page.terminalView()),
                                    static_cast<QWidget*>(page.sendBar()->textBox),
                                    static_cast<QWidget*>(page.scriptResults()->tree)};
        for (QWidget* view : views) {
            // An empty sheet shows the font was set on the widget itself; a style sheet font would
            // override it.
            QVERIFY(view->styleSheet().isEmpty());
            QCOMPARE(view->font().families(), font.families());
            QCOMPARE(view->font().pointSizeF(), font.pointSizeF());
            QCOMPARE(view->font().weight(), font.weight());
            QCOMPARE(view->font().style(), font.style());
        }
    }

    // All four combinations of a window picture and a receive picture.
    void backgrounds_data()
    {
        QTest::addColumn<bool>("windowImage");
        QTest::addColumn<bool>("receiveImage");
        QTest::newRow("none") << false << false;
        QTest::newRow("window only") << true << false;
        QTest::newRow("receive only") << false << true;
        QTest::newRow("both") << true << true;
    }

    void backgrounds()
    {
        QFETCH(bool, windowImage);
        QFETCH(bool, receiveImage);
        PageFixture fixture;
        Window* window = fixture.window.get();
        QImage picture(8, 8, QImage::Format_RGBA8888);
        picture.fill(Qt::red);
        // The first argument picks the target: false for the window, true for the receive area; a
        // null QImage leaves that target without a picture.
        window->windowLook()->setPicture(false, windowImage ? picture : QImage());
        window->windowLook()->setPicture(true, receiveImage ? picture : QImage());
        SessionPage page(window, window);
        page.applyAppearance();

        const bool any = windowImage || receiveImage;
        LogView* log = page.logView();
        QVERIFY(log->styleSheet().isEmpty());
        // With any picture, the log's viewport stops filling and its inactive Base turns
        // transparent so the picture shows through; with none it paints the theme's panel colour.
        QCOMPARE(log->viewport()->autoFillBackground(), !any);
        QCOMPARE(log->viewport()->palette().color(QPalette::Inactive, QPalette::Base),
                 any ? QColor(Qt::transparent) : window->look().theme.panel);
        QCOMPARE(log->transparentBackground(), any);
        QCOMPARE(page.terminalView()->transparentBackground, any);
        // The receive area is transparent only when the window picture must show through it; in
        // the "both" row it draws its own picture instead.
        QCOMPARE(page.receiveArea()->transparent, windowImage && !receiveImage);
        QCOMPARE(page.receiveArea()->baseColor, window->look().theme.panel);
        QCOMPARE(page.receiveArea()->background.hasImage(), receiveImage);
        QVERIFY(page.terminalView()->styleSheet().isEmpty());
        QCOMPARE(page.terminalView()->font().family(), window->look().dataFont.family());
        QCOMPARE(page.terminalView()->font().pointSizeF(), window->look().dataFont.pointSizeF());

        // The same look again leaves the log's font alone: no line is laid out anew.
        QSignalSpy relaid(log, &LogView::relaid);
        const QFont before = log->font();
        page.applyAppearance();
        QCOMPARE(log->font(), before);
        QCOMPARE(relaid.count(), 0);
    }

    void themeAndResultsColumn()
    {
        PageFixture fixture;
        Window* window = fixture.window.get();
        window->windowLook()->setDark(true);
        SessionPage page(window, window);
        page.applyAppearance();
        QCOMPARE(page.logView()->theme, window->look().theme);
        QCOMPARE(page.terminalView()->theme, window->look().theme);
        // Every IconButton found anywhere under the page must carry the dark theme.
        for (IconButton* button : page.findChildren<IconButton*>())
            QCOMPARE(button->theme, window->look().theme);
        // The time column fits a full timestamp in the data font plus 22 pixels.
        const int expected = QFontMetrics(window->look().dataFont).horizontalAdvance(QStringLiteral("00:00:00.000")) + 22;
        QCOMPARE(page.scriptResults()->tree->columnWidth(0), expected);
    }

    void clipboardMenu()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        page->setTerminal(true);
        channel->close();
        // Closing the channel makes the terminal stop being interactive through the event loop, so
        // the check retries until it holds.
        QTRY_VERIFY(!page->terminalView()->interactive);

        bool seen = false;
        // The handler is registered before the click that opens the menu; with nothing selected
        // and no live channel, copy and paste are expected to be disabled.
        whenShown<QMenu>(QStringLiteral("terminalClipboardMenu"), [&seen](QMenu* menu) {
            seen = true;
            QAction* copy = menu->findChild<QAction*>(QStringLiteral("copySelection"));
            QAction* paste = menu->findChild<QAction*>(QStringLiteral("pasteClipboard"));
            QAction* right = menu->findChild<QAction*>(QStringLiteral("rightClickPaste"));
            QVERIFY(copy && paste && right);
            QVERIFY(!copy->isEnabled());
            QVERIFY(!paste->isEnabled());
            QVERIFY(right->isChecked());
            right->trigger();
            menu->close();
        });
        QTest::mouseClick(page->toolbar()->clipboard, Qt::LeftButton);
        QTRY_VERIFY(seen);
        QVERIFY(!page->terminalView()->rightClickPaste);
        // Turning right-click paste off leaves the copy shortcut on.
        QVERIFY(page->terminalView()->copyShortcut);
        QCOMPARE(page->settings().value("right_click_paste"), QJsonValue(false));

        // Saved at once: the page's object in the workspace file has it off.
        fixture.window->workspace()->finish();
        QFile file(fixture.window->workspace()->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        // The page's settings are stored under "views", keyed by the channel's config key.
        QCOMPARE(saved.value("views").toObject().value(channel->config().key()).toObject().value("right_click_paste"),
                 QJsonValue(false));
    }
};

QTEST_MAIN(PageAppearanceTest)
#include "PageAppearanceTest.moc"
