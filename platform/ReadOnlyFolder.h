#pragma once

#include "platform/Descriptor.h"
#include "platform/FolderListing.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vn::platform {

// A regular file of a ReadOnlyFolder, opened to read at offsets. It was
// opened without following a link and without waiting (a FIFO or a device
// is refused, not opened), so every read is one of a disk's regular file,
// as long as the caller asks for. Move-only; closes when it goes.
class FolderFile {
public:
    FolderFile() = default;

    bool isOpen() const { return m_fd.isOpen(); }
    // How long the file is now: a recording being written grows.
    qint64 size() const;
    // Up to `count` bytes from `offset` into `into`, fewer at the end of the
    // file; -1 when the system refused the read.
    qsizetype readAt(qint64 offset, char* into, qsizetype count) const;
    QByteArray readAt(qint64 offset, qsizetype count) const;
    void close() { m_fd.reset(); }

private:
    friend class ReadOnlyFolder;
    explicit FolderFile(int descriptor)
        : m_fd(descriptor)
    {
    }

    Descriptor m_fd;
};

// A folder of this account opened to read what it holds, never to change
// it: neither made when missing nor narrowed. The folder itself must not be
// a link, must be this account's and closed to other accounts' writing;
// every file in it is opened relative to the folder, never through a link,
// only when it is a regular file of this account. Move-only.
class ReadOnlyFolder {
public:
    enum class Outcome {
        Opened,
        Missing, // nothing at the path yet
        Refused, // a link, another account's, open to others' writing, no folder
        Failed,  // the system refused it
    };

    ReadOnlyFolder() = default;

    // Opens the folder; anything but Opened comes with the reason, which
    // names the path.
    Outcome open(const QString& path, QString* error);
    bool isOpen() const { return m_fd.isOpen(); }
    const QString& path() const { return m_path; }

    // The folder's regular files (links, folders, FIFOs and devices are left
    // out), at most `cap` of them; `cut` says whether there were more.
    std::vector<FolderEntry> list(std::size_t cap, bool* cut = nullptr) const;
    // A regular file of this account in the folder, by its name alone (a
    // name with a slash, "." or ".." is refused), or none with the reason.
    FolderFile openFile(const QString& name, QString* error) const;
    // Whether a name is one a file of this folder may have.
    static bool isPlainName(const QString& name);

private:
    Descriptor m_fd;
    QString m_path;
};

} // namespace vn::platform
