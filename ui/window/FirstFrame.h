#pragma once

#include <QObject>

#include <functional>

class QWindow;

namespace vn {

// Calls `painted` once, right after the first frame of a native window was
// painted and handed to the screen: the first expose that finds the window
// visible is delivered to it here, and the call follows its return. Lives as
// a child of the window and goes with the call.
class FirstFrame : public QObject {
public:
    static void watch(QWindow* window, std::function<void()> painted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FirstFrame(QWindow* window, std::function<void()> painted);

    std::function<void()> m_painted;
};

} // namespace vn
