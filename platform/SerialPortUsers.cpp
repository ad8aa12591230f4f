#include "platform/SerialPortUsers.h"

#include "platform/BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vn::platform {

namespace {

// However many there are, the look ends: a process table or a process's
// table of open files no larger than these is read whole.
constexpr int MaxProcesses = 1 << 16;
constexpr int MaxDescriptors = 1 << 16;
// Unix98 pty slaves use majors 136 to 143, 256 terminals each.
constexpr unsigned PtySlaveFirstMajor = 136;
constexpr unsigned PtySlaveLastMajor = 143;
// The pty master multiplexer, /dev/ptmx (and /dev/pts/ptmx).
constexpr unsigned PtmxMajor = 5;
constexpr unsigned PtmxMinor = 2;

int indexOf(dev_t device)
{
    const unsigned major = ::major(device);
    if (major < PtySlaveFirstMajor || major > PtySlaveLastMajor)
        return -1;
    return int((major - PtySlaveFirstMajor) * 256 + ::minor(device));
}

// The pty a master descriptor of process `pid` drives, as the system tells
// in its "tty-index" line; -1 when it does not tell.
int masterIndex(qint64 pid, const char* descriptor)
{
    const BoundedRead info = readBounded(
        QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(QLatin1String(descriptor)), 4096, BoundedReadOption::CutAtCap);
    if (!info.ok())
        return -1;
    for (const QByteArray& line : info.bytes.split('\n')) {
        if (line.startsWith("tty-index:")) {
            bool ok = false;
            const int index = line.mid(10).trimmed().toInt(&ok);
            return ok ? index : -1;
        }
    }
    return -1;
}

// Whether the device numbered `device` is a terminal, the only kind of port
// a serial program reads: a pty's slave side, or a device the system files
// in its "tty" class. Any other (/dev/null, which half the system holds
// open) is nobody's serial port, and nobody is named for it; a device the
// system says nothing of is looked at.
bool isTerminal(dev_t device)
{
    if (indexOf(device) >= 0)
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", ::major(device), ::minor(device));
    char target[256];
    const ssize_t length = ::readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return true;
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return std::strcmp(slash ? slash + 1 : target, "tty") == 0;
}

SerialPortHolder holderOf(qint64 pid)
{
    SerialPortHolder holder;
    holder.pid = pid;
    holder.program = SerialPortLock::programName(pid);
    return holder;
}

// What one process has open of the device: nothing, this side, or the other.
enum class Use { None, ThisSide, OtherSide };

Use useOf(int folder, qint64 pid, dev_t device, int index)
{
    DIR* descriptors = ::fdopendir(folder);
    if (!descriptors) {
        ::close(folder);
        return Use::None;
    }
    Use use = Use::None;
    int seen = 0;
    char link[256];
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.')
            continue;
        if (++seen > MaxDescriptors)
            break;
        // Only a device node can be the port; most descriptors are sockets,
        // pipes and files, told apart by their link text alone.
        const ssize_t length = ::readlinkat(folder, entry->d_name, link, sizeof link - 1);
        if (length < 5 || std::strncmp(link, "/dev/", 5) != 0)
            continue;
        struct stat node {};
        if (::fstatat(folder, entry->d_name, &node, 0) != 0 || !S_ISCHR(node.st_mode))
            continue;
        if (node.st_rdev == device) {
            if (use == Use::None)
                use = Use::ThisSide;
        } else if (index >= 0 && ::major(node.st_rdev) == PtmxMajor && ::minor(node.st_rdev) == PtmxMinor
                   && masterIndex(pid, entry->d_name) == index) {
            use = Use::OtherSide;
        }
    }
    ::closedir(descriptors);
    return use;
}

} // namespace

bool SerialPortUsers::worthLooking(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat node {};
    return ::stat(path.constData(), &node) == 0 && S_ISCHR(node.st_mode) && isTerminal(node.st_rdev)
        && ::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0;
}

int SerialPortUsers::ptyIndex(const QString& device)
{
    struct stat node {};
    if (::stat(QFile::encodeName(device).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
        return -1;
    return indexOf(node.st_rdev);
}

SerialPortUsers::Found SerialPortUsers::scan(const QString& device, const QStringList& lockFiles)
{
    Found found;
    for (const QString& file : lockFiles) {
        const qint64 pid = SerialPortLock::liveHolder(file);
        const bool known = std::any_of(found.users.begin(), found.users.end(),
                                       [pid](const SerialPortHolder& user) { return user.pid == pid; });
        if (pid > 0 && !known)
            found.users.push_back(holderOf(pid));
    }
    struct stat target {};
    if (::stat(QFile::encodeName(device).constData(), &target) != 0 || !S_ISCHR(target.st_mode)
        || !isTerminal(target.st_rdev))
        return found;
    const int index = indexOf(target.st_rdev);
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return found;
    const qint64 self = ::getpid();
    int seen = 0;
    char name[64];
    while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        if (++seen > MaxProcesses)
            break;
        char* end = nullptr;
        const qint64 pid = std::strtoll(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid == self)
            continue;
        std::snprintf(name, sizeof name, "%lld/fd", static_cast<long long>(pid));
        const int folder = ::openat(::dirfd(processes), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            // Gone meanwhile, or another account's.
            if (errno == EACCES || errno == EPERM)
                found.hidden = true;
            continue;
        }
        switch (useOf(folder, pid, target.st_rdev, index)) {
        case Use::None:
            break;
        case Use::ThisSide:
            if (std::none_of(found.users.begin(), found.users.end(),
                             [pid](const SerialPortHolder& user) { return user.pid == pid; }))
                found.users.push_back(holderOf(pid));
            break;
        case Use::OtherSide:
            found.otherSide.push_back(holderOf(pid));
            break;
        }
    }
    ::closedir(processes);
    return found;
}

} // namespace vn::platform
