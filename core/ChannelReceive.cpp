#include "core/Channel.h"

#include "core/Choices.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/TextEncoding.h"
#include "core/script/FrameScriptProcessor.h"

#include <QJsonArray>
#include <QTextCodec>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vn {

void Channel::receive(const QByteArray& piece, const QString& peer, bool moreOfTheRead)
{
    if (piece.size() <= MaxPiece) {
        receivePiece(piece, peer, moreOfTheRead);
        return;
    }
    for (qsizetype at = 0; at < piece.size(); at += MaxPiece)
        receivePiece(piece.mid(at, MaxPiece), peer, moreOfTheRead || at + MaxPiece < piece.size());
}

void Channel::receivePiece(const QByteArray& data, const QString& peer, bool moreOfTheRead)
{
    if (data.isEmpty())
        return;
    m_rxBytes += data.size();
    const bool transfer = transferActive();
    const qint64 eventSeq = m_engine->journal().append(
        m_id, QStringLiteral("rx"), data, peer,
        transfer ? QStringLiteral("file-transfer") : QString(), false, m_config.kind);
    recordBytes('r', data, peer, transfer);
    Q_EMIT bytesReceived(data);
    if (transfer) {
        m_engine->eventsAppended();
        return;
    }

    // This runs from Qt slots, so nothing may escape it; the raw bytes above
    // are journaled whatever happens here. Only the structured parser is
    // switched off when it fails. A failure of the wave lines or the frame
    // script (only memory running out makes one) costs them this piece, and
    // the next is decoded as usual: the notice says no more than that.
    Source* source = nullptr;
    const QString missed = QStringLiteral("这段数据未能解码，后续数据照常解码：");
    try {
        QString forgotten;
        source = &m_peers.heard(peer, forgotten);
        if (!forgotten.isEmpty())
            m_forgottenNote.forgot(forgotten);
        if (m_scriptEnabled && m_processor)
            m_processor->submit(data, peer, eventSeq);
        source->readWave(data);
    } catch (const std::exception& failure) {
        decoderFailed(missed + errorText(failure));
    } catch (...) {
        decoderFailed(missed + QStringLiteral("未知错误"));
    }
    if (source && m_parserMode != QLatin1String("off")) {
        try {
            source->readDocuments(data, m_parserMode, m_encoding, eventSeq, peer, moreOfTheRead);
        } catch (const std::exception& failure) {
            m_parserMode = QStringLiteral("off");
            decoderFailed(QStringLiteral("结构化解析已停用：") + errorText(failure));
        } catch (...) {
            m_parserMode = QStringLiteral("off");
            decoderFailed(QStringLiteral("结构化解析已停用：未知错误"));
        }
    }
    m_engine->eventsAppended();
}

void Channel::decoderFailed(const QString& message)
{
    m_engine->journal().append(m_id, QStringLiteral("status"), QByteArray(), QString(), message, false,
                             m_config.kind);
    recordNotice(message);
    m_engine->channelChanged();
}

// A line in the page and an event agents read; the channel's state is as it
// was, so nothing else is told. Said in the middle of a piece's decoding or
// by the note's own timer: either way whoever sleeps until the journal grows
// hears of it.
void Channel::sayForgotten(const QString& line)
{
    m_engine->journal().append(m_id, QStringLiteral("status"), QByteArray(), QString(), line, false, m_config.kind);
    recordNotice(line);
    m_engine->eventsAppended();
}

QJsonObject Channel::readRecords(qint64 cursor, int limit, const QJsonObject& cursors, bool script) const
{
    if (limit < 1 || limit > 500 || cursor < 0)
        fail(QStringLiteral("解析游标 >= 0，limit 范围 1..500，收到的是 %1")
                 .arg(cursor < 0 ? QStringLiteral("after %1").arg(cursor) : QStringLiteral("limit %1").arg(limit)));
    QJsonObject out;
    qint64 dropped = 0;
    for (const auto& [key, source] : m_peers) {
        qint64 c = cursor;
        const QJsonValue own = cursors.value(key);
        if (own.isDouble()) {
            const double v = own.toDouble();
            // Integral, whatever its size: a huge one is far ahead, a very
            // negative one is still negative.
            if (v == std::floor(v))
                c = v < -9.2e18 ? -1 : v > 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(v);
        }
        if (c < 0)
            fail(QStringLiteral("解析游标不能为负数，收到的是 cursors.%1 %2")
                     .arg(key, QString::number(own.toDouble(), 'g', 19)));
        const RecordList& list = script ? source->script() : source->structured();
        QJsonArray found;
        bool hasMore = false;
        qint64 lastReturned = 0;
        const qint64 oldest = list.oldestSeq();
        // Numbers in a list are consecutive: start right after the cursor.
        std::size_t index = c < oldest ? 0 : std::size_t(c - oldest + 1);
        for (; index < list.size(); ++index) {
            if (found.size() >= limit) {
                hasMore = true;
                break;
            }
            found.append(list.object(index));
            lastReturned = oldest + qint64(index);
        }
        QJsonObject entry;
        entry.insert(QLatin1String("records"), found);
        entry.insert(QLatin1String("next_cursor"), hasMore ? lastReturned : list.seq());
        entry.insert(QLatin1String("has_more"), hasMore);
        entry.insert(QLatin1String("gap"), c < oldest - 1);
        entry.insert(QLatin1String("oldest_cursor"), oldest);
        if (!script) {
            entry.insert(QLatin1String("dropped_chars"), source->droppedChars());
            dropped += source->droppedChars();
        }
        out.insert(key, entry);
    }
    QJsonObject result;
    result.insert(QLatin1String("channel_id"), m_id);
    result.insert(QLatin1String("sources"), out);
    if (!script)
        result.insert(QLatin1String("dropped_chars"), dropped);
    return result;
}

QJsonObject Channel::structured(qint64 cursor, int limit, const QJsonObject& cursors) const
{
    QJsonObject result = readRecords(cursor, limit, cursors, false);
    result.insert(QLatin1String("mode"), m_parserMode);
    return result;
}

QJsonObject Channel::scriptResults(qint64 cursor, int limit, const QJsonObject& cursors) const
{
    QJsonObject result = readRecords(cursor, limit, cursors, true);
    result.insert(QLatin1String("enabled"), m_scriptEnabled);
    result.insert(QLatin1String("error"), m_scriptError);
    return result;
}

QJsonObject Channel::waveform(int n) const
{
    if (n < 1 || n > WaveSamples::MaxSamples)
        fail(QStringLiteral("波形采样范围 1..5000，收到的是 %1").arg(n));
    QJsonObject out;
    for (const auto& [key, source] : m_peers) {
        const WaveSamples& samples = source->samples();
        const std::size_t count = std::min(std::size_t(n), samples.size());
        QJsonObject entry;
        entry.insert(QLatin1String("samples"), samples.objects(samples.size() - count));
        entry.insert(QLatin1String("total_samples"), source->sampleCount());
        entry.insert(QLatin1String("rejected_lines"), source->rejectedLines());
        out.insert(key, entry);
    }
    QJsonObject result;
    result.insert(QLatin1String("channel_id"), m_id);
    result.insert(QLatin1String("protocol"), QStringLiteral("wave/1"));
    result.insert(QLatin1String("sources"), out);
    return result;
}

void Channel::configureParser(const QString& mode, const QString& textEncoding)
{
    static const QStringList modes{QStringLiteral("off"), QStringLiteral("auto"),
                                   QStringLiteral("json"), QStringLiteral("xml")};
    if (!modes.contains(mode))
        fail(choiceRefusal(QStringLiteral("解析格式无效"), mode, modes));
    // Refused here, so the receive path never meets an unknown encoding.
    if (!QTextCodec::codecForName(textEncoding.toUtf8()))
        fail(unknownEncoding(QStringLiteral("不支持的解析编码"), textEncoding));
    if (mode == m_parserMode && textEncoding == m_encoding)
        return;
    m_peers.resetTexts();
    m_parserMode = mode;
    m_encoding = textEncoding;
}

} // namespace vn
