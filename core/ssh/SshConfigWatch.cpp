#include "core/ssh/SshConfigWatch.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>

namespace vn {

// What a look brings back: the new reading, or none when nothing changed.
struct SshConfigWatch::Look {
    std::shared_ptr<const SshConfigSnapshot> snapshot;
};

SshConfigWatch::SshConfigWatch(QObject* parent, const QString& path, const SshConfigLimits& limits)
    : QObject(parent)
    , m_path(path)
    , m_limits(limits)
{
}

SshConfigWatch::~SshConfigWatch()
{
    m_gone->store(true);
}

bool SshConfigWatch::readNow()
{
    if (m_looking) {
        m_again = true;
        return false;
    }
    SshConfigLimits quick;
    quick.files = std::min(QuickFiles, m_limits.files);
    quick.bytes = std::min(QuickBytes, m_limits.bytes);
    quick.patterns = std::min(QuickFiles, m_limits.patterns);
    SshConfigSnapshot snapshot = SshProfiles::read(m_path, quick);
    const bool quickerThanWhole =
        quick.files < m_limits.files || quick.bytes < m_limits.bytes || quick.patterns < m_limits.patterns;
    if (snapshot.cut && quickerThanWhole) {
        start();
        return false;
    }
    take(std::make_shared<const SshConfigSnapshot>(std::move(snapshot)));
    return true;
}

void SshConfigWatch::poll()
{
    if (m_looking) {
        m_again = true;
        return;
    }
    start();
}

void SshConfigWatch::start()
{
    m_looking = true;
    // The window never waits on the files: the look runs on a pool thread
    // with copies of what it needs, and its result comes back to this
    // thread. A watch that is gone by then takes its watcher with it, and
    // the look stops at its next file.
    auto* watcher = new QFutureWatcher<Look>(this);
    connect(watcher, &QFutureWatcher<Look>::finished, this, [this, watcher] {
        watcher->deleteLater();
        finish(watcher->future().resultCount() > 0 ? watcher->future().result() : Look());
    });
    auto promise = std::make_shared<QPromise<Look>>();
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start(
        [promise, last = m_snapshot, path = m_path, limits = m_limits, gone = m_gone] {
            promise->start();
            const QString configuration = path.isEmpty() ? SshProfiles::defaultPath() : path;
            Look look;
            if (!last || !last->unchanged(configuration, gone.get()))
                look.snapshot = std::make_shared<const SshConfigSnapshot>(
                    SshProfiles::read(configuration, limits, gone.get()));
            if (!gone->load())
                promise->addResult(std::move(look));
            promise->finish();
        });
}

void SshConfigWatch::finish(const Look& look)
{
    m_looking = false;
    if (look.snapshot)
        take(look.snapshot);
    Q_EMIT looked();
    if (m_again) {
        m_again = false;
        start();
    }
}

void SshConfigWatch::take(std::shared_ptr<const SshConfigSnapshot> snapshot)
{
    ++m_reads;
    const bool differs = !m_snapshot || m_snapshot->fingerprint != snapshot->fingerprint;
    m_snapshot = std::move(snapshot);
    if (differs)
        Q_EMIT changed();
}

QStringList SshConfigWatch::aliases() const
{
    return m_snapshot ? m_snapshot->aliases : QStringList();
}

QString SshConfigWatch::fingerprint() const
{
    return m_snapshot ? m_snapshot->fingerprint : QString();
}

bool SshConfigWatch::cut() const
{
    return m_snapshot && m_snapshot->cut;
}

} // namespace vn
