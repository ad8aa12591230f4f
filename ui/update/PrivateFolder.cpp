/*
 * Tells whether a path is a regular file, not a symbolic link, owned by the process's effective
 * user.
 */
#include "ui/update/PrivateFolder.h"

#include <QFileInfo>

#include <unistd.h>

namespace vn {

namespace {

bool ownedByUser(const QFileInfo& info)
{
    return info.ownerId() == uint(::geteuid());
}

} // namespace

bool isOwnRegularFile(const QString& path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile() && ownedByUser(info);
}

} // namespace vn
