/*
 * Turns a peer's bytes into structured records. A codec chosen on the first read decodes them,
 * complete terminal control sequences are stripped, and the text joins the pending buffer, where
 * readDocuments looks for a document starting at the first bracket or '<'. searchJson and
 * searchXml keep their progress in the Source's JsonScan and XmlScan, so each call looks only at
 * what arrived since the last one. resetSearch must run whenever the front of the pending text
 * moves, or a scan would resume at positions of text that has gone. Each complete document that
 * parses becomes one record in the structured list.
 */
#include "core/Source.h"

#include "core/Fail.h"
#include "core/Journal.h"
#include "core/StreamDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace vn {

namespace {

// Deeper nesting ends the candidate: a JSON one comes back as invalid, an XML one as abandoned,
// and either is dropped.
constexpr int MaxDepth = 128;
// Characters of one unfinished candidate kept before it is given up and counted as dropped.
constexpr qsizetype MaxPending = 65536;

QTextCodec* parserCodec(const QString& encoding)
{
    return QTextCodec::codecForName(encoding.toUtf8());
}

// Length of an unfinished control sequence (ESC, "[", parameters,
// intermediates, no final yet) at the end of the text; 0 when there is none.
qsizetype unfinishedEscape(const QString& text)
{
    // Only the last ESC is examined: "ab\x1b[12" gives 4 (ESC, '[', '1', '2'), a lone trailing ESC
    // gives 1, and a sequence that already has its final character gives 0.
    const qsizetype escape = text.lastIndexOf(QChar(0x1b));
    if (escape < 0)
        return 0;
    qsizetype i = escape + 1;
    if (i == text.size())
        return text.size() - escape;
    if (text[i] != QLatin1Char('['))
        return 0;
    ++i;
    while (i < text.size() && text[i].unicode() >= 0x30 && text[i].unicode() <= 0x3f)
        ++i;
    while (i < text.size() && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2f)
        ++i;
    return i == text.size() ? text.size() - escape : 0;
}

enum class Outcome { Complete, Abandoned, Incomplete };

struct Search {
    Outcome outcome = Outcome::Incomplete;
    qsizetype length = 0;
    bool valid = false;
};

Search searchJson(const QString& text, JsonScan& scan)
{
    const QChar* chars = text.constData();
    // Resumes where the previous call stopped, with the string and escape state it left there;
    // brackets of either kind count alike, and the JSON parser judges the rest.
    for (qsizetype i = scan.position; i < text.size(); ++i) {
        const char16_t c = chars[i].unicode();
        if (scan.escaped) {
            scan.escaped = false;
        } else if (scan.inString) {
            if (c == u'\\')
                scan.escaped = true;
            else if (c == u'"')
                scan.inString = false;
        } else if (c == u'"') {
            scan.inString = true;
        } else if (c == u'[' || c == u'{') {
            if (++scan.depth > MaxDepth)
                return {Outcome::Complete, i + 1, false};
        } else if (c == u']' || c == u'}') {
            // The candidate starts with its opening bracket, so depth is 1 after its first
            // character and returns to 0 at the bracket that closes it.
            if (--scan.depth <= 0)
                return {Outcome::Complete, i + 1, true};
        }
    }
    // Saved only when nothing was found; after a find, the caller resets the scan.
    scan.position = text.size();
    return {};
}

Search searchXml(const QString& text, XmlScan& scan)
{
    if (!scan.reader) {
        scan.reader = std::make_unique<QXmlStreamReader>();
        scan.fed = 0;
        scan.depth = 0;
    }
    QXmlStreamReader& reader = *scan.reader;
    // The reader keeps what it was given, so only the characters added since the last call are fed
    // to it.
    if (scan.fed < text.size()) {
        reader.addData(text.mid(scan.fed));
        scan.fed = text.size();
    }
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Invalid also comes for a document that merely ended too soon; the error check after the
        // loop tells the two cases apart.
        if (token == QXmlStreamReader::Invalid)
            break;
        // Documents with a DTD or entity references are not taken in.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return {Outcome::Abandoned, qsizetype(reader.characterOffset()), false};
        if (token == QXmlStreamReader::StartElement) {
            if (++scan.depth >= MaxDepth + 1)
                return {Outcome::Abandoned, qsizetype(reader.characterOffset()), false};
        } else if (token == QXmlStreamReader::EndElement) {
            if (--scan.depth == 0)
                return {Outcome::Complete, qsizetype(reader.characterOffset()), true};
        }
    }
    // At least one character goes, so the caller's loop still moves forward when the reader failed
    // at offset 0.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return {Outcome::Abandoned, std::max<qsizetype>(1, reader.characterOffset()), false};
    return {};
}

QString prettyXml(const QString& document)
{
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        // A document without a declaration gets none made up for it.
        if (reader.tokenType() == QXmlStreamReader::StartDocument && reader.documentVersion().isEmpty())
            continue;
        writer.writeCurrentToken(reader);
    }
    return out;
}

} // namespace

void Source::readDocuments(const QByteArray& data, const QString& mode, const QString& encoding, qint64 eventSeq,
                           const QString& peer, bool moreOfTheRead)
{
    if (!m_decoder) {
        // An encoding QTextCodec does not know ends the read through fail().
        QTextCodec* codec = parserCodec(encoding);
        if (!codec)
            fail(QStringLiteral("不支持的解析编码"));
        m_decoder = std::make_unique<StreamDecoder>(*codec);
    }
    static const QRegularExpression control(QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]"));
    // A sequence held back by the previous chunk comes first, so it can now be matched whole.
    QString text = m_pendingEscape + m_decoder->decode(data);
    m_pendingEscape.clear();
    if (text.contains(QChar(0x1b))) {
        text.remove(control);
        // A sequence cut at the chunk's end waits for its final character,
        // so its "[" cannot pass for the start of a document.
        const qsizetype held = unfinishedEscape(text);
        // A held tail longer than 256 characters stays in the text instead of waiting for more.
        if (held > 0 && held <= 256) {
            m_pendingEscape = text.right(held);
            text.chop(held);
        }
    }
    m_pendingText += text;

    QString& pending = m_pendingText;
    while (!pending.isEmpty()) {
        const bool json = mode == QLatin1String("json");
        const bool xml = mode == QLatin1String("xml");
        qsizetype start = -1;
        for (qsizetype i = 0; i < pending.size(); ++i) {
            const char16_t c = pending[i].unicode();
            // "json" looks only for brackets, "xml" only for '<', and any other mode for either.
            if ((!xml && (c == u'[' || c == u'{')) || (!json && c == u'<')) {
                start = i;
                break;
            }
        }
        // With no possible start anywhere the text can hold no document, so all of it goes.
        if (start < 0) {
            pending.clear();
            resetSearch();
            return;
        }
        if (start > 0) {
            pending.remove(0, start);
            resetSearch();
        }
        const bool isXml = pending.front() == QLatin1Char('<');
        const Search found = isXml ? searchXml(pending, m_xmlScan) : searchJson(pending, m_jsonScan);
        if (found.outcome == Outcome::Incomplete) {
            // While the transport still has more of this read, the candidate may grow past the
            // limit; only at the end of a read is an oversize unfinished candidate dropped whole.
            if (pending.size() > MaxPending && !moreOfTheRead) {
                m_droppedChars += pending.size();
                pending.clear();
                resetSearch();
            }
            return;
        }
        const QString document = pending.left(found.length);
        // The front of the pending text changes on every path below, so the scan starts over.
        resetSearch();
        // An abandoned XML candidate, or a JSON one nested too deep, is dropped whole, and the
        // search resumes after it.
        if (found.outcome != Outcome::Complete || !found.valid) {
            pending.remove(0, found.length);
            continue;
        }
        QJsonDocument parsed;
        if (!isXml) {
            QJsonParseError parseError;
            // In "[2 of {"a":1}]" the brackets balance over the whole span but the parse fails;
            // the '[' goes, and the next pass finds {"a":1}.
            parsed = QJsonDocument::fromJson(document.toUtf8(), &parseError);
            if (parseError.error != QJsonParseError::NoError) {
                // A stray bracket in log text ("buffer[2 of ...") would
                // otherwise swallow every document up to the next closing
                // one: only the bracket goes, and the search goes on inside.
                pending.remove(0, 1);
                continue;
            }
        }
        pending.remove(0, found.length);

        // Filled only for JSON: the indented value lets the list count the record's size without
        // serializing the record again.
        QByteArray valueIndented;
        QJsonObject record;
        record.insert(QLatin1String("event_seq"), eventSeq);
        record.insert(QLatin1String("time"), now());
        record.insert(QLatin1String("peer"), peer);
        record.insert(QLatin1String("text"), document);
        if (isXml) {
            record.insert(QLatin1String("format"), QStringLiteral("xml"));
            record.insert(QLatin1String("pretty"), prettyXml(document));
            // An XML record carries a null value; its content is in text and pretty.
            record.insert(QLatin1String("value"), QJsonValue());
        } else {
            valueIndented = parsed.toJson(QJsonDocument::Indented);
            record.insert(QLatin1String("format"), QStringLiteral("json"));
            record.insert(QLatin1String("pretty"), QString::fromUtf8(valueIndented));
            record.insert(QLatin1String("value"),
                          parsed.isArray() ? QJsonValue(parsed.array()) : QJsonValue(parsed.object()));
        }
        // The list adds the record's seq and may drop its oldest records to stay within its
        // bounds.
        m_structured.append(std::move(record), valueIndented);
    }
}

} // namespace vn
