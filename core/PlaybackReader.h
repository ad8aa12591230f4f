#pragma once

#include "core/RecordingFormat.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vn {

// One part of a recording as a playback knows it: where it is, its header,
// and the times of its first and last record (-1 for a part that holds none).
struct PlaybackPart {
    QString path;
    recording::Header header;
    qint64 firstMs = -1;
    qint64 lastMs = -1;
};

// What the reader hands the playback, in the order of the files.
struct PlaybackItem {
    enum class Kind {
        Record,  // a record: bytes received or sent, or a marker
        Part,    // the next part begins (`part`)
        Skipped, // lines that broke the grammar were passed over
        End,     // the last part ended
        Failed,  // a part could not be read on (`message`)
    };
    Kind kind = Kind::Record;
    recording::Record record;
    int part = 0;
    // Skipped: the cause of the first line skipped in the part, where it
    // began, and how many the part has skipped so far.
    QString message;
    qint64 offset = 0;
    qint64 count = 0;
};

// Reads a recording on a thread of its own ("PlaybackReader"), ahead of the
// playback by a bounded amount: it finds the parts that follow the one given
// (a part names the one before it in its header, so the folder's headers are
// read once), the time each spans, and then reads records in order from the
// first part on, or from any time (halving a part on its records' times).
// The owner takes what was read on its own thread; the reader sleeps while
// its read-ahead is full, and wakes when the owner takes from it, moves it or
// stops it.
class PlaybackReader {
public:
    // The read-ahead: about a second of the fastest link, and a bound on the
    // records whatever their size.
    static constexpr qint64 AheadBytes = 4 * 1024 * 1024;
    static constexpr qsizetype AheadItems = 8192;
    // What one read hands over at most before it looks at the owner again.
    static constexpr qint64 BatchBytes = 256 * 1024;
    static constexpr int BatchItems = 512;
    // The folder's files looked at for later parts.
    static constexpr int MaxScanned = 10000;

    // Starts reading `recPath`. `wake` is called on the reader's thread when
    // something waits for the owner that did not before (the parts found,
    // records, the end): it posts to the owner's thread, which then takes.
    PlaybackReader(const QString& recPath, std::function<void()> wake);
    // Stops the thread and waits for it: at most a read of BatchBytes.
    ~PlaybackReader();
    PlaybackReader(const PlaybackReader&) = delete;
    PlaybackReader& operator=(const PlaybackReader&) = delete;

    // Whether the parts are known (or the first could not be read: failure()).
    bool ready() const;
    QString failure() const;
    // The parts, the first being the one given; known once ready().
    std::vector<PlaybackPart> parts() const;

    // Moves what waits to the end of `into`; the reader reads on.
    void take(std::deque<PlaybackItem>& into);
    // How many items wait to be taken.
    qsizetype waiting() const;
    // Reads on from the first record at `utcMs` or later; what was read ahead
    // before is dropped, and so is what the reader had in hand.
    void seek(qint64 utcMs);

    // The parts that follow `recPath` (each names the one before it), found
    // among the folder's files; the first is `recPath` itself. None, with the
    // cause, when it is no recording. `stop` ends the search early.
    static std::optional<std::vector<PlaybackPart>> findParts(const QString& recPath, QString* why,
                                                              const std::atomic<bool>* stop = nullptr);

private:
    void run(QString recPath);
    // Hands `items` over unless a seek came meanwhile; wakes the owner.
    void deliver(std::vector<PlaybackItem>& items, quint64 generation);

    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeReader;
    std::atomic<bool> m_stop{false};
    // Under m_mutex.
    bool m_ready = false;
    QString m_failure;
    std::vector<PlaybackPart> m_parts;
    std::deque<PlaybackItem> m_items;
    qint64 m_itemBytes = 0;
    bool m_wakePosted = false;
    std::optional<qint64> m_seekTo;
    quint64 m_generation = 0;
    // Started last: everything above is whole when it runs.
    std::thread m_thread;
};

} // namespace vn
