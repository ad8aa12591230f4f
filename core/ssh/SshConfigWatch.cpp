#include "core/ssh/SshConfigWatch.h"

#include "platform/DeviceWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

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
    // Another window built later reads what the first one read; the poll
    // keeps it current.
    if (m_snapshot)
        return true;
    if (m_looking)
        return false;
    SshConfigLimits quick = m_limits;
    quick.files = std::min(QuickFiles, m_limits.files);
    quick.bytes = std::min(QuickBytes, m_limits.bytes);
    quick.patterns = std::min(QuickFiles, m_limits.patterns);
    quick.entries = std::min(QuickEntries, m_limits.entries);
    SshConfigSnapshot snapshot = SshProfiles::read(m_path, quick);
    // Any bound stops the quick reading, and then the pool reads it whole
    // (up to the whole bounds): what it lists comes with changed(), as
    // does the notice of a cut.
    const bool quickerThanWhole = quick.files < m_limits.files || quick.bytes < m_limits.bytes
                                  || quick.patterns < m_limits.patterns || quick.entries < m_limits.entries;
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

void SshConfigWatch::watchChanges(int fallbackMs)
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setObjectName(QStringLiteral("sshConfigTimer"));
        connect(m_timer, &QTimer::timeout, this, &SshConfigWatch::poll);
    }
    m_timer->setInterval(fallbackMs);
    if (!m_files) {
        m_files = new QFileSystemWatcher(this);
        m_files->setObjectName(QStringLiteral("sshConfigFiles"));
        // A burst of notices (an editor writing, renaming, setting modes)
        // folds into the look under way and one more.
        connect(m_files, &QFileSystemWatcher::fileChanged, this, &SshConfigWatch::poll);
        connect(m_files, &QFileSystemWatcher::directoryChanged, this, &SshConfigWatch::poll);
    }
    followFiles();
}

void SshConfigWatch::stopWatching()
{
    if (m_timer)
        m_timer->stop();
    delete m_files;
    m_files = nullptr;
}

QStringList SshConfigWatch::watchedFiles() const
{
    return m_files ? m_files->files() : QStringList();
}

QStringList SshConfigWatch::watchedFolders() const
{
    return m_files ? m_files->directories() : QStringList();
}

bool SshConfigWatch::polling() const
{
    return m_timer && m_timer->isActive();
}

void SshConfigWatch::followFiles()
{
    if (!m_files)
        return;
    QStringList files;
    QStringList folders;
    const auto addFolder = [&folders](const QString& folder) {
        const QString found = platform::DeviceWatch::nearestFolder(folder);
        if (!found.isEmpty() && !folders.contains(found))
            folders.append(found);
    };
    const QString configuration = m_snapshot ? m_snapshot->path
                                             : (m_path.isEmpty() ? SshProfiles::defaultPath() : m_path);
    addFolder(QFileInfo(configuration).path());
    if (m_snapshot) {
        // A file's own watch sees it written in place; its folder's sees it
        // replaced by a rename, removed or made.
        for (const SshConfigSnapshot::FileStamp& stamp : m_snapshot->files) {
            if (stamp.error == 0 && !files.contains(stamp.path))
                files.append(stamp.path);
            addFolder(QFileInfo(stamp.path).path());
        }
        for (const SshConfigSnapshot::Listing& listing : m_snapshot->listings)
            addFolder(listing.folder);
    }
    QStringList gone;
    const QStringList watchedNow = m_files->files() + m_files->directories();
    for (const QString& path : watchedNow) {
        if (!files.contains(path) && !folders.contains(path))
            gone.append(path);
    }
    if (!gone.isEmpty())
        m_files->removePaths(gone);
    QStringList wanted;
    for (const QString& path : files + folders) {
        if (!watchedNow.contains(path))
            wanted.append(path);
    }
    const QStringList refused = wanted.isEmpty() ? QStringList() : m_files->addPaths(wanted);
    if (refused.isEmpty())
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
    // What changed between the reading and the new watches is seen by one
    // more look (the stamps only, unless something did change).
    if (refused.size() < wanted.size())
        poll();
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
    followFiles();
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

SshConfigSnapshot::Bound SshConfigWatch::cutBy() const
{
    return m_snapshot ? m_snapshot->cutBy : SshConfigSnapshot::Bound::None;
}

QString SshConfigWatch::cutNotice() const
{
    switch (cutBy()) {
    case SshConfigSnapshot::Bound::None:
        return {};
    case SshConfigSnapshot::Bound::Aliases:
        return QStringLiteral("SSH 配置中的主机别名超过 %1 个，只列出前 %1 个").arg(m_limits.aliases);
    case SshConfigSnapshot::Bound::Files:
    case SshConfigSnapshot::Bound::Bytes:
    case SshConfigSnapshot::Bound::Patterns:
    case SshConfigSnapshot::Bound::Entries:
        break;
    }
    return QStringLiteral("SSH 配置及其包含的文件超出读取上限（最多 %1 个文件、共 %2 MiB、%3 个 Include 模式、"
                          "Include 所在文件夹中共 %4 个条目），其余文件中的主机别名未列出")
        .arg(m_limits.files)
        .arg(m_limits.bytes / (1024 * 1024))
        .arg(m_limits.patterns)
        .arg(m_limits.entries);
}

} // namespace vn
