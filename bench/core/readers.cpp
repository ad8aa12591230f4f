// The look at the system's table of open files that names other programs
// with our serial port open (SerialPortUsers::scan, run on a pool thread by
// SerialReaders before each open, when the system says a program opened or
// closed the port, and on empty reads): its median time over this machine's
// processes, with the table's size and the load.
#include "platform/SerialPortUsers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// Processes and open files the look goes through (those this account sees).
std::pair<int, int> tableSize()
{
    int processes = 0;
    int files = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        ++processes;
        files += int(QDir(QStringLiteral("/proc/%1/fd").arg(entry)).entryList(QDir::AllEntries | QDir::System
                                                                                  | QDir::NoDotAndDotDot)
                         .size());
    }
    return {processes, files};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("ttyA"));
    QProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=%1").arg(a),
                                          QStringLiteral("pty,raw,echo=0,link=%1").arg(dir.filePath("ttyB"))});
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && !QFileInfo::exists(a))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QString device = QFileInfo(a).canonicalFilePath();
    if (device.isEmpty()) {
        std::fputs("no pty pair\n", stderr);
        return 1;
    }
    constexpr int Rounds = 21;
    std::vector<double> times;
    vn::platform::SerialPortUsers::Found found;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        found = vn::platform::SerialPortUsers::scan(device);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    const auto [processes, files] = tableSize();
    std::printf("serial port users: one look over %d processes, %d open files: median %.2f ms (min %.2f, max %.2f); "
                "found %zu users, %zu other side; load %s\n",
                processes, files, times[Rounds / 2], times.front(), times.back(), found.users.size(),
                found.otherSide.size(), loadAverage().constData());
    socat.kill();
    socat.waitForFinished(3000);
    return 0;
}
