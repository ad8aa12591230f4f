// A Qt program meeting a lock file where it wants its own, as Qt's serial port
// does when it opens a port: QLockFile::tryLock() without waiting, which
// takes a file it judges stale. Exits 0 when it took the file (and lets it go
// again, which removes it), 1 when the file holds, 2 when it could not look.
// With --hold it keeps the file it took, as a running Qt program (cutecom)
// keeps its port's: it says "held" on a line and lets go when its input ends.

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool hold = arguments.size() == 3 && arguments.at(1) == QLatin1String("--hold");
    if (hold)
        arguments.removeAt(1);
    if (arguments.size() != 2)
        return 2;
    QLockFile lock(arguments.at(1));
    if (!lock.tryLock(0))
        return lock.error() == QLockFile::LockFailedError ? 1 : 2;
    if (hold) {
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return 2;
        while (!input.read(256).isEmpty()) {
        }
    }
    lock.unlock();
    return 0;
}
