#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

namespace vn {

// What one reading of the SSH configuration takes in all, beside the cap on
// each file: past any of these the reading stops, and says it was cut. Each
// bounds work as well as size: Include patterns are folder listings, and
// every entry a listing looks through counts, matched or not; a host list
// that could not sensibly show more aliases gets no more.
struct SshConfigLimits {
    int files = 4096;
    qint64 bytes = qint64(512) * 1024 * 1024;
    int patterns = 4096;
    qint64 entries = 256 * 1024;
    int aliases = 4096;
};

// What one reading of the SSH configuration found, and what it looked at to
// find it: each file's identity, size and times, and each Include pattern's
// matches. A later look at those alone tells whether anything changed,
// without reading a byte of the files.
struct SshConfigSnapshot {
    // The bound a reading stopped at.
    enum class Bound { None, Files, Bytes, Patterns, Entries, Aliases };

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
        bool cut = false;   // the entries ran out before the folder's end

        bool operator==(const Listing&) const = default;
    };

    QString path; // the configuration file, as given
    QString home; // the home folder "~/" stood for
    QStringList aliases;
    QString fingerprint;
    // The reading stopped at a bound: what lay past it was not read.
    bool cut = false;
    Bound cutBy = Bound::None;
    // The folder entries the listings could look through in all.
    qint64 entries = 0;
    std::vector<FileStamp> files;
    std::vector<Listing> listings;

    // Whether `configuration` under the current home folder would read as
    // this did: every file and listing looks as it did then. Stops at the
    // first difference, and when `cancel` is set (then false).
    bool unchanged(const QString& configuration, const std::atomic<bool>* cancel = nullptr) const;
};

// Reads the user's SSH client configuration and every file it includes
// (the starting file and at most 12 levels of includes, each file read at
// most once): the concrete host aliases of its "Host" lines, each once in
// the order first met, and a digest over the paths and contents of all
// those files that changes whenever any of them does.
class SshProfiles {
public:
    // An empty path selects ".ssh/config" in the home directory. Stops early
    // when `cancel` is set; the snapshot is then of no use.
    static SshConfigSnapshot read(const QString& path, const SshConfigLimits& limits = SshConfigLimits(),
                                  const std::atomic<bool>* cancel = nullptr);

    static QString defaultPath();
};

} // namespace vn
