#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace vn {

struct Config;

// The two files of a recording part, written by the recorder and read by
// whatever finds, searches or plays a recording back. One place for the
// grammar of both: what writes a line here is what reads it back.
//
//   <stem>.rec   exact bytes: "VNREC 1 <header JSON>", then one record a line,
//                "<utc_ms> r|t|m <peer> <base64 | marker JSON>"
//   <stem>.log   for people: "#" comment lines, then entries
//                "YYYY-MM-DD HH:MM:SS.mmm RX|TX|--|!! [<peer>] <text>"
//
// README's "Recording" section describes both for users.
namespace recording {

inline constexpr int FormatVersion = 1;
inline constexpr char FormatName[] = "varnelle-recording";
inline constexpr char Magic[] = "VNREC";
inline constexpr char RecSuffix[] = ".rec";
inline constexpr char LogSuffix[] = ".log";
// What a reader takes of one line at most; longer is broken.
inline constexpr qsizetype MaxHeaderLine = 64 * 1024;
inline constexpr qsizetype MaxRecordLine = 128 * 1024;
// The most bytes one "r" or "t" record carries: its line stays under the
// bound (base64 makes 4 of 3, about 87 KiB).
inline constexpr qsizetype MaxPieceBytes = 64 * 1024;
// A marker's message is cut to this many characters, so a marker line stays
// far under the bound whatever a notice says.
inline constexpr qsizetype MaxMessageChars = 4096;
// Bytes in one "HEX" entry of the .log.
inline constexpr int HexBytesPerEntry = 32;
// The first 23 characters of every .log entry are its local time.
inline constexpr qsizetype StampLength = 23;

// What a marker record ("m") says happened.
enum class Event {
    Open,          // the connection opened (or started listening)
    Close,         // it closed, or was lost
    Reconnect,     // it came back after a loss
    Notice,        // something the channel said (its status rows)
    TransferStart, // a file transfer began
    TransferEnd,   // and ended
    Lost,          // bytes that were not recorded ("bytes": how many)
    Pause,         // the recording paused (a full disk, a write error)
    Resume,        // and went on
    Rotate,        // the part ends here; the next one goes on
    Session,       // a new recording appended to this part ("header": its header)
};
struct EventName {
    Event event;
    const char* key;
};
inline constexpr std::array<EventName, 11> kEvents{{
    {Event::Open, "open"},
    {Event::Close, "close"},
    {Event::Reconnect, "reconnect"},
    {Event::Notice, "notice"},
    {Event::TransferStart, "transfer_start"},
    {Event::TransferEnd, "transfer_end"},
    {Event::Lost, "lost"},
    {Event::Pause, "pause"},
    {Event::Resume, "resume"},
    {Event::Rotate, "rotate"},
    {Event::Session, "session"},
}};
QLatin1String eventKey(Event event);
std::optional<Event> eventOf(QStringView key);

// The header of a part: the first line of its .rec, and the comment block
// that opens its .log.
struct Header {
    QString program;    // "Varnelle 0.15.32"
    QString page;       // the page's name
    QString kind;       // the connection kind's key
    QString connection; // what the connection is called (Config::callName)
    QString key;        // Config::key: finds a connection's recordings again
    QJsonObject config; // the connection's settings (they hold no secret)
    QString encoding;   // how the .log decoded text
    QString display;    // "text" or "hex"
    QString started;    // ISO 8601 local time with its offset
    int part = 1;       // 1 for a recording's first part, then 2, 3, …
    QString previous;   // the previous part's .rec file name, or ""

    QJsonObject json() const;
    // Lenient with what it does not know; the format and version must be ours.
    static std::optional<Header> fromJson(const QJsonObject& object, QString* why = nullptr);
};

// ---- .rec, writing. Each appends whole lines, LF included, to `out`.

void appendHeaderLine(QByteArray& out, const Header& header);
// `type` is 'r' (received) or 't' (sent); at most MaxPieceBytes of `bytes`.
void appendBytesLine(QByteArray& out, qint64 utcMs, char type, QStringView peer, QByteArrayView bytes);
// `lostBytes` goes in as "bytes" when it is 0 or more; `header` (for a
// session) as "header". The message is cut to MaxMessageChars.
void appendMarkerLine(QByteArray& out, qint64 utcMs, QStringView peer, Event event, QStringView message,
                      qint64 lostBytes = -1, const QJsonObject* header = nullptr);
// The peer as a record writes it: "-" for none, else percent-encoded.
void appendPeer(QByteArray& out, QStringView peer);

// ---- .rec, reading. A line is given without its LF.

struct Record {
    qint64 utcMs = 0;
    char type = 0;       // 'r', 't' or 'm'
    QString peer;        // "" for none
    QByteArray bytes;    // for 'r' and 't'
    QJsonObject marker;  // for 'm': "event", "message", maybe "bytes", "header"

    // A marker's "event" and "message"; empty for a byte record.
    QString event() const;
    QString message() const;
};
// False when the line breaks the grammar (longer than MaxRecordLine, a bad
// time, type, peer, base64 or marker JSON), with the cause in `why`.
bool parseRecord(QByteArrayView line, Record& into, QString* why = nullptr);
// The header of a .rec's first line; none when it is no header of ours.
std::optional<Header> parseHeaderLine(QByteArrayView line, QString* why = nullptr);
// Whether a file's first bytes are a recording's header line's start.
bool startsAsRecording(QByteArrayView firstBytes);
// A record line's time, when the line begins as one does: the digits, the
// type and the blanks around it. The rest is parseRecord's to judge; this is
// what a search by time reads of each line it passes.
bool recordTime(QByteArrayView line, qint64& ms);

// ---- .log, writing.

// Local time stamps, fast: the date and minute are worked out once a minute.
// One per thread.
class LogClock {
public:
    // "YYYY-MM-DD HH:MM:SS.mmm", StampLength characters, in local time.
    void appendStamp(QByteArray& out, qint64 utcMs);
    // "2026-12-14 16:20:01.123 +08:00", as a header says when it started.
    static QString startedText(qint64 utcMs);
    // ISO 8601 with the offset: "2026-12-14T16:20:01.123+08:00".
    static QString isoText(qint64 utcMs);
    // The local date of a time: the day a part belongs to.
    static QDate localDate(qint64 utcMs);

private:
    qint64 m_minute = -1;   // utcMs / 60000 of the cached prefix
    qint64 m_minuteStart = 0;
    std::array<char, 17> m_prefix{}; // "YYYY-MM-DD HH:MM:"
    int m_secondOffset = 0; // local seconds ahead of UTC within the minute
};

// The direction column.
enum class Direction { Received, Sent, Marker, Loss };
QLatin1String directionText(Direction direction); // "RX", "TX", "--", "!!"

// "# " lines of a part's .log header; `startedMs` is when the part began.
void appendLogHeader(QByteArray& out, const Header& header, const QString& connectionText, qint64 startedMs);
// An entry's start: "<stamp> <DIR> [<peer>] "; the text follows, then LF.
void appendEntryStart(QByteArray& out, LogClock& clock, qint64 utcMs, Direction direction, QStringView peer);

// Text written visibly: valid UTF-8 as it is, a backslash as "\\", a tab
// "\t", a carriage return "\r", a line feed "\n", other control characters,
// bytes that are no UTF-8 and the invisible characters that turn or hide
// text (C1 controls, bidirectional overrides, line separators) as "\xNN"
// for each of their bytes. Returns how many bytes were odd ones: controls
// other than tab, CR and ESC, and bytes that are no UTF-8, which tell data
// from text. An unfinished sequence at the end counts as undecodable.
qsizetype appendEscapedUtf8(QByteArray& out, QByteArrayView bytes);
qsizetype appendEscapedText(QByteArray& out, QStringView text);
// "HEX 7E 01 02": the bytes as hex digits after the word HEX.
void appendHex(QByteArray& out, QByteArrayView bytes);
// How many of the bytes at the end of `bytes` begin a UTF-8 sequence that
// more bytes would finish (0 to 3).
qsizetype unfinishedUtf8(QByteArrayView bytes);

// What a connection is, as a .log header names it: "串口 /dev/ttyUSB0 115200 8N1",
// "TCP 客户端 192.168.1.5:9000", "SSH root@board".
QString connectionText(const Config& config);

// ---- .log, reading.

struct LogEntry {
    QDate date;
    int msOfDay = 0;          // local milliseconds since the day began
    QByteArrayView direction; // "RX", "TX", "--" or "!!"
    QByteArrayView peer;      // inside the brackets, empty when none
    QByteArrayView text;      // the rest
};
// False for a comment, an empty line, or a line without the stamp and
// direction (a continuation or garbage: the reader keeps it as text of the
// previous entry's time).
bool parseLogEntry(QByteArrayView line, LogEntry& into);

} // namespace recording

} // namespace vn
