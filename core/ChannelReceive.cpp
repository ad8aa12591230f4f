#include "core/Channel.h"

#include "core/Engine.h"
#include "core/Fail.h"
#include "core/JsonSize.h"
#include "core/StreamDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace vn {

Source::Source() = default;
Source::~Source() = default;

void Source::resetStream()
{
    waveLine.clear();
    discardLine = false;
    pendingText.clear();
    pendingEscape.clear();
    decoder.reset();
    resetSearch();
}

void Source::resetSearch()
{
    jsonScan = ScanState{};
    xmlReader.reset();
    xmlFed = 0;
    xmlDepth = 0;
}

qint64 RecordList::indentedSize(const QJsonObject& record, const QByteArray& valueIndented)
{
    // "{\n", members as '    "key": value' joined by ",\n", then "\n}\n".
    qint64 size = 5 + 2 * (record.size() - 1);
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        size += 6 + json::stringSize(it.key());
        const QJsonValue value = it.value();
        if (value.isString()) {
            size += json::stringSize(value.toString());
        } else if (value.isNull()) {
            size += 4;
        } else if (value.isDouble() && value.toDouble() == double(value.toInteger())
                   && std::abs(value.toDouble()) < 9e15) {
            size += json::integerSize(value.toInteger());
        } else if ((value.isObject() || value.isArray()) && !valueIndented.isEmpty()) {
            // One level deeper than on its own: every line after the first
            // moves four columns right, and the final line break goes.
            size += valueIndented.size() - 1 + 4 * (valueIndented.count('\n') - 1);
        } else {
            return -1;
        }
    }
    return size;
}

void RecordList::append(QJsonObject record, const QByteArray& valueIndented)
{
    ++seq;
    record.insert(QLatin1String("seq"), seq);
    qint64 size = indentedSize(record, valueIndented);
    if (size < 0)
        size = QJsonDocument(record).toJson(QJsonDocument::Indented).size();
    const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // Only a number the writer puts with an exponent ("1e+16") can come back
    // otherwise than it went in; the same letters within a string cost one
    // check more.
    if (json.contains("e+") && QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact) != json)
        m_kept.push_back({QByteArray(), size, std::move(record)});
    else
        m_kept.push_back({m_json.copy(json), size, QJsonObject()});
    bytes += size;
    while (qsizetype(m_kept.size()) > MaxRecords || bytes > MaxBytes) {
        bytes -= m_kept.front().size;
        m_kept.pop_front();
    }
}

QJsonObject RecordList::object(std::size_t position) const
{
    const Kept& kept = m_kept[position];
    return kept.json.isEmpty() ? kept.whole : QJsonDocument::fromJson(kept.json).object();
}

Source& Channel::sourceFor(const QString& peer)
{
    const QString key = peer.isEmpty() ? QStringLiteral("default") : peer;
    auto it = sources.find(key);
    if (it != sources.end())
        return *it->second;
    if (sources.size() >= 32)
        sources.erase(sources.begin());
    return *sources.emplace(key, std::make_shared<Source>()).first->second;
}

void Channel::receive(const QByteArray& data, const QString& peer)
{
    receiveRead(data, peer, false);
}

void Channel::receiveRead(const QByteArray& data, const QString& peer, bool more)
{
    if (data.size() <= MaxPiece) {
        moreOfTheRead = more;
        receivePiece(data, peer);
    } else {
        for (qsizetype at = 0; at < data.size(); at += MaxPiece) {
            moreOfTheRead = more || at + MaxPiece < data.size();
            receivePiece(data.mid(at, MaxPiece), peer);
        }
    }
    moreOfTheRead = false;
}

void Channel::receivePiece(const QByteArray& data, const QString& peer)
{
    if (data.isEmpty())
        return;
    rxBytes += data.size();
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
