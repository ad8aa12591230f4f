/*
 * Repaints the scroll bar only when what it draws changes, not on every range or value change.
 * Each slider change other than orientation skips the base handler and queues a single lookAgain
 * for the turn. lookAgain compares the style's current part rectangles and end flags with those
 * paintEvent recorded, and calls update() only when they differ.
 */
#include "ui/views/SteadyScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace vn {

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
}

SteadyScrollBar::Look SteadyScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look look;
    // These are the parts in the order of Look::parts, so two looks compare part by part.
    constexpr std::array<QStyle::SubControl, 6> parts{QStyle::SC_ScrollBarGroove,  QStyle::SC_ScrollBarSlider,
                                                      QStyle::SC_ScrollBarAddPage, QStyle::SC_ScrollBarSubPage,
                                                      QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine};
    for (std::size_t index = 0; index < parts.size(); ++index)
        look.parts[index] = style()->subControlRect(QStyle::CC_ScrollBar, &option, parts[index], this);
    look.atStart = option.sliderValue == option.minimum;
    look.atEnd = option.sliderValue == option.maximum;
    look.fixed = option.minimum == option.maximum;
    return look;
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    // A change of orientation is painted whatever the parts' places.
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    // m_looking keeps a single queued look per turn however many changes arrive, so a new range
    // and the value that follows it are judged together once both are set.
    if (!m_looking) {
        m_looking = true;
        QMetaObject::invokeMethod(this, &SteadyScrollBar::lookAgain, Qt::QueuedConnection);
    }
}

void SteadyScrollBar::lookAgain()
{
    m_looking = false;
    if (look() != m_painted)
        update();
}

void SteadyScrollBar::paintEvent(QPaintEvent* event)
{
    m_painted = look();
    QScrollBar::paintEvent(event);
}

} // namespace vn
