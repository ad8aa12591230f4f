#pragma once

#include "core/RecordingFormat.h"
#include "core/RecordingStream.h"
#include "core/RecordingWriter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vn {

// A channel's recording on the window's thread: it stamps what the channel
// journals and hands it to the writer's queue, which shares each piece's
// bytes instead of copying them. Bytes the full queue refuses are counted;
// when the queue has room again their loss goes into the recording first,
// and the page is told (said()). What the writer reports of the files (the
// one written, a pause, parts the cap removed) comes back here.
class ChannelRecorder : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    ChannelRecorder(std::shared_ptr<RecordingWriter> writer, Clock clock,
                    std::shared_ptr<const RecordingDescription> description, QObject* parent = nullptr);
    // Ends the recording: the writer writes what is queued and closes its files.
    ~ChannelRecorder() override;

    // Bytes received ('r') or sent ('t') by `peer` ("" when none).
    void bytes(char type, const QByteArray& data, const QString& peer);
    void marker(recording::Event event, const QString& message, const QString& peer = QString());
    void describe(std::shared_ptr<const RecordingDescription> description);
    const RecordingDescription& description() const { return *m_description; }

    // The .log being written, "" until the writer opened one.
    const QString& file() const { return m_file; }
    bool paused() const { return m_paused; }
    // Bytes the full queue refused, ever.
    qint64 lostBytes() const { return m_lostTotal; }

Q_SIGNALS:
    // What the page says of the recording, once each.
    void said(const QString& message);
    // The file written or the pause changed.
    void changed();

private:
    qint64 now();
    // An item of this recorder's stream, of `kind`, at `utcMs`.
    RecordingItem item(RecordingItem::Kind kind, qint64 utcMs) const;
    // The recording's description as it is now, beginning the stream or
    // changing it (Begin, Describe).
    void pushDescription(RecordingItem::Kind kind);
    // The bytes the queue refused, as the item that writes their loss.
    RecordingItem lossItem(qint64 utcMs);
    void lossWritten(qint64 utcMs);
    // The loss, if any, goes into the recording before what comes at `utcMs`.
    void writeLoss(qint64 utcMs);
    void reported(const RecordingReport& report);
    void sayLater(const QString& message);

    std::shared_ptr<RecordingWriter> m_writer;
    Clock m_clock;
    std::shared_ptr<const RecordingDescription> m_description;
    quint32 m_stream = 0;
    qint64 m_lastMs = 0;
    QString m_file;
    bool m_paused = false;
    bool m_removalsSaid = false;

    // A loss under way: the queue refused bytes from `m_lostSince` on.
    qint64 m_lost = 0;
    qint64 m_lostSince = 0;
    qint64 m_lostTotal = 0;
};

} // namespace vn
