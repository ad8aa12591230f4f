/*
 * Fills the tree with one row per variable of each source's newest sample, skipping sources with
 * no sample and those the plot says are not newer than its last clear. Rows are matched by
 * position: the item at each running row number is reused and rewritten, a new one is appended
 * only when the table is shorter, and rows left over from a longer earlier fill are deleted at the
 * end. Each text and tooltip is set only when it differs from what the item already shows.
 */
#include "ui/pages/ValuesTable.h"

#include "ui/kit/PlainText.h"
#include "ui/plot/WavePlot.h"

#include <QHeaderView>
#include <QLocale>

namespace vn {

namespace {

void writeText(QTreeWidgetItem* item, int column, const QString& text)
{
    // Rewriting an unchanged text would still repaint and re-measure the row.
    if (item->text(column) != text)
        item->setText(column, text);
}

// Names and values come from the device.
void writeToolTip(QTreeWidgetItem* item, int column, const QString& text)
{
    // The device text is first turned into a plain tooltip, and that converted form is what gets
    // compared, so an unchanged tip is not set again.
    const QString tip = plainToolTip(text);
    if (item->toolTip(column) != tip)
        item->setToolTip(column, tip);
}

} // namespace

ValuesTable::ValuesTable(QWidget* parent)
    : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("waveValues"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setHeaderLabels({QStringLiteral("变量"), QStringLiteral("当前值"), QStringLiteral("来源"), QStringLiteral("采样序号")});
    setColumnWidth(0, 115);
    setColumnWidth(1, 135);
    setColumnWidth(2, 80);
    // The source and sample-index columns are still written on every fill while hidden; their
    // texts also reach the user through the value column's tooltip.
    setColumnHidden(2, true);
    setColumnHidden(3, true);
    // With the last section not stretching, the value column takes up the free width and the
    // hidden last column takes none.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(1, QHeaderView::Stretch);
}

QString ValuesTable::valueText(double value)
{
    // Formatting with 'g' and FloatingPointShortest gives "0.1" for 0.1 rather than a padded form,
    // and the C locale always uses '.' as the decimal separator, whatever the user's locale.
    return QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest);
}

void ValuesTable::fill(const std::vector<NewestSample>& sources, const WavePlot& plot)
{
    // Counts rows written across all sources, so at the end it is the number of rows this fill
    // needs.
    int row = 0;
    for (const NewestSample& newest : sources) {
        if (!newest.present)
            continue;
        const QString& name = newest.source;
        const qint64 index = newest.index;
        if (!plot.sampleIsCurrent(name, index))
            continue;
        // For the source "default", the key built below is the bare variable name, which matches
        // WaveCurveStore::curveKey, so the label lookup finds the same curve.
        const bool own = name == QLatin1String("default");
        const QString sourceText = own ? QStringLiteral("本连接") : name;
        const QString indexText = QString::number(index);
        for (int k = 0; k < newest.names.size(); ++k, ++row) {
            const QString& variable = newest.names.at(k);
            const QString curve = own ? variable : name + QLatin1Char('/') + variable;
            // Values are read in step with names, one value per name index.
            const QString shown = valueText(newest.values[std::size_t(k)]);
            QTreeWidgetItem* item = topLevelItem(row);
            if (!item) {
                item = new QTreeWidgetItem;
                addTopLevelItem(item);
            }
            writeText(item, 0, plot.curveLabel(curve));
            writeText(item, 1, shown);
            writeText(item, 2, sourceText);
            writeText(item, 3, indexText);
            writeToolTip(item, 0, variable);
            writeToolTip(item, 1, shown + QStringLiteral("\n来源：") + sourceText + QStringLiteral("\n采样序号：") + indexText);
        }
    }
    // Deletes from the end so that the rows already rewritten keep their positions.
    while (topLevelItemCount() > row)
        delete takeTopLevelItem(topLevelItemCount() - 1);
}

} // namespace vn
