/*
 * Runs one worker thread that takes jobs from a queue shared under m_lock, makes each job's folder
 * and writes it with saveWhole(). save() queues or replaces a job; the worker sets m_writing while
 * a job runs with the lock released. Failures collect in m_failures, and report() turns them into
 * failed() signals on the object's thread, either queued from the worker or called by finish().
 */
#include "platform/WholeFileWriter.h"

#include "platform/FolderAccess.h"
#include "platform/SystemErrorText.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace vn {

WholeFileWriter::WholeFileWriter(QObject* parent)
    : QObject(parent)
{
    // m_thread is the last member, so every member the thread reads is constructed before it
    // starts.
    m_thread = std::thread([this] { run(); });
}

WholeFileWriter::~WholeFileWriter()
{
    {
        std::lock_guard guard(m_lock);
        // Set under the lock so the worker cannot miss the wake between its check and its wait.
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread writes what is still waiting before it ends.
    m_thread.join();
}

void WholeFileWriter::save(const QString& path, const QByteArray& bytes)
{
    {
        std::lock_guard guard(m_lock);
        // Only a job still waiting is replaced; one the worker has already taken runs, and the
        // newer bytes follow as a fresh job.
        const auto older = std::find_if(m_waiting.begin(), m_waiting.end(),
                                        [&](const Job& job) { return job.path == path; });
        if (older != m_waiting.end())
            older->bytes = bytes;
        else
            m_waiting.push_back({path, bytes});
    }
    m_wake.notify_one();
}

void WholeFileWriter::finish()
{
    {
        std::unique_lock guard(m_lock);
        // Waits on both conditions: an empty queue alone would return while the last job is still
        // being written.
        m_idle.wait(guard, [this] { return m_waiting.empty() && !m_writing; });
    }
    report();
}

bool WholeFileWriter::busy() const
{
    std::lock_guard guard(m_lock);
    return !m_waiting.empty() || m_writing;
}

void WholeFileWriter::run()
{
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // stopping, and nothing left to write
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_writing = true;
        // Unlocked for the write, so save(), busy() and finish() never wait on the disk.
        guard.unlock();

        // A folder that cannot be made is said as the system said it: the
        // write would only find the folder missing.
        QString reason;
        if (const platform::FolderFailure failure = platform::makeFolders(QFileInfo(job.path).absolutePath()))
            reason = QStringLiteral("无法创建文件夹 %1：%2")
                         .arg(QDir::toNativeSeparators(failure.folder), systemErrorText(failure.code));
        else
            reason = saveWhole(job.path, job.bytes);

        guard.lock();
        m_writing = false;
        if (!reason.isEmpty()) {
            m_failures.push_back({job.path, std::move(reason)});
            // Reported on the writer's own thread; finish() may get there first.
            QMetaObject::invokeMethod(this, &WholeFileWriter::report, Qt::QueuedConnection);
        }
        // Signalled only once the queue is empty, which is all finish() waits for.
        if (m_waiting.empty())
            m_idle.notify_all();
    }
}

void WholeFileWriter::report()
{
    std::deque<Outcome> failures;
    {
        std::lock_guard guard(m_lock);
        // Taken out under the lock so the signals are emitted unlocked; a slot that calls save()
        // then cannot deadlock.
        failures.swap(m_failures);
    }
    // A slot may destroy the writer; the failures not yet emitted are then dropped.
    const QPointer<WholeFileWriter> alive(this);
    for (const Outcome& each : failures) {
        if (!alive)
            return;
        Q_EMIT failed(each.path, each.reason);
    }
}

} // namespace vn
