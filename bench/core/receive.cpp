// Receive path end to end through Channel::receive on a loopback channel:
// plain text in 4 KiB chunks, and "@wave" lines with four fields; the
// waveform answer of a full queue; the heap that a peer's full queue of 5000
// "@wave" samples holds.
#include "core/Channel.h"
#include "core/Engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace vn;

namespace {

// Bytes of heap in use, as the allocator counts them; -1 where it cannot say.
qint64 heapInUse()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#else
    return -1;
#endif
}

// A fresh peer's queue filled with 5000 lines of `fields` fields, the values
// changing from line to line as a device's readings do; with `newNames`, a
// peer that names its first field anew on every line, the worst case.
void sampleHeap(int fields, bool newNames = false)
{
    static const char* const names[] = {"temperature", "voltage", "current", "pressure", "humidity", "speed",
                                        "torque", "position", "flow", "level", "power", "frequency",
                                        "phase", "angle", "load", "gain"};
    QList<QByteArray> lines;
    for (int i = 0; i < 5000; ++i) {
        QByteArray line("@wave ");
        for (int f = 0; f < fields; ++f)
            line += QByteArray(f ? "," : "") + names[f] + (newNames && !f ? QByteArray::number(i) : QByteArray())
                    + '=' + QByteArray::number(20 + f + (i % 997) / 1000.0, 'f', 3);
        lines.append(line + "\r\n");
    }
    const qint64 before = heapInUse();
    {
        Source source;
        for (const QByteArray& line : lines)
            source.readWave(line);
        const qint64 after = heapInUse();
        if (before < 0 || after < 0) {
            std::printf("heap of 5000 \"@wave\" samples: not measured on this system\n");
            return;
        }
        std::printf("heap of 5000 \"@wave\" samples, %2d fields%s: %7.1f KiB, %4.0f bytes a sample "
                    "(a count of 8 bytes a value and 16 a sample: %4d)\n",
                    fields, newNames ? ", names new on every line" : "", double(after - before) / 1024,
                    double(after - before) / 5000, 16 + 8 * fields);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Engine engine;
    Config config;
    config.port = QStringLiteral("loop://");
    Channel* channel = engine.open(config);

    {
        QByteArray chunk;
        while (chunk.size() < 4096)
            chunk += "INFO  sensor loop ok, temperature nominal, nothing to report\r\n";
        chunk.truncate(4096);
        const int n = 40000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            channel->receive(chunk, QString());
        const double s = double(t.nsecsElapsed()) / 1e9;
        std::printf("receive plain text, 4 KiB chunks: %.1f MB/s (target >= 60)\n", double(n) * 4096 / s / 1e6);
    }
    {
        QByteArray chunk;
        int lines = 0;
        const QByteArray line("@wave sine=0.062791,triangle=0.028000,square=0.800000,sawtooth=-0.986000\r\n");
        while (chunk.size() + line.size() <= 4096) {
            chunk += line;
            ++lines;
        }
        const int n = 8000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            channel->receive(chunk, QString());
        const double s = double(t.nsecsElapsed()) / 1e9;
        std::printf("receive \"@wave\" lines, 4 fields, %d lines a 4 KiB chunk: %.0f lines/s (target >= 300000)\n",
                    lines, double(n) * lines / s);
    }
    {
        // The channel's peer now holds a full queue of 4-field samples.
        const int n = 20;
        qsizetype bytes = 0;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            bytes += QJsonDocument(channel->waveform(5000)).toJson(QJsonDocument::Compact).size();
        std::printf("read_waveform of 5000 4-field samples, written as JSON: %.2f ms (%lld bytes)\n",
                    double(t.nsecsElapsed()) / 1e6 / n, static_cast<long long>(bytes / n));
    }
    for (int fields : {1, 3, 16})
        sampleHeap(fields);
    sampleHeap(3, true);
    return 0;
}
