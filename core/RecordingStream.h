#pragma once

#include "core/Config.h"
#include "core/RecordingFormat.h"
#include "core/RecordingLogText.h"
#include "core/RecordingSettings.h"
#include "platform/PrivateFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace vn {

// What a channel's recording is of and how its files are made: the
// workspace's settings as they stood, the connection, and how the page that
// records reads it.
struct RecordingDescription {
    RecordingSettings settings;
    Config config;
    QString page;       // the page's name
    QString encoding = QStringLiteral("utf-8");
    bool hex = false;   // the page shows HEX

    friend bool operator==(const RecordingDescription&, const RecordingDescription&) = default;
};

// What the writer tells the channel's page of its recording.
struct RecordingReport {
    enum class Kind {
        Started,  // `path`: the part's .log now written
        Rotated,  // `path`: the next part's .log
        Paused,   // `text`: why, `path`: the file or folder concerned
        Resumed,  // `bytes` not recorded meanwhile, `text` says from when to when
        Removed,  // `names`: parts the total cap removed, `bytes` freed
        Skipped,  // `text`: a name passed over (a link, another's file)
    };
    Kind kind = Kind::Started;
    QString path;
    QString text;
    qint64 bytes = 0;
    QStringList names;
};

// One channel's recording on the writer's thread: the part being written
// (its .rec and .log), the names of the next, the pause while the disk
// refuses, and the total cap. Everything it is handed comes in time order;
// it writes its buffers when they grow or when the writer flushes.
class RecordingStream {
public:
    using Reporter = std::function<void(const RecordingReport&)>;
    using SteadyClock = std::chrono::steady_clock;

    // A part's buffers go to the system past this size.
    static constexpr qsizetype BufferBytes = 256 * 1024;
    // While paused, a try to go on at most this often (and only as data comes).
    static constexpr std::chrono::milliseconds RetryEvery{1000};

    RecordingStream(std::shared_ptr<const RecordingDescription> description, Reporter reporter);
    ~RecordingStream();
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    // The recording starts: its first part is opened (appended to, or a new
    // name, as the settings say).
    void begin(qint64 utcMs);
    // Bytes received ('r') or sent ('t'); any size, split into records.
    void bytes(char type, const QString& peer, const QByteArray& data, qint64 utcMs);
    void marker(recording::Event event, const QString& peer, const QString& message, qint64 utcMs);
    // Bytes the queue could not take, from `sinceMs` to `utcMs`.
    void lost(qint64 count, qint64 sinceMs, qint64 utcMs);
    // The page's name, its decoding or the settings changed.
    void describe(std::shared_ptr<const RecordingDescription> description, qint64 utcMs);
    // The recording stops: what waits is written and the files close.
    void end(qint64 utcMs);

    // Hands the buffers to the system; a line that waited through the last
    // flush is written first, broken.
    void flush();
    // Something is buffered or waits for its line end.
    bool unflushed() const;

    // Whether the writing is paused, and the file or folder concerned.
    bool paused() const { return m_paused; }
    const QString& logPath() const { return m_logPath; }
    // The latest time handed in.
    qint64 lastMs() const { return m_lastMs; }

private:
    struct Opened;
    // Why the last write or open failed: an error number, or a text of ours.
    struct Failure {
        int cause = 0;
        QString text;
        QString path;
    };
    void ensurePart(qint64 utcMs);
    bool openPart(qint64 utcMs, bool first, const QString& previous, int partNumber);
    bool tryName(const QString& stem, int number, bool append, Opened& into);
    void writeHeader(qint64 utcMs, bool appended);
    void rotate(qint64 utcMs, const QString& why);
    void closePart();
    // Before `needRec`/`needLog` more bytes: the size limit, midnight.
    void makeRoom(qint64 utcMs, qint64 needRec, qint64 needLog);
    // The buffers to the files; false (m_failure says why) when the system refused.
    bool writeOut();
    // After a failure: the buffers go, counted as lost; said once a pause.
    void pause(qint64 utcMs);
    // Not paused, or paused and a try to go on is due and succeeds.
    bool goOn(qint64 utcMs);
    bool tryResume(qint64 utcMs);
    void enforceCap();
    qint64 clamped(qint64 utcMs);
    void report(RecordingReport::Kind kind, const QString& path, const QString& text = {}, qint64 bytes = 0,
                const QStringList& names = {});
    QString partLogPath() const;

    std::shared_ptr<const RecordingDescription> m_description;
    Reporter m_reporter;
    platform::PrivateFolder m_folder;
    platform::HeldFile m_rec;
    platform::HeldFile m_log;
    QString m_stem;       // of the part open, number included
    QString m_previous;   // the previous part's .rec name
    QString m_logPath;
    int m_part = 0;       // this recording's part number, 0 while none
    qint64 m_partEndsMs = 0; // the local midnight that ends the part
    qint64 m_partHolds = 0;  // records written into the part past its header
    qint64 m_lastMs = 0;  // the latest time handed in, which stamps never go below
    QByteArray m_recOut;
    QByteArray m_logOut;
    qint64 m_bufferedBytes = 0; // payload bytes in m_recOut
    RecordingLogText m_text;
    qint64 m_sinceCapCheck = 0;
    Failure m_failure;

    bool m_paused = false;
    QString m_pauseReason;
    QString m_pausePath;
    qint64 m_pausedMs = 0;
    qint64 m_pausedBytes = 0;
    qint64 m_pausedMarkers = 0;
    SteadyClock::time_point m_lastTry;
};

} // namespace vn
