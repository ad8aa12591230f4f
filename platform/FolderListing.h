#pragma once

#include <QString>

#include <cstddef>
#include <limits>
#include <vector>

namespace vn::platform {

// What a listing finds of a folder's regular files.
struct FolderEntry {
    QString name;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// The regular files of the folder open at `folder`, each looked at without
// following a link (links, folders, FIFOs and devices are left out), at most
// `cap` of them; `cut` says whether there were more. Nothing when the folder
// cannot be read.
std::vector<FolderEntry> listRegularFiles(int folder, std::size_t cap = std::numeric_limits<std::size_t>::max(),
                                          bool* cut = nullptr);

} // namespace vn::platform
