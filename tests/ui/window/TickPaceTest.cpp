#include "core/Channel.h"
#include "core/Engine.h"
#include "core/ssh/SshConfigWatch.h"
#include "tests/mcp/HttpClient.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/LogView.h"
#include "ui/window/MemoryReturn.h"
#include "ui/window/PortPoll.h"
#include "ui/window/TickPace.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QDebug>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using namespace vn;
using namespace vn::test;

// A window with nothing to do sleeps: its tick stops once a tick finds
// nothing, no timer of it runs, and the pool's threads wait for work. The
// first thing that may give the tick work starts it again: a journal event,
// whoever appends it, the user's hand, an agent's call.
class TickPaceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void anIdleWindowSleeps();
    void aJournalEventWakesIt();
    void theUserWakesIt();
    void anAgentWakesIt();
    void aPageResumedReadsWhatCame();
    void aTornOffWindowSleepsAndWakes();

private:
    QTimer* tickTimer(Window* target) const { return target->findChild<QTimer*>(QStringLiteral("tickTimer")); }
    TickPace* pace(Window* target) const { return target->findChild<TickPace*>(QStringLiteral("tickPace")); }
    // Every timer of the window that runs, by name.
    static QStringList running(const QObject* target);
    // Waits until the window sleeps with nothing running.
    bool sleeps(Window* window) const;
    // A loop:// page of the window, bound and connected.
    SessionPage* loopPage(Channel** channel);

    QTemporaryDir home;
    QTemporaryDir devices;
    std::unique_ptr<WorkspaceFixture> fixture;
    Window* window = nullptr;
};

void TickPaceTest::initTestCase()
{
    // The SSH watch follows a home folder of the test's own, and the port
    // list a device folder of its own: nothing else on the machine wakes them.
    qputenv("HOME", home.path().toLocal8Bit());
}

void TickPaceTest::init()
{
    fixture = std::make_unique<WorkspaceFixture>();
    window = fixture->open();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->portPoll()->start({devices.path()});
    // The heap is looked at a moment after the last tick, not 10 s.
    window->findChild<MemoryReturn*>(QStringLiteral("memoryReturn"))->setWatchInterval(20);
}

void TickPaceTest::cleanup()
{
    fixture.reset();
    window = nullptr;
}

QStringList TickPaceTest::running(const QObject* target)
{
    QStringList names;
    for (const QTimer* timer : target->findChildren<QTimer*>()) {
        if (timer->isActive())
            names.append(timer->objectName().isEmpty() ? QString::fromLatin1(timer->parent()->metaObject()->className())
                                                       : timer->objectName());
    }
    return names;
}

bool TickPaceTest::sleeps(Window* target) const
{
    const bool asleep = QTest::qWaitFor(
        [&] {
            return pace(target)->asleep() && running(target).isEmpty()
                && QThreadPool::globalInstance()->activeThreadCount() == 0;
        },
        20000);
    if (!asleep)
        qWarning() << "still running:" << running(target) << "asleep:" << pace(target)->asleep();
    return asleep;
}

SessionPage* TickPaceTest::loopPage(Channel** channel)
{
    Config loop;
    loop.port = QStringLiteral("loop://");
    *channel = fixture->engine.open(loop);
    SessionPage* page = nullptr;
    if (!QTest::qWaitFor([&] { return (page = window->findPane(*channel)) != nullptr; }, 20000))
        return nullptr;
    window->showPane(page);
    return page;
}

void TickPaceTest::anIdleWindowSleeps()
{
    QVERIFY(tickTimer(window));
    QCOMPARE(tickTimer(window)->interval(), TickPace::kPeriodMs);
    QVERIFY(sleeps(window));
    if (!running(window).isEmpty())
        QFAIL(qPrintable(running(window).join(QLatin1Char(' '))));
    // The port list and the SSH configuration are watched, not polled.
    QVERIFY(!window->portPoll()->polling());
    QCOMPARE(window->portPoll()->watchedFolders(), QStringList{devices.path()});
    auto* ssh = window->findChild<SshConfigWatch*>(QStringLiteral("sshConfigWatch"));
    QVERIFY(ssh && !ssh->polling());
    QVERIFY(ssh->watchedFolders().contains(home.path()));
    // The pool's idle threads wait for work without end.
    QVERIFY(QThreadPool::globalInstance()->expiryTimeout() < 0);

    // Asleep, nothing ticks.
    QSignalSpy ticks(tickTimer(window), &QTimer::timeout);
    QTest::qWait(300);
    QCOMPARE(ticks.count(), 0);
}

void TickPaceTest::aJournalEventWakesIt()
{
    Channel* channel = nullptr;
    SessionPage* page = loopPage(&channel);
    QVERIFY(page);
    QVERIFY(sleeps(window));

    // A channel's bytes, and an event journaled by anyone at all. The line
    // is in the view after the first tick that follows it.
    int ticks = 0;
    int shownAt = 0;
    const QMetaObject::Connection counting = connect(tickTimer(window), &QTimer::timeout, this, [&] {
        ++ticks;
        if (!shownAt && page->logView()->plainText().contains(QStringLiteral("first line")))
            shownAt = ticks;
    });
    channel->receive("first line\n", QString());
    QVERIFY(!pace(window)->asleep());
    QTRY_VERIFY(shownAt > 0);
    QCOMPARE(shownAt, 1);
    disconnect(counting);
    QVERIFY(sleeps(window));

    fixture->engine.journal().append(channel->id(), QStringLiteral("rx"), "second line\n", QString(), QString(), false,
                                   channel->kind());
    QVERIFY(!pace(window)->asleep());
    QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("second line")));
    QVERIFY(sleeps(window));
}

void TickPaceTest::theUserWakesIt()
{
    QVERIFY(sleeps(window));
    QTest::keyClick(window, Qt::Key_Shift);
    QVERIFY(!pace(window)->asleep());
    QVERIFY(tickTimer(window)->isActive());
    QVERIFY(sleeps(window));
    QTest::mouseClick(window->tabs(), Qt::LeftButton);
    QVERIFY(!pace(window)->asleep());
    QVERIFY(sleeps(window));
}

void TickPaceTest::anAgentWakesIt()
{
    QVERIFY(fixture->server.start(0));
    const QString session = initialize(fixture->server.serverPort());
    QVERIFY(!session.isEmpty());
    QVERIFY(sleeps(window));
    QSignalSpy ticks(tickTimer(window), &QTimer::timeout);
    const QJsonObject reply = callTool(fixture->server.serverPort(), session, QStringLiteral("get_status"));
    QVERIFY(reply.contains(QStringLiteral("result")));
    QTRY_VERIFY(ticks.count() > 0);
    QVERIFY(sleeps(window));
    // It woke on the call as the server keeps it: nothing of the window asks
    // for each record made an object.
    QVERIFY(!QObject::disconnect(&fixture->server, QMetaMethod::fromSignal(&McpServer::toolCalled), nullptr,
                                 QMetaMethod()));
}

void TickPaceTest::aPageResumedReadsWhatCame()
{
    // A paused page lets the window sleep although its channel has more; the
    // hand that resumes it has the page read what came meanwhile.
    Channel* channel = nullptr;
    SessionPage* page = loopPage(&channel);
    QVERIFY(page);
    IconButton* pause = page->toolbar()->findChild<vn::IconButton*>("pauseDisplay");
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(pause->isChecked());
    channel->receive("while paused\n", QString());
    QVERIFY(sleeps(window));
    QVERIFY(!page->logView()->plainText().contains(QStringLiteral("while paused")));
    pause->setChecked(false);
    QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("while paused")));
    QVERIFY(sleeps(window));
}

void TickPaceTest::aTornOffWindowSleepsAndWakes()
{
    Channel* channel = nullptr;
    SessionPage* page = loopPage(&channel);
    QVERIFY(page);
    QPointer<Window> torn = window->detachConnection(window->tabs()->currentIndex(), QPoint(), false);
    QVERIFY(torn);
    QVERIFY(QTest::qWaitForWindowExposed(torn.data()));
    QCOMPARE(windowOf(page), torn.data());
    QVERIFY(sleeps(torn));
    QVERIFY(sleeps(window));
    channel->receive("to the torn-off page\n", QString());
    QVERIFY(!pace(torn)->asleep());
    QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("to the torn-off page")));
    QVERIFY(sleeps(torn));
    torn->close();
    QTRY_VERIFY(!torn);
}

QTEST_MAIN(TickPaceTest)
#include "TickPaceTest.moc"
