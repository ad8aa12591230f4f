#include "core/WaveSamples.h"

#include <QVarLengthArray>

namespace vn {

quint32 WaveSamples::setFor(const Line& line)
{
    // Names hold neither ',' nor NUL, so joining them is a faithful key.
    QVarLengthArray<char, 512> key;
    for (int j = 0; j < line.count; ++j) {
        if (j)
            key.append(',');
        key.append(line.names[std::size_t(j)].constData(), line.names[std::size_t(j)].size());
    }
    const QByteArrayView keyView(key.constData(), key.size());
    if (lastSet != NoSet && QByteArrayView(sets[lastSet].key) == keyView)
        return lastSet;
    QByteArray keyBytes(key.constData(), key.size());
    if (const auto known = setByKey.constFind(keyBytes); known != setByKey.cend())
        return lastSet = *known;

    FieldSet set;
    QStringList lineNames;
    QJsonObject ordered;
    for (int j = 0; j < line.count; ++j) {
        lineNames.append(QString::fromUtf8(line.names[std::size_t(j)]));
        ordered.insert(lineNames.last(), QJsonValue());
    }
    // The JSON object decides the order of "values"; the plot reads the
    // fields in that order too, as it read them from the object.
    set.names = ordered.keys();
    for (int j = 0; j < line.count; ++j)
        set.slot[std::size_t(j)] = quint8(set.names.indexOf(lineNames.at(j)));
    set.key = keyBytes;
    quint32 id;
    if (freeSets.empty()) {
        id = quint32(sets.size());
        sets.push_back(std::move(set));
    } else {
        id = freeSets.back();
        freeSets.pop_back();
        sets[id] = std::move(set);
    }
    setByKey.insert(keyBytes, id);
    return lastSet = id;
}

void WaveSamples::append(qint64 index, qint64 msecs, const Line& line)
{
    Q_ASSERT(heads.empty() || index == newest + 1);
    const quint32 set = setFor(line);
    FieldSet& fields = sets[set];
    ++fields.uses;
    const std::size_t base = values.size();
    values.resize(base + std::size_t(line.count));
    for (int j = 0; j < line.count; ++j)
        values[base + fields.slot[std::size_t(j)]] = line.values[std::size_t(j)];
    heads.push_back(Head{msecs, nextValue, set});
    nextValue += quint32(line.count);
    newest = index;
    if (heads.size() > std::size_t(MaxSamples))
        dropOldest();
}

void WaveSamples::dropOldest()
{
    const Head& oldest = heads.front();
    FieldSet& fields = sets[oldest.set];
    values.erase(values.begin(), values.begin() + fields.names.size());
    if (--fields.uses == 0) {
        // Names no kept sample has any more: a peer that changes its names
        // on every line holds at most MaxSamples sets.
        setByKey.remove(fields.key);
        fields = FieldSet();
        freeSets.push_back(oldest.set);
        if (lastSet == oldest.set)
            lastSet = NoSet;
    }
    heads.pop_front();
}

QJsonObject WaveSamples::shapeOf(std::size_t i) const
{
    QJsonObject shape;
    for (const QString& name : namesAt(i))
        shape.insert(name, 0.0);
    return shape;
}

QJsonObject WaveSamples::object(std::size_t i, const QJsonObject& shape) const
{
    // The names' object copied whole and its values set in place: no key is
    // looked up or inserted.
    QJsonObject fields = shape;
    int k = 0;
    for (auto field = fields.begin(); field != fields.end(); ++field)
        field.value() = valueAt(i, k++);
    // A copy of a prepared object: one allocation instead of regrowth.
    static const QJsonObject plain{{QStringLiteral("index"), 0}, {QStringLiteral("time"), 0.0},
                                   {QStringLiteral("values"), QJsonObject()}};
    QJsonObject sample = plain;
    sample.insert(QLatin1String("index"), indexAt(i));
    sample.insert(QLatin1String("time"), double(msecsAt(i)) / 1000.0);
    sample.insert(QLatin1String("values"), fields);
    return sample;
}

QJsonObject WaveSamples::object(std::size_t i) const
{
    return object(i, shapeOf(i));
}

QJsonArray WaveSamples::objects(std::size_t i) const
{
    QJsonArray out;
    const QStringList* names = nullptr;
    QJsonObject shape;
    for (; i < heads.size(); ++i) {
        if (&namesAt(i) != names) {
            names = &namesAt(i);
            shape = shapeOf(i);
        }
        out.append(object(i, shape));
    }
    return out;
}

} // namespace vn
