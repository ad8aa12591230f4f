/*
 * Answers what the system itself says about a serial port: what a port name resolves to, whether
 * an open descriptor takes modem-line ioctls or is a pty slave, and why a failing port failed.
 * path() gives the path that node() stats, and exists() is node() narrowed to character devices.
 * whyLost() and readTakenElsewhere() check the node, then the line, then the reported error
 * number, so a read judged taken elsewhere is one that whyLost() words from EAGAIN or as
 * unexplained.
 */
#include "platform/SerialDevice.h"

#include <QFile>

#include "platform/SystemErrorText.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vn::platform {

QString SerialDevice::path(const QString& port)
{
    // An absolute name is kept as written; "ttyUSB0" becomes "/dev/ttyUSB0".
    if (port.startsWith(QLatin1Char('/')))
        return port;
    return QStringLiteral("/dev/") + port;
}

bool SerialDevice::exists(const QString& port)
{
    return node(port) == Node::CharacterDevice;
}

SerialDevice::Node SerialDevice::node(const QString& port, int* code)
{
    if (code)
        *code = 0;
    if (port.isEmpty())
        return Node::Missing;
    // The system reads a path up to its first NUL: "/dev/tty\0S0" would be
    // looked up, and opened, as /dev/tty.
    if (port.contains(QChar(0))) {
        if (code)
            *code = EINVAL;
        return Node::Unreachable;
    }
    struct stat info {};
    const QByteArray native = QFile::encodeName(path(port));
    if (::stat(native.constData(), &info) != 0) {
        // ENOTDIR means a file stands where a folder was needed, as in "/etc/passwd/x": that port
        // is missing, not unreachable.
        if (errno == ENOENT || errno == ENOTDIR)
            return Node::Missing;
        if (code)
            *code = errno;
        return Node::Unreachable;
    }
    // stat() follows links, so a link to a tty counts as a character device.
    if (S_ISCHR(info.st_mode))
        return Node::CharacterDevice;
    if (S_ISDIR(info.st_mode))
        return Node::Folder;
    if (S_ISBLK(info.st_mode))
        return Node::BlockDevice;
    if (S_ISFIFO(info.st_mode))
        return Node::Pipe;
    if (S_ISSOCK(info.st_mode))
        return Node::Socket;
    return Node::File;
}

bool SerialDevice::hasModemLines(int descriptor)
{
    int lines = 0;
    // Success means the driver keeps modem lines; only ENOTTY or EINVAL mean it has none, and any
    // other error counts as having them.
    if (::ioctl(descriptor, TIOCMGET, &lines) == 0)
        return true;
    return errno != ENOTTY && errno != EINVAL;
}

bool SerialDevice::isPseudoTerminal(int descriptor)
{
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // Unix98 pty slaves use majors 136 to 143.
    const unsigned int major = ::major(info.st_rdev);
    return major >= 136 && major <= 143;
}

namespace {

bool hungUp(int descriptor)
{
    if (descriptor < 0)
        return false;
    pollfd line {};
    line.fd = descriptor;
    line.events = POLLIN;
    // A zero timeout only reads the line's state now and never waits; POLLNVAL covers a descriptor
    // that is no longer open.
    return ::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// An error number a failed read or write can really give, as opposed to one
// an earlier call left behind.
bool realFailure(int code)
{
    switch (code) {
    case EIO:
    case EINTR:
    case EBADF:
    case EINVAL:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case ENOSPC:
    case ETIMEDOUT:
    case EPROTO:
    case EACCES:
    case EPERM:
        return true;
    default:
        return false;
    }
}

} // namespace

bool SerialDevice::readTakenElsewhere(const QString& port, int descriptor, int reportedCode)
{
    // A negative descriptor is never judged taken elsewhere.
    return descriptor >= 0 && !realFailure(reportedCode) && exists(port) && !hungUp(descriptor);
}

QString SerialDevice::whyLost(const QString& port, int descriptor, int reportedCode)
{
    // A removed device comes first: its absence explains any hang-up or error number that follows.
    if (!exists(port))
        return QStringLiteral("设备已移除");
    if (hungUp(descriptor))
        return QStringLiteral("线路已挂断：设备已断开，或对端已关闭");
    if (realFailure(reportedCode))
        return systemErrorText(reportedCode);
    switch (reportedCode) {
    case EAGAIN:
        // Told there were bytes, the read found none: someone else took them.
        return QStringLiteral("收到的数据已被读走，可能有其他程序同时在读这个串口");
    default:
        return QStringLiteral("读写失败，系统没有说明原因");
    }
}

} // namespace vn::platform
