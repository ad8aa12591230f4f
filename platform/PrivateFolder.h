#pragma once

#include "platform/Descriptor.h"
#include "platform/FolderListing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace vn::platform {

// A file this process writes under an exclusive lock (flock): another writer,
// in this process or another, that asks for the same file finds it held, so
// two writers never share a file whatever path each named it by. Move-only;
// closing lets the lock go.
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(int descriptor, qint64 size);
    // A moved-from file holds nothing and has nothing written.
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;

    bool isOpen() const { return m_fd.isOpen(); }
    // What the file holds: its size when opened and every write since.
    qint64 size() const { return m_size; }
    // Hands all of `bytes` to the system, or none: on a failure what went
    // out of them is cut off again, and the system's error number is
    // returned (0: written). A full disk or a quota thus never leaves half a
    // line behind.
    int write(QByteArrayView bytes);
    // Up to `count` bytes from `offset`.
    QByteArray readAt(qint64 offset, qsizetype count) const;
    void close();

private:
    Descriptor m_fd;
    qint64 m_size = 0;
};

// A folder only this account can enter, made and checked as
// ensurePrivateFolder does, and held open: every file in it is opened
// relative to the folder itself, never through a path a link could turn
// aside, and never through a link planted in it (O_NOFOLLOW). Move-only.
class PrivateFolder {
public:
    // Makes (mode 0700) or takes the folder; false with the reason, which
    // names the path, when it is a link, another account's, or the system
    // refuses it.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return m_fd.isOpen(); }
    const QString& path() const { return m_path; }
    QString pathOf(const QString& name) const;

    // A new file (0600), held. Fails with EEXIST when the name is taken by
    // anything, a link included, and with EWOULDBLOCK should another writer
    // hold it the moment it was made.
    HeldFile create(const QString& name, int* error);
    // An existing regular file of this account, opened to append and read,
    // held. Fails with ELOOP for a link, EWOULDBLOCK when another writer
    // holds it, EISDIR for a folder, EPERM when it is another account's or
    // no regular file (a FIFO, a device).
    HeldFile append(const QString& name, int* error);
    // Whether anything (a link included) has the name, and whether a link does.
    bool exists(const QString& name) const;
    bool isLink(const QString& name) const;
    // Removes the name (a file this writer made and let go).
    bool remove(const QString& name);
    // The regular files in the folder (links and folders are left out).
    std::vector<FolderEntry> list() const;
    // The first bytes of a regular file of the folder; empty for anything else.
    QByteArray head(const QString& name, qsizetype count) const;
    // Removes the files named when no writer holds the first (which is
    // locked meanwhile); a link or a missing partner is passed over. False
    // when it is held or could not go.
    bool removeUnheld(const QString& name, const QString& partner);

private:
    Descriptor m_fd;
    QString m_path;
};

} // namespace vn::platform
