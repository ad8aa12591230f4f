#pragma once

#include "core/ByteBlocks.h"
#include "core/NodePool.h"
#include "core/WaveSamples.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <memory>
#include <memory_resource>

class QXmlStreamReader;

namespace vn {

class StreamDecoder;

// One bounded, cursor-readable list of records (structured documents or
// frame-script frames) of one peer.
//
// A record is kept as its compact JSON, written into blocks the list takes
// whole from the heap, beside the size the bound counts; it becomes an object
// only when read. Records as objects were each many small blocks of the
// heap, made all day among every page's allocations, and held on to the
// heap's pages after the pages that made them closed.
class RecordList {
public:
    static constexpr int MaxRecords = 500;
    static constexpr qint64 MaxBytes = 2097152;

    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    // The number of the last record made, and the sum of the kept records'
    // counted sizes; only appending moves them.
    qint64 seq() const { return m_seq; }
    qint64 bytes() const { return m_bytes; }

    // Gives the record the next number, appends it and trims from the front.
    // `valueIndented` is the record's "value" already written as indented
    // JSON, when the caller has it: the record's size is then counted from
    // it instead of serializing the whole record again.
    void append(QJsonObject record, const QByteArray& valueIndented = QByteArray());

    // The kept records, oldest first: the one at `position` has the "seq"
    // oldestSeq() + position.
    std::size_t size() const { return m_kept.size(); }
    bool empty() const { return m_kept.empty(); }
    // seq + 1 while none is kept.
    qint64 oldestSeq() const { return m_seq - qint64(m_kept.size()) + 1; }
    QJsonObject object(std::size_t position) const;
    // Its size as indented JSON, as the bound counts it.
    qint64 countedSize(std::size_t position) const { return m_kept[position].size; }

    // Bytes of the record as indented JSON; -1 when it holds a member this
    // count does not cover (the caller then serializes).
    static qint64 indentedSize(const QJsonObject& record, const QByteArray& valueIndented);

private:
    struct Kept {
        QByteArray json;
        qint64 size;
        // Only for a record its JSON would not give back as it was: a
        // script's double that is a whole number of 2^53 or more is written
        // 1e+16, read back as an integer and then written out in full.
        QJsonObject whole;
    };

    // Declared first: they outlive what they hold.
    NodePool m_placeMemory;
    // Blocks start small: a channel has two lists for each of up to 32
    // peers, and most of them only ever hold a few records.
    ByteBlocks m_json{4096};
    std::pmr::deque<Kept> m_kept{&m_placeMemory};
    qint64 m_seq = 0;
    qint64 m_bytes = 0;
};

// Where the structured search stands in the text a peer sent: how far it has
// looked into the candidate at the front of the pending text, so that a long
// document arriving byte by byte is not scanned again from its start.
struct JsonScan {
    qsizetype position = 0;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
};

// The XML search reads the candidate incrementally, for the same reason.
struct XmlScan {
    std::unique_ptr<QXmlStreamReader> reader;
    qsizetype fed = 0;          // characters of the pending text given to the reader
    int depth = 0;
};

// What one peer of a channel sent, decoded: wave samples, structured records
// and frame-script results, and the decoders' state between two pieces (the
// unfinished wave line, the pending text and where the searches in it
// stand). The channel hands every piece of the peer to its decoders here;
// pages and agents read the samples and records, never the state. Always
// held through shared_ptr, so a reader may keep one while the channel
// forgets its peer.
class Source {
public:
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Decoders (one file each: SourceWave.cpp, SourceStructured.cpp).
    // Complete "@wave" lines become samples; a bad line is counted.
    void readWave(const QByteArray& data);
    // JSON or XML documents found in the decoded text become records.
    // `mode` is "auto", "json" or "xml", `encoding` a codec's name (the
    // channel refuses others before they come here). `moreOfTheRead`: the
    // transport handed more with this piece, so an unfinished document is
    // not yet given up at the pending limit (it applies to a whole read).
    void readDocuments(const QByteArray& data, const QString& mode, const QString& encoding, qint64 eventSeq,
                       const QString& peer, bool moreOfTheRead);
    // A frame the frame script found in this peer's bytes.
    void addScriptRecord(QJsonObject record, const QByteArray& valueIndented);
    // Forgets what an interrupted stream left half-read; records stay.
    void resetStream();
    // The parser's mode or encoding changed: the text decoded so far goes.
    void resetText();

    // What readers see.
    const WaveSamples& samples() const { return m_samples; }
    // The number of the newest sample, counted from 1; a new Source for a
    // peer counts from 1 again.
    qint64 sampleCount() const { return m_sampleIndex; }
    int rejectedLines() const { return m_rejectedLines; }
    const RecordList& structured() const { return m_structured; }
    const RecordList& script() const { return m_script; }
    // Characters the structured search threw away because a document was
    // still unfinished when the pending text passed its limit: a stray quote
    // or bracket can hold everything after it, records included, and the
    // pages and agents say how much went that way.
    qint64 droppedChars() const { return m_droppedChars; }
    // What the decoders hold back until more comes: the bytes of an
    // unfinished wave line, the characters of the pending text.
    qsizetype pendingWaveBytes() const { return m_waveLine.size(); }
    qsizetype pendingTextChars() const { return m_pendingText.size(); }

    // The channel's count of received pieces when this peer last spoke
    // (Peers forgets the lowest first).
    quint64 heardAt() const { return m_heardAt; }
    void noteHeard(quint64 count) { m_heardAt = count; }

private:
    void resetSearch();         // the candidate at the front of the pending text changed

    quint64 m_heardAt = 0;

    QByteArray m_waveLine;
    bool m_discardLine = false;
    WaveSamples m_samples;
    qint64 m_sampleIndex = 0;
    int m_rejectedLines = 0;

    QString m_pendingText;
    std::unique_ptr<StreamDecoder> m_decoder;
    // Unfinished control sequence at the end of the pending text, held back
    // until the next chunk shows where it ends.
    QString m_pendingEscape;
    JsonScan m_jsonScan;
    XmlScan m_xmlScan;

    RecordList m_structured;
    RecordList m_script;
    qint64 m_droppedChars = 0;
};

using SourcePtr = std::shared_ptr<Source>;

} // namespace vn
