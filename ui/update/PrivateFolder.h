#pragma once

#include <QString>

namespace vn {

// Whether the path is a regular file (not a symbolic link) owned by the current user.
bool isOwnRegularFile(const QString& path);

} // namespace vn
