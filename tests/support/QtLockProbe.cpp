// A Qt program meeting a lock file where it wants its own, as Qt's serial port
// does when it opens a port: QLockFile::tryLock() without waiting, which
// takes a file it judges stale. Exits 0 when it took the file (and lets it go
// again, which removes it), 1 when the file holds, 2 when it could not look.

#include <QCoreApplication>
#include <QLockFile>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    QLockFile lock(arguments.at(1));
    if (lock.tryLock(0)) {
        lock.unlock();
        return 0;
    }
    return lock.error() == QLockFile::LockFailedError ? 1 : 2;
}
