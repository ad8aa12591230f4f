#include "ui/window/FirstFrame.h"

#include <QEvent>
#include <QWindow>

namespace vn {

void FirstFrame::watch(QWindow* window, std::function<void()> painted)
{
    if (window)
        new FirstFrame(window, std::move(painted));
}

FirstFrame::FirstFrame(QWindow* window, std::function<void()> painted)
    : QObject(window)
    , m_painted(std::move(painted))
{
    setObjectName(QStringLiteral("firstFrame"));
    window->installEventFilter(this);
}

bool FirstFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Expose)
        return false;
    auto* window = static_cast<QWindow*>(watched);
    // The window paints and flushes its frame while it handles the expose;
    // it handles it here so that the call comes after the frame, not before.
    window->removeEventFilter(this);
    const bool handled = static_cast<QObject*>(window)->event(event);
    if (!window->isExposed()) {
        window->installEventFilter(this);
        return handled;
    }
    const std::function<void()> painted = std::move(m_painted);
    deleteLater();
    if (painted)
        painted();
    return true;
}

} // namespace vn
