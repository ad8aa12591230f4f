#pragma once

#include "core/RecordingFormat.h"
#include "core/RecordingStream.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

class QObject;

namespace vn {

// What a channel hands the writer: bytes with their time, a marker, the
// loss the queue caused, and the recording's start, description and end.
struct RecordingItem {
    enum class Kind : quint8 { Begin, Bytes, Marker, Lost, Describe, End, Flush };
    Kind kind = Kind::Bytes;
    char type = 'r';                 // Bytes: 'r' received, 't' sent
    recording::Event event = recording::Event::Notice; // Marker
    quint32 stream = 0;
    qint64 utcMs = 0;
    qint64 count = 0;                // Lost: bytes; Flush: its generation
    qint64 sinceMs = 0;              // Lost: the first byte dropped
    QString peer;
    QByteArray bytes;                // shared with the journal's piece, never copied
    QString message;
    std::shared_ptr<const RecordingDescription> description; // Begin, Describe
};

// The one thread that writes every channel's recording. Channels hand it
// items through a queue bounded in bytes; bytes that find no room are the
// caller's to count and to say (the writer never blocks the window). The
// thread sleeps on its condition variable while nothing comes, and with a
// deadline only while something is not yet handed to the system: whatever
// it took in is in the files within FlushEvery, a marker at once.
//
// Made on the window's thread, and destroyed there: the destructor lets the
// thread write what is queued, end every stream and stop.
class RecordingWriter {
public:
    static constexpr qint64 DefaultQueueBytes = 64 * 1024 * 1024;
    static constexpr std::chrono::milliseconds FlushEvery{500};
    // While the writer waits on its deadline, a queue this full wakes it.
    static constexpr qint64 WakeBytes = 1024 * 1024;

    using Reporter = std::function<void(const RecordingReport&)>;

    explicit RecordingWriter(qint64 queueBytes = DefaultQueueBytes);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // A new stream's id; its reports come to `reporter` on this thread, until
    // forget(id).
    quint32 add(Reporter reporter);
    void forget(quint32 id);
    // Queues the item. Bytes are refused (false) when the queue has no room
    // for them; every other kind is always taken.
    bool push(RecordingItem&& item);
    // Queues `loss` and then `item` when the queue is at most half full with
    // them; neither otherwise. One loss is thus one marker, not one a piece.
    bool pushAfterLoss(RecordingItem&& loss, RecordingItem&& item);
    // Returns once everything queued before it is written and handed to the
    // system (tests and benchmarks).
    void finish();

    // A disk that does not answer, for tests and benchmarks: while held the
    // thread takes nothing from the queue.
    void hold();
    void release();

    qint64 queuedBytes() const;
    qint64 queueLimit() const { return m_limit; }
    // How many times the thread woke (the idle tests count them).
    qint64 wakeups() const;

private:
    enum class Sleep { Awake, Idle, UntilDeadline, Woken };
    static qint64 cost(const RecordingItem& item);
    // Under the lock: whether to wake the writer for what was just queued.
    bool wakeFor(bool bytes);
    void run();
    void handle(RecordingItem& item, qint64& flushed);
    void deliver(quint32 id, const RecordingReport& report);

    const qint64 m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<RecordingItem> m_incoming;
    qint64 m_queued = 0;
    Sleep m_sleep = Sleep::Awake;
    bool m_stopping = false;
    bool m_held = false;
    qint64 m_flushAsked = 0;
    qint64 m_flushDone = 0;
    qint64 m_wakeups = 0;

    // The writer thread's own.
    std::vector<RecordingItem> m_working;
    std::unordered_map<quint32, std::unique_ptr<RecordingStream>> m_streams;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;

    // The window thread's own.
    quint32 m_nextId = 1;
    std::map<quint32, Reporter> m_reporters;
    std::unique_ptr<QObject> m_relay; // where reports are posted to reach the window's thread

    std::thread m_thread; // last: started once everything above is made
};

} // namespace vn
