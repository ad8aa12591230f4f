#pragma once

#include "core/NodePool.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

namespace vn {

// One peer's newest "@wave" samples, kept as numbers: per sample its receive
// time and one double per field. The field names are kept once for every
// sample that has the same ones, which is nearly every sample, since a device
// writes the same names line after line. A sample becomes JSON only when
// read, as it always read: a QJsonObject per sample took 450 to 700 bytes
// for three fields, and a peer keeps 5000.
class WaveSamples {
public:
    static constexpr int MaxSamples = 5000;
    static constexpr int MaxFields = 16;

    // The fields of one line in the order it wrote them; the names as UTF-8,
    // distinct, and only valid during the call they are handed to.
    struct Line {
        int count = 0;
        std::array<QByteArrayView, MaxFields> names;
        std::array<double, MaxFields> values {};
    };

    // Appends the sample numbered `index` (one past the newest kept) and
    // drops the oldest beyond MaxSamples.
    void append(qint64 index, qint64 msecs, const Line& line);

    std::size_t size() const { return heads.size(); }
    bool empty() const { return heads.empty(); }

    // Sample i counts from the oldest kept one.
    qint64 indexAt(std::size_t i) const { return newest - qint64(heads.size()) + 1 + qint64(i); }
    qint64 msecsAt(std::size_t i) const { return heads[i].msecs; }
    // The sample's field names in the order its JSON "values" object keeps
    // them; the same list, at the same address, for samples naming the same
    // fields, for as long as the samples are not changed.
    const QStringList& namesAt(std::size_t i) const { return sets[heads[i].set].names; }
    // The value of field k of namesAt(i).
    double valueAt(std::size_t i, int k) const
    {
        return values[std::size_t(heads[i].firstValue - heads.front().firstValue) + std::size_t(k)];
    }
    // The sample as agents read it: {"index", "time" in seconds, "values"}.
    QJsonObject object(std::size_t i) const;
    // The samples from i on, each as object() writes it.
    QJsonArray objects(std::size_t i) const;

private:
    // A set of field names and how many kept samples name it.
    struct FieldSet {
        QByteArray key;              // the names as the line wrote them, joined by ','
        QStringList names;           // in the order a JSON object keeps them
        std::array<quint8, MaxFields> slot {};   // the line's field j is names[slot[j]]
        int uses = 0;
    };
    static constexpr quint32 NoSet = ~quint32(0);

    // 16 bytes a sample; its values follow the previous sample's.
    struct Head {
        qint64 msecs;
        quint32 firstValue;   // a running count that may wrap: only differences are used
        quint32 set;
    };

    quint32 setFor(const Line& line);
    // Sample i with "values" copied from `shape`, an object of its names.
    QJsonObject object(std::size_t i, const QJsonObject& shape) const;
    QJsonObject shapeOf(std::size_t i) const;
    void dropOldest();

    // Declared first: it outlives the samples it holds.
    NodePool memory;
    std::pmr::deque<Head> heads{&memory};
    std::pmr::deque<double> values{&memory};
    std::vector<FieldSet> sets;
    std::vector<quint32> freeSets;
    QHash<QByteArray, quint32> setByKey;
    quint32 lastSet = NoSet;
    quint32 nextValue = 0;
    qint64 newest = 0;
};

} // namespace vn
