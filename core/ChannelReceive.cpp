#include "core/Channel.h"

#include "core/ChannelLink.h"
#include "core/Engine.h"
#include "core/Fail.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vn {

Source& Channel::sourceFor(const QString& peer)
{
    const QString key = peer.isEmpty() ? QStringLiteral("default") : peer;
    ++m_pieceCount;
    auto it = sources.find(key);
    if (it == sources.end()) {
        if (sources.size() >= MaxPeers)
            forgetIdlestPeer();
        it = sources.emplace(key, std::make_shared<Source>()).first;
    }
    it->second->heard = m_pieceCount;
    return *it->second;
}

// The peer heard from least recently goes with its samples, records and
// script results; which one it was is said once in the page, and agents read
// the count in the channel's description. A scan of at most MaxPeers, and
// only when a new peer comes to a full channel.
void Channel::forgetIdlestPeer()
{
    const auto idlest = std::min_element(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
        return a.second->heard < b.second->heard;
    });
    if (idlest == sources.end())
        return;
    const QString address = idlest->first;
    sources.erase(idlest);
    ++m_forgottenPeers;
    engine->journal.append(id, QStringLiteral("status"), QByteArray(), QString(),
                           QStringLiteral("对端超过 %1 个：已忘记最久没有收到数据的 %2（及其波形、解析记录和脚本结果）")
                               .arg(MaxPeers)
                               .arg(address),
                           false, config.kind);
}

void Channel::receive(const QByteArray& data, const QString& peer)
{
    receiveRead(data, peer, false);
}

void Channel::readAvailable(QIODevice* device, const QString& peer, bool paced)
{
    // A handler of a piece may close the channel, which lets the device go
    // (and empties it); what it still holds then belongs to nobody.
    const QPointer<QIODevice> alive(device);
    while (alive && m_link->readsFrom(device) && device->bytesAvailable() > 0) {
        qint64 limit = MaxPiece;
        if (paced) {
            // Left where it is, the rest is taken up when the allowance is renewed.
            limit = std::min(limit, engine->tcpPace.room());
            if (limit <= 0)
                return;
        }
        // The last piece is taken with readAll(), which always asks the
        // device itself once more: a socket or port that stopped reading
        // because its read-ahead was full starts again only then, and no
        // readyRead would come for data it already holds.
        const QByteArray piece = device->bytesAvailable() > limit ? device->read(limit) : device->readAll();
        if (piece.isEmpty())
            break;
        if (paced)
            engine->tcpPace.take(piece.size());
        // What the device still holds, and this loop takes now, came with
        // this piece: to the decoders it is one read.
        const bool more = device->bytesAvailable() > 0 && (!paced || engine->tcpPace.room() > 0);
        receiveRead(piece, peer, more);
    }
}

void Channel::receiveRead(const QByteArray& data, const QString& peer, bool more)
{
    if (data.size() <= MaxPiece) {
        m_moreOfTheRead = more;
        receivePiece(data, peer);
    } else {
        for (qsizetype at = 0; at < data.size(); at += MaxPiece) {
            m_moreOfTheRead = more || at + MaxPiece < data.size();
            receivePiece(data.mid(at, MaxPiece), peer);
        }
    }
    m_moreOfTheRead = false;
}

void Channel::receivePiece(const QByteArray& data, const QString& peer)
{
    if (data.isEmpty())
        return;
    m_rxBytes += data.size();
    const bool transfer = transferActive();
    const qint64 eventSeq = engine->journal.append(
        id, QStringLiteral("rx"), data, peer,
        transfer ? QStringLiteral("file-transfer") : QString(), false, config.kind);
    Q_EMIT bytesReceived(data);
    if (transfer) {
        Q_EMIT engine->eventAdded();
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
        source = &sourceFor(peer);
        if (scriptEnabled && processor)
            submitScript(data, peer, eventSeq);
        parseWave(*source, data);
    } catch (const std::exception& failure) {
        decoderFailed(missed + errorText(failure));
    } catch (...) {
        decoderFailed(missed + QStringLiteral("未知错误"));
    }
    if (source && parserMode != QLatin1String("off")) {
        try {
            parseStructured(*source, data, eventSeq, peer);
        } catch (const std::exception& failure) {
            parserMode = QStringLiteral("off");
            decoderFailed(QStringLiteral("结构化解析已停用：") + errorText(failure));
        } catch (...) {
            parserMode = QStringLiteral("off");
            decoderFailed(QStringLiteral("结构化解析已停用：未知错误"));
        }
    }
    Q_EMIT engine->eventAdded();
}

void Channel::decoderFailed(const QString& message)
{
    engine->journal.append(id, QStringLiteral("status"), QByteArray(), QString(), message, false,
                           config.kind);
    Q_EMIT engine->channelsChanged();
}

QJsonObject Channel::readRecords(qint64 cursor, int limit, const QJsonObject& cursors, bool script) const
{
    if (limit < 1 || limit > 500 || cursor < 0)
        fail(QStringLiteral("解析游标 >= 0，limit 范围 1..500，收到的是 %1")
                 .arg(cursor < 0 ? QStringLiteral("after %1").arg(cursor) : QStringLiteral("limit %1").arg(limit)));
    QJsonObject out;
    qint64 dropped = 0;
    for (const auto& [key, source] : sources) {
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
        const RecordList& list = script ? source->script : source->structured;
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
        entry.insert(QLatin1String("next_cursor"), hasMore ? lastReturned : list.seq);
        entry.insert(QLatin1String("has_more"), hasMore);
        entry.insert(QLatin1String("gap"), c < oldest - 1);
        entry.insert(QLatin1String("oldest_cursor"), oldest);
        if (!script) {
            entry.insert(QLatin1String("dropped_chars"), source->droppedChars);
            dropped += source->droppedChars;
        }
        out.insert(key, entry);
    }
    QJsonObject result;
    result.insert(QLatin1String("channel_id"), id);
    result.insert(QLatin1String("sources"), out);
    if (!script)
        result.insert(QLatin1String("dropped_chars"), dropped);
    return result;
}

QJsonObject Channel::structured(qint64 cursor, int limit, const QJsonObject& cursors) const
{
    QJsonObject result = readRecords(cursor, limit, cursors, false);
    result.insert(QLatin1String("mode"), parserMode);
    return result;
}

QJsonObject Channel::scriptResults(qint64 cursor, int limit, const QJsonObject& cursors) const
{
    QJsonObject result = readRecords(cursor, limit, cursors, true);
    result.insert(QLatin1String("enabled"), scriptEnabled);
    result.insert(QLatin1String("error"), scriptError);
    return result;
}

} // namespace vn
