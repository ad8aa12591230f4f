/*
 * Builds the text of a journal read result in two forms: compact JSON, and the same bytes escaped
 * as the inside of a JSON string. prepare renders every member of the result except "events" as
 * compact JSON, collects the page's event texts from the journal, and totals the exact size of
 * both forms. write then walks that Prepared in member order. appendCompact, appendEscaped and
 * appendPieces differ only in the sink they give it, and encode reserves both sizes and fills both
 * buffers. The escaping helpers rely on compact JSON holding no control bytes.
 */
#include "mcp/EventJsonCache.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vn {

namespace {

// Compact JSON of any value, scalars included.
QByteArray compactValue(const QJsonValue& value)
{
    // QJsonDocument writes only arrays and objects, so the value is wrapped in a one-element array
    // and the brackets are stripped: the string a comes out as ["a"] and then as "a".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Where the next quote or backslash at or after `from` is (`end` if none):
// each is found with memchr, so a long run between them costs what a copy does.
class SpecialBytes {
public:
    SpecialBytes(const char* data, const char* end) : m_end(end) { find(data); }
    // Only a cached position that from has passed is searched again. With a"b\c, next(0) gives the
    // quote at 1. next(2) then searches for quotes again, finds none (end), keeps the backslash at
    // 3 and returns 3.
    const char* next(const char* from)
    {
        if (from > std::min(m_quote, m_backslash))
            find(from);
        return std::min(m_quote, m_backslash);
    }

private:
    void find(const char* from)
    {
        if (m_quote < from)
            m_quote = search(from, '"');
        if (m_backslash < from)
            m_backslash = search(from, '\\');
    }
    const char* search(const char* from, char c) const
    {
        const void* found = std::memchr(from, c, std::size_t(m_end - from));
        return found ? static_cast<const char*>(found) : m_end;
    }

    const char* m_end;
    const char* m_quote = nullptr;
    const char* m_backslash = nullptr;
};

} // namespace

void appendJsonEscaped(QByteArray& out, const char* data, qsizetype size)
{
    static const char digits[] = "0123456789abcdef";
    qsizetype run = 0; // start of the bytes that need no escape
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        // Bytes from 0x80 up are read unsigned, so UTF-8 sequences pass through unescaped as part
        // of the plain run.
        if (byte != '"' && byte != '\\' && byte >= 0x20)
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        if (byte >= 0x20) {
            out += '\\';
            out += static_cast<char>(byte);
        } else {
            const char escape[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
            out.append(escape, 6);
        }
    }
    out.append(data + run, size - run);
}

qsizetype escapedCompactSize(const char* data, qsizetype size)
{
    qsizetype escaped = size;
    for (const char c : {'"', '\\'}) {
        const char* end = data + size;
        // There is one memchr pass per character, and each hit adds one byte for its backslash:
        // {"a":1}, which is 7 bytes with two quotes, escapes to 9.
        for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, c, std::size_t(end - p)))); ++p)
            ++escaped;
    }
    return escaped;
}

qsizetype appendCompactEscaped(QByteArray& out, const char* data, qsizetype size, qsizetype limit)
{
    const char* p = data;
    const char* const end = data + size;
    SpecialBytes specials(data, end);
    while (p < end && out.size() < limit) {
        const char* special = specials.next(p);
        // The plain run is cut at the limit, and an escape pair is added only while room is left.
        // So out can end one byte past the limit, but a pair is never split, and the return value
        // tells the caller where the next slice starts.
        const qsizetype run = std::min<qsizetype>(special - p, limit - out.size());
        out.append(p, run);
        p += run;
        if (p == special && p < end && out.size() < limit) {
            const char escape[] = {'\\', *p};
            out.append(escape, 2);
            ++p;
        }
    }
    return p - data;
}

EventJsonCache::Prepared EventJsonCache::prepare(const Journal& journal, const Journal::Page& page,
                                                 const QJsonObject& result)
{
    Prepared prepared;
    // Both totals count what write emits: two braces, then for each member a colon and, after the
    // first member, a comma.
    prepared.compactSize = prepared.escapedSize = 2; // the braces
    // Members in the object's own order, which is the order its writer uses.
    for (auto it = result.constBegin(); it != result.constEnd(); ++it) {
        QByteArray key = compactValue(it.key());
        const bool events = it.key() == QLatin1String("events");
        // Every other member's compact value is at least null, so an empty value marks the events
        // slot for write and nothing else.
        QByteArray value = events ? QByteArray() : compactValue(it.value());
        const qsizetype separators = (prepared.members.empty() ? 0 : 1) + 1;
        prepared.compactSize += separators + key.size() + value.size();
        prepared.escapedSize += separators + escapedCompactSize(key.constData(), key.size())
                                + escapedCompactSize(value.constData(), value.size());
        if (events) {
            prepared.events.reserve(page.positions.size());
            prepared.escapedSizes.reserve(page.positions.size());
            // The total is the brackets plus each event with a trailing comma, less one comma:
            // three 10-byte events give 2 + 3*11 - 1 = 34, the size of [e,e,e].
            prepared.compactSize += 2;
            prepared.escapedSize += 2;
            for (const std::size_t position : page.positions) {
                const QByteArray& json = journal.json(position);
                prepared.events.push_back(json);
                prepared.escapedSizes.push_back(escapedCompactSize(json.constData(), json.size()));
                prepared.compactSize += json.size() + 1;
                prepared.escapedSize += prepared.escapedSizes.back() + 1;
            }
            if (!prepared.events.empty()) { // one comma fewer than events
                --prepared.compactSize;
                --prepared.escapedSize;
            }
        }
        prepared.members.emplace_back(std::move(key), std::move(value));
    }
    return prepared;
}

template <typename Sink>
void EventJsonCache::write(const Prepared& prepared, Sink&& whole)
{
    static const QByteArray open("{"), close("}"), comma(","), colon(":"), openList("["), closeList("]");
    // Punctuation, keys and values pass -1 as their escaped size; only events pass the size that
    // prepare counted.
    const auto sink = [&whole](const QByteArray& bytes) { whole(bytes, qsizetype(-1)); };
    sink(open);
    bool first = true;
    for (const auto& [key, value] : prepared.members) {
        if (!first)
            sink(comma);
        first = false;
        sink(key);
        sink(colon);
        if (!value.isEmpty()) {
            sink(value);
            continue;
        }
        sink(openList);
        for (std::size_t index = 0; index < prepared.events.size(); ++index) {
            if (index)
                sink(comma);
            whole(prepared.events[index], prepared.escapedSizes[index]);
        }
        sink(closeList);
    }
    sink(close);
}

void EventJsonCache::appendPieces(std::vector<AnswerPiece>& out, const Prepared& prepared, bool escaped)
{
    // Keys, values and events are compact JSON; the punctuation between them
    // needs no escape either way.
    write(prepared, [&out, escaped](const QByteArray& bytes, qsizetype escapedSize) {
        // Unescaped output takes the bytes as they are. Escaped output needs each piece's escaped
        // size, which is counted here for the pieces prepare did not measure.
        if (!escaped)
            out.push_back(AnswerPiece::plain(bytes));
        else if (escapedSize < 0)
            out.push_back(AnswerPiece::escapedCompact(bytes, escapedCompactSize(bytes.constData(), bytes.size())));
        else
            out.push_back(AnswerPiece::escapedCompact(bytes, escapedSize));
    });
}

void EventJsonCache::appendCompact(QByteArray& out, const Prepared& prepared)
{
    write(prepared, [&out](const QByteArray& bytes, qsizetype) { out += bytes; });
}

void EventJsonCache::appendEscaped(QByteArray& out, const Prepared& prepared)
{
    write(prepared, [&out](const QByteArray& bytes, qsizetype) {
        // With the largest qsizetype as the limit, each piece is escaped whole.
        appendCompactEscaped(out, bytes.constData(), bytes.size(), std::numeric_limits<qsizetype>::max());
    });
}

EventJsonCache::Text EventJsonCache::encode(const Journal& journal, const Journal::Page& page,
                                            const QJsonObject& result)
{
    const Prepared prepared = prepare(journal, page, result);
    Text text;
    // Reserving the totals that prepare counted lets both buffers fill without growing.
    text.compact.reserve(prepared.compactSize);
    text.escaped.reserve(prepared.escapedSize);
    appendCompact(text.compact, prepared);
    appendEscaped(text.escaped, prepared);
    return text;
}

} // namespace vn
