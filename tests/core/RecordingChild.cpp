// A process that records a TCP connection to a folder, for the tests that
// kill it in a flood or fill its disk. Arguments: <folder> <port> [fill].
// With "fill" it first fills the folder's file system with a file "filler"
// until only FreeLeft bytes are free.
//
// It says on its output, one a line:
//   "rx <monotonic ms> <bytes>"   every 50 ms: what it had received by then
//   "said <text>"                 what its page shows
//   "copied"                      after a copy
// and takes commands on its input, one a line:
//   "remove <path>"   removes a file (space comes back)
//   "copy <folder>"   copies the recordings into <folder>
//   "quit"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/RecordingWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 FreeLeft = 160 * 1024;

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool fill(const QString& folder)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    const qint64 free = qint64(info.f_bavail) * qint64(info.f_frsize);
    QFile filler(folder + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'f');
    for (qint64 written = 0; written + qint64(block.size()) <= free - FreeLeft; written += block.size()) {
        if (filler.write(block) != block.size())
            return false;
    }
    return filler.flush();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString folder = args.at(1);
    if (args.size() > 3 && args.at(3) == QLatin1String("fill") && !fill(folder))
        return 3;

    vn::Engine engine;
    vn::RecordingSettings settings;
    settings.folder = folder;
    engine.setRecordingSettings(settings);
    vn::Config config;
    config.kind = QStringLiteral("tcp-client");
    config.host = QStringLiteral("127.0.0.1");
    config.network_port = args.at(2).toInt();
    vn::Channel* channel = engine.open(config, true);

    qint64 cursor = 0;
    QObject::connect(&engine, &vn::Engine::channelsChanged, &app, [&] {
        const QJsonObject page = engine.journal().read(cursor, 1000, channel->id());
        for (const QJsonValue& event : page.value(QStringLiteral("events")).toArray()) {
            const QJsonObject object = event.toObject();
            if (object.value(QStringLiteral("direction")).toString() == QLatin1String("status"))
                say("said " + object.value(QStringLiteral("message")).toString().toUtf8());
        }
        cursor = page.value(QStringLiteral("next_cursor")).toInteger();
    });

    QTimer progress;
    progress.setInterval(50);
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        say("rx " + QByteArray::number(monotonicMs()) + ' ' + QByteArray::number(channel->rxBytes()));
    });
    progress.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line.startsWith(QLatin1String("remove ")))
                QFile::remove(line.mid(7));
            if (line.startsWith(QLatin1String("copy "))) {
                const QString into = line.mid(5);
                engine.recordingWriter()->finish();
                QDir().mkpath(into);
                for (const QString& name : QDir(folder).entryList({QStringLiteral("*.rec"), QStringLiteral("*.log")}))
                    QFile::copy(folder + QLatin1Char('/') + name, into + QLatin1Char('/') + name);
                say("copied");
            }
            if (line == QLatin1String("quit"))
                QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
