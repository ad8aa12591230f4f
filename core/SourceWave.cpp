/*
 * Turns a peer's bytes into wave samples. readWave keeps the unterminated tail of the stream,
 * splits the rest into lines at CR or LF, and takes only lines that begin "@wave ". Each body is
 * comma-separated name=value fields, parsed by decodeBody and parseField into one
 * WaveSamples::Line, which is appended with a running sample number and the current wall-clock
 * time. A wave line that fails to parse or runs past MaxWaveLine adds one to the rejected count,
 * while other lines are skipped silently. m_discardLine carries across calls, so the rest of an
 * overlong line is skipped once its terminator arrives.
 */
#include "core/Source.h"

#include <QDateTime>
#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vn {

namespace {

constexpr qsizetype MaxWaveLine = 8192;

const QRegularExpression& fieldPattern()
{
    // A name has at most 64 characters (one start plus up to 63); the number needs a digit before
    // or after the point, and an exponent needs digits.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A[ \\t]*([\\p{L}_][\\p{L}\\p{N}_]{0,63})[ \\t]*=[ \\t]*"
        "([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?)[ \\t]*\\z"));
    return pattern;
}

bool toFiniteDouble(const char* begin, const char* end, double& value)
{
    // std::from_chars accepts no leading '+', so it is skipped here; the pattern and the
    // hand-written path both allow one.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec == std::errc() && ptr == end)
        return std::isfinite(value);
    // Out of range (or anything unusual): the general conversion decides.
    bool ok = false;
    value = QByteArray(begin, end - begin).toDouble(&ok);
    return ok && std::isfinite(value);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// One "name=value" part; the name comes out as UTF-8, in `spare` when it
// had to be converted. Pure-ASCII parts take a hand-written path that
// accepts exactly what the field pattern does; others go through the pattern.
bool parseField(const char* p, const char* end, QByteArrayView& name, QByteArray& spare, double& value)
{
    for (const char* q = p; q < end; ++q) {
        // Any non-ASCII byte sends the whole part through the Unicode pattern; its name is
        // converted to UTF-8 into spare, so that name views bytes that stay alive.
        if (static_cast<unsigned char>(*q) >= 0x80) {
            const QString text = QString::fromUtf8(p, end - p);
            const QRegularExpressionMatch match = fieldPattern().match(text);
            if (!match.hasMatch())
                return false;
            spare = match.captured(1).toUtf8();
            name = spare;
            const QByteArray number = match.captured(2).toLatin1();
            return toFiniteDouble(number.constBegin(), number.constEnd(), value);
        }
    }
    while (p < end && isBlank(*p))
        ++p;
    const char* nameBegin = p;
    if (p == end || !isAsciiNameStart(*p))
        return false;
    ++p;
    while (p < end && (isAsciiNameStart(*p) || isDigit(*p)))
        ++p;
    // The count includes the start character: 64 ASCII characters match the pattern's limit, 65
    // fail.
    if (p - nameBegin > 64)
        return false;
    const char* nameEnd = p;
    while (p < end && isBlank(*p))
        ++p;
    if (p == end || *p != '=')
        return false;
    ++p;
    while (p < end && isBlank(*p))
        ++p;
    const char* numberBegin = p;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    const char* digits = p;
    while (p < end && isDigit(*p))
        ++p;
    // A digit is needed on one side of the point at least: "5", "5." and ".5" pass, while "." or a
    // lone "-" fails.
    bool any = p > digits;
    if (p < end && *p == '.') {
        ++p;
        const char* fraction = p;
        while (p < end && isDigit(*p))
            ++p;
        any = any || p > fraction;
    }
    if (!any)
        return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* exponent = p;
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char* exponentDigits = p;
        while (p < end && isDigit(*p))
            ++p;
        // "1.5e" or "2e+" has no exponent digits, so p goes back to the 'e', which is not blank
        // and not the end.
        if (p == exponentDigits)
            p = exponent;   // not an exponent: the trailing check below rejects it
    }
    const char* numberEnd = p;
    while (p < end && isBlank(*p))
        ++p;
    if (p != end)
        return false;
    // On this path the name views the caller's bytes directly and is valid only as long as they
    // are.
    name = QByteArrayView(nameBegin, nameEnd - nameBegin);
    return toFiniteDouble(numberBegin, numberEnd, value);
}

// The fields of a line's body. Names are compared as UTF-8, which the
// conversion above makes canonical, so equal bytes are equal names.
bool decodeBody(const char* p, const char* end, WaveSamples::Line& line,
                std::array<QByteArray, WaveSamples::MaxFields>& spares)
{
    int parts = 1;
    // Commas are counted before any parsing, so a line with more than MaxFields parts is refused
    // at once; an empty body or a trailing comma gives an empty part, which parseField refuses.
    for (const char* q = p; q < end; ++q)
        if (*q == ',' && ++parts > WaveSamples::MaxFields)
            return false;
    line.count = 0;
    while (true) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
        const char* partEnd = comma ? comma : end;
        const std::size_t j = std::size_t(line.count);
        if (!parseField(p, partEnd, line.names[j], spares[j], line.values[j]))
            return false;
        // A repeated name refuses the whole line, as in "@wave a=1,a=2".
        for (std::size_t k = 0; k < j; ++k)
            if (line.names[k] == line.names[j])
                return false;
        ++line.count;
        if (!comma)
            return true;
        p = comma + 1;
    }
}

bool isWavePrefix(const char* p, qsizetype size)
{
    // The space belongs to the prefix, so a bare "@wave" or "@waveform" line does not count.
    return size >= 6 && std::memcmp(p, "@wave ", 6) == 0;
}

} // namespace

void Source::readWave(const QByteArray& data)
{
    m_waveLine.append(data);
    const char* base = m_waveLine.constData();
    const qsizetype total = m_waveLine.size();
    qsizetype start = 0;
    WaveSamples::Line line;
    std::array<QByteArray, WaveSamples::MaxFields> spares;
    while (start < total) {
        const char* p = base + start;
        const qsizetype rest = total - start;
        // LF is searched only before the first CR, so the terminator is whichever comes first;
        // with CRLF the CR ends the line and the LF then ends an empty one, which the prefix check
        // skips.
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(rest)));
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(cr ? cr - p : rest)));
        const char* terminator = lf ? lf : cr;
        if (!terminator) {
            // With no terminator yet, the tail waits unless it is already too long; then it is
            // dropped, a wave line is counted once, and m_discardLine skips the rest of it up to
            // its terminator.
            if (rest > MaxWaveLine) {
                if (!m_discardLine && isWavePrefix(p, rest))
                    ++m_rejectedLines;
                start = total;
                m_discardLine = true;
            }
            break;
        }
        const qsizetype length = terminator - p;
        start += length + 1;
        // The piece that ends an overlong line is thrown away unread.
        if (m_discardLine) {
            m_discardLine = false;
            continue;
        }
        if (!isWavePrefix(p, length))
            continue;
        // A line that came with its terminator never met the length check above, so it is tested
        // here.
        if (length > MaxWaveLine) {
            ++m_rejectedLines;
            continue;
        }
        if (!decodeBody(p + 6, p + length, line, spares)) {
            ++m_rejectedLines;
            continue;
        }
        // The number rises only for a line that became a sample, so rejected lines leave no gaps.
        ++m_sampleIndex;
        m_samples.append(m_sampleIndex, QDateTime::currentMSecsSinceEpoch(), line);
    }
    // Only the unterminated tail stays; base and the views into the buffer are not used after
    // this.
    m_waveLine.remove(0, start);
}

} // namespace vn
