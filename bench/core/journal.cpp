// Journal figures: append rate of small events and of 4 KiB chunks, read
// latency on a full journal, and resident memory of a full journal.
#include "core/Journal.h"
#include "platform/MemoryTrim.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

using vn::Journal;

namespace {

// Bytes the heap has handed out, in use now.
qint64 heapInUse()
{
    // mallinfo2 is glibc's allocator report: uordblks counts bytes in chunks handed out from the
    // arenas, and hblkhd counts bytes in blocks served by mmap. Large allocations take the mmap
    // path and are missing from uordblks, so both are summed.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

void append(Journal& j, const QByteArray& data)
{
    // Every argument but the payload is fixed, so events differ in size only by their data.
    j.append(QStringLiteral("0123456789"), QStringLiteral("rx"), data, QString(), QString(), false,
             QStringLiteral("serial"));
}

} // namespace

int main()
{
    {
        // Resident memory counts whole pages the process touched, while the heap figure counts
        // allocator bytes; taking both around the same fill shows how much of the growth is
        // allocator slack.
        const long before = vn::residentMemoryKib();
        const qint64 heapBefore = heapInUse();
        Journal j;
        // About 420 compact bytes an event: both limits are reached together.
        const QByteArray data(66, 'y');
        for (int i = 0; i < 40000; ++i)
            append(j, data);
        const long after = vn::residentMemoryKib();
        const qint64 heap = heapInUse() - heapBefore;
        // The ratio turns KiB of growth into bytes over the journal's own count: for example, 8192
        // KiB of growth against 2 MiB counted prints 4.0x.
        std::printf("full journal: %zu events, %lld compact bytes, resident growth %.1f MiB (%.1fx compact; aim <= 8x)\n",
                    j.eventCount(), static_cast<long long>(j.totalBytes()), (after - before) / 1024.0,
                    (after - before) * 1024.0 / double(j.totalBytes()));
        std::printf("full journal: heap in use %.1f MiB for %.1f MiB counted (%.2fx; aim <= 1.5x)\n",
                    double(heap) / 1048576.0, double(j.totalBytes()) / 1048576.0, double(heap) / double(j.totalBytes()));

        // Each block builds its own Journal, so the read figures come from the journal filled just
        // above and share nothing with the append timings below.
        const int reads = 20000;
        QElapsedTimer t;
        t.start();
        qint64 sink = 0;
        for (int i = 0; i < reads; ++i)
            sink += j.read(j.lastSeq() - 10, 500).value(QLatin1String("next_cursor")).toInteger();
        // Nanoseconds over 1e3 gives microseconds, divided by the number of calls to give one
        // read: 40 ms for 20000 reads prints 2.00 us.
        const double us = double(t.nsecsElapsed()) / 1e3 / reads;
        std::printf("read(after = latest - 10, limit 500) on a full journal: %.2f us (target < 20) [%lld]\n", us,
                    static_cast<long long>(sink % 7));
    }
    {
        // Events are kept as JSON and made objects when read: what one costs.
        Journal j;
        for (const qsizetype size : {qsizetype(66), qsizetype(4096), qsizetype(65536)}) {
            QByteArray data;
            while (data.size() < size)
                data += "n=123456 data xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
            data.truncate(size);
            append(j, data);
            const int rounds = int(std::max<qsizetype>(20, 4000000 / size));
            QElapsedTimer t;
            t.start();
            qint64 sink = 0;
            for (int i = 0; i < rounds; ++i)
                sink += j.object(j.eventCount() - 1).size();
            std::printf("an event of %lld payload bytes (%lld of JSON) made an object when read: %.1f us [%lld]\n",
                        static_cast<long long>(size), static_cast<long long>(j.json(j.eventCount() - 1).size()),
                        double(t.nsecsElapsed()) / 1e3 / rounds, static_cast<long long>(sink % 7));
        }
    }
    {
        Journal j;
        const QByteArray small("0123456789abcdef");
        const int n = 400000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            append(j, small);
        const double s = double(t.nsecsElapsed()) / 1e9;
        // For example, 400000 events in 1.25 s prints 320000 events/s.
        std::printf("journal append 16-byte events: %.0f events/s (target >= 300000)\n", n / s);
    }
    {
        Journal j;
        const QByteArray chunk(4096, 'x');
        const int n = 20000;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i)
            append(j, chunk);
        const double s = double(t.nsecsElapsed()) / 1e9;
        // Payload bytes only, in decimal megabytes: 20000 chunks of 4096 bytes in 0.5 s is 163.8
        // MB/s.
        std::printf("journal append 4 KiB chunks: %.1f MB/s of payload (target >= 100)\n",
                    double(n) * 4096 / s / 1e6);
    }
    return 0;
}
