#include "platform/FolderListing.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

std::vector<FolderEntry> listRegularFiles(int folder, std::size_t cap, bool* cut)
{
    std::vector<FolderEntry> entries;
    if (cut)
        *cut = false;
    if (folder < 0)
        return entries;
    // The listing reads through a descriptor of its own, which closedir
    // closes: the folder's stays open for what is opened relative to it.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return entries;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return entries;
    }
    while (const dirent* entry = ::readdir(listing)) {
        // Only what could be a regular file is looked at more closely.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (entries.size() >= cap) {
            if (cut)
                *cut = true;
            break;
        }
        entries.push_back(FolderEntry{QFile::decodeName(entry->d_name), qint64(info.st_size),
                                      qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000});
    }
    ::closedir(listing);
    return entries;
}

} // namespace vn::platform
