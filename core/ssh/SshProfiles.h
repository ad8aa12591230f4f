#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

namespace vn {

// What one reading of the SSH configuration takes in all, beside the cap on
// each file: past it the remaining files are not read (and the reading says
// it was cut). Include patterns are counted too: each is a folder listing.
struct SshConfigLimits {
    int files = 4096;
    qint64 bytes = qint64(512) * 1024 * 1024;
    int patterns = 4096;
};

// What one reading of the SSH configuration found, and what it looked at to
// find it: each file's identity, size and times, and each Include pattern's
// matches. A later look at those alone tells whether anything changed,
// without reading a byte of the files.
struct SshConfigSnapshot {
    struct FileStamp {
        QString path;
        int error = 0; // of stat; 0 when the file was there
        quint64 device = 0;
        quint64 inode = 0;
        quint32 mode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;

        static FileStamp of(const QString& path);
        bool operator==(const FileStamp&) const = default;
    };
    struct Listing {
        QString folder;
        QString pattern;
        QByteArray matches; // a digest of the matched names, in order

        bool operator==(const Listing&) const = default;
    };

    QString path; // the configuration file, as given
    QString home; // the home folder "~/" stood for
    QStringList aliases;
    QString fingerprint;
    // The total bound stopped the reading: the files past it were not read.
    bool cut = false;
    std::vector<FileStamp> files;
    std::vector<Listing> listings;

    // Whether `configuration` under the current home folder would read as
    // this did: every file and listing looks as it did then. Stops at the
    // first difference, and when `cancel` is set (then false).
    bool unchanged(const QString& configuration, const std::atomic<bool>* cancel = nullptr) const;
};

// Reads the user's SSH client configuration and every file it includes:
// the concrete host aliases of its "Host" lines, and a digest over the paths
// and contents of all those files that changes whenever any of them does.
class SshProfiles {
public:
    // An empty path selects ".ssh/config" in the home directory.
    static QStringList aliases(const QString& path = QString());
    static QString fingerprint(const QString& path = QString());

    // Aliases and fingerprint in one reading, with what it looked at. Stops
    // early when `cancel` is set; the snapshot is then of no use.
    static SshConfigSnapshot read(const QString& path, const SshConfigLimits& limits = SshConfigLimits(),
                                  const std::atomic<bool>* cancel = nullptr);

    // The shared walk: the starting file and at most 12 levels of includes,
    // each file read at most once.
    static void collectConfig(const QString& path, QStringList* aliases, QSet<QString>& visited,
                              QCryptographicHash* digest, int depth);

    static QString defaultPath();
};

} // namespace vn
