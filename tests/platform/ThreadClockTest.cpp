// A thread's processor clock, read from another thread: it counts the time
// the thread ran, and stands still while the thread waits, however long.

#include "platform/ThreadClock.h"

#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <memory>

using namespace vn::platform;

namespace {

// Runs on the calling thread until its own clock has moved on by `nanos`.
void spin(qint64 nanos)
{
    const ThreadClock own = ThreadClock::ofThisThread();
    const qint64 start = own.nanos().value_or(0);
    volatile quint64 sink = 0;
    while (own.nanos().value_or(start + nanos) - start < nanos)
        sink = sink + 1;
}

constexpr qint64 Millis = 1'000'000;

} // namespace

class ThreadClockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsOnlyItsThreadsRunning()
    {
        QVERIFY(ThreadClock::ofThisThread().nanos().has_value());
        ThreadClock worker;
        QSemaphore ready;
        QSemaphore release;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            worker = ThreadClock::ofThisThread();
            spin(30 * Millis);
            ready.release();
            release.acquire();   // waits, using no processor
        }));
        thread->start();
        ready.acquire();
        const std::optional<qint64> ran = worker.nanos();
        QVERIFY(ran.has_value());
        QVERIFY2(*ran >= 30 * Millis, qPrintable(QString::number(*ran)));

        // This thread runs meanwhile; the waiting one's clock barely moves.
        spin(50 * Millis);
        const std::optional<qint64> after = worker.nanos();
        QVERIFY(after.has_value());
        QVERIFY2(*after - *ran < 10 * Millis, qPrintable(QString::number(*after - *ran)));

        release.release();
        QVERIFY(thread->wait());
    }
};

QTEST_GUILESS_MAIN(ThreadClockTest)
#include "ThreadClockTest.moc"
