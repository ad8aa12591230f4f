#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace vn {

class Channel;
class WaveSamples;

// The points of one curve: x = sample index, y = value, x ascending.
using WavePoints = QList<QPointF>;

// The curves of one plot and how they are fed from a channel's "@wave"
// samples: keyed per field and peer, bounded to the newest n samples of each
// source, at most 16 curves, read incrementally on every tick.
class WaveCurveStore {
public:
    static constexpr int MaxCurves = 16;

    // The key of a field from a peer: the field name for the peer "default",
    // else "peer/field".
    static QString curveKey(const QString& source, const QString& field);

    struct Intake {
        bool changed = false;     // the curves changed
        bool viewReset = false;   // another channel: the view starts over
    };
    // One tick: binds to channel with n samples per source and takes what is new.
    Intake updateChannel(Channel* channel, int n);
    // Replaces every curve by the samples of a waveform JSON object; unbinds.
    void setSamples(const QJsonObject& samples);
    // Binds and forgets every sample that exists now.
    void clearSamples(Channel* channel, int n);
    // The index lies after the source's last clear.
    bool sampleIsCurrent(const QString& source, qint64 index) const;
    // Gives new curve keys their ordinal of first appearance.
    void noteOrdinals();

    QMap<QString, WavePoints> curves;
    QMap<QString, int> curveOrder;          // never pruned: ordinals are not reused
    QMap<QString, qint64> clearedIndex;     // per source: its counter at the last clear
    QMap<QString, qint64> readCounter;      // per source: its counter when last read
    QMap<QString, QStringList> sourceCurves;
    QPointer<Channel> channel;
    int sampleLimit = 0;

private:
    // Drops the curves and read marks of peers the channel no longer has;
    // returns whether there were any.
    bool forgetGoneSources(const Channel& target);
    // The index of the last sample taken in from the peer, -1 for none.
    qint64 lastReadIndex(const QString& source) const;
    // Takes in the peer's samples after `last`, within the newest n, and cuts
    // its curves to that window.
    void readNewSamples(const QString& source, const WaveSamples& samples, qint64 last, int n);
    // Cuts the peer's curves to the points at or after x = oldest; a curve
    // left empty goes.
    void trimSourceCurves(const QString& source, double oldest);
    void appendSamples(const QString& source, const WaveSamples& samples, qsizetype first);
    void dropSourceCurves(const QString& source);
    // Appends a point unless the key is new and 16 curves exist.
    void addPoint(const QString& source, const QString& key, double x, double y);
    // The curve of the key, made if it is new and fewer than 16 exist.
    WavePoints* curveFor(const QString& source, const QString& key);
};

} // namespace vn
