#include "platform/SerialDeviceListing.h"

#include <QFile>

#if defined(Q_OS_LINUX)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace vn::platform {

#if defined(Q_OS_LINUX)
namespace {

// Terminals without a backing device that the port list still shows.
bool virtualSerial(const char* name)
{
    for (const char* prefix : {"rfcomm", "tnt", "ttyGS"}) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

// Whether a device backs the terminal: its entry has a `device` link. A
// terminal without a parent device sits straight in the kernel's folder of
// virtual terminals, which the link to its own folder tells without a lookup
// of its own; that spares most of the path walks, since the consoles are many.
bool backed(int folderFd, const char* name)
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(folderFd, name, target, sizeof target);
    if (length > 0 && size_t(length) < sizeof target) {
        const std::string_view link(target, size_t(length));
        const std::string parentless = std::string("/devices/virtual/tty/") + name;
        if (link.size() >= parentless.size() && link.substr(link.size() - parentless.size()) == parentless)
            return false;
    }
    const QByteArray backing = QByteArray(name) + "/device";
    struct stat info {};
    return fstatat(folderFd, backing.constData(), &info, 0) == 0;
}

struct Entry {
    QByteArray name;
    QByteArray identity;
};

void appendNumber(QByteArray& out, unsigned long long value)
{
    out.append(QByteArray::number(value));
    out.append(' ');
}

// The serial terminals under `root`, each with what tells this device from an
// earlier one of the same name; `ok` says whether `root` could be read.
std::vector<Entry> scan(const QString& root, const QString& devices, const QString& deviceData, bool* ok)
{
    std::vector<Entry> entries;
    const QByteArray rootPath = QFile::encodeName(root);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(rootPath.constData()), &closedir);
    *ok = folder != nullptr;
    if (!folder)
        return entries;
    const int folderFd = dirfd(folder.get());
    while (const dirent* item = readdir(folder.get())) {
        const char* name = item->d_name;
        if (name[0] == '.')
            continue;
        if (!backed(folderFd, name) && !virtualSerial(name))
            continue;
        Entry entry;
        entry.name = name;
        // A terminal coming back under its old name is a new node in the
        // kernel's folder, with a number of its own.
        struct stat info {};
        if (fstatat(folderFd, name, &info, 0) == 0)
            appendNumber(entry.identity, info.st_ino);
        const QByteArray node = QFile::encodeName(devices) + '/' + name;
        struct stat nodeInfo {};
        if (stat(node.constData(), &nodeInfo) == 0 && S_ISCHR(nodeInfo.st_mode)) {
            appendNumber(entry.identity, nodeInfo.st_rdev);
            // The device manager writes its record of the device (vendor,
            // model, serial number) a moment after the kernel made the node.
            const QByteArray record = QFile::encodeName(deviceData) + "/c"
                + QByteArray::number(major(nodeInfo.st_rdev)) + ':' + QByteArray::number(minor(nodeInfo.st_rdev));
            struct stat recordInfo {};
            if (stat(record.constData(), &recordInfo) == 0) {
                appendNumber(entry.identity, (unsigned long long)recordInfo.st_mtim.tv_sec);
                appendNumber(entry.identity, (unsigned long long)recordInfo.st_mtim.tv_nsec);
                appendNumber(entry.identity, (unsigned long long)recordInfo.st_size);
            }
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

} // namespace

QString SerialDeviceListing::defaultRoot()
{
    return QStringLiteral("/sys/class/tty");
}

QStringList SerialDeviceListing::names() const
{
    bool ok = false;
    QStringList out;
    for (const Entry& entry : scan(root, devices, deviceData, &ok))
        out.append(QFile::decodeName(entry.name));
    return out;
}

QByteArray SerialDeviceListing::signature() const
{
    bool ok = false;
    const std::vector<Entry> entries = scan(root, devices, deviceData, &ok);
    if (!ok)
        return {};
    // Never empty where the folder could be read, even with no terminal in it.
    QByteArray out("tty\n");
    for (const Entry& entry : entries)
        out.append(entry.name).append('\t').append(entry.identity).append('\n');
    return out;
}

#else

QString SerialDeviceListing::defaultRoot()
{
    return {};
}

QStringList SerialDeviceListing::names() const
{
    return {};
}

QByteArray SerialDeviceListing::signature() const
{
    return {};
}

#endif

SerialDeviceListing::SerialDeviceListing(const QString& rootIn, const QString& devicesIn, const QString& deviceDataIn)
    : root(rootIn)
    , devices(devicesIn)
    , deviceData(deviceDataIn)
{
}

} // namespace vn::platform
