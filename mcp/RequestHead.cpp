/*
 * Locates the parts of an HTTP request head as offsets into the request's own bytes. read walks
 * the head line by line up to `end`, hands the first line to readRequestLine for method and path,
 * parses Content-Length, and matches the trimmed name before each line's first colon against four
 * field names through trimmed and named.
 */
#include "mcp/RequestHead.h"

#include <cstring>

namespace vn {

namespace {

// The six ASCII whitespace characters, so a closing \r is trimmed like a space.
bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The span of [from, to) without the blanks at either end.
RequestHead::Span trimmed(const char* base, qsizetype from, qsizetype to)
{
    while (from < to && blank(base[from]))
        ++from;
    while (to > from && blank(base[to - 1]))
        --to;
    // An all-blank range gives size 0 at its end: present, but empty.
    return {from, to - from};
}

bool named(const char* base, RequestHead::Span name, const char* lower)
{
    const auto length = qsizetype(std::strlen(lower));
    return name.size == length && QByteArrayView(base + name.at, length).compare(lower, Qt::CaseInsensitive) == 0;
}

// The request line: its first word and the one after the first blank.
void readRequestLine(RequestHead& head, const char* base, qsizetype from, qsizetype to)
{
    const RequestHead::Span line = trimmed(base, from, to);
    const qsizetype end = line.at + line.size;
    const auto* space = static_cast<const char*>(std::memchr(base + line.at, ' ', std::size_t(line.size)));
    // With no space, the trimmed line is all method and path stays absent.
    if (!space) {
        head.method = line;
        return;
    }
    const qsizetype first = space - base;
    head.method = {line.at, first - line.at};
    const auto* next = static_cast<const char*>(std::memchr(base + first + 1, ' ', std::size_t(end - first - 1)));
    // Only a space separates words; "GET /mcp HTTP/1.1" at 0 gives method {0, 3} and path {4, 4}.
    head.path = {first + 1, (next ? next - base : end) - first - 1};
}

} // namespace

RequestHead RequestHead::read(const QByteArray& request, qsizetype end, qint64 maxLength)
{
    RequestHead head;
    const char* base = request.constData();
    qsizetype from = 0;
    bool first = true;
    while (from <= end) {
        // The search never passes `end`, so the last line runs to it; a newline just before `end`
        // leaves one more, empty line.
        const auto* newline = static_cast<const char*>(std::memchr(base + from, '\n', std::size_t(end - from)));
        const qsizetype to = newline ? newline - base : end;
        if (first)
            readRequestLine(head, base, from, to);
        first = false;
        const QByteArrayView line(base + from, to - from);
        // Tested on the untrimmed line, so a leading blank hides it. A later good value replaces
        // an earlier one, but once one value is bad the flag stays and later lines are skipped.
        if (!head.badLength && line.size() >= 15 && line.first(15).compare("content-length:", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = line.sliced(15).trimmed().toLongLong(&ok, 10);
            if (!ok || length < 0 || length > maxLength)
                head.badLength = true;
            else
                head.contentLength = length;
        }
        if (const qsizetype colon = line.indexOf(':'); colon >= 0) {
            const Span name = trimmed(base, from, from + colon);
            const Span value = trimmed(base, from + colon + 1, to);
            if (named(base, name, "host"))
                head.host = value;
            else if (named(base, name, "origin"))
                head.origin = value;
            else if (named(base, name, "content-type"))
                head.contentType = value;
            else if (named(base, name, "mcp-session-id"))
                head.sessionId = value;
        }
        from = to + 1;
    }
    return head;
}

} // namespace vn
