/*
 * Reads a stored panel JSON into PanelModel, and supplies the group id and lookup helpers the
 * panel uses when it edits that JSON. normalisePanel never refuses input: it replaces or drops
 * whatever does not fit the model.
 */
#include "ui/controls/PanelJson.h"

#include "ui/controls/ControlPacket.h"

#include <QUuid>
#include <QVariant>

namespace vn {

namespace {

// A whole JSON number as an integer; anything else is 0.
int wholeNumber(const QJsonValue& value)
{
    // 2 gives 2, while 2.5, "2", true and 3e9 all give 0.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number < -2147483648.0 || number > 2147483647.0)
        return 0;
    return int(number);
}

} // namespace

QString newGroupId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QJsonObject newGroup(const QString& name)
{
    return QJsonObject{{QStringLiteral("id"), newGroupId()},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("controls"), QJsonArray()}};
}

int groupIndex(const QJsonArray& groups, const QString& id)
{
    // An element without a string id reads as empty, so an empty `id` matches the first such
    // element.
    for (qsizetype i = 0; i < groups.size(); ++i)
        if (groups.at(i).toObject().value(QStringLiteral("id")).toString() == id)
            return int(i);
    return -1;
}

bool isControlType(const QString& type)
{
    return controlTypes().contains(type);
}

QString textOf(const QJsonObject& record, const QString& key)
{
    // Through QVariant, the number 5 reads as "5" and true as "true"; a missing member gives empty
    // text.
    return record.value(key).toVariant().toString();
}

PanelModel normalisePanel(const QJsonObject& panel)
{
    PanelModel model;
    model.monitor = panel.value(QStringLiteral("monitor")).toObject();

    QJsonArray input = panel.value(QStringLiteral("groups")).toArray();
    // An empty "groups" array is read the same way as a missing one.
    if (input.isEmpty()) {
        // The single-group form of older panels: controls and one auto-send
        // switch at the top level.
        const bool autoSend = panel.value(QStringLiteral("auto_send")).toBool(false);
        QJsonArray controls;
        for (const QJsonValue& value : panel.value(QStringLiteral("controls")).toArray()) {
            QJsonObject record = value.toObject();
            // A control's own auto_send wins over the top-level switch.
            if (!record.contains(QStringLiteral("auto_send")))
                record.insert(QStringLiteral("auto_send"), autoSend);
            controls.append(record);
        }
        QJsonObject group = newGroup(QStringLiteral("默认组"));
        group.insert(QStringLiteral("controls"), controls);
        input = QJsonArray{group};
    }

    QStringList seen;
    for (const QJsonValue& element : std::as_const(input)) {
        // Groups past the 32nd are dropped without notice. Because input is never empty here, the
        // model always has at least one group.
        if (model.groups.size() >= kMaxControlGroups)
            break;
        QJsonObject group = element.toObject();
        QString id = group.value(QStringLiteral("id")).toString();
        // A missing or repeated id is replaced with a fresh one, so each group can be found by its
        // id.
        if (id.isEmpty() || seen.contains(id))
            id = newGroupId();
        seen.append(id);
        group.insert(QStringLiteral("id"), id);

        const QJsonValue nameValue = group.value(QStringLiteral("name"));
        const QString name = nameValue.isString() ? nameValue.toString() : QStringLiteral("控件组");
        group.insert(QStringLiteral("name"), name.left(kMaxGroupName));

        QJsonArray out;
        for (const QJsonValue& value : group.value(QStringLiteral("controls")).toArray()) {
            if (out.size() >= kMaxGroupControls)
                break;
            const QJsonObject stored = value.toObject();
            const QString type = stored.value(QStringLiteral("type")).toString();
            // Controls of an unknown type are skipped and do not count toward the 64.
            if (!isControlType(type))
                continue;
            QJsonObject record = defaultControl(type);
            // Stored members overwrite the defaults, and keys that defaultControl does not set are
            // kept.
            for (auto it = stored.begin(); it != stored.end(); ++it)
                record.insert(it.key(), it.value());
            out.append(record);
        }
        group.insert(QStringLiteral("controls"), out);
        model.groups.append(group);
    }

    // An unknown active_group makes groupIndex return -1, which becomes 0, the first group.
    model.active = std::max(0, groupIndex(model.groups, panel.value(QStringLiteral("active_group")).toString()));

    int columns = 0;
    // columns is read only from layout version 2 or later. {"layout_version":2,"columns":3} and
    // any older panel both give 0, the free layout.
    if (wholeNumber(panel.value(QStringLiteral("layout_version"))) > 1)
        columns = wholeNumber(panel.value(QStringLiteral("columns")));
    model.columns = (columns == 1 || columns == 2) ? columns : 0;
    return model;
}

} // namespace vn
