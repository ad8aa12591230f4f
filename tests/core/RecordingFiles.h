#pragma once

// What the recording tests read back from a folder of recordings, through
// the same parser every reader of the files uses.

#include "core/RecordingFormat.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace vn::test {

// One part's .rec, read whole.
struct RecPart {
    QString name;
    std::optional<recording::Header> header;
    QList<recording::Record> records;
    int broken = 0; // lines that broke the grammar (a truncated last line after a crash)

    QByteArray bytes(char type) const
    {
        QByteArray out;
        for (const recording::Record& record : records) {
            if (record.type == type)
                out.append(record.bytes);
        }
        return out;
    }
    QStringList events() const
    {
        QStringList out;
        for (const recording::Record& record : records) {
            if (record.type == 'm')
                out.append(record.event());
        }
        return out;
    }
    qint64 lost() const
    {
        qint64 sum = 0;
        for (const recording::Record& record : records) {
            if (record.type == 'm' && record.event() == QLatin1String("lost"))
                sum += record.marker.value(QLatin1String("bytes")).toInteger();
        }
        return sum;
    }
};

inline RecPart readRec(const QString& path)
{
    RecPart part;
    part.name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return part;
    const QByteArray all = file.readAll();
    QList<QByteArray> lines = all.split('\n');
    const bool whole = all.endsWith('\n');
    if (whole)
        lines.removeLast();
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const bool last = k == lines.size() - 1;
        if (k == 0) {
            part.header = recording::parseHeaderLine(lines[k]);
            continue;
        }
        recording::Record record;
        if (recording::parseRecord(lines[k], record) && (whole || !last))
            part.records.append(record);
        else
            ++part.broken;
    }
    return part;
}

// The parts of a folder's recordings in the order they were written: by the
// time of their header (a part and its successor by "previous").
inline QList<RecPart> readFolder(const QString& folder)
{
    QList<RecPart> parts;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.rec")}, QDir::Files);
    for (const QString& name : names)
        parts.append(readRec(folder + QLatin1Char('/') + name));
    std::stable_sort(parts.begin(), parts.end(), [](const RecPart& a, const RecPart& b) {
        const QString at = a.header ? a.header->started : QString();
        const QString bt = b.header ? b.header->started : QString();
        if (at != bt)
            return at < bt;
        return (a.header ? a.header->part : 0) < (b.header ? b.header->part : 0);
    });
    return parts;
}

inline QByteArray allBytes(const QList<RecPart>& parts, char type)
{
    QByteArray out;
    for (const RecPart& part : parts)
        out.append(part.bytes(type));
    return out;
}

inline QStringList logLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace vn::test
