/*
 * A single writer thread takes channels' items from a byte-bounded queue under one mutex. It swaps
 * the whole queue out, feeds each item to its channel's RecordingStream, and flushes every stream
 * when a deadline passes, when finish() asks or when stopping. Streams' reports are posted to a
 * relay QObject and reach the reporters registered with add() on the thread that owns the relay.
 * finish() and the thread share a flush-generation count to know when a flush has gone through.
 */
#include "core/RecordingWriter.h"

#include <QObject>

#include <pthread.h>

namespace vn {

RecordingWriter::RecordingWriter(qint64 queueBytes)
    : m_limit(queueBytes)
    , m_relay(std::make_unique<QObject>())
{
    m_relay->setObjectName(QStringLiteral("recordingReports"));
    // The thread starts only after every member above it is built, because run() uses them at
    // once.
    m_thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "RecordingWriter");
        run();
    });
}

RecordingWriter::~RecordingWriter()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Setting this under the lock ensures the wait loop in run() sees it. The thread then
        // drains the queue, ends each stream and returns, so join() waits for all writing.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    // Reports still on their way go with the relay.
    m_relay.reset();
}

qint64 RecordingWriter::cost(const RecordingItem& item)
{
    // The item itself and what it holds alive.
    return qint64(sizeof(RecordingItem)) + item.bytes.size() + item.message.size() * 2;
}

quint32 RecordingWriter::add(Reporter reporter)
{
    const quint32 id = m_nextId++;
    m_reporters.emplace(id, std::move(reporter));
    return id;
}

void RecordingWriter::forget(quint32 id)
{
    m_reporters.erase(id);
}

void RecordingWriter::deliver(quint32 id, const RecordingReport& report)
{
    const auto found = m_reporters.find(id);
    // Reports are posted and arrive later, so one for an id already forgotten, or with an empty
    // reporter, is dropped here.
    if (found != m_reporters.end() && found->second)
        found->second(report);
}

bool RecordingWriter::wakeFor(bool bytes)
{
    // A sleeping writer is woken by the first item, by anything but bytes (a
    // marker is written at once), and by a queue filling up; the bytes in
    // between wait for its deadline.
    if (m_sleep == Sleep::Idle || (m_sleep == Sleep::UntilDeadline && (!bytes || m_queued >= WakeBytes))) {
        // Once Woken, further pushes do not notify again until the thread next goes to sleep.
        m_sleep = Sleep::Woken;
        return true;
    }
    return false;
}

bool RecordingWriter::push(RecordingItem&& item)
{
    const qint64 size = cost(item);
    const bool bytes = item.kind == RecordingItem::Kind::Bytes;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Only bytes are checked against the limit. Other kinds may take the queue past it.
        if (bytes && m_queued + size > m_limit)
            return false;
        m_queued += size;
        m_incoming.push_back(std::move(item));
        wake = wakeFor(bytes);
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

bool RecordingWriter::pushAfterLoss(RecordingItem&& loss, RecordingItem&& item)
{
    const qint64 size = cost(loss) + cost(item);
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Half the limit is used here, so a burst of pieces after a loss cannot fill the queue
        // again at once. With the default 64 MiB, the pair is taken only while the queue, with
        // them, stays within 32 MiB.
        if (m_queued + size > m_limit / 2)
            return false;
        m_queued += size;
        m_incoming.push_back(std::move(loss));
        m_incoming.push_back(std::move(item));
        wake = wakeFor(false);
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

void RecordingWriter::finish()
{
    RecordingItem flush;
    flush.kind = RecordingItem::Kind::Flush;
    qint64 generation = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Each call gets its own generation. The flush item is not bytes, so push() always takes
        // it.
        generation = ++m_flushAsked;
    }
    flush.count = generation;
    push(std::move(flush));
    std::unique_lock<std::mutex> lock(m_mutex);
    // This returns once run() has flushed every stream after handling an item of this generation
    // or a later one.
    m_done.wait(lock, [&] { return m_flushDone >= generation; });
}

void RecordingWriter::hold()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
}

void RecordingWriter::release()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_held = false;
    }
    m_wake.notify_one();
}

qint64 RecordingWriter::queuedBytes() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued;
}

qint64 RecordingWriter::wakeups() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_wakeups;
}

void RecordingWriter::handle(RecordingItem& item, qint64& flushed)
{
    using Kind = RecordingItem::Kind;
    if (item.kind == Kind::Flush) {
        // Several finish() calls in one batch are all answered by the highest generation seen.
        flushed = std::max(flushed, item.count);
        return;
    }
    if (item.kind == Kind::Begin) {
        const quint32 id = item.stream;
        QObject* relay = m_relay.get();
        auto reporter = [this, relay, id](const RecordingReport& report) {
            // The report is copied into the posted call, and deliver runs on the relay's thread,
            // so the window's reporters are used only there.
            QMetaObject::invokeMethod(relay, [this, id, report] { deliver(id, report); }, Qt::QueuedConnection);
        };
        auto stream = std::make_unique<RecordingStream>(item.description, std::move(reporter));
        stream->begin(item.utcMs);
        m_streams[id] = std::move(stream);
        return;
    }
    const auto found = m_streams.find(item.stream);
    // Items for an id with no stream, such as any after its End, are ignored.
    if (found == m_streams.end())
        return;
    RecordingStream& stream = *found->second;
    switch (item.kind) {
    case Kind::Bytes:
        stream.bytes(item.type, item.peer, item.bytes, item.utcMs);
        break;
    case Kind::Marker:
        stream.marker(item.event, item.peer, item.message, item.utcMs);
        break;
    case Kind::Lost:
        stream.lost(item.count, item.sinceMs, item.utcMs);
        break;
    case Kind::Describe:
        stream.describe(item.description, item.utcMs);
        break;
    case Kind::End:
        stream.end(item.utcMs);
        m_streams.erase(found);
        break;
    case Kind::Begin:
    case Kind::Flush:
        break;
    }
}

void RecordingWriter::run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        while ((m_incoming.empty() || m_held) && !m_stopping) {
            if (m_held) {
                m_sleep = Sleep::Awake;
                m_wake.wait(lock);
            } else if (m_deadline) {
                m_sleep = Sleep::UntilDeadline;
                // A timeout with nothing queued leaves the wait so the due flush runs. Any other
                // wake-up checks the loop condition again.
                if (m_wake.wait_until(lock, *m_deadline) == std::cv_status::timeout && m_incoming.empty())
                    break;
            } else {
                m_sleep = Sleep::Idle;
                m_wake.wait(lock);
            }
            // This counts every return from a wait, including timeouts.
            ++m_wakeups;
        }
        m_sleep = Sleep::Awake;
        // Streams are handled without the lock, so channels can keep pushing meanwhile.
        m_working.swap(m_incoming);
        const bool stopping = m_stopping;
        lock.unlock();

        qint64 done = 0;
        qint64 flushed = 0;
        for (RecordingItem& item : m_working) {
            done += cost(item);
            handle(item, flushed);
        }
        const bool flushAll = flushed > 0;
        // Let go of the journal's pieces now, not at the next swap.
        m_working.clear();

        const Clock::time_point now = Clock::now();
        if (flushAll || stopping || (m_deadline && now >= *m_deadline)) {
            for (auto& entry : m_streams)
                entry.second->flush();
            m_deadline.reset();
        }
        bool unflushed = false;
        for (const auto& entry : m_streams)
            unflushed = unflushed || entry.second->unflushed();
        if (!unflushed)
            m_deadline.reset();
        else if (!m_deadline)
            m_deadline = now + FlushEvery;

        lock.lock();
        // Room in the queue is given back only now, after the items it counted have been handled.
        m_queued -= done;
        if (flushAll) {
            // This is updated after the streams were flushed, so finish() returns only once its
            // data has reached the system.
            m_flushDone = std::max(m_flushDone, flushed);
            m_done.notify_all();
        }
        // Items that arrived during this batch are handled before the thread stops.
        if (stopping && m_incoming.empty())
            break;
    }
    lock.unlock();
    for (auto& entry : m_streams)
        entry.second->end(entry.second->lastMs());
    m_streams.clear();
}

} // namespace vn
