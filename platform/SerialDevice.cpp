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
    if (port.startsWith(QLatin1Char('/')))
        return port;
    return QStringLiteral("/dev/") + port;
}

bool SerialDevice::exists(const QString& port)
{
    if (port.isEmpty())
        return false;
    struct stat info {};
    const QByteArray native = QFile::encodeName(path(port));
    return ::stat(native.constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool SerialDevice::hasModemLines(int descriptor)
{
    int lines = 0;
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

QString SerialDevice::whyLost(const QString& port, int descriptor, int reportedCode)
{
    if (!exists(port))
        return QStringLiteral("设备已移除");
    if (descriptor >= 0) {
        pollfd line {};
        line.fd = descriptor;
        line.events = POLLIN;
        if (::poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return QStringLiteral("线路已挂断：设备已断开，或对端已关闭");
    }
    switch (reportedCode) {
    case EAGAIN:
        // Told there were bytes, the read found none: someone else took them.
        return QStringLiteral("收到的数据已被读走，可能有其他程序同时在读这个串口");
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
        return systemErrorText(reportedCode);
    default:
        return QStringLiteral("读写失败，系统没有说明原因");
    }
}

} // namespace vn::platform
