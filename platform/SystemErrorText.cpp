#include "platform/SystemErrorText.h"

#include <QHash>

#include <cerrno>
#include <cstring>

namespace vn {

namespace {

// Error numbers run well below this on Linux (EHWPOISON is 133).
constexpr int HighestCode = 200;

const char* plainWords(int code)
{
    switch (code) {
    case ENOSPC:
        return "磁盘空间已满";
    case EDQUOT:
        return "已超出磁盘配额";
    case EROFS:
        return "文件系统是只读的";
    case EACCES:
    case EPERM:
        return "没有访问权限";
    case ENOENT:
    case ENOTDIR:
        return "文件或所在文件夹不存在";
    case EFBIG:
        return "文件超出允许的大小";
    case ENODEV:
    case ENXIO:
        return "设备不存在或已移除";
    case EIO:
        return "设备读写出错，设备可能已断开";
    case EISDIR:
        return "目标是一个文件夹";
    case EEXIST:
        return "文件已存在";
    case EBUSY:
        return "设备或资源正被占用";
    case EMFILE:
    case ENFILE:
        return "打开的文件过多";
    case ENAMETOOLONG:
        return "文件名或路径过长";
    case ELOOP:
        return "路径是符号链接或链接层数过多";
    case ENOMEM:
        return "内存不足";
    // What a serial port's reads, writes and settings can give besides.
    case EAGAIN:
        return "资源暂时不可用";
    case ENOTTY:
        return "设备不支持终端操作，不是串口";
    case EINTR:
        return "操作被信号中断";
    case EBADF:
        return "文件描述符无效，设备可能已关闭";
    case EINVAL:
        return "参数无效，或设备不支持该设置";
    case EPIPE:
        return "连接的另一端已关闭";
    case ETIMEDOUT:
        return "操作超时";
    case EPROTO:
        return "设备通信协议出错";
    case EOPNOTSUPP:
        return "设备不支持该操作";
    default:
        return nullptr;
    }
}

// Every text the system and Qt give for an error number, back to the number.
// Qt words four of them in English itself and leaves the rest to strerror(),
// whose words follow the locale, so both forms are listed as this process
// makes them.
const QHash<QString, int>& codesByText()
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> codes;
        for (int code = 1; code <= HighestCode; ++code) {
            for (const QString& text : {qt_error_string(code), QString::fromLocal8Bit(std::strerror(code))}) {
                const QString key = text.trimmed();
                // The first number keeps a text that several share (EAGAIN
                // and EWOULDBLOCK, unknown numbers).
                if (!key.isEmpty() && !codes.contains(key))
                    codes.insert(key, code);
            }
        }
        return codes;
    }();
    return table;
}

} // namespace

QString systemErrorText(int code)
{
    if (code == 0)
        return {};
    if (const char* words = plainWords(code))
        return QString::fromUtf8(words);
    return QStringLiteral("系统错误：") + qt_error_string(code);
}

int systemErrorCode(const QString& systemText)
{
    const auto found = codesByText().constFind(systemText.trimmed());
    return found == codesByText().constEnd() ? 0 : found.value();
}

QString systemErrorText(const QString& systemText)
{
    const int code = systemErrorCode(systemText);
    return code == 0 ? systemText : systemErrorText(code);
}

} // namespace vn
