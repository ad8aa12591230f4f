#include "platform/QuitSignals.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>

using namespace vn;

namespace {

int calls = 0;
void countingHandler(int)
{
    ++calls;
}

// The child of QuitSignalsChild.cpp, killed by its own id if a test leaves it.
class Child {
public:
    explicit Child(bool hangupIgnored)
        : process(std::make_unique<QProcess>())
    {
        if (hangupIgnored) {
            // Between fork and exec, as nohup leaves it.
            process->setChildProcessModifier([] { std::signal(SIGHUP, SIG_IGN); });
        }
        process->start(QStringLiteral(QUIT_SIGNALS_CHILD), {});
    }
    ~Child()
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    // Until the child has said `line` (true), or has ended or let 60 s pass.
    bool said(const QByteArray& line)
    {
        const QDeadlineTimer deadline(60000);
        while (!heard.split('\n').contains(line)) {
            if (deadline.hasExpired() || process->state() == QProcess::NotRunning)
                return false;
            process->waitForReadyRead(100);
            heard += process->readAllStandardOutput();
        }
        return true;
    }
    void send(int number) { ::kill(pid_t(process->processId()), number); }

    std::unique_ptr<QProcess> process;
    QByteArray heard;
};

} // namespace

class QuitSignalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstRequestReachesTheLoop_data();
    void firstRequestReachesTheLoop();
    void oneHolderAtATime();
    void earlierHandlingComesBack();
    void secondRequestEndsASlowExit_data();
    void secondRequestEndsASlowExit();
    void firstRequestLetsTheExitFinish();
    void signalIgnoredAtStartStaysIgnored();
    void requestIsSeenWithoutTheLoop();
    void signalBlockedAtStartIsHeard();
};

void QuitSignalsTest::firstRequestReachesTheLoop_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void QuitSignalsTest::firstRequestReachesTheLoop()
{
    QFETCH(int, number);
    QuitSignals quit;
    QVERIFY(quit.isActive());
    QSignalSpy requested(&quit, &QuitSignals::requested);
    QCOMPARE(::raise(number), 0);
    // Said from the loop, not from the handler.
    QCOMPARE(requested.size(), 0);
    QVERIFY(requested.wait(10000));
    QCOMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().toInt(), number);
}

void QuitSignalsTest::oneHolderAtATime()
{
    auto first = std::make_unique<QuitSignals>();
    QVERIFY(first->isActive());
    {
        const QuitSignals second;
        QVERIFY(!second.isActive());
    }
    // The second one going leaves the first in charge.
    QSignalSpy requested(first.get(), &QuitSignals::requested);
    QCOMPARE(::raise(SIGTERM), 0);
    QVERIFY(requested.wait(10000));
    first.reset();
    const QuitSignals again;
    QVERIFY(again.isActive());
}

void QuitSignalsTest::earlierHandlingComesBack()
{
    struct sigaction counting {};
    counting.sa_handler = countingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction before {};
    QCOMPARE(::sigaction(SIGHUP, &counting, &before), 0);
    {
        const QuitSignals quit;
        QVERIFY(quit.isActive());
        struct sigaction now {};
        QCOMPARE(::sigaction(SIGHUP, nullptr, &now), 0);
        QVERIFY(now.sa_handler != countingHandler);
    }
    calls = 0;
    QCOMPARE(::raise(SIGHUP), 0);
    QCOMPARE(calls, 1);
    ::sigaction(SIGHUP, &before, nullptr);
}

void QuitSignalsTest::secondRequestEndsASlowExit_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("SIGTERM twice") << SIGTERM << SIGTERM;
    QTest::newRow("Ctrl+C twice") << SIGINT << SIGINT;
    QTest::newRow("SIGHUP, then SIGTERM") << SIGHUP << SIGTERM;
    QTest::newRow("SIGTERM, then SIGINT") << SIGTERM << SIGINT;
}

// The child is in its exit, which ends only when the test lets it: the
// second request must end it, with 128 + its number.
void QuitSignalsTest::secondRequestEndsASlowExit()
{
    QFETCH(int, first);
    QFETCH(int, second);
    Child child(false);
    QVERIFY(child.said("ready"));
    child.send(first);
    QVERIFY(child.said("requested " + QByteArray::number(first)));
    QVERIFY(child.said("exiting"));
    child.send(second);
    QVERIFY(child.process->waitForFinished(60000));
    QCOMPARE(child.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.process->exitCode(), 128 + second);
}

void QuitSignalsTest::firstRequestLetsTheExitFinish()
{
    Child child(false);
    QVERIFY(child.said("ready"));
    child.send(SIGTERM);
    QVERIFY(child.said("exiting"));
    child.process->closeWriteChannel();
    QVERIFY(child.process->waitForFinished(60000));
    QCOMPARE(child.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.process->exitCode(), 0);
}

// Started under nohup: the hang-up is not a request; the next signal is the first.
void QuitSignalsTest::signalIgnoredAtStartStaysIgnored()
{
    Child child(true);
    QVERIFY(child.said("ready"));
    child.send(SIGHUP);
    child.send(SIGTERM);
    QVERIFY(child.said("requested " + QByteArray::number(SIGTERM)));
    QVERIFY(child.said("exiting"));
    child.process->closeWriteChannel();
    QVERIFY(child.process->waitForFinished(60000));
    QCOMPARE(child.process->exitCode(), 0);
}

// Work that runs without the event loop (a head-less mode) looks between
// its steps; the loop hears of the request later all the same.
void QuitSignalsTest::requestIsSeenWithoutTheLoop()
{
    QuitSignals quit;
    QVERIFY(quit.isActive());
    QSignalSpy requested(&quit, &QuitSignals::requested);
    QCOMPARE(quit.pending(), 0);
    QCOMPARE(::raise(SIGTERM), 0);
    QCOMPARE(quit.pending(), SIGTERM);
    const QuitSignals second;
    QCOMPARE(second.pending(), 0);
    QVERIFY(requested.wait(10000));
    QCOMPARE(quit.pending(), SIGTERM);
}

// A parent that left the signal blocked through exec: it waits on the
// thread until the signals are taken, and then it is the first request.
void QuitSignalsTest::signalBlockedAtStartIsHeard()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigset_t before;
    QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    QCOMPARE(::raise(SIGINT), 0);
    {
        QuitSignals quit;
        QVERIFY(quit.isActive());
        const int pending = quit.pending();
        // Put back while the signals are still taken: a SIGINT still
        // waiting reaches the handler, not the default ending.
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        QCOMPARE(pending, SIGINT);
    }
}

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "QuitSignalsTest.moc"
