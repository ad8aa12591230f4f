#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace vn {

// Gives the heap's free pages back to the system a moment after something
// large was released: a closed page, a view reset with a long history. The
// C library keeps freed memory for later use, so without this a program that
// once had 30 busy pages stays that large with two. Requests made close
// together (pages closed one after another, every page replaying after a
// theme change) come to one walk over the heap, and the walk runs after the
// deletions queued with them have run, never inside the tick. Qt's pixmap
// cache is emptied with each return.
//
// Releases nobody asks about (an agent's session that expires, a history
// that shrinks) are caught by a look at the heap now and then: once what is
// in use has fallen by kReleaseKib since its highest mark, a return follows.
// Such a release comes of something happening, so the looks follow the
// window's activity (wake()): every WatchMs while it lasts and once
// after, and none while the window sleeps.
class MemoryReturn : public QObject {
    Q_OBJECT
public:
    static constexpr int DelayMs = 250;
    static constexpr int WatchMs = 10000;
    static constexpr qint64 kReleaseKib = 8 * 1024;

    // `heapInUseKib` tells the heap's bytes in use in KiB, or -1 where it
    // cannot say (then only requests lead to a return).
    explicit MemoryReturn(QObject* parent = nullptr, std::function<qint64()> heapInUseKib = {});

    // Asks for one return soon; a request while one is pending adds nothing.
    void request();
    bool pending() const { return m_timer.isActive(); }

    // How often the heap is looked at.
    void setWatchInterval(int ms) { m_watch.setInterval(ms); }
    // Something happened: the heap is looked at within the watch's interval.
    void wake()
    {
        if (m_watching && !m_watch.isActive())
            m_watch.start();
    }
    // One look, as the watch takes it.
    void lookAtHeap();

Q_SIGNALS:
    // The free memory was handed back (or the C library offers no way to).
    void returned();

private:
    QTimer m_timer;
    QTimer m_watch;
    std::function<qint64()> m_heapInUseKib;
    qint64 m_highest = -1;   // KiB in use at most since the last return
    bool m_watching = false; // the heap can be looked at
};

} // namespace vn
