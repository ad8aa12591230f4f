#pragma once

#include "core/ssh/SshProfiles.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace vn {

// Keeps the aliases of the user's SSH configuration current for the
// windows, without a look ever holding them: each look runs on a pool
// thread at the sizes, times and identities of the files the last reading
// read and at the matches of its Include patterns, and reads the files
// again, there too, only when one of those changed. The result comes back
// to this object's thread.
//
// Once watchChanges() has started it, the watch looks when the system says
// that one of those files, or a folder they or an Include pattern lie in,
// changed: an edit in place, a file replaced by a rename (as editors save),
// an included file created later. Nothing is looked at while nothing
// changes. Where a watch cannot be set, a slow poll stands in (polling()).
//
// One is enough for a process: every window may read and follow the same
// watch (readNow() on one that has read already costs nothing).
class SshConfigWatch : public QObject {
    Q_OBJECT
public:
    // What may be read on the window's own thread when a window is built: a
    // configuration within this is read at once, a larger one on the pool.
    // Bounds of work as much as of size: the lines read, the files opened,
    // the folder entries the Include patterns look through.
    static constexpr int QuickFiles = 64;
    static constexpr qint64 QuickBytes = 1024 * 1024;
    static constexpr qint64 QuickEntries = 2048;
    // How often the files are looked at where they cannot be watched.
    static constexpr int FallbackPollMs = 3000;

    // An empty path selects the default configuration, found afresh on
    // every look (it follows the home folder).
    explicit SshConfigWatch(QObject* parent = nullptr, const QString& path = QString(),
                            const SshConfigLimits& limits = SshConfigLimits());
    ~SshConfigWatch() override;

    // True when a reading is there to show: one made earlier, or one made
    // now on this thread because the configuration is within the quick
    // bounds. Otherwise leaves the reading to a look on the pool, started
    // here unless one is under way, and returns false; changed() follows.
    bool readNow();
    // Starts a look on the pool and returns at once. A poll while one is
    // under way is folded into one more look once it is done.
    void poll();
    // Looks whenever the files change from now on (see above); where a
    // watch cannot be set, every `fallbackMs`. stopWatching() ends both.
    void watchChanges(int fallbackMs = FallbackPollMs);
    void stopWatching();
    // What is watched: the files and the folders.
    QStringList watchedFiles() const;
    QStringList watchedFolders() const;
    // A watch could not be set, and the slow poll stands in.
    bool polling() const;

    const SshConfigLimits& limits() const { return m_limits; }
    QStringList aliases() const;
    // Empty until a reading has been made.
    QString fingerprint() const;
    // The last reading stopped at a bound, and which.
    bool cut() const;
    SshConfigSnapshot::Bound cutBy() const;
    // What to tell the user of such a reading; empty when it was whole.
    QString cutNotice() const;
    // The readings made so far, on this thread or the pool.
    int reads() const { return m_reads; }
    bool looking() const { return m_looking; }

Q_SIGNALS:
    // A reading gave another fingerprint than the one before.
    void changed();
    // A poll's look, and its reading when there was one, is done.
    void looked();

private:
    struct Look;
    void start();
    void finish(const Look& look);
    void take(std::shared_ptr<const SshConfigSnapshot> snapshot);
    // Watches what the last reading looked at; a look follows when a watch
    // was added, for what changed before it was.
    void followFiles();

    QString m_path;
    SshConfigLimits m_limits;
    std::shared_ptr<const SshConfigSnapshot> m_snapshot;
    // Set when this object goes: a look under way stops at its next file.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
    QFileSystemWatcher* m_files = nullptr; // while watchChanges() is in force
    QTimer* m_timer = nullptr;             // the poll where a watch could not be set
    bool m_looking = false;
    bool m_again = false;
    int m_reads = 0;
};

} // namespace vn
