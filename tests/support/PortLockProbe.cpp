// Another program keeping a serial port to itself the way this one does,
// under whatever account runs it: the tests start it under another uid, to
// meet lock files that account may not remove. It looks (heldElsewhere),
// says what it found on its output, and with --open opens the device and
// claims it, then holds it until its input ends.
//
//   vn_port_lock_probe [--open] [--library PATH] [--locks DIR]... [--links DIR]... PORT
//
// Lines: "held <pid> <program>", "unreadable <file>" or "free"; with
// --library, what the serial port library's lock file for the port opened
// by PATH holds: "library held <pid> <program>", "library unreadable <file>"
// or "library free"; then one
// "leftover <file>\t<owner>\t<pid>" per stale file it could not remove; with
// --open "claimed" (and "file <path>" per lock file) or "taken <pid>", or
// "failed <errno>"; "done" once it lets go.

#include "platform/SerialPortLock.h"

#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using vn::platform::SerialPortHolder;
using vn::platform::SerialPortLock;

namespace {

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void sayHolder(const SerialPortHolder& holder, const char* word)
{
    if (!holder.unreadableLockFile.isEmpty())
        say(QLatin1String(word).startsWith(QLatin1String("library")) ? QStringLiteral("library unreadable ")
                                                                      + holder.unreadableLockFile
                                                                    : QStringLiteral("unreadable ") + holder.unreadableLockFile);
    else
        say(QStringLiteral("%1 %2 %3").arg(QLatin1String(word)).arg(holder.pid).arg(holder.program));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList locks;
    QStringList links;
    QString library;
    bool open = false;
    QString port;
    for (int at = 1; at < argc; ++at) {
        const QString argument = QString::fromLocal8Bit(argv[at]);
        if (argument == QLatin1String("--open"))
            open = true;
        else if (argument == QLatin1String("--library") && at + 1 < argc)
            library = QString::fromLocal8Bit(argv[++at]);
        else if (argument == QLatin1String("--locks") && at + 1 < argc)
            locks.append(QString::fromLocal8Bit(argv[++at]));
        else if (argument == QLatin1String("--links") && at + 1 < argc)
            links.append(QString::fromLocal8Bit(argv[++at]));
        else
            port = argument;
    }
    if (port.isEmpty())
        return 2;
    SerialPortLock lock(port, locks.isEmpty() ? SerialPortLock::systemDirectories() : locks,
                        links.isEmpty() ? SerialPortLock::linkDirectories() : links);
    const std::optional<SerialPortHolder> holder = lock.heldElsewhere();
    if (holder)
        sayHolder(*holder, "held");
    else
        say(QStringLiteral("free"));
    if (!library.isEmpty()) {
        if (const std::optional<SerialPortHolder> held = lock.libraryLockHolder(library))
            sayHolder(*held, "library held");
        else
            say(QStringLiteral("library free"));
    }
    int fd = -1;
    if (!holder && open) {
        fd = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            say(QStringLiteral("failed %1").arg(errno));
        } else if (const std::optional<SerialPortHolder> taken = lock.claim(fd)) {
            sayHolder(*taken, "taken");
        } else {
            say(QStringLiteral("claimed"));
            for (const QString& file : lock.files())
                say(QStringLiteral("file ") + file);
        }
    }
    for (const vn::platform::SerialPortLeftover& left : lock.leftovers())
        say(QStringLiteral("leftover %1\t%2\t%3").arg(left.file, left.owner).arg(left.pid));
    say(QStringLiteral("looked"));
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    lock.release();
    if (fd >= 0) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    say(QStringLiteral("done"));
    return 0;
}
