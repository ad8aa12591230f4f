#pragma once

#include <QString>

namespace vn::platform {

// What the system said when a folder could not be made or written: the folder
// it concerns and the error number (0: no failure).
struct FolderFailure {
    QString folder;
    int code = 0;

    explicit operator bool() const { return code != 0; }
};

// Makes `folder` and the folders above it that are missing, each with the
// mode the umask leaves of 0777. On failure, the folder whose making failed
// and why; QDir::mkpath only says false, and the open that follows then
// fails for a reason that is not the cause (a missing folder where the cause
// was a permission or a read-only disk).
FolderFailure makeFolders(const QString& folder);

// Whether this process can put a new file in `folder` now, asked of the
// system itself (permission bits tell nothing for root, a read-only mount or
// a full disk): the folder is made when missing, then a file without a name
// is made in it and given one byte, and goes again when closed, so nothing
// is left behind. On failure, the folder concerned and why.
FolderFailure folderWriteFailure(const QString& folder);

} // namespace vn::platform
