#include "core/ChannelRecorder.h"

#include "core/RecordingWriter.h"

#include <QDateTime>

namespace vn {

namespace {

QString timeOfDay(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

ChannelRecorder::ChannelRecorder(std::shared_ptr<RecordingWriter> writer, Clock clock,
                                 std::shared_ptr<const RecordingDescription> description, QObject* parent)
    : QObject(parent)
    , m_writer(std::move(writer))
    , m_clock(std::move(clock))
    , m_description(std::move(description))
{
    m_stream = m_writer->add([this](const RecordingReport& report) { reported(report); });
    pushDescription(RecordingItem::Kind::Begin);
}

ChannelRecorder::~ChannelRecorder()
{
    const qint64 at = now();
    writeLoss(at);
    m_writer->push(item(RecordingItem::Kind::End, at));
    m_writer->forget(m_stream);
}

qint64 ChannelRecorder::now()
{
    // A clock set back never takes a record before the one written last.
    m_lastMs = std::max(m_lastMs, m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch());
    return m_lastMs;
}

RecordingItem ChannelRecorder::item(RecordingItem::Kind kind, qint64 utcMs) const
{
    RecordingItem made;
    made.kind = kind;
    made.stream = m_stream;
    made.utcMs = utcMs;
    return made;
}

void ChannelRecorder::pushDescription(RecordingItem::Kind kind)
{
    RecordingItem told = item(kind, now());
    told.description = m_description;
    m_writer->push(std::move(told));
}

RecordingItem ChannelRecorder::lossItem(qint64 utcMs)
{
    RecordingItem lost = item(RecordingItem::Kind::Lost, utcMs);
    lost.count = m_lost;
    lost.sinceMs = m_lostSince;
    return lost;
}

void ChannelRecorder::lossWritten(qint64 utcMs)
{
    sayLater(QStringLiteral("记录写入跟不上数据：%1 字节未写入记录文件（%2 至 %3），已在记录中注明")
                 .arg(m_lost)
                 .arg(timeOfDay(m_lostSince), timeOfDay(utcMs)));
    m_lost = 0;
}

void ChannelRecorder::writeLoss(qint64 utcMs)
{
    if (m_lost == 0)
        return;
    m_writer->push(lossItem(utcMs));
    lossWritten(utcMs);
}

void ChannelRecorder::bytes(char type, const QByteArray& data, const QString& peer)
{
    if (data.isEmpty())
        return;
    const qint64 at = now();
    RecordingItem piece = item(RecordingItem::Kind::Bytes, at);
    piece.type = type;
    piece.peer = peer;
    piece.bytes = data;
    if (m_lost == 0) {
        if (m_writer->push(std::move(piece)))
            return;
        m_lostSince = at;
        sayLater(QStringLiteral("记录写入跟不上数据（磁盘慢于连接），正在丢弃未能写入的数据，恢复后会在记录中注明丢失的字节数"));
    } else if (m_writer->pushAfterLoss(lossItem(at), std::move(piece))) {
        // The loss is in the queue ahead of the bytes taken again.
        lossWritten(at);
        return;
    }
    m_lost += data.size();
    m_lostTotal += data.size();
}

void ChannelRecorder::marker(recording::Event event, const QString& message, const QString& peer)
{
    // A loss under way is written once bytes are taken again, its times
    // saying when it was: the notices said meanwhile (this loss's own
    // among them) do not end it.
    RecordingItem marked = item(RecordingItem::Kind::Marker, now());
    marked.event = event;
    marked.peer = peer;
    marked.message = message;
    m_writer->push(std::move(marked));
}

void ChannelRecorder::describe(std::shared_ptr<const RecordingDescription> description)
{
    m_description = std::move(description);
    pushDescription(RecordingItem::Kind::Describe);
}

void ChannelRecorder::sayLater(const QString& message)
{
    // Said from the receive path: the page hears it on the next turn, not
    // in the middle of a piece.
    QMetaObject::invokeMethod(this, [this, message] { Q_EMIT said(message); }, Qt::QueuedConnection);
}

void ChannelRecorder::reported(const RecordingReport& report)
{
    using Kind = RecordingReport::Kind;
    switch (report.kind) {
    case Kind::Started:
        m_file = report.path;
        Q_EMIT said(QStringLiteral("开始记录到文件 %1（精确字节在同名 .rec 文件中）").arg(report.path));
        break;
    case Kind::Rotated:
        m_file = report.path;
        break;
    case Kind::Paused:
        m_paused = true;
        Q_EMIT said(QStringLiteral("记录已暂停：%1（%2）；会话照常进行，能够写入时自动继续记录")
                        .arg(report.text, report.path));
        break;
    case Kind::Resumed:
        m_paused = false;
        if (!report.path.isEmpty())
            m_file = report.path;
        Q_EMIT said(QStringLiteral("记录已恢复：%1").arg(report.text));
        break;
    case Kind::Removed:
        // Once a recording: the cap keeps removing as the recording goes on,
        // and each removal is in the files themselves.
        if (!m_removalsSaid) {
            m_removalsSaid = true;
            Q_EMIT said(report.text);
        }
        break;
    case Kind::Skipped:
        Q_EMIT said(report.text);
        break;
    }
    Q_EMIT changed();
}

} // namespace vn
