/*
 * Turns channel bytes into .log entries: each feed goes to the Line of its direction and peer,
 * which decodes non-UTF-8 text and holds received text in `waiting` until a line feed,
 * MaxLineBytes, a second flush, a part break or the stream's end writes it. emitLine writes one
 * entry through the shared LogClock, or HEX when the text looks like data, and stampFor keeps
 * stamps from going back. setLook drops every Line, so endLines comes first.
 */
#include "core/RecordingLogText.h"

#include "core/StreamDecoder.h"

#include <QTextCodec>

namespace vn {

using recording::Direction;

struct RecordingLogText::Line {
    Direction direction = Direction::Received;
    QString peer;
    QByteArray waiting;    // the line so far, UTF-8 for a codec other than UTF-8
    qint64 firstMs = 0;    // when its first byte came
    bool aged = false;     // it waited through a flush
    std::unique_ptr<StreamDecoder> decoder; // a codec other than UTF-8
};

RecordingLogText::RecordingLogText() = default;
RecordingLogText::~RecordingLogText() = default;

void RecordingLogText::setLook(const QString& encoding, bool hex)
{
    m_lines.clear();
    m_hex = hex;
    m_encoding = encoding;
    const QTextCodec* codec = QTextCodec::codecForName(encoding.toLatin1());
    // Unknown names decode as UTF-8, as the page's decoder does.
    m_utf8 = !codec || codec->mibEnum() == 106;
}

// A linear search that makes the Line on first use; each Line sits behind a unique_ptr, so the
// returned reference stays valid as later Lines are added.
RecordingLogText::Line& RecordingLogText::line(Direction direction, const QString& peer)
{
    for (const std::unique_ptr<Line>& line : m_lines) {
        if (line->direction == direction && line->peer == peer)
            return *line;
    }
    auto made = std::make_unique<Line>();
    made->direction = direction;
    made->peer = peer;
    if (!m_utf8)
        made->decoder = std::make_unique<StreamDecoder>(m_encoding);
    m_lines.push_back(std::move(made));
    return *m_lines.back();
}

qint64 RecordingLogText::stampFor(qint64 utcMs)
{
    // Stamps never go back: after 1000 is written, a line at 990 is stamped 1000, so a waiting
    // line's older first byte cannot break time order.
    if (utcMs > m_lastStamp)
        m_lastStamp = utcMs;
    return m_lastStamp;
}

QByteArrayView RecordingLogText::decoded(Line& line, QByteArrayView bytes)
{
    // The view points into m_decoded and holds only until the next call.
    m_decoded = line.decoder->decode(bytes).toUtf8();
    return m_decoded;
}

void RecordingLogText::emitHex(QByteArray& out, const Line& line, QByteArrayView first, QByteArrayView second,
                               qint64 stamp)
{
    const qsizetype total = first.size() + second.size();
    // One entry per HexBytesPerEntry bytes of both views taken as one run: 70 bytes give entries
    // of 32, 32 and 6.
    for (qsizetype at = 0; at < total; at += recording::HexBytesPerEntry) {
        const qsizetype end = std::min(total, at + recording::HexBytesPerEntry);
        recording::appendEntryStart(out, m_clock, stamp, line.direction, line.peer);
        out.append("HEX");
        for (qsizetype k = at; k < end; ++k) {
            static constexpr char digits[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(k < first.size() ? first.at(k) : second.at(k - first.size()));
            const char text[3] = {' ', digits[b >> 4], digits[b & 15]};
            out.append(text, 3);
        }
        out.append('\n');
    }
}

void RecordingLogText::emitLine(QByteArray& out, const Line& line, QByteArrayView text, QByteArrayView ending,
                                qint64 utcMs, bool continued)
{
    const qint64 stamp = stampFor(utcMs);
    const qsizetype mark = out.size();
    recording::appendEntryStart(out, m_clock, stamp, line.direction, line.peer);
    const qsizetype odd = recording::appendEscapedUtf8(out, text);
    // More than a quarter of odd bytes is data, not text: HEX shows it
    // exactly, line end included. Decoded text of another codec is text.
    if (m_utf8 && odd > 0 && odd * 4 > text.size()) {
        // 10 bytes with 3 odd ones give 12 > 10 and go out as HEX; 2 odd ones give 8 and stay
        // text. The half-written text entry is removed first, back to `mark`, and `ending` shows
        // only in HEX.
        out.truncate(mark);
        emitHex(out, line, text, ending, stamp);
        return;
    }
    // The backslash says the line's rest comes in the next entry of this direction and peer.
    if (continued)
        out.append('\\');
    out.append('\n');
}

void RecordingLogText::feed(QByteArray& out, Direction direction, const QString& peer, QByteArrayView bytes,
                            qint64 utcMs)
{
    if (bytes.isEmpty())
        return;
    Line& into = line(direction, peer);
    if (m_hex) {
        emitHex(out, into, bytes, {}, stampFor(utcMs));
        return;
    }
    const QByteArrayView data = m_utf8 ? bytes : decoded(into, bytes);
    const bool sent = direction == Direction::Sent;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArrayView text = data.sliced(start, end - start);
        qint64 at = utcMs;
        // A line begun in an earlier feed is completed in `waiting` and stamped with its first
        // byte's time.
        if (!into.waiting.isEmpty()) {
            into.waiting.append(text);
            text = into.waiting;
            at = into.firstMs;
        }
        // The CR is dropped from the text but passed as the ending, so a HEX entry still shows
        // both bytes.
        const bool crlf = text.endsWith('\r');
        emitLine(out, into, crlf ? text.chopped(1) : text, crlf ? QByteArrayView("\r\n") : QByteArrayView("\n"), at,
                 false);
        into.waiting.truncate(0);
        start = end + 1;
    }
    const QByteArrayView rest = data.sliced(start);
    if (rest.isEmpty())
        return;
    if (sent) {
        // A send is whole as it was sent: what follows its last line end is
        // written too, and nothing waits.
        emitLine(out, into, rest, {}, utcMs, false);
        return;
    }
    if (into.waiting.isEmpty()) {
        into.firstMs = utcMs;
        into.aged = false;
    }
    into.waiting.append(rest);
    // Over MaxLineBytes, a head is written with a backslash, cut before a character its last bytes
    // leave unfinished: if the last 2 bytes start a 3-byte character, 4094 go out and those 2
    // stay. What remains is stamped with this feed's time.
    while (into.waiting.size() > MaxLineBytes) {
        const QByteArrayView head = QByteArrayView(into.waiting).first(MaxLineBytes);
        qsizetype cut = MaxLineBytes - recording::unfinishedUtf8(head);
        if (cut == 0)
            cut = MaxLineBytes;
        emitLine(out, into, head.first(cut), {}, into.firstMs, true);
        into.waiting.remove(0, cut);
        into.firstMs = utcMs;
    }
}

void RecordingLogText::marker(QByteArray& out, Direction direction, const QString& peer, QStringView message,
                              qint64 utcMs)
{
    recording::appendEntryStart(out, m_clock, stampFor(utcMs), direction, peer);
    recording::appendEscapedText(out, message);
    out.append('\n');
}

void RecordingLogText::endLines(QByteArray& out)
{
    for (const std::unique_ptr<Line>& line : m_lines) {
        // finish gives the text the decoder still held back; it joins the waiting line, or starts
        // one stamped with the last stamp written.
        if (line->decoder) {
            const QByteArray held = line->decoder->finish().toUtf8();
            if (!held.isEmpty()) {
                if (line->waiting.isEmpty())
                    line->firstMs = m_lastStamp;
                line->waiting.append(held);
            }
        }
        if (!line->waiting.isEmpty())
            emitLine(out, *line, line->waiting, {}, line->firstMs, false);
    }
    m_lines.clear();
}

void RecordingLogText::flushAged(QByteArray& out)
{
    for (const std::unique_ptr<Line>& line : m_lines) {
        if (line->waiting.isEmpty())
            continue;
        // The first flush a line waits through only marks it and the second writes it, so each
        // line gets at least a whole flush interval to end.
        if (!line->aged) {
            line->aged = true;
            continue;
        }
        // Only whole characters go; an unfinished one waits for its rest.
        const qsizetype held = m_utf8 ? recording::unfinishedUtf8(line->waiting) : 0;
        // A line that is only an unfinished character keeps waiting; other codecs hold back
        // nothing, as `waiting` then holds decoded text.
        if (held == line->waiting.size())
            continue;
        emitLine(out, *line, QByteArrayView(line->waiting).chopped(held), {}, line->firstMs, true);
        line->waiting.remove(0, line->waiting.size() - held);
        line->aged = false;
    }
}

void RecordingLogText::breakLines(QByteArray& out)
{
    for (const std::unique_ptr<Line>& line : m_lines) {
        if (line->waiting.isEmpty())
            continue;
        // Unlike endLines, the Lines and their decoders stay, so decoding goes on into the next
        // part.
        emitLine(out, *line, line->waiting, {}, line->firstMs, true);
        line->waiting.truncate(0);
    }
}

bool RecordingLogText::hasWaiting() const
{
    for (const std::unique_ptr<Line>& line : m_lines) {
        if (!line->waiting.isEmpty())
            return true;
    }
    return false;
}

} // namespace vn
