#pragma once

#include "core/ssh/SshProfiles.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace vn {

// Keeps the aliases of the user's SSH configuration current for a window
// that polls every half second, without that poll ever holding the window:
// each poll looks on a pool thread at the sizes, times and identities of the
// files the last reading read and at the matches of its Include patterns,
// and reads the files again, there too, only when one of those changed. The
// result comes back to this object's thread.
class SshConfigWatch : public QObject {
    Q_OBJECT
public:
    // What a window may read on its own thread when it is built: a
    // configuration within this is read at once, a larger one on the pool.
    static constexpr int QuickFiles = 64;
    static constexpr qint64 QuickBytes = 1024 * 1024;

    // An empty path selects the default configuration, found afresh on
    // every look (it follows the home folder).
    explicit SshConfigWatch(QObject* parent = nullptr, const QString& path = QString(),
                            const SshConfigLimits& limits = SshConfigLimits());
    ~SshConfigWatch() override;

    // Reads the configuration on this thread when it is within the quick
    // bounds and returns true; otherwise leaves it to a poll, started here,
    // and returns false.
    bool readNow();
    // Starts a look on the pool and returns at once. A poll while one is
    // under way is folded into one more look once it is done.
    void poll();

    QStringList aliases() const;
    // Empty until a reading has been made.
    QString fingerprint() const;
    // The last reading stopped at the total bound.
    bool cut() const;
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

    QString m_path;
    SshConfigLimits m_limits;
    std::shared_ptr<const SshConfigSnapshot> m_snapshot;
    // Set when this object goes: a look under way stops at its next file.
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
    bool m_looking = false;
    bool m_again = false;
    int m_reads = 0;
};

} // namespace vn
