/*
 * Gives the window typed reads of a channel's peers, straight from each Source's own lists: new
 * structured records past per-source cursors, the total of dropped characters, and each source's
 * newest wave sample. Each read only calls the Sources' public accessors.
 */
#include "core/SourceReads.h"

#include "core/Peers.h"
#include "core/Source.h"

namespace vn {

void readNewRecords(const Peers& peers, RecordCursors& cursors, int limit,
                    const std::function<void(const QString& source, QJsonObject record)>& take)
{
    for (const auto& [key, source] : peers) {
        const RecordList& list = source->structured();
        // operator[] gives a new source a cursor of 0, which is below any oldestSeq (at least 1),
        // so that source is read from its oldest kept record.
        qint64& cursor = cursors[key];
        const qint64 oldest = list.oldestSeq();
        // Numbers run on without holes: the record after the cursor is at
        // cursor + 1 - oldest.
        std::size_t index = cursor < oldest ? 0 : std::size_t(cursor + 1 - oldest);
        int handed = 0;
        for (; index < list.size() && handed < limit; ++index, ++handed)
            take(key, list.object(index));
        // Stopping at the limit leaves the cursor on the last record handed: oldest 101, cursor 0
        // and limit 3 give index 3 and cursor 103.
        cursor = index < list.size() ? oldest + qint64(index) - 1 : list.seq;
    }
}

qint64 droppedChars(const Peers& peers)
{
    qint64 dropped = 0;
    for (const auto& [key, source] : peers)
        dropped += source->droppedChars();
    return dropped;
}

void readNewestSamples(const Peers& peers, std::vector<NewestSample>& out)
{
    out.clear();
    for (const auto& [key, source] : peers) {
        NewestSample& newest = out.emplace_back();
        newest.source = key;
        newest.sampleCount = source->sampleCount();
        newest.rejectedLines = source->rejectedLines();
        const WaveSamples& samples = source->samples();
        // A source with no samples still gets an entry, with present left false.
        if (samples.empty())
            continue;
        const std::size_t last = samples.size() - 1;
        newest.present = true;
        newest.index = samples.indexAt(last);
        newest.msecs = samples.msecsAt(last);
        newest.names = samples.namesAt(last);
        for (int k = 0; k < newest.names.size(); ++k)
            newest.values[std::size_t(k)] = samples.valueAt(last, k);
    }
}

} // namespace vn
