/*
 * Keeps the plot's curves, one point list per field and peer, and feeds them incrementally from a
 * channel's wave samples. On each tick, updateChannel rebinds when the channel or the sample limit
 * changes, forgets peers that have left, and reads each peer whose sample counter moved. Reading
 * keeps only samples newer than the last one taken in and within the newest n, and trims that
 * peer's curves to the same window. readCounter and clearedIndex together give the last index
 * taken, and sourceCurves lists each peer's curve keys so that trims and drops touch only its
 * curves. setSamples loads a JSON snapshot and unbinds, while clearSamples marks everything
 * present now as already read.
 */
#include "ui/plot/WaveCurveStore.h"

#include "core/Channel.h"
#include "core/WaveSamples.h"

#include <QJsonArray>
#include <QVarLengthArray>

#include <algorithm>

namespace vn {

namespace {

const QString defaultSource = QStringLiteral("default");

qint64 sampleIndexOf(const QJsonObject& sample)
{
    // toInteger gives 0 when "index" is missing or not an integer.
    return sample.value(QLatin1String("index")).toInteger();
}

} // namespace

QString WaveCurveStore::curveKey(const QString& source, const QString& field)
{
    // For example, field "t" from "default" keys as "t", and from peer "p1" as "p1/t".
    return source == defaultSource ? field : source + QLatin1Char('/') + field;
}

void WaveCurveStore::dropSourceCurves(const QString& source)
{
    // An unknown source yields an empty list, so nothing is removed.
    for (const QString& key : sourceCurves.value(source))
        curves.remove(key);
    sourceCurves.remove(source);
}

void WaveCurveStore::addPoint(const QString& source, const QString& key, double x, double y)
{
    // The point is silently dropped when curveFor refuses a new curve.
    if (WavePoints* points = curveFor(source, key))
        points->append(QPointF(x, y));
}

WavePoints* WaveCurveStore::curveFor(const QString& source, const QString& key)
{
    auto it = curves.find(key);
    if (it == curves.end()) {
        // The cap stops only new keys; an existing curve keeps taking points.
        if (curves.size() >= MaxCurves)
            return nullptr;
        it = curves.insert(key, WavePoints());
    }
    // The key is recorded once per source so that trimSourceCurves and dropSourceCurves can find
    // it.
    QStringList& keys = sourceCurves[source];
    if (!keys.contains(key))
        keys.append(key);
    return &it.value();
}

WaveCurveStore::Intake WaveCurveStore::updateChannel(Channel* target, int n)
{
    Intake result;
    Channel* prev = channel.data();
    bool rebind = false;
    // Clear marks belong to the old channel's counters, so they are dropped and the view starts
    // over.
    if (target != prev) {
        clearedIndex.clear();
        result.viewReset = true;
        rebind = true;
    } else if (n != sampleLimit) {
        rebind = true;
    } else if (!target) {
        if (curves.isEmpty())
            return result;
        curves.clear();
        result.changed = true;
        return result;
    }
    if (rebind) {
        curves.clear();
        readCounter.clear();
        sourceCurves.clear();
        channel = target;
        sampleLimit = n;
        result.changed = true;
        if (!target)
            return result;
    }

    if (forgetGoneSources(*target))
        result.changed = true;
    for (const auto& [src, source] : target->peers()) {
        qint64 last = lastReadIndex(src);
        const qint64 counter = source->sampleCount();
        // An unchanged counter means no new samples, so the peer is skipped.
        if (counter == last)
            continue;
        if (counter < last) {   // a new Source for this peer counts from 1 again
            clearedIndex.remove(src);
            dropSourceCurves(src);
            last = -1;
        }
        readNewSamples(src, source->samples(), last, n);
        // The counter becomes the read mark that the next tick's lastReadIndex returns.
        readCounter.insert(src, counter);
        result.changed = true;
    }
    return result;
}

bool WaveCurveStore::forgetGoneSources(const Channel& target)
{
    bool forgot = false;
    const QStringList known = readCounter.keys();
    for (const QString& src : known) {
        if (!target.peers().contains(src)) {
            dropSourceCurves(src);
            readCounter.remove(src);
            forgot = true;
        }
    }
    return forgot;
}

qint64 WaveCurveStore::lastReadIndex(const QString& source) const
{
    const auto read = readCounter.constFind(source);
    if (read != readCounter.cend())
        return *read;
    const auto cleared = clearedIndex.constFind(source);
    return cleared != clearedIndex.cend() ? *cleared : -1;
}

void WaveCurveStore::readNewSamples(const QString& source, const WaveSamples& samples, qint64 last, int n)
{
    // Worked example: with 10 samples and n = 4, start = 6, the curves are cut to x ≥ index of
    // sample 6, and the backward scan stops at the newest sample whose index is ≤ last. If no
    // sample in the window qualifies, first stays 6.
    const qsizetype count = qsizetype(samples.size());
    if (count < 1)
        return;
    // n <= 0 shows nothing: the window starts past the newest sample
    // instead of reading beyond the queue.
    const qsizetype start = n > 0 ? std::max<qsizetype>(count - n, 0) : count;
    const double oldest = start < count ? double(samples.indexAt(size_t(start)))
                                        : double(samples.indexAt(size_t(count - 1))) + 1.0;
    trimSourceCurves(source, oldest);
    qsizetype first = start;
    // Scanning from the newest sample backward assumes that indices ascend along the queue.
    for (qsizetype i = count - 1; i >= start; --i) {
        if (samples.indexAt(size_t(i)) <= last) {
            first = i + 1;
            break;
        }
    }
    appendSamples(source, samples, first);
}

void WaveCurveStore::trimSourceCurves(const QString& source, double oldest)
{
    auto keysIt = sourceCurves.find(source);
    if (keysIt == sourceCurves.end())
        return;
    QStringList& keys = *keysIt;
    for (qsizetype k = 0; k < keys.size();) {
        auto curve = curves.find(keys.at(k));
        // A key whose curve is already gone is pruned from the source's list.
        if (curve == curves.end()) {
            keys.removeAt(k);
            continue;
        }
        // The binary search relies on each curve's x values ascending.
        const auto firstKept = std::lower_bound(curve->cbegin(), curve->cend(), oldest,
                                                [](const QPointF& p, double x) { return p.x() < x; });
        const qsizetype drop = firstKept - curve->cbegin();
        if (drop > 0)
            curve->remove(0, drop);
        // Erasing an emptied curve lowers the count below MaxCurves, so new keys can get curves
        // again.
        if (curve->isEmpty()) {
            curves.erase(curve);
            keys.removeAt(k);
            continue;
        }
        ++k;
    }
}

void WaveCurveStore::appendSamples(const QString& source, const WaveSamples& samples, qsizetype first)
{
    // Samples naming the same fields share one list of names: their
    // curves are looked up once per run of them, not once per point.
    // Curves are only added meanwhile, so a field whose curve did not
    // fit stays without one for the run, as it would point by point,
    // and the map, unshared from the first lookup on, keeps every
    // curve where it is.
    const qsizetype count = qsizetype(samples.size());
    const QStringList* runNames = nullptr;
    QVarLengthArray<WavePoints*, WaveSamples::MaxFields> runCurves;
    for (qsizetype i = first; i < count; ++i) {
        const QStringList& names = samples.namesAt(size_t(i));
        // Runs are detected by the address of the names list, not its contents, so two equal lists
        // held apart only cost one more lookup.
        if (&names != runNames) {
            runNames = &names;
            runCurves.clear();
            for (const QString& name : names)
                runCurves.append(curveFor(source, curveKey(source, name)));
        }
        const double x = double(samples.indexAt(size_t(i)));
        for (int k = 0; k < names.size(); ++k) {
            // A null entry is a field whose curve did not fit under MaxCurves.
            if (runCurves[k])
                runCurves[k]->append(QPointF(x, samples.valueAt(size_t(i), k)));
        }
    }
}

void WaveCurveStore::setSamples(const QJsonObject& samples)
{
    // With channel null, the next updateChannel with a real channel counts as a switch and resets
    // the view.
    channel = nullptr;
    clearedIndex.clear();
    readCounter.clear();
    sourceCurves.clear();
    curves.clear();
    const QJsonObject sources = samples.value(QLatin1String("sources")).toObject();
    for (auto src = sources.constBegin(); src != sources.constEnd(); ++src) {
        const QJsonArray list = src.value().toObject().value(QLatin1String("samples")).toArray();
        for (const QJsonValue& element : list) {
            const QJsonObject sample = element.toObject();
            const double x = double(sampleIndexOf(sample));
            const QJsonObject values = sample.value(QLatin1String("values")).toObject();
            for (auto field = values.constBegin(); field != values.constEnd(); ++field)
                addPoint(src.key(), curveKey(src.key(), field.key()), x, field.value().toDouble(0.0));
        }
    }
}

void WaveCurveStore::clearSamples(Channel* target, int n)
{
    channel = target;
    sampleLimit = n;
    curves.clear();
    readCounter.clear();
    sourceCurves.clear();
    clearedIndex.clear();
    if (!target)
        return;
    for (const auto& [src, source] : target->peers()) {
        // The read mark makes the next tick skip what exists now, and the clear mark keeps those
        // samples out of sampleIsCurrent, even across a limit change.
        clearedIndex.insert(src, source->sampleCount());
        readCounter.insert(src, source->sampleCount());
    }
}

bool WaveCurveStore::sampleIsCurrent(const QString& source, qint64 index) const
{
    // A source never cleared defaults to -1, so any index from 0 up counts as current.
    return index > clearedIndex.value(source, -1);
}

void WaveCurveStore::noteOrdinals()
{
    for (auto it = curves.cbegin(); it != curves.cend(); ++it) {
        // The ordinal is the count of keys already known, giving 0, 1, 2 and so on; entries are
        // never removed, so a curve that returns keeps its ordinal.
        if (!curveOrder.contains(it.key()))
            curveOrder.insert(it.key(), int(curveOrder.size()));
    }
}

} // namespace vn
