/*
 * Draws the filtering progress note as a rounded box in the viewport's top right corner.
 */
#include "ui/views/FilterProgress.h"

#include "ui/kit/Theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace vn {

void paintFilterProgress(QWidget* viewport, const Theme& theme, qint64 done, qint64 total)
{
    const QString text = QStringLiteral("正在筛选 %1 / %2 行").arg(done).arg(total);
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = Theme::interfaceFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // The box is 16 px wider and 8 px taller than its text, and stands 8 px from the top and right
    // edges.
    const int width = metrics.horizontalAdvance(text) + 16;
    const int height = metrics.height() + 8;
    const QRect box(viewport->width() - width - 8, 8, width, height);
    QColor back = theme.panel;
    // Alpha 235 of 255 lets the rows show faintly through the panel colour.
    back.setAlpha(235);
    painter.setPen(theme.line);
    painter.setBrush(back);
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(theme.text);
    painter.drawText(box, Qt::AlignCenter, text);
}

} // namespace vn
