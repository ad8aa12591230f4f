/*
 * Looks for other processes that hold a serial device open and turns what it finds into texts for
 * the channel's page. lookBeforeOpen answers before an open and reuses the last non-empty finding
 * while the device stays watched and every named process still runs. Between start() and stop(),
 * device notices (touched) and empty reads (suspect) ask for looks, spaced at least GapMs apart by
 * lookSoon. Each look scans on a pool thread, and its answer comes back to this object's thread
 * through runLook. runLook drops the answer if reset() bumped m_generation in the meantime.
 */
#include "core/SerialReaders.h"

#include "core/PoolResult.h"
#include "platform/DeviceOpenWatch.h"

#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>

namespace vn {

namespace {

// Joins the holders with a full-width semicolon, naming each by program and pid, or by pid alone
// when the program name is empty.
QString listed(const std::vector<platform::SerialPortHolder>& users)
{
    QStringList named;
    for (const platform::SerialPortHolder& user : users) {
        named.append(user.program.isEmpty() ? QStringLiteral("进程 %1").arg(user.pid)
                                            : QStringLiteral("%1，进程 %2").arg(user.program).arg(user.pid));
    }
    return named.join(QStringLiteral("；"));
}

// Signal 0 only checks that the process exists. EPERM means it exists under another account, so it
// still counts as running.
bool running(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

SerialReaders::SerialReaders(platform::DeviceOpenWatch& watch, QObject* parent)
    : QObject(parent)
    , m_watch(&watch)
{
    m_soon.setSingleShot(true);
    connect(&m_soon, &QTimer::timeout, this, &SerialReaders::lookNow);
    connect(&watch, &platform::DeviceOpenWatch::touched, this, &SerialReaders::touched);
}

SerialReaders::~SerialReaders()
{
    unwatch();
}

// Keeps at most one device registered with the watch. A different device first drops the old one,
// and nothing is held once the watch object is gone.
void SerialReaders::watch(const QString& device)
{
    if (m_watchHeld && m_watched == device)
        return;
    unwatch();
    if (!m_watch)
        return;
    m_watch->add(device);
    m_watched = device;
    m_watchHeld = true;
}

void SerialReaders::unwatch()
{
    if (m_watchHeld && m_watch)
        m_watch->remove(m_watched);
    m_watchHeld = false;
    m_watched.clear();
}

bool SerialReaders::remembered(const QString& device) const
{
    // Without the system's notice for the device, nothing tells that the
    // answer changed: it is looked at again.
    if (m_refusedBy.empty() || device != m_refusedDevice || !m_watch || !m_watch->watching(device))
        return false;
    return std::all_of(m_refusedBy.begin(), m_refusedBy.end(),
                       [](const platform::SerialPortHolder& user) { return running(user.pid); });
}

void SerialReaders::lookBeforeOpen(const QString& device, std::function<void(const Found&)> then)
{
    // Bumps the generation so that a look still in flight for an earlier attempt is ignored. A
    // remembered answer calls `then` before this returns.
    reset();
    if (remembered(device)) {
        Found found;
        found.users = m_refusedBy;
        then(found);
        return;
    }
    m_refusedBy.clear();
    m_refusedDevice.clear();
    watch(device);
    // Only a finding that names somebody is remembered, so an empty look is always repeated on the
    // next attempt.
    runLook(device, {}, [this, device, then = std::move(then)](const Found& found) {
        if (!found.users.empty()) {
            m_refusedDevice = device;
            m_refusedBy = found.users;
        }
        then(found);
    });
}

void SerialReaders::start(const QString& device, const QString& shown, const QStringList& lockFiles)
{
    reset();
    m_refusedBy.clear();
    m_refusedDevice.clear();
    m_device = device;
    m_shown = shown;
    m_lockFiles = lockFiles;
    m_looks = 0;
    // Evaluated before watch(), which would make it true for any device.
    const bool noticed = m_watchHeld && m_watched == device && m_watch && m_watch->watching(device);
    watch(device);
    // A device watched since before the look that preceded the open tells
    // of our own open, and of any program that came between, by itself.
    if (!noticed)
        lookNow();
}

void SerialReaders::stop()
{
    reset();
    // The watch stays while a refusal is remembered, because remembered() trusts the refusal only
    // while the device is watched.
    if (m_refusedBy.empty())
        unwatch();
}

void SerialReaders::reset()
{
    // runLook compares against this counter, so bumping it discards every look still running.
    ++m_generation;
    m_soon.stop();
    m_device.clear();
    m_looking = false;
    m_again = false;
    m_suspicious = false;
    m_named.clear();
    m_hiddenSaid = false;
}

void SerialReaders::forget()
{
    stop();
    m_refusedBy.clear();
    m_refusedDevice.clear();
    unwatch();
}

void SerialReaders::suspect()
{
    if (m_device.isEmpty())
        return;
    m_suspicious = true;
    lookSoon();
}

void SerialReaders::touched(const QString& device)
{
    if (device != m_watched)
        return;
    // Any open or close of the device invalidates the remembered refusal. With no open port, the
    // watch is not needed any more.
    if (!m_refusedBy.empty()) {
        // Whoever was found may have gone: the next attempt looks again.
        m_refusedBy.clear();
        m_refusedDevice.clear();
        if (m_device.isEmpty())
            unwatch();
    }
    if (!m_device.isEmpty())
        lookSoon();
}

bool SerialReaders::mayLook()
{
    if (m_device.isEmpty())
        return false;
    if (m_looking) {
        m_again = true;
        return false;
    }
    return true;
}

void SerialReaders::lookSoon()
{
    if (!mayLook() || m_soon.isActive())
        return;
    // Example: if the last look began 300 ms ago, the timer fires in 700 ms. If no look has run
    // yet, `since` is GapMs and the look runs now.
    const qint64 since = m_sinceLook.isValid() ? m_sinceLook.elapsed() : GapMs;
    if (since >= GapMs)
        lookNow();
    else
        m_soon.start(int(GapMs - since));
}

void SerialReaders::lookNow()
{
    if (!mayLook())
        return;
    m_looking = true;
    m_sinceLook.start();
    runLook(m_device, m_lockFiles, [this](const Found& found) { finish(found); });
}

void SerialReaders::runLook(const QString& device, const QStringList& lockFiles,
                            std::function<void(const Found&)> done)
{
    const int generation = m_generation;
    auto promise = resultOnOwnerThread<Found>(this, [this, generation, done = std::move(done)](const Found& found) {
        if (generation != m_generation)
            return;
        ++m_allLooks;
        done(found);
    });
    // Only copies of device and lockFiles reach the pool thread. The scan's result goes back
    // through the promise.
    QThreadPool::globalInstance()->start([promise, device, lockFiles] {
        promise->start();
        promise->addResult(platform::SerialPortUsers::scan(device, lockFiles));
        promise->finish();
    });
}

void SerialReaders::finish(const Found& found)
{
    m_looking = false;
    ++m_looks;
    const bool suspicious = m_suspicious;
    m_suspicious = false;

    // Example: with m_named {12} and a look finding {12, 40}, pid 40 is a newcomer and is
    // announced. A later empty look then says that the other program has left.
    std::vector<qint64> now;
    for (const platform::SerialPortHolder& user : found.users)
        now.push_back(user.pid);
    std::sort(now.begin(), now.end());
    const bool newcomer = std::any_of(now.begin(), now.end(), [this](qint64 pid) {
        return std::find(m_named.begin(), m_named.end(), pid) == m_named.end();
    });
    if (newcomer) {
        Q_EMIT said(QStringLiteral("串口 %1 同时被其他程序打开着（%2）：收到的数据会被它读走一部分，"
                                   "本程序收到的不全；请关闭该程序")
                        .arg(m_shown, listed(found.users)));
    } else if (now.empty() && !m_named.empty()) {
        Q_EMIT said(QStringLiteral("其他程序已关闭串口 %1，收到的数据不再被分走").arg(m_shown));
    } else if (now.empty() && suspicious && found.hidden && !m_hiddenSaid) {
        // Bytes went missing and nobody this account can see has the port.
        m_hiddenSaid = true;
        Q_EMIT said(QStringLiteral("串口 %1 收到的数据被读走了一部分：可能有其他账户的程序（例如以 root 运行的）"
                                   "同时打开着它，本账户看不到是哪个程序")
                        .arg(m_shown));
    }
    // Stores this look's pids as the set that later looks are compared against.
    m_named = now;
    // A request that came in while this look ran is served now, still subject to the gap.
    if (m_again) {
        m_again = false;
        lookSoon();
    }
}

} // namespace vn
