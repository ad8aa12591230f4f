#include "core/Journal.h"

#include "core/Fail.h"
#include "core/Hex.h"
#include "core/JsonSize.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace vn {

QString now()
{
    // Formatting a date costs more than a whole append; within one
    // millisecond the text is the same, so it is made once per millisecond.
    thread_local qint64 lastMs = -1;
    thread_local QString lastText;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != lastMs) {
        lastMs = ms;
        lastText = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
    }
    return lastText;
}

QString Journal::newSessionId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

namespace {

// "48 69 0a" in quotes: two lower-case digits a byte, one blank between.
char* writeHex(char* out, const QByteArray& data)
{
    *out++ = '"';
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (i)
            *out++ = ' ';
        *out++ = kHexDigits[b >> 4];
        *out++ = kHexDigits[b & 15];
    }
    *out++ = '"';
    return out;
}

// "key": plus its separator.
constexpr qint64 member(qint64 keyLength)
{
    return keyLength + 3;
}

template <std::size_t N>
char* writeRaw(char* out, const char (&text)[N])
{
    for (std::size_t i = 0; i + 1 < N; ++i)
        *out++ = text[i];
    return out;
}

// Reads back an event as append() writes it, member by member, and makes the
// object Qt's parser would: Qt's parser takes some 10 ns a byte of a long
// string, so a page reading 64 KiB pieces spent milliseconds on each. Anything it does not
// expect (nothing append() writes today) is left to Qt's parser.
class EventReader {
public:
    EventReader(const char* data, qsizetype size) : p(data), end(data + size) {}

    bool literal(QLatin1String text)
    {
        if (end - p < text.size() || std::memcmp(p, text.data(), std::size_t(text.size())) != 0)
            return false;
        p += text.size();
        return true;
    }

    bool atEnd() const { return p == end; }

    bool integer(qint64& value)
    {
        const auto [next, error] = std::from_chars(p, end, value);
        if (error != std::errc())
            return false;
        p = next;
        return true;
    }

    // A string of plain ASCII, as hex and time are written.
    bool plain(QString& out)
    {
        if (p == end || *p != '"')
            return false;
        const char* start = p + 1;
        const auto* close = static_cast<const char*>(std::memchr(start, '"', std::size_t(end - start)));
        if (!close || std::memchr(start, '\\', std::size_t(close - start)))
            return false;
        out = QString::fromLatin1(start, close - start);
        p = close + 1;
        return true;
    }

    bool string(QString& out)
    {
        if (p == end || *p != '"')
            return false;
        const char* run = ++p;
        // The next quote and backslash, each looked for again only once passed.
        const char* quote = nullptr;
        const char* backslash = nullptr;
        QByteArray unescaped;
        bool escapes = false;
        for (;;) {
            if (quote < run)
                quote = find(run, '"');
            if (backslash < run)
                backslash = find(run, '\\');
            if (quote == end)
                return false;
            if (quote < backslash) {
                if (!escapes) {
                    out = QString::fromUtf8(run, quote - run);
                } else {
                    unescaped.append(run, quote - run);
                    out = QString::fromUtf8(unescaped);
                }
                p = quote + 1;
                return true;
            }
            escapes = true;
            unescaped.append(run, backslash - run);
            if (end - backslash < 2)
                return false;
            const char c = backslash[1];
            run = backslash + 2;
            switch (c) {
            case '"': unescaped += '"'; break;
            case '\\': unescaped += '\\'; break;
            case '/': unescaped += '/'; break;
            case 'b': unescaped += '\b'; break;
            case 'f': unescaped += '\f'; break;
            case 'n': unescaped += '\n'; break;
            case 'r': unescaped += '\r'; break;
            case 't': unescaped += '\t'; break;
            case 'u': {
                if (end - backslash < 6)
                    return false;
                char32_t value = 0;
                for (int i = 2; i < 6; ++i) {
                    const int digit = hexDigitValue(static_cast<unsigned char>(backslash[i]));
                    if (digit < 0)
                        return false;
                    value = value << 4 | char32_t(digit);
                }
                // A surrogate stands alone (a pair would be written as
                // UTF-8): UTF-8 has no form for it.
                if (QChar::isSurrogate(value))
                    return false;
                if (value < 0x80) {
                    unescaped += char(value);
                } else if (value < 0x800) {
                    unescaped += char(0xc0 | (value >> 6));
                    unescaped += char(0x80 | (value & 0x3f));
                } else {
                    unescaped += char(0xe0 | (value >> 12));
                    unescaped += char(0x80 | ((value >> 6) & 0x3f));
                    unescaped += char(0x80 | (value & 0x3f));
                }
                run = backslash + 6;
                break;
            }
            default:
                return false;
            }
        }
    }

private:
    const char* find(const char* from, char c) const
    {
        const void* found = std::memchr(from, c, std::size_t(end - from));
        return found ? static_cast<const char*>(found) : end;
    }
    const char* p;
    const char* const end;
};

// The event of `json` as append() writes it; false for anything else.
bool readEvent(const QByteArray& json, QJsonObject& event)
{
    EventReader in(json.constData(), json.size());
    QString channel, direction, hex, message, peer, protocol, text, time;
    qint64 seq = 0, size = 0;
    bool hasProtocol = false, streamReset = false;
    if (!in.literal(QLatin1String("{\"channel_id\":")) || !in.string(channel)
        || !in.literal(QLatin1String(",\"direction\":")) || !in.string(direction)
        || !in.literal(QLatin1String(",\"hex\":")) || !in.plain(hex)
        || !in.literal(QLatin1String(",\"message\":")) || !in.string(message)
        || !in.literal(QLatin1String(",\"peer\":")) || !in.string(peer))
        return false;
    if (in.literal(QLatin1String(",\"protocol\":"))) {
        if (!in.string(protocol))
            return false;
        hasProtocol = true;
    }
    if (!in.literal(QLatin1String(",\"seq\":")) || !in.integer(seq) || !in.literal(QLatin1String(",\"size\":"))
        || !in.integer(size))
        return false;
    streamReset = in.literal(QLatin1String(",\"stream_reset\":true"));
    if (!in.literal(QLatin1String(",\"text\":")) || !in.string(text) || !in.literal(QLatin1String(",\"time\":"))
        || !in.plain(time) || !in.literal(QLatin1String("}")) || !in.atEnd())
        return false;

    // Filling a copy of a prepared object costs one allocation for its
    // members instead of a string of regrowths while they are added.
    static const std::array<QJsonObject, 4> shapes = [] {
        std::array<QJsonObject, 4> made;
        for (int shape = 0; shape < 4; ++shape) {
            for (const char* key : {"channel_id", "direction", "hex", "message", "peer", "seq", "size", "text", "time"})
                made[std::size_t(shape)].insert(QLatin1String(key), QString());
            if (shape & 1)
                made[std::size_t(shape)].insert(QLatin1String("protocol"), QString());
            if (shape & 2)
                made[std::size_t(shape)].insert(QLatin1String("stream_reset"), true);
        }
        return made;
    }();
    event = shapes[std::size_t((hasProtocol ? 1 : 0) | (streamReset ? 2 : 0))];
    event.insert(QLatin1String("channel_id"), channel);
    event.insert(QLatin1String("direction"), direction);
    event.insert(QLatin1String("hex"), hex);
    event.insert(QLatin1String("message"), message);
    event.insert(QLatin1String("peer"), peer);
    if (hasProtocol)
        event.insert(QLatin1String("protocol"), protocol);
    event.insert(QLatin1String("seq"), seq);
    event.insert(QLatin1String("size"), size);
    event.insert(QLatin1String("text"), text);
    event.insert(QLatin1String("time"), time);
    return true;
}

} // namespace

QByteArray Journal::payload(const QJsonObject& event)
{
    // Every reader of a page decodes every event: two digits and a blank a
    // byte, in the one form append() writes, read without a Latin-1 copy.
    const QString hex = event.value(QLatin1String("hex")).toString();
    const qsizetype size = (hex.size() + 1) / 3;
    QByteArray out(size, Qt::Uninitialized);
    const char16_t* p = reinterpret_cast<const char16_t*>(hex.constData());
    for (qsizetype i = 0; i < size; ++i) {
        const int high = hexDigitValue(p[3 * i]);
        const int low = 3 * i + 1 < hex.size() ? hexDigitValue(p[3 * i + 1]) : -1;
        if (high < 0 || low < 0 || (3 * i + 2 < hex.size() && p[3 * i + 2] != u' '))
            return QByteArray::fromHex(hex.toLatin1());
        out[i] = char(high << 4 | low);
    }
    return out;
}

qint64 Journal::compactSize(const QJsonObject& event)
{
    return QJsonDocument(event).toJson(QJsonDocument::Compact).size();
}

qint64 Journal::append(const QString& channelId, const QString& direction, const QByteArray& data,
                      const QString& peer, const QString& message, bool streamReset, const QString& protocol)
{
    ++m_lastSeq;
    const QString text = QString::fromUtf8(data);
    const QString time = now();
    const qint64 hexSize = data.isEmpty() ? 0 : 3 * data.size() - 1;

    // Counted first, then written straight into a buffer of that size: the
    // members in the order and form QJsonDocument writes them (a test holds
    // the bytes equal), at a fraction of the cost of an object and its writer.
    qint64 size = 2 + 8 /* separators between nine members */
        + member(10) + json::stringSize(channelId)
        + member(9) + json::stringSize(direction)
        + member(3) + 2 + hexSize
        + member(7) + json::stringSize(message)
        + member(4) + json::stringSize(peer)
        + member(3) + json::integerSize(m_lastSeq)
        + member(4) + json::integerSize(data.size())
        + member(4) + json::stringSize(text)
        + member(4) + json::stringSize(time);
    if (!protocol.isEmpty())
        size += 1 + member(8) + json::stringSize(protocol);
    if (streamReset)
        size += 1 + member(12) + 4;
    auto [bytes, out] = m_json.take(size);
    char* const start = out;
    out = writeRaw(out, "{\"channel_id\":");
    out = json::writeString(out, channelId);
    out = writeRaw(out, ",\"direction\":");
    out = json::writeString(out, direction);
    out = writeRaw(out, ",\"hex\":");
    out = writeHex(out, data);
    out = writeRaw(out, ",\"message\":");
    out = json::writeString(out, message);
    out = writeRaw(out, ",\"peer\":");
    out = json::writeString(out, peer);
    if (!protocol.isEmpty()) {
        out = writeRaw(out, ",\"protocol\":");
        out = json::writeString(out, protocol);
    }
    out = writeRaw(out, ",\"seq\":");
    out = json::writeInteger(out, m_lastSeq);
    out = writeRaw(out, ",\"size\":");
    out = json::writeInteger(out, data.size());
    if (streamReset)
        out = writeRaw(out, ",\"stream_reset\":true");
    out = writeRaw(out, ",\"text\":");
    out = json::writeString(out, text);
    out = writeRaw(out, ",\"time\":");
    out = json::writeString(out, time);
    *out++ = '}';
    Q_ASSERT(out == start + size);

    if (!m_lastOwner || channelId != m_lastOwner->first)
        m_lastOwner = &*m_tallies.try_emplace(channelId).first;
    if (!m_lastProtocol || protocol != *m_lastProtocol)
        m_lastProtocol = &*m_protocols.insert(protocol).first;
    m_lastOwner->second.bytes += data.size();
    m_lastOwner->second.lastSeq = m_lastSeq;
    m_events.push_back({std::move(bytes), m_lastOwner, m_lastProtocol, qint64(data.size())});
    m_totalBytes += size;
    while (qsizetype(m_events.size()) > MaxEvents || m_totalBytes > MaxBytes) {
        // Stored numbers are consecutive up to the newest.
        const Stored& oldest = m_events.front();
        oldest.owner->second.droppedSeq = oldestSeq();
        oldest.owner->second.droppedBytes += oldest.payload;
        m_totalBytes -= oldest.json.size();
        m_events.pop_front();
    }
    if (m_appendAwaited) {
        m_appendAwaited = false;
        if (onAppendAwaited)
            onAppendAwaited();
    }
    return m_lastSeq;
}

QJsonObject Journal::object(std::size_t position) const
{
    // Qt's parser is the quicker one for small events: it fills the object
    // as it goes, where filling one member by member costs a few
    // microseconds of its own.
    const QByteArray& json = m_events[position].json;
    QJsonObject event;
    if (json.size() >= 2048 && readEvent(json, event))
        return event;
    return QJsonDocument::fromJson(json).object();
}

QString Journal::textOf(std::size_t position) const
{
    // A quote within a string is written \", so the member's key is the
    // first place where these bytes stand.
    static constexpr char key[] = ",\"text\":";
    const QByteArray& json = m_events[position].json;
    const qsizetype at = QByteArrayView(json).indexOf(QByteArrayView(key, sizeof key - 1));
    QString text;
    if (at >= 0) {
        EventReader in(json.constData() + at + qsizetype(sizeof key - 1), json.size() - at - qsizetype(sizeof key - 1));
        if (in.string(text))
            return text;
    }
    return object(position).value(QLatin1String("text")).toString();
}

QLatin1String Journal::timeOf(std::size_t position) const
{
    // The last member, a string of digits and punctuation: {..."time":"…"}.
    const QByteArray& bytes = m_events[position].json;
    const qsizetype end = bytes.size() - 2;
    qsizetype start = end;
    while (start > 0 && bytes[start - 1] != '"')
        --start;
    return QLatin1String(bytes.constData() + start, end - start);
}

const Journal::Owner* Journal::owner(const QString& channelId) const
{
    const auto found = m_tallies.find(channelId);
    return found == m_tallies.end() ? nullptr : &*found;
}

Journal::Tally Journal::tally(const QString& channelId) const
{
    const auto found = m_tallies.find(channelId);
    return found == m_tallies.end() ? Tally() : found->second;
}

qint64 Journal::cursorForNewest(const QString& channelId, qint64 bytes) const
{
    const Owner* wanted = owner(channelId);
    qint64 sum = 0;
    for (std::size_t position = m_events.size(); position-- > 0;) {
        const Stored& event = m_events[position];
        if (event.owner != wanted)
            continue;
        sum += event.payload;
        if (sum >= bytes)
            return oldestSeq() + qint64(position) - 1;
    }
    return oldestSeq() - 1;
}

Journal::Held Journal::heldAfter(qint64 seq, qint64 enough) const
{
    Held held;
    // Stored numbers are consecutive up to the newest.
    const qint64 count = std::min<qint64>(qint64(m_events.size()), std::max<qint64>(0, m_lastSeq - seq));
    for (auto it = m_events.rbegin(); held.events < count && held.bytes <= enough; ++it) {
        held.bytes += it->json.size();
        ++held.events;
    }
    return held;
}

qint64 Journal::bytesThrough(const QString& channelId, qint64 seq) const
{
    const Owner* wanted = owner(channelId);
    if (!wanted)
        return 0;
    qint64 after = 0;
    const qint64 count = std::min<qint64>(qint64(m_events.size()), std::max<qint64>(0, m_lastSeq - seq));
    for (auto it = m_events.rbegin(); it != m_events.rbegin() + count; ++it) {
        if (it->owner == wanted)
            after += it->payload;
    }
    return wanted->second.bytes - after;
}

Journal::Page Journal::page(qint64 after, int limit, const QString& channelId, const Filter& filter) const
{
    if (limit < 1 || limit > 1000 || after < 0)
        fail(QStringLiteral("after >= 0，limit 范围 1..1000，收到的是 %1")
                 .arg(after < 0 ? QStringLiteral("after %1").arg(after) : QStringLiteral("limit %1").arg(limit)));

    Page page;
    const qint64 oldest = oldestSeq();
    // A channel is matched by its entry in the tallies: no event is parsed,
    // and one of a channel never seen matches nothing.
    const Owner* wanted = channelId.isEmpty() ? nullptr : owner(channelId);
    const bool none = !channelId.isEmpty() && !wanted;
    qint64 lastReturned = 0;
    // Stored sequence numbers are consecutive, so the first event after the
    // cursor is found by arithmetic, whatever the journal's length.
    std::size_t index = after < oldest ? 0 : std::size_t(after - oldest + 1);
    for (; !none && index < m_events.size(); ++index) {
        const Stored& event = m_events[index];
        if (wanted && event.owner != wanted)
            continue;
        if (filter && !filter(event.owner->first, *event.protocol))
            continue;
        if (qsizetype(page.positions.size()) >= limit) {
            page.hasMore = true;
            break;
        }
        page.positions.push_back(index);
        lastReturned = oldest + qint64(index);
    }
    page.nextCursor = page.hasMore ? lastReturned : m_lastSeq;
    page.latestCursor = m_lastSeq;
    page.oldestCursor = oldest;
    // A reader of one channel has lost something only when the trim took an
    // event of that channel it had not read; others' traffic is not its loss.
    page.gap = channelId.isEmpty() ? after < oldest - 1 : (wanted && wanted->second.droppedSeq > after);
    page.cursorResetRequired = m_lastSeq < after;
    return page;
}

QJsonObject Journal::result(const Page& page, const QString& sessionId, const QJsonArray& events)
{
    QJsonObject result;
    result.insert(QLatin1String("session_id"), sessionId);
    result.insert(QLatin1String("events"), events);
    result.insert(QLatin1String("next_cursor"), page.nextCursor);
    result.insert(QLatin1String("latest_cursor"), page.latestCursor);
    result.insert(QLatin1String("oldest_cursor"), page.oldestCursor);
    result.insert(QLatin1String("has_more"), page.hasMore);
    result.insert(QLatin1String("gap"), page.gap);
    result.insert(QLatin1String("cursor_reset_required"), page.cursorResetRequired);
    return result;
}

QJsonObject Journal::read(qint64 after, int limit, const QString& channelId, const Filter& filter) const
{
    const Page found = page(after, limit, channelId, filter);
    QJsonArray events;
    for (const std::size_t position : found.positions)
        events.append(object(position));
    return result(found, m_sessionId, events);
}

} // namespace vn
