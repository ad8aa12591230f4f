/*
 * Writes and reads the two files of a recording. A .rec file holds one header line (the magic, the
 * version and compact JSON) and then one record per line: a UTC millisecond time, a type of r, t
 * or m, a percent-escaped peer, and either base64 bytes or a JSON marker. A .log file holds "# "
 * header lines and entries that start with a local-time stamp from LogClock, with text escaped so
 * that each entry stays on one line and the reader sees every odd byte. parseHeaderLine,
 * parseRecord, recordTime and parseLogEntry read back what the append functions write. The
 * byte-class and digit tables are fixed at compile time; the only state that changes is a
 * LogClock's cached minute, which the caller owns and passes to each call.
 */
#include "core/RecordingFormat.h"

#include "core/Config.h"
#include "core/ConnectionKinds.h"
#include "core/Hex.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstring>
#include <ctime>

namespace vn::recording {

namespace {

// Maps a nibble from 0 to 15 to its uppercase digit; \xNN escapes, %NN peer escapes and HEX dumps
// all use it.
constexpr char kUpperHex[] = "0123456789ABCDEF";
// Indexed by a 6-bit value; the '=' padding is written separately in appendBase64.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What a byte is to the escaper.
enum Class : unsigned char {
    Plain,      // printable ASCII, copied
    Short,      // backslash, tab, CR, LF: a two-character escape
    OddControl, // another control character: \xNN, and odd
    Escape,     // ESC: \x1B, but common in text (colours), so not odd
    // Lead bytes of 2-, 3- and 4-byte sequences; validSequence decides whether the bytes that
    // follow make a valid sequence.
    Lead2,
    Lead3,
    Lead4,
    Bad, // a continuation byte where none belongs, or no UTF-8 at all
};

// The order of the tests matters: Short and Escape come before the control-range test, so tab, CR,
// LF and ESC don't become OddControl. Continuation bytes 0x80–0xBF, 0xC0, 0xC1 and 0xF5–0xFF stay
// Bad, since none of them can start a valid sequence.
constexpr std::array<unsigned char, 256> makeClasses()
{
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        unsigned char c = Bad;
        if (b == '\\' || b == '\t' || b == '\r' || b == '\n')
            c = Short;
        else if (b == 0x1b)
            c = Escape;
        else if (b < 0x20 || b == 0x7f)
            c = OddControl;
        else if (b < 0x80)
            c = Plain;
        else if (b >= 0xc2 && b <= 0xdf)
            c = Lead2;
        else if (b >= 0xe0 && b <= 0xef)
            c = Lead3;
        else if (b >= 0xf0 && b <= 0xf4)
            c = Lead4;
        table[std::size_t(b)] = c;
    }
    return table;
}
// Built at compile time, so classing a byte during escaping is a single table lookup.
constexpr std::array<unsigned char, 256> kClasses = makeClasses();

bool isContinuation(unsigned char b)
{
    // Continuation bytes have the form 10xxxxxx; for example 0xA9 & 0xC0 == 0x80.
    return (b & 0xc0) == 0x80;
}

// The length of a valid UTF-8 sequence at `at` (the lead byte's class says
// how long it should be), or 0 when the bytes there are no valid sequence.
qsizetype validSequence(const unsigned char* p, qsizetype left, unsigned char cls)
{
    // Only lead classes reach this function (see appendEscapedUtf8), so any class other than Lead2
    // or Lead3 means 4.
    const qsizetype length = cls == Lead2 ? 2 : cls == Lead3 ? 3 : 4;
    // A sequence cut off by the end of the buffer counts as invalid, so the caller escapes its
    // lead byte on its own.
    if (left < length)
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        if (!isContinuation(p[k]))
            return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (cls == Lead3) {
        // E0 followed by a byte below A0 would encode a code point below U+0800, an overlong form;
        // ED followed by A0 or above encodes U+D800–U+DFFF, a surrogate.
        if (p[0] == 0xe0 && p[1] < 0xa0)
            return 0;
        if (p[0] == 0xed && p[1] >= 0xa0)
            return 0;
    } else if (cls == Lead4) {
        // F0 followed by a byte below 90 is overlong (below U+10000); F4 followed by 90 or above
        // lies past U+10FFFF.
        if (p[0] == 0xf0 && p[1] < 0x90)
            return 0;
        if (p[0] == 0xf4 && p[1] >= 0x90)
            return 0;
    }
    return length;
}

// A valid character that is best shown escaped: C1 controls, the bidirectional
// overrides and isolates, the line and paragraph separators, and the byte
// order mark, which reorder, break or hide what a reader sees.
bool invisible(const unsigned char* p, qsizetype length)
{
    if (length == 2)
        return p[0] == 0xc2 && p[1] < 0xa0;
    if (length != 3)
        return false;
    if (p[0] == 0xe2 && p[1] == 0x80)
        return (p[2] >= 0xa8 && p[2] <= 0xae) || p[2] == 0x8b || p[2] == 0x8e || p[2] == 0x8f;
    if (p[0] == 0xe2 && p[1] == 0x81)
        return p[2] >= 0xa6 && p[2] <= 0xa9;
    // EF BB BF is U+FEFF, the byte order mark.
    return p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf;
}

void appendByteEscape(QByteArray& out, unsigned char b)
{
    // Writes four bytes with no terminator; for example 0x1B becomes \x1B.
    const char escape[4] = {'\\', 'x', kUpperHex[b >> 4], kUpperHex[b & 15]};
    out.append(escape, 4);
}

void appendBase64(QByteArray& out, QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    const qsizetype start = out.size();
    // Grows the buffer once to the final size and then writes in place; for example 5 input bytes
    // need (5+2)/3*4 = 8 characters.
    out.resize(start + (n + 2) / 3 * 4);
    char* w = out.data() + start;
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        // Packs three bytes into 24 bits and emits them as four 6-bit groups.
        const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
        *w++ = kBase64[v >> 18];
        *w++ = kBase64[(v >> 12) & 63];
        *w++ = kBase64[(v >> 6) & 63];
        *w++ = kBase64[v & 63];
    }
    // A tail of one byte gives two characters and "=="; for example "M" (0x4D) gives "TQ==". A
    // tail of two bytes gives three characters and one "=".
    if (n - i == 1) {
        const unsigned v = unsigned(p[i]) << 16;
        *w++ = kBase64[v >> 18];
        *w++ = kBase64[(v >> 12) & 63];
        *w++ = '=';
        *w++ = '=';
    } else if (n - i == 2) {
        const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8;
        *w++ = kBase64[v >> 18];
        *w++ = kBase64[(v >> 12) & 63];
        *w++ = kBase64[(v >> 6) & 63];
        *w++ = '=';
    }
}

void appendDecimal(QByteArray& out, qint64 value)
{
    char digits[24];
    int n = 0;
    // Negating value+1 and then adding 1 in unsigned arithmetic avoids overflow on the smallest
    // qint64. For example, -5 gives 4 + 1 = 5.
    quint64 v = value < 0 ? quint64(-(value + 1)) + 1 : quint64(value);
    // Digits are collected least significant first and then appended in reverse; 24 characters
    // cover the 20 digits of any quint64.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        out.append('-');
    while (n)
        out.append(digits[--n]);
}

// Any character outside this set, including a space and '%', is percent-escaped, so the peer field
// of a record line never holds a space.
bool peerCharacterKept(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.'
        || c == u':' || c == u'_' || c == u'[' || c == u']' || c == u'-';
}

bool peerByteKept(char c)
{
    // Bytes at or above 0x80 are never kept, whether char is signed or not, so every non-ASCII
    // UTF-8 byte is escaped.
    return c >= 0 && peerCharacterKept(char16_t(c));
}

QString cutMessage(QStringView message)
{
    if (message.size() <= MaxMessageChars)
        return message.toString();
    // Keeps MaxMessageChars UTF-16 units and adds an ellipsis.
    qsizetype at = MaxMessageChars;
    // Steps back one unit when the cut would leave a high surrogate without its low half.
    if (message.at(at - 1).isHighSurrogate())
        --at;
    return message.left(at).toString() + QStringLiteral("…");
}

void appendTwo(char* at, int value)
{
    // Writes only the last two decimal digits; for example 7 gives "07" and 2024 % 100 gives "24".
    at[0] = char('0' + value / 10 % 10);
    at[1] = char('0' + value % 10);
}

// localtime_r, whatever the platform's time_t.
bool localParts(qint64 seconds, struct tm& parts)
{
    const time_t t = time_t(seconds);
    // Returns false when localtime_r cannot convert the time; callers then fall back to a zeroed
    // tm or an invalid date.
    return ::localtime_r(&t, &parts) != nullptr;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    // Rounds toward negative infinity. For example, floorDiv(-1, 60000) gives 0, then the nonzero
    // remainder and the differing signs lower it to -1, so times before 1970 land in the right
    // minute.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

QString offsetText(long seconds)
{
    // Any seconds beyond whole minutes are dropped; for example -12600 gives "-03:30".
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const long magnitude = seconds < 0 ? -seconds : seconds;
    return QStringLiteral("%1%2:%3")
        .arg(sign)
        .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
        .arg(magnitude / 60 % 60, 2, 10, QLatin1Char('0'));
}

int digitsAt(QByteArrayView text, qsizetype at, qsizetype count)
{
    int value = 0;
    // Parses `count` decimal digits starting at `at`, or returns -1 on a non-digit; the caller
    // makes sure the range lies inside `text`.
    for (qsizetype k = at; k < at + count; ++k) {
        const char c = text.at(k);
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

QLatin1String eventKey(Event event)
{
    // Searches kEvents linearly; an event it does not list is written as "notice".
    for (const EventName& name : kEvents) {
        if (name.event == event)
            return QLatin1String(name.key);
    }
    return QLatin1String("notice");
}

std::optional<Event> eventOf(QStringView key)
{
    for (const EventName& name : kEvents) {
        // Unlike eventKey this has no fallback; an unknown key gives nullopt and the caller
        // decides what to do.
        if (key == QLatin1String(name.key))
            return name.event;
    }
    return std::nullopt;
}

QJsonObject Header::json() const
{
    QJsonObject object;
    // Format and version come from the constants, not from fields, so a written header always
    // names the format this code writes.
    object.insert(QLatin1String("format"), QLatin1String(FormatName));
    object.insert(QLatin1String("version"), FormatVersion);
    object.insert(QLatin1String("program"), program);
    object.insert(QLatin1String("page"), page);
    object.insert(QLatin1String("kind"), kind);
    object.insert(QLatin1String("connection"), connection);
    object.insert(QLatin1String("key"), key);
    object.insert(QLatin1String("config"), config);
    object.insert(QLatin1String("encoding"), encoding);
    object.insert(QLatin1String("display"), display);
    object.insert(QLatin1String("started"), started);
    object.insert(QLatin1String("part"), part);
    object.insert(QLatin1String("previous"), previous);
    return object;
}

std::optional<Header> Header::fromJson(const QJsonObject& object, QString* why)
{
    if (object.value(QLatin1String("format")).toString() != QLatin1String(FormatName)) {
        if (why)
            *why = QStringLiteral("不是 Varnelle 记录文件（format 不是 %1）").arg(QLatin1String(FormatName));
        return std::nullopt;
    }
    // A missing or non-numeric version reads as -1; the message shows the raw value through
    // toVariant, so a version given as a string appears there too.
    if (object.value(QLatin1String("version")).toInt(-1) != FormatVersion) {
        if (why)
            *why = QStringLiteral("记录文件版本 %1 不受支持，本程序读取版本 %2")
                       .arg(object.value(QLatin1String("version")).toVariant().toString())
                       .arg(FormatVersion);
        return std::nullopt;
    }
    // A field that is missing or not a string becomes an empty string.
    const auto text = [&](const char* name) { return object.value(QLatin1String(name)).toString(); };
    Header h;
    h.program = text("program");
    h.page = text("page");
    h.kind = text("kind");
    h.connection = text("connection");
    h.key = text("key");
    h.config = object.value(QLatin1String("config")).toObject();
    h.encoding = text("encoding");
    h.display = text("display");
    h.started = text("started");
    // A missing part defaults to 1, and zero or negative values are raised to 1.
    h.part = std::max(1, object.value(QLatin1String("part")).toInt(1));
    h.previous = text("previous");
    return h;
}

void appendHeaderLine(QByteArray& out, const Header& header)
{
    out.append(Magic);
    out.append(' ');
    appendDecimal(out, FormatVersion);
    out.append(' ');
    // Compact JSON escapes the newlines inside strings, so the header stays on one line and
    // parseHeaderLine can read it back.
    out.append(QJsonDocument(header.json()).toJson(QJsonDocument::Compact));
    out.append('\n');
}

void appendPeer(QByteArray& out, QStringView peer)
{
    // An empty peer is written as "-", and parseRecord reads "-" back as empty.
    if (peer.isEmpty()) {
        out.append('-');
        return;
    }
    // A peer that is literally "-" is written as "%2D", so it reads back as "-" and not as empty.
    if (peer == QLatin1String("-")) {
        out.append("%2D");
        return;
    }
    bool plain = true;
    for (const QChar c : peer) {
        if (!peerCharacterKept(c.unicode())) {
            plain = false;
            break;
        }
    }
    // Fast path: when every character is kept, the ASCII is copied as it is; otherwise the UTF-8
    // bytes are percent-escaped one by one, so "a b" becomes "a%20b".
    if (plain) {
        for (const QChar c : peer)
            out.append(char(c.unicode()));
        return;
    }
    const QByteArray utf8 = peer.toUtf8();
    for (const char c : utf8) {
        if (peerByteKept(c)) {
            out.append(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            const char escape[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 15]};
            out.append(escape, 3);
        }
    }
}

void appendBytesLine(QByteArray& out, qint64 utcMs, char type, QStringView peer, QByteArrayView bytes)
{
    appendDecimal(out, utcMs);
    out.append(' ');
    out.append(type);
    out.append(' ');
    appendPeer(out, peer);
    out.append(' ');
    // Only the first MaxPieceBytes bytes are written; the rest of the piece is dropped. The type
    // is written as given, and parseRecord accepts only r, t and m.
    appendBase64(out, bytes.first(std::min(bytes.size(), MaxPieceBytes)));
    out.append('\n');
}

void appendMarkerLine(QByteArray& out, qint64 utcMs, QStringView peer, Event event, QStringView message,
                      qint64 lostBytes, const QJsonObject* header)
{
    QJsonObject marker;
    marker.insert(QLatin1String("event"), eventKey(event));
    marker.insert(QLatin1String("message"), cutMessage(message));
    // A negative lostBytes leaves out "bytes", and a null header leaves out "header".
    if (lostBytes >= 0)
        marker.insert(QLatin1String("bytes"), lostBytes);
    if (header)
        marker.insert(QLatin1String("header"), *header);
    appendDecimal(out, utcMs);
    out.append(" m ");
    appendPeer(out, peer);
    out.append(' ');
    out.append(QJsonDocument(marker).toJson(QJsonDocument::Compact));
    out.append('\n');
}

QString Record::event() const
{
    // An empty string when the marker has no string "event"; message() behaves the same way.
    return marker.value(QLatin1String("event")).toString();
}

QString Record::message() const
{
    return marker.value(QLatin1String("message")).toString();
}

bool parseRecord(QByteArrayView line, Record& into, QString* why)
{
    // `into` is left unchanged on every failure, because the record is built locally and moved
    // into it only at the end.
    const auto broken = [why](const QString& cause) {
        if (why)
            *why = cause;
        return false;
    };
    if (line.size() > MaxRecordLine)
        return broken(QStringLiteral("记录行超过 %1 字节").arg(MaxRecordLine));
    // A line ending in CR (from a CRLF file) is refused, so the CR cannot slip into the base64 or
    // the JSON.
    if (!line.isEmpty() && line.back() == '\r')
        return broken(QStringLiteral("记录行以回车结尾"));

    // The time: 1 to 16 digits.
    qsizetype at = 0;
    qint64 ms = 0;
    // At most 16 digits, so the value fits in a qint64; a 17th digit leaves a digit where a space
    // is required, and the time is refused.
    while (at < line.size() && line.at(at) >= '0' && line.at(at) <= '9' && at < 16) {
        ms = ms * 10 + (line.at(at) - '0');
        ++at;
    }
    if (at == 0 || at >= line.size() || line.at(at) != ' ')
        return broken(QStringLiteral("记录行的时间无效"));
    ++at;
    // The type must be exactly one character followed by a space.
    if (at + 2 > line.size() || line.at(at + 1) != ' ')
        return broken(QStringLiteral("记录行的类型无效"));
    const char type = line.at(at);
    if (type != 'r' && type != 't' && type != 'm')
        return broken(QStringLiteral("记录行的类型 %1 无效").arg(QChar::fromLatin1(type)));
    at += 2;

    const qsizetype peerEnd = line.indexOf(' ', at);
    // indexOf gives -1 when no space follows, and at when the peer field is empty; both are
    // refused.
    if (peerEnd <= at)
        return broken(QStringLiteral("记录行缺少对端"));
    const QByteArrayView peerText = line.sliced(at, peerEnd - at);
    QString peer;
    if (peerText != QByteArrayView("-")) {
        QByteArray decoded;
        decoded.reserve(peerText.size());
        for (qsizetype k = 0; k < peerText.size(); ++k) {
            const char c = peerText.at(k);
            if (c == '%') {
                // Both hex digits must exist before the end of the field, or the escape is
                // refused.
                const int high = k + 2 < peerText.size() ? hexDigitValue(char32_t(uchar(peerText.at(k + 1)))) : -1;
                const int low = k + 2 < peerText.size() ? hexDigitValue(char32_t(uchar(peerText.at(k + 2)))) : -1;
                if (high < 0 || low < 0)
                    return broken(QStringLiteral("记录行的对端编码无效"));
                decoded.append(char(high * 16 + low));
                k += 2;
            } else if (peerByteKept(c)) {
                decoded.append(c);
            } else {
                return broken(QStringLiteral("记录行的对端含有未编码的字符"));
            }
        }
        // The decoded bytes are read as UTF-8; for example "%2D" gives "-".
        peer = QString::fromUtf8(decoded);
    }
    const QByteArrayView rest = line.sliced(peerEnd + 1);

    Record record;
    record.utcMs = ms;
    record.type = type;
    record.peer = peer;
    if (type == 'm') {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(rest.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return broken(QStringLiteral("标记不是 JSON 对象"));
        record.marker = document.object();
        // A marker must have "event" as a non-empty string.
        if (!record.marker.value(QLatin1String("event")).isString()
            || record.marker.value(QLatin1String("event")).toString().isEmpty())
            return broken(QStringLiteral("标记缺少 event"));
    } else {
        auto decoded = QByteArray::fromBase64Encoding(rest.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return broken(QStringLiteral("记录行的 base64 无效"));
        record.bytes = std::move(*decoded);
    }
    into = std::move(record);
    return true;
}

std::optional<Header> parseHeaderLine(QByteArrayView line, QString* why)
{
    if (line.size() > MaxHeaderLine) {
        if (why)
            *why = QStringLiteral("记录文件头超过 %1 字节").arg(MaxHeaderLine);
        return std::nullopt;
    }
    if (!startsAsRecording(line)) {
        if (why)
            *why = QStringLiteral("不是 Varnelle 记录文件（缺少 VNREC 文件头）");
        return std::nullopt;
    }
    // sizeof(Magic) counts the terminator, so it is the index just past the space that follows the
    // magic; the version text starts there.
    const qsizetype jsonAt = line.indexOf(' ', qsizetype(sizeof(Magic)));
    // The text between the first and second spaces must be exactly "1"; anything else, or a
    // missing second space, is refused. fromJson then checks format and version in the JSON as
    // well.
    if (jsonAt < 0 || line.sliced(sizeof(Magic), jsonAt - qsizetype(sizeof(Magic))) != QByteArrayView("1")) {
        if (why)
            *why = QStringLiteral("记录文件版本不受支持，本程序读取版本 %1").arg(FormatVersion);
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.sliced(jsonAt + 1).toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (why)
            *why = QStringLiteral("记录文件头不是 JSON 对象");
        return std::nullopt;
    }
    return Header::fromJson(document.object(), why);
}

bool recordTime(QByteArrayView line, qint64& ms)
{
    qsizetype at = 0;
    qint64 value = 0;
    // Reads only the time and the type, without decoding the peer or the payload, so finding a
    // line's time stays cheap. It requires "digits, space, type, space".
    while (at < line.size() && at < 16 && line.at(at) >= '0' && line.at(at) <= '9') {
        value = value * 10 + (line.at(at) - '0');
        ++at;
    }
    if (at == 0 || at + 3 > line.size() || line.at(at) != ' ' || line.at(at + 2) != ' ')
        return false;
    const char type = line.at(at + 1);
    if (type != 'r' && type != 't' && type != 'm')
        return false;
    ms = value;
    return true;
}

bool startsAsRecording(QByteArrayView firstBytes)
{
    // sizeof(Magic) - 1 is the magic's length, so this needs the magic, then a space, then at
    // least one more byte.
    return firstBytes.startsWith(QByteArrayView(Magic)) && firstBytes.size() > qsizetype(sizeof(Magic))
        && firstBytes.at(sizeof(Magic) - 1) == ' ';
}

void LogClock::appendStamp(QByteArray& out, qint64 utcMs)
{
    // The date prefix "YYYY-MM-DD HH:MM:" is rebuilt only when the minute changes; entries within
    // one minute reuse it.
    const qint64 minute = floorDiv(utcMs, 60000);
    if (minute != m_minute) {
        m_minute = minute;
        m_minuteStart = minute * 60000;
        struct tm parts {};
        // If the conversion fails, a zeroed tm is used, so the stamp still has fixed width.
        if (!localParts(minute * 60, parts))
            parts = tm{};
        char* p = m_prefix.data();
        const int year = parts.tm_year + 1900;
        p[0] = char('0' + year / 1000 % 10);
        p[1] = char('0' + year / 100 % 10);
        appendTwo(p + 2, year % 100);
        p[4] = '-';
        appendTwo(p + 5, parts.tm_mon + 1);
        p[7] = '-';
        appendTwo(p + 8, parts.tm_mday);
        p[10] = ' ';
        appendTwo(p + 11, parts.tm_hour);
        p[13] = ':';
        appendTwo(p + 14, parts.tm_min);
        p[16] = ':';
        // The local seconds at the minute's start are kept and added to the seconds elapsed since
        // then.
        m_secondOffset = parts.tm_sec;
    }
    // floorDiv keeps `within` between 0 and 59999, even for times before 1970. For example, utcMs
    // 90500 gives minute 1, within 30500, and a tail of "30.500" when the offset is 0.
    const qint64 within = utcMs - m_minuteStart;
    const int second = int((within / 1000 + m_secondOffset) % 60);
    const int milli = int(within % 1000);
    char tail[6];
    appendTwo(tail, second);
    tail[2] = '.';
    tail[3] = char('0' + milli / 100);
    appendTwo(tail + 4, milli % 100);
    out.append(m_prefix.data(), qsizetype(m_prefix.size()));
    out.append(tail, 6);
}

QString LogClock::startedText(qint64 utcMs)
{
    QByteArray stamp;
    // Uses a fresh LogClock, so no caller's cached minute is disturbed; the result is the stamp, a
    // space and the local offset for that second.
    LogClock clock;
    clock.appendStamp(stamp, utcMs);
    struct tm parts {};
    localParts(floorDiv(utcMs, 1000), parts);
    return QString::fromLatin1(stamp) + QLatin1Char(' ') + offsetText(parts.tm_gmtoff);
}

QString LogClock::isoText(qint64 utcMs)
{
    QByteArray stamp;
    LogClock clock;
    clock.appendStamp(stamp, utcMs);
    // Replaces the space between date and time with 'T' and appends the offset directly, giving an
    // ISO 8601-style local time.
    stamp[10] = 'T';
    struct tm parts {};
    localParts(floorDiv(utcMs, 1000), parts);
    return QString::fromLatin1(stamp) + offsetText(parts.tm_gmtoff);
}

QDate LogClock::localDate(qint64 utcMs)
{
    struct tm parts {};
    // Returns an invalid QDate when the local time cannot be worked out.
    if (!localParts(floorDiv(utcMs, 1000), parts))
        return {};
    return QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

QLatin1String directionText(Direction direction)
{
    // Each text is two characters; parseLogEntry accepts exactly these four.
    switch (direction) {
    case Direction::Received:
        return QLatin1String("RX");
    case Direction::Sent:
        return QLatin1String("TX");
    case Direction::Marker:
        return QLatin1String("--");
    case Direction::Loss:
        return QLatin1String("!!");
    }
    return QLatin1String("--");
}

void appendLogHeader(QByteArray& out, const Header& header, const QString& connectionText, qint64 startedMs)
{
    // Every header line starts with "# ", and its text is escaped, so a newline in a page name or
    // connection becomes \n and cannot start a line of its own.
    const auto line = [&out](const QString& text) {
        out.append("# ");
        appendEscapedText(out, text);
        out.append('\n');
    };
    line(header.program + QStringLiteral(" 记录"));
    line(QStringLiteral("页面: ") + header.page);
    line(QStringLiteral("连接: ") + connectionText);
    line(QStringLiteral("编码: ") + header.encoding
         + (header.display == QLatin1String("hex") ? QStringLiteral("（HEX 显示）") : QString()));
    line(QStringLiteral("开始: ") + LogClock::startedText(startedMs));
    // The continuation line appears only for the second part and later.
    if (header.part > 1)
        line(QStringLiteral("第 %1 部分，接续 %2").arg(header.part).arg(header.previous));
}

void appendEntryStart(QByteArray& out, LogClock& clock, qint64 utcMs, Direction direction, QStringView peer)
{
    clock.appendStamp(out, utcMs);
    out.append(' ');
    out.append(directionText(direction));
    out.append(' ');
    if (!peer.isEmpty()) {
        out.append('[');
        for (const QChar c : peer) {
            const char16_t u = c.unicode();
            // Printable ASCII other than the backslash is copied as it is. A space becomes \x20,
            // so the first "] " after "[" ends the peer, and parseLogEntry relies on that.
            if (u > 0x20 && u < 0x7f && u != u'\\')
                out.append(char(u));
            else if (u < 0x80)
                appendByteEscape(out, static_cast<unsigned char>(u));
            else
                appendEscapedText(out, QStringView(&c, 1));
        }
        out.append("] ");
    }
}

// Returns the number of odd bytes: bad UTF-8 and unusual controls. ESC, short escapes and
// invisible characters are escaped but not counted. For example, the bytes 'a', 0x01, 'b' become
// a\x01b and the function returns 1.
qsizetype appendEscapedUtf8(QByteArray& out, QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype odd = 0;
    qsizetype at = 0;
    while (at < n) {
        // Runs of printable ASCII go over whole.
        qsizetype run = at;
        // Whole runs of printable ASCII are appended with one call.
        while (run < n && kClasses[p[run]] == Plain)
            ++run;
        if (run > at) {
            out.append(reinterpret_cast<const char*>(p + at), run - at);
            at = run;
            if (at == n)
                break;
        }
        const unsigned char b = p[at];
        const unsigned char cls = kClasses[b];
        switch (cls) {
        case Short: {
            // Maps backslash, tab, CR and LF to \\, \t, \r and \n, so no raw newline reaches the
            // log.
            const char escape[2] = {'\\', b == '\\' ? '\\' : b == '\t' ? 't' : b == '\r' ? 'r' : 'n'};
            out.append(escape, 2);
            ++at;
            break;
        }
        case Escape:
            appendByteEscape(out, b);
            ++at;
            break;
        case OddControl:
            appendByteEscape(out, b);
            ++odd;
            ++at;
            break;
        case Lead2:
        case Lead3:
        case Lead4: {
            const qsizetype length = validSequence(p + at, n - at, cls);
            // An invalid lead byte is escaped on its own; the bytes after it are classed again, so
            // stray continuation bytes fall to the default case and are counted there.
            if (length == 0) {
                appendByteEscape(out, b);
                ++odd;
                ++at;
            } else if (invisible(p + at, length)) {
                for (qsizetype k = 0; k < length; ++k)
                    appendByteEscape(out, p[at + k]);
                at += length;
            } else {
                out.append(reinterpret_cast<const char*>(p + at), length);
                at += length;
            }
            break;
        }
        default:
            appendByteEscape(out, b);
            ++odd;
            ++at;
            break;
        }
    }
    return odd;
}

qsizetype appendEscapedText(QByteArray& out, QStringView text)
{
    // Decoded text is UTF-8 once more; a lone surrogate becomes U+FFFD there,
    // as any text the program shows.
    return appendEscapedUtf8(out, text.toUtf8());
}

void appendHex(QByteArray& out, QByteArrayView bytes)
{
    // Writes "HEX" and then " NN" for each byte; for example 0A FF gives "HEX 0A FF", and no bytes
    // give just "HEX".
    out.append("HEX");
    const qsizetype start = out.size();
    out.resize(start + bytes.size() * 3);
    char* w = out.data() + start;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *w++ = ' ';
        *w++ = kUpperHex[b >> 4];
        *w++ = kUpperHex[b & 15];
    }
}

// Counts the trailing bytes that begin a UTF-8 sequence not yet complete, so the caller can hold
// them until the next piece arrives.
qsizetype unfinishedUtf8(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    // Looks at no more than the last three bytes and skips continuation bytes; the first other
    // byte decides. For example, a tail of E2 82 gives 2, and E2 82 AC gives 0.
    for (qsizetype k = n - 1; k >= 0 && k >= n - 3; --k) {
        const auto b = static_cast<unsigned char>(bytes.at(k));
        if (isContinuation(b))
            continue;
        const unsigned char cls = kClasses[b];
        const qsizetype length = cls == Lead2 ? 2 : cls == Lead3 ? 3 : cls == Lead4 ? 4 : 0;
        return length > n - k ? n - k : 0;
    }
    return 0;
}

QString connectionText(const Config& config)
{
    const ConnectionKind& kind = config.kindTraits();
    // Uses config.kind when the kind has no label.
    const QString label = kind.label ? QString::fromUtf8(kind.label) : config.kind;
    switch (kind.endpoint) {
    case Endpoint::SerialPort: {
        // Stop bits of 1.5 are shown as "1.5"; other values are shown as whole numbers.
        const QString stop = config.stopbits == 1.5 ? QStringLiteral("1.5") : QString::number(int(config.stopbits));
        // Byte size, parity and stop bits are written together with no spaces between them.
        return QStringLiteral("%1 %2 %3 %4%5%6")
            .arg(label, config.port)
            .arg(config.baudrate)
            .arg(config.bytesize)
            .arg(config.parity, stop);
    }
    case Endpoint::SshHost: {
        QString login = config.ssh_user.isEmpty() ? config.ssh_host : config.ssh_user + QLatin1Char('@') + config.ssh_host;
        // The port is shown only when it is positive.
        if (config.ssh_port > 0)
            login += QLatin1Char(':') + QString::number(config.ssh_port);
        return label + QLatin1Char(' ') + login;
    }
    case Endpoint::Network:
        // A listening kind shows the address it binds to; other kinds show the remote host and
        // port.
        if (kind.listens)
            return QStringLiteral("%1 %2:%3").arg(label, config.bind_host).arg(config.bind_port);
        return QStringLiteral("%1 %2:%3").arg(label, config.host).arg(config.network_port);
    case Endpoint::Generator:
    case Endpoint::Recording:
    case Endpoint::None:
        break;
    }
    // Generator, recording and endpoint-less kinds fall back to the connection's callName.
    return label + QLatin1Char(' ') + config.callName();
}

bool parseLogEntry(QByteArrayView line, LogEntry& into)
{
    // "YYYY-MM-DD HH:MM:SS.mmm DD "
    if (line.size() < StampLength + 4)
        return false;
    // The fixed fields read here reach up to index 25, which the size check above covers.
    const int year = digitsAt(line, 0, 4);
    const int month = digitsAt(line, 5, 2);
    const int day = digitsAt(line, 8, 2);
    const int hour = digitsAt(line, 11, 2);
    const int minute = digitsAt(line, 14, 2);
    const int second = digitsAt(line, 17, 2);
    const int milli = digitsAt(line, 20, 3);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || milli < 0
        || line.at(4) != '-' || line.at(7) != '-' || line.at(10) != ' ' || line.at(13) != ':'
        || line.at(16) != ':' || line.at(19) != '.' || line.at(23) != ' ' || hour > 23 || minute > 59
        || second > 60)
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    const QByteArrayView direction = line.sliced(24, 2);
    if (direction != QByteArrayView("RX") && direction != QByteArrayView("TX") && direction != QByteArrayView("--")
        && direction != QByteArrayView("!!"))
        return false;
    qsizetype at = 26;
    // After the direction there must be a space or the end of the line.
    if (at < line.size() && line.at(at) != ' ')
        return false;
    ++at;
    QByteArrayView peer;
    // The peer ends at the first "] ", or at a ']' that ends the line. Without either, there is no
    // peer and the text starts at '['.
    if (at < line.size() && line.at(at) == '[') {
        const qsizetype close = line.indexOf("] ", at);
        const qsizetype end = close >= 0 ? close : (line.endsWith(']') ? line.size() - 1 : -1);
        if (end > at) {
            peer = line.sliced(at + 1, end - at - 1);
            // The text starts after "] "; the min keeps a peer at the end of the line from pushing
            // `at` past the end.
            at = std::min(line.size(), end + 2);
        }
    }
    into.date = date;
    // For example, 01:02:03.004 gives 3723004.
    into.msOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + milli;
    // direction, peer and text are views into `line`, so `line` must outlive `into`.
    into.direction = direction;
    into.peer = peer;
    into.text = at < line.size() ? line.sliced(at) : QByteArrayView();
    return true;
}

} // namespace vn::recording
