#include "ui/window/MemoryReturn.h"

#include "platform/MemoryTrim.h"

#include <QPixmapCache>

#include <algorithm>

namespace vn {

MemoryReturn::MemoryReturn(QObject* parent, std::function<qint64()> heapInUseKib)
    : QObject(parent)
    , m_heapInUseKib(heapInUseKib ? std::move(heapInUseKib) : std::function<qint64()>(&vn::heapInUseKib))
{
    setObjectName(QStringLiteral("memoryReturn"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(DelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // What the style and the icons drew for every page shown (a few
        // hundred pixmaps with 30 pages) stays in Qt's pixmap cache after the
        // pages have gone; the widgets still shown draw theirs again.
        QPixmapCache::clear();
        returnFreeMemoryToSystem();
        m_highest = m_heapInUseKib();
        Q_EMIT returned();
    });
    m_watch.setInterval(WatchMs);
    m_watch.setSingleShot(true);
    m_watch.setObjectName(QStringLiteral("heapWatch"));
    connect(&m_watch, &QTimer::timeout, this, &MemoryReturn::lookAtHeap);
    m_highest = m_heapInUseKib();
    // Where the heap cannot be looked at, nothing is watched.
    m_watching = m_highest >= 0;
    wake();
}

void MemoryReturn::request()
{
    if (!m_timer.isActive())
        m_timer.start();
}

void MemoryReturn::lookAtHeap()
{
    const qint64 now = m_heapInUseKib();
    if (now < 0)
        return;
    m_highest = std::max(m_highest, now);
    if (m_highest - now >= kReleaseKib)
        request();
}

} // namespace vn
