#include "core/Source.h"

#include "core/JsonSize.h"
#include "core/StreamDecoder.h"

#include <QJsonDocument>
#include <QXmlStreamReader>

#include <cmath>

namespace vn {

Source::Source() = default;
Source::~Source() = default;

void Source::resetStream()
{
    m_waveLine.clear();
    m_discardLine = false;
    resetText();
}

void Source::resetText()
{
    m_pendingText.clear();
    m_pendingEscape.clear();
    m_decoder.reset();
    resetSearch();
}

void Source::resetSearch()
{
    m_jsonScan = JsonScan{};
    m_xmlScan.reader.reset();
    m_xmlScan.fed = 0;
    m_xmlScan.depth = 0;
}

void Source::addScriptRecord(QJsonObject record, const QByteArray& valueIndented)
{
    m_script.append(std::move(record), valueIndented);
}

qint64 RecordList::indentedSize(const QJsonObject& record, const QByteArray& valueIndented)
{
    // "{\n", members as '    "key": value' joined by ",\n", then "\n}\n".
    qint64 size = 5 + 2 * (record.size() - 1);
    for (auto it = record.constBegin(); it != record.constEnd(); ++it) {
        size += 6 + json::stringSize(it.key());
        const QJsonValue value = it.value();
        if (value.isString()) {
            size += json::stringSize(value.toString());
        } else if (value.isNull()) {
            size += 4;
        } else if (value.isDouble() && value.toDouble() == double(value.toInteger())
                   && std::abs(value.toDouble()) < 9e15) {
            size += json::integerSize(value.toInteger());
        } else if ((value.isObject() || value.isArray()) && !valueIndented.isEmpty()) {
            // One level deeper than on its own: every line after the first
            // moves four columns right, and the final line break goes.
            size += valueIndented.size() - 1 + 4 * (valueIndented.count('\n') - 1);
        } else {
            return -1;
        }
    }
    return size;
}

void RecordList::append(QJsonObject record, const QByteArray& valueIndented)
{
    ++m_seq;
    record.insert(QLatin1String("seq"), m_seq);
    qint64 size = indentedSize(record, valueIndented);
    if (size < 0)
        size = QJsonDocument(record).toJson(QJsonDocument::Indented).size();
    const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // Only a number the writer puts with an exponent ("1e+16") can come back
    // otherwise than it went in; the same letters within a string cost one
    // check more.
    if (json.contains("e+") && QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact) != json)
        m_kept.push_back({QByteArray(), size, std::move(record)});
    else
        m_kept.push_back({m_json.copy(json), size, QJsonObject()});
    m_bytes += size;
    while (qsizetype(m_kept.size()) > MaxRecords || m_bytes > MaxBytes) {
        m_bytes -= m_kept.front().size;
        m_kept.pop_front();
    }
}

QJsonObject RecordList::object(std::size_t position) const
{
    const Kept& kept = m_kept[position];
    return kept.json.isEmpty() ? kept.whole : QJsonDocument::fromJson(kept.json).object();
}

} // namespace vn
