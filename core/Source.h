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

    qint64 seq = 0;             // number of the last record created
    qint64 bytes = 0;           // sum of the kept records' counted sizes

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
    qint64 oldestSeq() const { return seq - qint64(m_kept.size()) + 1; }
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
};

// The decoding state of one peer of a channel: wave lines and samples,
// structured records, frame-script results. Always held through shared_ptr,
// so readers may keep one while the channel evicts it.
struct Source {
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The channel's count of received pieces when this peer last spoke: the
    // peer with the lowest goes first when the channel has too many.
    quint64 heard = 0;

    QByteArray waveLine;
    bool discardLine = false;
    WaveSamples samples;
    qint64 sampleIndex = 0;    // number of the newest sample, counted from 1
    int rejectedLines = 0;

    QString pendingText;
    std::unique_ptr<StreamDecoder> decoder;
    // Unfinished control sequence at the end of the pending text, held back
    // until the next chunk shows where it ends.
    QString pendingEscape;
    // How far the structured search has already looked into pendingText, so a
    // long document arriving byte by byte is not rescanned from its start.
    struct ScanState {
        qsizetype position = 0;
        int depth = 0;
        bool inString = false;
        bool escaped = false;
    } jsonScan;
    // The XML search reads the candidate incrementally, for the same reason.
    std::unique_ptr<QXmlStreamReader> xmlReader;
    qsizetype xmlFed = 0;       // characters of pendingText given to xmlReader
    int xmlDepth = 0;
    void resetSearch();         // the candidate at the front of pendingText changed

    RecordList structured;
    RecordList script;
    // Characters the structured search threw away because a document was
    // still unfinished when the pending text passed its limit: a stray quote
    // or bracket can hold everything after it, records included, and the
    // pages and agents say how much went that way.
    qint64 droppedChars = 0;

    // Forgets what an interrupted stream left half-read; records stay.
    void resetStream();
};

using SourcePtr = std::shared_ptr<Source>;

} // namespace vn
