#pragma once

#include <QString>

#include <optional>

namespace vn::platform {

// The file a path really names, whatever names it: symbolic links followed,
// a link whose target is not there yet included (a save through it makes
// that target), and "." and ".." resolved as the system resolves them, after
// a linked folder rather than before it. What does not exist yet of the path
// is taken as written. Two paths name one place exactly when their real
// paths are equal, hard links aside: those are one file under names of their
// own, which fileIdentity() tells apart.
QString realFilePath(const QString& path);

// What tells one existing file from every other on the machine, whatever its
// names: its device and inode, and the moment it was made where the file
// system records one, so that an inode freed and given to a new file is
// another identity.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornNanos = 0; // 0 where the file system keeps no birth time
    quint64 links = 0;    // how many names it has

    // "<device>-<inode>-<born>" in hex, for a file name.
    QString key() const;
    bool sameFile(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && bornNanos == other.bornNanos;
    }
};

// The identity of what `path` names, links followed; none when nothing is there.
std::optional<FileIdentity> fileIdentity(const QString& path);

} // namespace vn::platform
