/*
 * Paints serial-port list rows in two lines from a JSON object stored under PortObjectRole: the
 * port name with its description, then the manufacturer, USB identity and serial number in muted
 * text. Rows without such an object are left to the base delegate. sizeHint gives a fixed width
 * and a height of one or two text lines plus margins.
 */
#include "ui/window/PortDelegate.h"

#include "ui/window/PortText.h"
#include "ui/window/WindowLook.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonObject>
#include <QPainter>
#include <QStringList>

namespace vn {

namespace {

constexpr int ListWidth = 430;
constexpr int Inset = 10;
constexpr int TopGap = 7;

QJsonObject portOf(const QModelIndex& index)
{
    // A row without the role gives an empty object.
    return index.data(PortObjectRole).toJsonObject();
}

} // namespace

PortDelegate::PortDelegate(const WindowLook* shared, QObject* parent)
    : QStyledItemDelegate(parent)
    , look(shared)
{
}

void PortDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QJsonObject port = portOf(index);
    if (port.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // The style still draws the selection and hover background, but the text and icon are cleared
    // so they do not show under the two custom lines.
    item.text.clear();
    item.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    // Without a look, a default-constructed theme supplies the colours.
    const Theme theme = look ? look->look().theme : Theme();
    const QFontMetrics metrics(option.font);
    const int x = option.rect.left() + Inset;
    // Clamped at 0 for rows narrower than twice the inset.
    const int usable = std::max(0, option.rect.width() - 2 * Inset);
    const int lineHeight = metrics.height();
    const int ascent = metrics.ascent();

    // For example a port with a description reads as the name, a middle dot, then the description.
    QString first = port.value(QStringLiteral("port")).toString();
    if (const QString description = port.value(QStringLiteral("description")).toString(); !description.isEmpty())
        first += QStringLiteral(" · ") + description;

    QStringList parts;
    if (const QString maker = port.value(QStringLiteral("manufacturer")).toString(); !maker.isEmpty())
        parts.append(maker);
    if (const QString identity = usbIdentity(port); !identity.isEmpty())
        parts.append(identity);
    if (const QString number = serialNumber(port); !number.isEmpty())
        parts.append(QStringLiteral("SN ") + number);
    // A fixed label is used when no detail is known.
    const QString second = parts.isEmpty() ? QStringLiteral("串口设备") : parts.join(QStringLiteral(" · "));

    painter->save();
    // The clip keeps elided text inside the row.
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    painter->setPen(theme.text);
    painter->drawText(QPoint(x, option.rect.top() + TopGap + ascent),
                      metrics.elidedText(first, Qt::ElideRight, usable));
    painter->setPen(theme.muted);
    // The second baseline is one line height below the first.
    painter->drawText(QPoint(x, option.rect.top() + TopGap + lineHeight + ascent),
                      metrics.elidedText(second, Qt::ElideRight, usable));
    painter->restore();
}

QSize PortDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int lineHeight = QFontMetrics(option.font).height();
    // With a line height of 16 a port row is 50 high and any other row 34; the 18 covers the top
    // gap of 7 plus 11 below.
    return {ListWidth, 18 + (portOf(index).isEmpty() ? 1 : 2) * lineHeight};
}

} // namespace vn
