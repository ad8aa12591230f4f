/*
 * Turns each way a serial port can refuse to open into a SerialPortRefusal: a cause (Busy,
 * Permission, Missing, Other) and a message for the user. fromOpenError and fromSystemError take
 * failures reported after an open attempt and dispatch on the system error code to permission,
 * exclusive, missing or a generic text. busy, libraryLeftover and notADevice are called directly
 * when the lock checks or the node type already explain the refusal. Stale lock-file records from
 * SerialPortLock are passed through to exclusive, which lists them as what was found instead of a
 * holder. No state is kept between calls.
 */
#include "platform/SerialPortRefusal.h"

#include "platform/SerialDevice.h"
#include "platform/SerialPortUsers.h"
#include "platform/SystemAccounts.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace vn::platform {

namespace {

// The groups this process runs with, which are the ones the account had when
// its session began: joining a group later changes nothing here.
bool processHasGroup(gid_t gid)
{
    // The effective group is checked on its own, since POSIX leaves it open whether getgroups
    // reports it.
    if (::getegid() == gid)
        return true;
    // A zero-length call only asks for the count; a failure (-1) or an empty list answers false.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // The loop is bounded by what the second call returned, so a -1 there runs no iteration.
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[std::size_t(i)] == gid)
            return true;
    }
    return false;
}

// Every factory below ends here; a refusal is only its cause and text.
SerialPortRefusal refusal(SerialPortRefusal::Cause cause, const QString& text)
{
    SerialPortRefusal made;
    made.cause = cause;
    made.text = text;
    return made;
}

} // namespace

// Takes the most specific text the holder allows, in this order: another connection of ours, a pid
// with a program name, a pid alone, an unreadable lock file (which the user may delete once
// nothing uses the port), or plain "occupied". For example, pid 4321 with program "minicom" gives
// "…（minicom，进程 4321）".
SerialPortRefusal SerialPortRefusal::busy(const QString& port, const SerialPortHolder& holder)
{
    QString text;
    if (holder.thisProcess)
        text = QStringLiteral("串口 %1 正被本程序的另一个连接占用").arg(port);
    else if (holder.pid > 0 && !holder.program.isEmpty())
        text = QStringLiteral("串口 %1 正被其他程序占用（%2，进程 %3）").arg(port, holder.program).arg(holder.pid);
    else if (holder.pid > 0)
        text = QStringLiteral("串口 %1 正被其他程序占用（进程 %2）").arg(port).arg(holder.pid);
    else if (!holder.unreadableLockFile.isEmpty())
        text = QStringLiteral("串口 %1 正被其他程序占用（从锁文件 %2 读不出有效的进程号；确认没有程序在用这个串口后，"
                              "可删除该文件）")
                   .arg(port, holder.unreadableLockFile);
    else
        text = QStringLiteral("串口 %1 正被其他程序占用").arg(port);
    return refusal(Cause::Busy, text);
}

SerialPortRefusal SerialPortRefusal::exclusive(const QString& path, const QString& shown,
                                               const std::vector<SerialPortLeftover>& stale)
{
    // What was found instead of a holder: nothing, or lock files of programs
    // that have ended (left in place where this account may not remove
    // them, else taken away on the way), one group per process.
    QString found = QStringLiteral("没有锁文件，也没有 flock");
    if (!stale.empty()) {
        QStringList groups;
        // Groups the records by draining a copy. Each pass removes the front record and every
        // record sharing its pid, owner and removed flag, so the loop always ends. Example: pid
        // 100 of "alice" with files a and b left in place and c taken away yields two groups: "锁文件
        // a b 已过期…" and "过期的锁文件 c 已删除…".
        std::vector<SerialPortLeftover> rest = stale;
        while (!rest.empty()) {
            const SerialPortLeftover first = rest.front();
            QStringList files;
            std::erase_if(rest, [&](const SerialPortLeftover& left) {
                if (left.pid != first.pid || left.owner != first.owner || left.removed != first.removed)
                    return false;
                files.append(left.file);
                return true;
            });
            // With no owner the text names the process alone; otherwise the account is named too.
            const QString whose = first.owner.isEmpty() ? QStringLiteral("进程 %1").arg(first.pid)
                                                        : QStringLiteral("账户 %1 的进程 %2").arg(first.owner).arg(first.pid);
            // Without a program name, a single space stands between the pid and "留下的".
            const QString program = first.program.isEmpty() ? QStringLiteral(" ") : QStringLiteral("（%1）").arg(first.program);
            groups.append((first.removed ? QStringLiteral("过期的锁文件 %1 已删除：是%2%3留下的")
                                         : QStringLiteral("锁文件 %1 已过期：是%2%3留下的"))
                              .arg(files.join(QLatin1Char(' ')), whose, program));
        }
        // The closing phrase is plural only when more than one group was built.
        found = groups.join(QStringLiteral("；"))
            + (groups.size() > 1 ? QStringLiteral("，这些进程都已结束") : QStringLiteral("，该进程已结束"))
            + QStringLiteral("；也没有 flock");
    }
    // A pty keeps its exclusive mode for as long as its other side is open,
    // whoever set it; a real port loses it when the last program closes it
    // or the device goes.
    if (SerialPortUsers::ptyIndex(path) >= 0)
        return refusal(Cause::Busy,
                       QStringLiteral("串口 %1 处于独占模式，却找不到占用它的程序（%2）："
                                      "多半是打开过它的程序异常结束，把独占模式留在了这个伪终端上，也可能是其他账户的程序"
                                      "正独占着它。结束仍打开着伪终端另一端的程序（例如创建它的 socat）即可解除")
                           .arg(shown, found));
    return refusal(Cause::Busy,
                   QStringLiteral("串口 %1 处于独占模式，却找不到占用它的程序（%2）："
                                  "多半是打开过它的程序已结束而内核仍保持着独占模式，也可能是其他账户的程序正独占着它。"
                                  "拔下设备再插上即可解除")
                       .arg(shown, found));
}

// Counted as a permission problem, because the library refuses the port only because this account
// cannot delete the file. The suggested sudo rm command quotes the path through shellWord.
SerialPortRefusal SerialPortRefusal::libraryLeftover(const QString& shown, const SerialPortLeftover& left)
{
    const QString program = left.program.isEmpty() ? QStringLiteral(" ") : QStringLiteral("（%1）").arg(left.program);
    return refusal(Cause::Permission,
                   QStringLiteral("无法打开串口 %1：串口库的锁文件 %2 是账户 %3 的进程 %4%5留下的（该进程已结束），"
                                  "本账户无权删除它，串口库因此不肯打开这个串口。可执行 sudo rm %6 删除后再打开")
                       .arg(shown, left.file, left.owner)
                       .arg(left.pid)
                       .arg(program, shellWord(left.file)));
}

QString SerialPortRefusal::shellWord(const QString& path)
{
    // Characters that need no quoting in a POSIX shell word: ASCII letters, digits and "/._-+,:@".
    const auto plain = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || QStringView(u"/._-+,:@").contains(c);
    };
    if (std::all_of(path.begin(), path.end(), plain))
        return path;
    // A copy is made because replace edits in place and path is const. Each inner single quote
    // becomes '\'' (close, escaped quote, reopen); e.g. /tmp/it's becomes '/tmp/it'\''s'.
    QString quoted = path;
    return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

SerialPortRefusal SerialPortRefusal::missing(const QString& port)
{
    return refusal(Cause::Missing, QStringLiteral("串口 %1 不存在").arg(port));
}

// Returns nothing only for a character device. Any other kind of node is named in the message.
std::optional<SerialPortRefusal> SerialPortRefusal::notADevice(const QString& path, const QString& shown)
{
    int code = 0;
    QString kind;
    switch (SerialDevice::node(path, &code)) {
    case SerialDevice::Node::CharacterDevice:
        return std::nullopt;
    case SerialDevice::Node::Missing:
        return missing(shown);
    case SerialDevice::Node::File:
        kind = QStringLiteral("普通文件");
        break;
    case SerialDevice::Node::Folder:
        kind = QStringLiteral("文件夹");
        break;
    case SerialDevice::Node::BlockDevice:
        kind = QStringLiteral("块设备（磁盘一类）");
        break;
    case SerialDevice::Node::Pipe:
        kind = QStringLiteral("命名管道");
        break;
    case SerialDevice::Node::Socket:
        kind = QStringLiteral("套接字");
        break;
    case SerialDevice::Node::Unreachable:
        // EINVAL is taken to mean a NUL character in the path, as the message says. Other codes go
        // through fromSystemError, so EACCES here still gets the full permission analysis.
        if (code == EINVAL)
            return refusal(Cause::Missing, QStringLiteral("串口 %1 不存在：设备路径中不能有 NUL 字符").arg(shown));
        return fromSystemError(path, shown, code);
    }
    return refusal(Cause::Other, QStringLiteral("无法打开串口 %1：不是串口设备，而是%2").arg(shown, kind));
}

SerialPortRefusal SerialPortRefusal::permission(const QString& path, const QString& port)
{
    struct stat device {};
    // When the node cannot even be stat'ed, only the system's error text can be given.
    if (::stat(QFile::encodeName(path).constData(), &device) != 0)
        return refusal(Cause::Permission,
                       QStringLiteral("没有权限打开串口 %1：%2").arg(port, systemErrorText(errno)));
    const GroupEntry group = groupOf(device.st_gid);
    // The permission bits as four octal digits: crw-rw---- with no special bits gives "0660".
    const QString mode = QString::number(device.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
    // Read alone is not enough: groupMay needs both group read and write bits (060), and othersMay
    // both others bits (006).
    const bool groupMay = (device.st_mode & 060) == 060;
    const bool othersMay = (device.st_mode & 006) == 006;
    const QString blocked = QStringLiteral("没有权限打开串口 %1：本程序按设备的权限 %2 本可读写，系统仍然拒绝"
                                           "（可能受访问控制列表或安全策略限制）");
    // The process already has the device's group. Either the group bits forbid it, or something
    // beyond the mode bits (an ACL or a security policy) refuses.
    if (processHasGroup(device.st_gid)) {
        if (!groupMay && !othersMay)
            return refusal(Cause::Permission,
                           QStringLiteral("没有权限打开串口 %1：设备属于 %2 组，但它的权限 %3 不允许该组读写；"
                                          "请让管理员调整该设备的权限（例如用 udev 规则）")
                               .arg(port, group.name, mode));
        return refusal(Cause::Permission,
                       QStringLiteral("没有权限打开串口 %1：本程序已有设备所属的 %2 组的权限，系统仍然拒绝"
                                      "（可能受访问控制列表或安全策略限制）")
                           .arg(port, group.name));
    }
    // Others may read and write, yet the open was refused: again something beyond the mode bits.
    if (othersMay)
        return refusal(Cause::Permission, blocked.arg(port, mode));
    // Joining the group gives nothing when the group itself may not use the
    // device, or is root's: its owner's mode or a udev rule has to change.
    if (device.st_gid == 0 || !groupMay) {
        // A root-owned device is reported as root's only; otherwise the owning account is named.
        if (device.st_uid == 0)
            return refusal(Cause::Permission,
                           QStringLiteral("没有权限打开串口 %1：设备只供 root 使用（属组 %2，权限 %3）；"
                                          "请让管理员调整该设备的权限（例如用 udev 规则）")
                               .arg(port, group.name, mode));
        return refusal(Cause::Permission,
                       QStringLiteral("没有权限打开串口 %1：设备只供账户 %2 使用（属组 %3，权限 %4）；"
                                      "请让管理员调整该设备的权限（例如用 udev 规则）")
                           .arg(port, SerialPortLock::accountName(device.st_uid), group.name, mode));
    }
    const AccountEntry self = accountOf(::geteuid());
    // The account counts as in the group through its primary group or the group's member list. The
    // process still lacks it, so the session predates the change and a new login is needed.
    const bool listed = self.found && (self.group == device.st_gid || group.members.contains(self.name));
    if (listed)
        return refusal(Cause::Permission,
                       QStringLiteral("没有权限打开串口 %1：当前账户已在设备所属的 %2 组中，但本程序所在的登录会话"
                                      "开始时还没有加入该组；请注销并重新登录（或重启电脑）后再打开")
                           .arg(port, group.name));
    // %2 appears twice in this text, so the group name fills both the message and the usermod
    // command.
    return refusal(Cause::Permission,
                   QStringLiteral("没有权限打开串口 %1：设备属于 %2 组，当前账户不在该组。请在终端执行 "
                                  "sudo usermod -aG %2 $USER 加入该组，然后注销并重新登录")
                       .arg(port, group.name));
}

SerialPortRefusal SerialPortRefusal::fromSystemError(const QString& path, const QString& shown, int code,
                                                     const std::vector<SerialPortLeftover>& stale)
{
    switch (code) {
    case EACCES:
    case EPERM:
        return permission(path, shown);
    case EBUSY:
        // Held by an exclusive open (TIOCEXCL) of a program whose locks, if
        // it took any, were looked at before: none names it.
        return exclusive(path, shown, stale);
    // A path that does not resolve counts as a missing port; ENODEV and ENXIO are also Missing but
    // keep the system's own text.
    case ENOENT:
    case ENOTDIR:
        return missing(shown);
    case ENODEV:
    case ENXIO:
        return refusal(Cause::Missing, QStringLiteral("无法打开串口 %1：%2").arg(shown, systemErrorText(code)));
    default:
        return refusal(Cause::Other, QStringLiteral("无法打开串口 %1：%2").arg(shown, systemErrorText(code)));
    }
}

SerialPortRefusal SerialPortRefusal::fromOpenError(const QString& path, const QString& shown,
                                                   const QString& errorString, bool permissionKind,
                                                   const std::vector<SerialPortLeftover>& stale)
{
    // When systemErrorCode finds a code in the library's text, the errno mapping decides the
    // refusal.
    if (const int code = systemErrorCode(errorString))
        return fromSystemError(path, shown, code, stale);
    // The library's own lock file, taken by another program: its "permission
    // error while locking the device".
    if (permissionKind)
        return busy(shown, SerialPortHolder{});
    // Otherwise the library's own text is shown unchanged.
    return refusal(Cause::Other, QStringLiteral("无法打开串口 %1：%2").arg(shown, errorString));
}

} // namespace vn::platform
