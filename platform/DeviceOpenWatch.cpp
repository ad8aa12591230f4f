#include "platform/DeviceOpenWatch.h"

#include <QFile>
#include <QStringList>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace vn::platform {

namespace {

constexpr uint32_t Events = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;
// Some 250 notices a read: a turn reads at most this many times.
constexpr int MaxReadsPerTurn = 16;

} // namespace

DeviceOpenWatch::DeviceOpenWatch(QObject* parent)
    : QObject(parent)
{
    m_pulse = new QTimer(this);
    m_pulse->setInterval(PulseMs);
    connect(m_pulse, &QTimer::timeout, this, &DeviceOpenWatch::pulse);
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceOpenWatch::readNotices);
}

DeviceOpenWatch::~DeviceOpenWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void DeviceOpenWatch::add(const QString& device)
{
    if (device.isEmpty())
        return;
    for (Watched& watched : m_watched) {
        if (watched.device == device) {
            ++watched.interest;
            return;
        }
    }
    // Two names of one node get the same watch from the system; each name
    // keeps an entry of its own here.
    const int descriptor =
        m_fd >= 0 ? ::inotify_add_watch(m_fd, QFile::encodeName(device).constData(), Events) : -1;
    m_watched.push_back(Watched{descriptor, 1, device});
    if (descriptor < 0 && !m_pulse->isActive())
        m_pulse->start();
}

void DeviceOpenWatch::remove(const QString& device)
{
    const auto found = std::find_if(m_watched.begin(), m_watched.end(),
                                    [&device](const Watched& watched) { return watched.device == device; });
    if (found == m_watched.end() || --found->interest > 0)
        return;
    const int descriptor = found->descriptor;
    m_watched.erase(found);
    // Two names of one node share the system's watch: it goes with the last.
    const bool shared = std::any_of(m_watched.begin(), m_watched.end(),
                                    [descriptor](const Watched& watched) { return watched.descriptor == descriptor; });
    if (descriptor >= 0 && !shared)
        ::inotify_rm_watch(m_fd, descriptor);
    if (!pulsing())
        m_pulse->stop();
}

bool DeviceOpenWatch::watching(const QString& device) const
{
    return std::any_of(m_watched.begin(), m_watched.end(), [&device](const Watched& watched) {
        return watched.device == device && watched.descriptor >= 0;
    });
}

bool DeviceOpenWatch::pulsing() const
{
    return std::any_of(m_watched.begin(), m_watched.end(),
                       [](const Watched& watched) { return watched.descriptor < 0; });
}

void DeviceOpenWatch::pulse()
{
    QStringList devices;
    for (const Watched& watched : m_watched) {
        if (watched.descriptor < 0)
            devices.append(watched.device);
    }
    for (const QString& device : std::as_const(devices))
        Q_EMIT touched(device);
}

void DeviceOpenWatch::readNotices()
{
    // Which devices were touched, each told once however many notices came;
    // a queue that overflowed lost some, so every device counts.
    QStringList devices;
    std::vector<int> gone;
    const auto note = [&devices](const QString& device) {
        if (!devices.contains(device))
            devices.append(device);
    };
    // A program that opens and closes a port without pause must not hold
    // the loop here: what is left is read on the next turn.
    for (int reads = 0; reads < MaxReadsPerTurn; ++reads) {
        const ssize_t length = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            inotify_event event {};
            std::memcpy(&event, m_buffer.data() + at, sizeof event);
            at += ssize_t(sizeof event) + ssize_t(event.len);
            for (const Watched& watched : m_watched) {
                if (watched.descriptor >= 0 && (watched.descriptor == event.wd || (event.mask & IN_Q_OVERFLOW)))
                    note(watched.device);
            }
            // The node went away: the system has dropped its watch.
            if (event.mask & IN_IGNORED)
                gone.push_back(event.wd);
        }
    }
    // What its users asked for stays theirs to remove; told on the pulse,
    // as a device without notice is, until they do.
    for (Watched& watched : m_watched) {
        if (std::find(gone.begin(), gone.end(), watched.descriptor) != gone.end())
            watched.descriptor = -1;
    }
    if (!gone.empty() && pulsing() && !m_pulse->isActive())
        m_pulse->start();
    for (const QString& device : std::as_const(devices))
        Q_EMIT touched(device);
}

} // namespace vn::platform
