#include "core/SerialReaders.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QStringList>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace vn {

namespace {

QString listed(const std::vector<platform::SerialPortHolder>& users)
{
    QStringList named;
    for (const platform::SerialPortHolder& user : users) {
        named.append(user.program.isEmpty() ? QStringLiteral("进程 %1").arg(user.pid)
                                            : QStringLiteral("%1，进程 %2").arg(user.program).arg(user.pid));
    }
    return named.join(QStringLiteral("；"));
}

} // namespace

SerialReaders::SerialReaders(QObject* parent)
    : QObject(parent)
{
    m_every.setInterval(EveryMs);
    connect(&m_every, &QTimer::timeout, this, &SerialReaders::look);
}

void SerialReaders::start(const QString& device, const QString& shown, const QStringList& lockFiles)
{
    stop();
    m_device = device;
    m_shown = shown;
    m_lockFiles = lockFiles;
    m_every.start();
    look();
}

void SerialReaders::stop()
{
    ++m_generation;
    m_every.stop();
    m_device.clear();
    m_looking = false;
    m_again = false;
    m_suspicious = false;
    m_named.clear();
    m_hiddenSaid = false;
}

void SerialReaders::suspect()
{
    if (m_device.isEmpty())
        return;
    m_suspicious = true;
    if (m_looking)
        m_again = true;
    else if (!m_sinceLook.isValid() || m_sinceLook.elapsed() >= SuspicionGapMs)
        look();
}

void SerialReaders::look()
{
    if (m_device.isEmpty())
        return;
    if (m_looking) {
        m_again = true;
        return;
    }
    m_looking = true;
    m_sinceLook.start();
    // A watcher gone with this object takes the result with it; the look
    // itself ends on its own.
    using Found = platform::SerialPortUsers::Found;
    auto* watcher = new QFutureWatcher<Found>(this);
    const int generation = m_generation;
    connect(watcher, &QFutureWatcher<Found>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        finish(generation, watcher->future().resultCount() > 0 ? watcher->future().result() : Found());
    });
    auto promise = std::make_shared<QPromise<Found>>();
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, device = m_device, files = m_lockFiles] {
        promise->start();
        promise->addResult(platform::SerialPortUsers::scan(device, files));
        promise->finish();
    });
}

void SerialReaders::finish(int generation, const platform::SerialPortUsers::Found& found)
{
    if (generation != m_generation)
        return;
    m_looking = false;
    ++m_looks;
    const bool suspicious = m_suspicious;
    m_suspicious = false;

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
    m_named = now;
    if (m_again) {
        m_again = false;
        look();
    }
}

} // namespace vn
