#include "ui/views/LogBackdrop.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <cmath>
#include <vector>

namespace vn {

namespace {

QRect placeInWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The widget's parent, up to its window.
QWidget* under(const QWidget* widget)
{
    return widget->isWindow() ? nullptr : widget->parentWidget();
}

// Whether every pixel is the first one, and that one opaque.
bool oneColour(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb first = reinterpret_cast<const QRgb*>(image.constScanLine(0))[0];
    if (qAlpha(first) != 255)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

} // namespace

bool LogBackdrop::holdsFor(const QWidget* port) const
{
    if (!m_taken || port->devicePixelRatioF() != m_ratio)
        return false;
    qsizetype index = 0;
    for (const QWidget* widget = port; widget; widget = under(widget), ++index) {
        if (index >= m_places.size() || placeInWindow(widget) != m_places.at(index))
            return false;
    }
    return index == m_places.size();
}

void LogBackdrop::take(QWidget* port)
{
    m_places.clear();
    for (const QWidget* widget = port; widget; widget = under(widget))
        m_places.append(placeInWindow(widget));
    m_ratio = port->devicePixelRatioF();
    m_taken = true;

    const QSize size(int(std::ceil(port->width() * m_ratio)), int(std::ceil(port->height() * m_ratio)));
    // The format the window is painted in: a picture blended into another
    // format rounds otherwise, a level off here and there.
    const bool opaqueWindow = !port->window()->testAttribute(Qt::WA_TranslucentBackground);
    QImage image(size, opaqueWindow ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(m_ratio);
    image.fill(opaqueWindow ? Qt::black : Qt::transparent);
    {
        QPainter painter(&image);
        // The window first, then each widget down to the view, as Qt paints
        // them: the window fills its background, the others paint their own.
        std::vector<QWidget*> chain;
        for (QWidget* widget = under(port); widget; widget = under(widget))
            chain.push_back(widget);
        for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
            QWidget* widget = *at;
            const QRect beneath(port->mapTo(widget, QPoint(0, 0)), port->size());
            widget->render(&painter, QPoint(0, 0), QRegion(beneath),
                           widget->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        }
    }
    m_plain = oneColour(image);
    if (m_plain) {
        m_colour = QColor::fromRgba(image.pixel(0, 0));
        m_image = QImage();
    } else {
        m_image = std::move(image);
    }
}

void LogBackdrop::forget()
{
    m_taken = false;
    m_places.clear();
    m_image = QImage();
}

void LogBackdrop::paint(QPainter& painter, const QRegion& region) const
{
    if (!m_taken)
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (m_plain) {
        for (const QRect& rect : region)
            painter.fillRect(rect, m_colour);
    } else {
        painter.setClipRegion(region);
        painter.drawImage(QPoint(0, 0), m_image);
    }
    painter.restore();
}

} // namespace vn
