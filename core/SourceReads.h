#pragma once

#include "core/WaveSamples.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <vector>

namespace vn {

class Peers;

// The window's reads of what a channel's peers decoded, typed and straight
// from the peers' own lists. The agents' reads (read_structured,
// read_waveform) write their answers from the same lists, but no page reads
// those answers back: a change to what a tool answers leaves the window's
// tables as they were, and a refresh builds no JSON to take apart again.

// Where a reader stands in each source's structured records: the number of
// the last record it has read. A source not in it is read from its oldest.
using RecordCursors = std::map<QString, qint64>;

// Hands `take` up to `limit` structured records of each source after its
// cursor, sources in key order and each source's oldest first, and moves the
// cursor to the last record handed, or to the source's newest when none is
// left past it: the same records, in the same order, as read_structured
// with these cursors.
void readNewRecords(const Peers& peers, RecordCursors& cursors, int limit,
                    const std::function<void(const QString& source, QJsonObject record)>& take);

// The text every source's structured search dropped as unfinished documents.
qint64 droppedChars(const Peers& peers);

// A source's newest wave sample and its counts: two are equal when the
// newest sample read_waveform gives of the source would be the same.
struct NewestSample {
    QString source;
    qint64 sampleCount = 0;
    int rejectedLines = 0;
    // Whether the source has a sample kept; the rest is the newest one's.
    bool present = false;
    qint64 index = 0;
    qint64 msecs = 0;
    // In the order of their names; values past names.size() stay 0.
    QStringList names;
    std::array<double, WaveSamples::MaxFields> values {};

    bool operator==(const NewestSample&) const = default;
};

// Every source's newest sample, in key order, into `out` (emptied first, its
// room kept).
void readNewestSamples(const Peers& peers, std::vector<NewestSample>& out);

} // namespace vn
