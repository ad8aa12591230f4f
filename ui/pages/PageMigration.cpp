/*
 * Rewrites a stored list of instrument pages into the current kinds. Waveform, json, xml and
 * control pages pass through, each structured page becomes a json page, an xml page or both, and
 * each values page is folded into a waveform page; a page of any other kind is dropped.
 */
#include "ui/pages/PageMigration.h"

#include <QJsonObject>
#include <QList>

namespace vn {

namespace {

const QString kKind = QStringLiteral("kind");
const QString kTitle = QStringLiteral("title");

// parser 1 keeps only the json copy, 2 only the xml copy, any other value both. An empty or
// default "JSON / XML" title becomes empty; a chosen parser keeps the title, and with both copies
// the kind is appended, e.g. "Bus" gives "Bus · JSON" and "Bus · XML".
void expandStructured(const QJsonObject& page, QJsonArray& result)
{
    const int parser = page.value(QStringLiteral("parser")).toInt(0);
    const QString title = page.value(kTitle).toString();
    for (const QString& kind : {QStringLiteral("json"), QStringLiteral("xml")}) {
        if ((kind == QLatin1String("xml") && parser == 1) || (kind == QLatin1String("json") && parser == 2))
            continue;
        QJsonObject copy = page;
        copy.insert(kKind, kind);
        copy.remove(QStringLiteral("parser"));
        QString named;
        if (!title.isEmpty() && title != QLatin1String("JSON / XML"))
            named = parser != 0 ? title : title + QStringLiteral(" · ") + kind.toUpper();
        copy.insert(kTitle, named);
        result.append(copy);
    }
}

} // namespace

QJsonArray migrateInstrumentPages(const QJsonArray& pages)
{
    QJsonArray result;
    QList<QJsonObject> values;
    for (const QJsonValue& value : pages) {
        const QJsonObject page = value.toObject();
        const QString kind = page.value(kKind).toString();
        if (kind == QLatin1String("waveform") || kind == QLatin1String("json") || kind == QLatin1String("xml")
            || kind == QLatin1String("control"))
            result.append(page);
        else if (kind == QLatin1String("values"))
            values.append(page);
        else if (kind == QLatin1String("structured"))
            expandStructured(page, result);
    }

    const QString followedKey = QStringLiteral("source_key");
    // Values pages are handled after every other page so they can merge into a waveform page that
    // came later in the input.
    for (QJsonObject page : std::as_const(values)) {
        bool merged = false;
        for (qsizetype index = 0; index < result.size(); ++index) {
            QJsonObject candidate = result.at(index).toObject();
            // Pages match when their source_key values are equal, both absent included; only the
            // first match is marked and the values page's own keys are discarded.
            if (candidate.value(kKind).toString() == QLatin1String("waveform")
                && candidate.value(followedKey) == page.value(followedKey)) {
                candidate.insert(QStringLiteral("show_values"), true);
                result.replace(index, candidate);
                merged = true;
                break;
            }
        }
        if (merged)
            continue;
        page.insert(kKind, QStringLiteral("waveform"));
        page.insert(QStringLiteral("show_values"), true);
        if (page.value(kTitle) == QJsonValue(QStringLiteral("实时数值")))
            page.remove(kTitle);
        result.append(page);
    }
    return result;
}

} // namespace vn
