/*
 * Tests for the window's memory return, which emits returned after pages close, after a terminal
 * clear drops long history, or after the in-use reading reported by its probe falls far enough.
 * The window tests open pages through a WorkspaceFixture's engine and close them with the tab's
 * own close button. The other tests build a MemoryReturn with a probe lambda so that the test sets
 * the in-use figure itself. Checks on destroyed objects go through QPointer, which becomes null
 * when its object is deleted.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"
#include "ui/window/MemoryReturn.h"
#include "tests/ui/window/WorkspaceFixture.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>

using namespace vn;
using vn::test::WorkspaceFixture;

namespace {

// A session page of its own: channels of one key share a page.
SessionPage* openPage(WorkspaceFixture& fixture, const QString& name)
{
    Config config;
    config.kind = QStringLiteral("demo");
    config.host = name;
    config.name = name;
    // The window makes the page for a new channel, so the page is looked up from the channel.
    Channel* channel = fixture.engine.open(config);
    return fixture.window->findPane(channel);
}

// The close button on a page's tab, as the user clicks it.
QAbstractButton* closeButton(Window* window, Pane* page)
{
    // The close button sits inside the widget on the tab's right side, so a missing holder or a
    // missing closeTab child gives null.
    QWidget* holder = window->tabs()->tabButton(paneIndex(window->tabs(), page), QTabBar::RightSide);
    return holder ? holder->findChild<QAbstractButton*>(QStringLiteral("closeTab")) : nullptr;
}

} // namespace

class MemoryReturnTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void closedPagesComeToOneReturn()
    {
        WorkspaceFixture fixture;
        Window* window = fixture.open();
        auto* memory = window->findChild<MemoryReturn*>(QStringLiteral("memoryReturn"));
        QVERIFY(memory);
        QList<QPointer<SessionPage>> pages;
        for (int i = 0; i < 3; ++i) {
            SessionPage* page = openPage(fixture, QStringLiteral("demo-%1").arg(i));
            QVERIFY(page);
            pages.append(page);
        }
        // Lets the openings settle, so that pending is known to be false before any page closes.
        QCoreApplication::processEvents();
        QVERIFY(!memory->pending());
        // What was drawn for the pages is let go with them.
        QPixmap drawn(16, 16);
        drawn.fill(Qt::red);
        // The key is kept so the test can ask afterwards whether the return emptied the pixmap
        // cache.
        const QPixmapCache::Key drawnKey = QPixmapCache::insert(drawn);
        QSignalSpy returned(memory, &MemoryReturn::returned);
        // The pages are gone by the time the memory goes back.
        bool goneFirst = false;
        // The QPointers are read at emit time, so goneFirst is true only if both closed pages were
        // already deleted when returned fired.
        connect(memory, &MemoryReturn::returned, this, [&] { goneFirst = !pages.at(0) && !pages.at(1); });

        // Only the first two pages are closed, so the third shows that a return leaves live pages
        // alone.
        for (int i = 0; i < 2; ++i) {
            QAbstractButton* close = closeButton(window, pages.at(i));
            QVERIFY(close);
            close->click();
        }
        // Exactly one emission within 20 s: the two clicks do not give two returns.
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 1, 20000);
        QVERIFY(goneFirst);
        QPixmap found;
        QVERIFY(!QPixmapCache::find(drawnKey, &found));
        QVERIFY(pages.at(2));
        QVERIFY(!memory->pending());   // both closings came to this one return
    }

    void aClosedPageLeavesNothingOfItBehind()
    {
        WorkspaceFixture fixture;
        Window* window = fixture.open();
        SessionPage* kept = openPage(fixture, QStringLiteral("kept"));
        SessionPage* page = openPage(fixture, QStringLiteral("closed"));
        QVERIFY(kept && page);
        const QPointer<Channel> channel = page->channel();
        const QString channelId = channel->id();
        // Rows in its log and bytes waiting for its terminal, as a busy page has.
        for (int i = 0; i < 200; ++i)
            fixture.engine.journal().append(channelId, QStringLiteral("rx"), "line " + QByteArray::number(i) + "\r\n",
                                          QStringLiteral("default"), QString(), false, QStringLiteral("tcp"));
        // The check below needs more than 100 log lines, and the 200 appended journal rows are
        // there only after this whole tick.
        page->tick({.whole = true});
        QVERIFY(page->logView()->lines().size() > 100);
        window->showPane(page);
        QCoreApplication::processEvents();

        QList<QPointer<QObject>> parts;
        const auto keep = [&parts](QObject* part) { parts.append(part); };
        keep(page);
        keep(page->receiveArea());
        keep(page->logView());
        keep(page->terminalView());
        keep(page->toolbar());
        keep(page->filterBox());
        keep(page->sendBar());
        keep(page->scriptResults());
        keep(page->outerSplitter());
        keep(page->receiveSplitter());
        // The tab's button holder must go with the page as well.
        keep(window->tabs()->tabButton(paneIndex(window->tabs(), page), QTabBar::RightSide));
        for (const QPointer<QObject>& part : std::as_const(parts))
            QVERIFY(part);
        const int tabs = window->tabs()->count();
        // A snapshot of the remaining pages in order, compared whole after the close.
        QList<Pane*> others = window->pages();
        others.removeAll(page);
        QVERIFY(others.contains(kept));

        QAbstractButton* close = closeButton(window, page);
        QVERIFY(close);
        close->click();
        // Objects deleted later are destroyed only when DeferredDelete events are delivered, so
        // they are sent here before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        for (int index = 0; index < parts.size(); ++index)
            QVERIFY2(!parts.at(index), qPrintable(QStringLiteral("part %1 outlived its page").arg(index)));
        QVERIFY(!channel);
        QCOMPARE(fixture.engine.channels().count(channelId), std::size_t(0));
        QCOMPARE(window->tabs()->count(), tabs - 1);
        for (int index = 0; index < window->tabs()->count(); ++index)
            QVERIFY(tabPane(window->tabs(), index));
        QCOMPARE(window->pages(), others);
        QCOMPARE(window->stack()->count(), others.size());
        QVERIFY(others.contains(window->current()));
        // No stray Pane stays a child of the window once its page has closed.
        QCOMPARE(window->findChildren<Pane*>().size(), others.size());
        QVERIFY(!window->sidebarPage() || others.contains(window->sidebarPage()));
    }

    void aLargeReleaseNobodyToldOfIsReturned()
    {
        qint64 inUse = 100 * 1024;
        // The probe reads inUse by reference, so each lookAtHeap sees whatever figure the test
        // last set.
        MemoryReturn memory(nullptr, [&inUse] { return inUse; });
        QSignalSpy returned(&memory, &MemoryReturn::returned);
        // Growth, and a release smaller than the mark, ask for nothing.
        inUse += 40 * 1024;
        memory.lookAtHeap();
        // Highest is 140*1024, so a drop of kReleaseKib-1 stays one short of the mark.
        inUse -= MemoryReturn::kReleaseKib - 1;
        memory.lookAtHeap();
        QVERIFY(!memory.pending());
        // Down by the mark from the highest: the memory goes back.
        inUse -= 1;
        // Now exactly kReleaseKib below the highest, which is enough.
        memory.lookAtHeap();
        QVERIFY(memory.pending());
        QVERIFY(returned.wait(20000));
        // The next mark counts from what was in use after the return.
        inUse -= MemoryReturn::kReleaseKib - 1;
        // Counted from the post-return value, this drop is again one short.
        memory.lookAtHeap();
        QVERIFY(!memory.pending());
        // The watch looks by itself.
        memory.setWatchInterval(10);
        inUse -= 1;
        // The final 1 makes a full kReleaseKib drop, which the 10 ms watch finds without a
        // lookAtHeap call.
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 2, 20000);
    }

    void aHeapThatCannotBeLookedAtIsNotWatched()
    {
        // A probe that gives -1 leaves lookAtHeap asking for nothing.
        MemoryReturn memory(nullptr, [] { return qint64(-1); });
        memory.lookAtHeap();
        QVERIFY(!memory.pending());
        // A request still returns.
        QSignalSpy returned(&memory, &MemoryReturn::returned);
        // request() is not tied to the probe, so it still leads to returned.
        memory.request();
        QVERIFY(returned.wait(20000));
    }

    void longHistoryDroppedByAClearAsksForAReturn()
    {
        WorkspaceFixture fixture;
        Window* window = fixture.open();
        auto* memory = window->findChild<MemoryReturn*>(QStringLiteral("memoryReturn"));
        QVERIFY(memory);
        SessionPage* page = openPage(fixture, QStringLiteral("busy"));
        QVERIFY(page);
        QCoreApplication::processEvents();
        QSignalSpy returned(memory, &MemoryReturn::returned);

        TerminalView* terminal = page->terminalView();
        QByteArray line(100, 'x');
        // kHistoryLimit lines of 102 bytes each, enough to pass kReleaseNoticeBytes, as the next
        // check confirms.
        terminal->feed((line + "\r\n").repeated(TerminalScreen::kHistoryLimit));
        QVERIFY(terminal->screen().history().bytes() >= TerminalView::kReleaseNoticeBytes);
        page->clearView();
        QCOMPARE(terminal->screen().historyRows(), 0);
        // The clear sets pending at once, before the return happens.
        QVERIFY(memory->pending());
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 1, 20000);

        // A clear with little history asks for nothing.
        terminal->feed("a\r\nb\r\n");
        page->clearView();
        QVERIFY(!memory->pending());
    }
};

// Builds the application object and runs each private slot as a test.
QTEST_MAIN(MemoryReturnTest)
#include "MemoryReturnTest.moc"
