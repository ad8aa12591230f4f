#pragma once

#include <QObject>

#include <utility>

class QEvent;
class QTimer;

namespace vn {

// When a window's tick runs. While it finds something to do it runs every
// kPeriodMs, as it always has; once a tick finds nothing (ran(false)) the
// timer stops and the window's thread sleeps until something happens. The
// first thing that may give the tick work again (wake(): a journal event,
// a page or channel that changed, an agent's call, the user's hand on the
// keyboard or the mouse, a page that asks) runs a tick at the next turn of
// the loop and the period from there, so a line that arrives on a quiet
// window is shown no later than one tick after it came.
//
// The timer is the window's "tickTimer". One stopped by someone else (a test
// or a benchmark that ticks by hand) stays stopped: only a pause this object
// made is ended by wake().
class TickPace : public QObject {
    Q_OBJECT
public:
    static constexpr int kPeriodMs = 40;

    explicit TickPace(QObject* parent);

    QTimer* timer() const { return m_timer; }
    // Starts ticking, and hears the user's input anywhere in the program.
    void start();
    // For good: the window closes.
    void stop();
    // Something may have given the tick work.
    void wake();
    // The tick has run; `busy` tells whether it found anything to do or
    // still has some waiting.
    void ran(bool busy);
    // The tick is paused until the next wake().
    bool asleep() const { return m_asleep; }
    // Whether the user's hand was on the program since the last call: what
    // the window shows of a form being filled in follows at the next tick.
    bool takeTouch() { return std::exchange(m_touched, false); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer* m_timer = nullptr;
    bool m_asleep = false;
    bool m_stopped = false;
    bool m_touched = false;
};

} // namespace vn
