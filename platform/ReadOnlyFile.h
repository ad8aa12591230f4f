#pragma once

#include "platform/Descriptor.h"

#include <QByteArray>
#include <QString>

namespace vn::platform {

// What stands at a path that is to be read as a regular file, looked at
// without opening it (so that neither a device nor a FIFO is touched) and
// without following a link there.
enum class FileKind {
    Regular,    // a regular file this process may read
    Missing,    // nothing there (or a folder on the way is missing)
    Link,       // a symbolic link, never followed
    NotRegular, // a folder, FIFO, socket or device
    Unreadable, // a regular file the system will not let this process read
    Failed,     // the system could not say (`code` tells why)
};
struct FileLook {
    FileKind kind = FileKind::Failed;
    int code = 0; // the system's error number behind Unreadable and Failed
};
FileLook lookAtFile(const QString& path);

// A regular file held open to read at any offset, from any one thread at a
// time. It is opened without following a link at its path, without waiting
// for a writer (a FIFO) and without becoming the controlling terminal, and
// refused unless it is a regular file once open. Move-only.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;

    // False with the reason: ELOOP for a link, ENODEV for anything that is
    // not a regular file, or the system's error number.
    bool open(const QString& path, int* error);
    bool isOpen() const { return m_fd.isOpen(); }
    // Its size now: a file still being written grows.
    qint64 size() const;
    // Up to `count` bytes from `offset` into `into`: how many (0 at the end),
    // or -1 with the error number in `error`.
    qint64 readAt(qint64 offset, char* into, qint64 count, int* error) const;
    void close() { m_fd.reset(); }

private:
    Descriptor m_fd;
};

} // namespace vn::platform
