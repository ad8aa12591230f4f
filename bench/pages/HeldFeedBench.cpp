// What a terminal that has never been shown costs while its bytes wait for
// it: a feed is given soak-like traffic in 2 KiB reads, held at every 64 KiB
// as a page behind others would each tick, until it holds what it keeps.
// Printed for each kind of traffic: the bytes held, the heap they take, the
// time holding took per MiB received, and the time a turn of the terminal's
// first tick takes to reach its first bytes.
#include "ui/pages/TerminalFeed.h"
#include "ui/views/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>

using vn::TerminalFeed;

namespace {

// Bytes the heap has handed out, in use now.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

QByteArray waveLine(QRandomGenerator& random, qint64 n)
{
    return "@wave a=" + QByteArray::number(n % 1000) + ",b=" + QByteArray::number(random.bounded(10)) + '.'
           + QByteArray::number(100 + random.bounded(900)) + ",peer" + QByteArray::number(random.bounded(8))
           + "=1\n";
}

QByteArray jsonLine(QRandomGenerator& random, qint64 n)
{
    QByteArray line = "{\"seq\":" + QByteArray::number(n) + ",\"kind\":\"sample\",\"peer\":\"peer"
                      + QByteArray::number(random.bounded(8)) + "\",\"values\":[";
    for (int i = 0; i < 8; ++i)
        line += QByteArray::number(random.bounded(100000) / 100.0) + (i < 7 ? "," : "],\"ok\":true}\n");
    return line;
}

QByteArray binary(QRandomGenerator& random)
{
    QByteArray bytes(64 + random.bounded(448), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

struct Traffic {
    const char* name;
    std::function<QByteArray(QRandomGenerator&, qint64)> next;
};

void measure(const Traffic& traffic, vn::TerminalView& terminal)
{
    constexpr qsizetype kReceived = 4 * 1024 * 1024;
    constexpr qsizetype kRead = 2048;
    constexpr qsizetype kTick = 64 * 1024;
    const QString encoding = QStringLiteral("UTF-8");
    QRandomGenerator random(11);
    const qint64 heapBefore = heapInUse();
    auto feed = std::make_unique<TerminalFeed>(terminal);
    QByteArray pending;
    qint64 n = 0;
    qint64 holdNanos = 0;
    QElapsedTimer clock;
    for (qsizetype received = 0; received < kReceived;) {
        while (pending.size() < kRead)
            pending += traffic.next(random, n++);
        feed->add(pending.left(kRead));
        pending.remove(0, kRead);
        received += kRead;
        if (received % kTick == 0) {
            clock.start();
            feed->hold(encoding);
            holdNanos += clock.nsecsElapsed();
        }
    }
    pending.clear();
    pending.squeeze();
    const qint64 heap = heapInUse() - heapBefore;
    std::printf("%-34s held %7.1f KiB, heap %7.1f KiB (%.2fx the bytes held), holding %.2f ms a MiB received\n",
                traffic.name, feed->held() / 1024.0, heap / 1024.0, double(heap) / double(feed->held()),
                holdNanos / 1e6 / (kReceived / 1048576.0));
    // The terminal's first turn: one budget's worth, the floor at least.
    clock.start();
    feed->run(0, encoding);
    std::printf("%-34s first turn of the shown terminal: %.3f ms\n", traffic.name, clock.nsecsElapsed() / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vn::TerminalView terminal;
    const Traffic traffic[] = {
        {"short lines (@wave ...)", [](QRandomGenerator& r, qint64 n) { return waveLine(r, n); }},
        {"JSON lines", [](QRandomGenerator& r, qint64 n) { return jsonLine(r, n); }},
        {"mix: lines, JSON, 1 in 20 binary",
         [](QRandomGenerator& r, qint64 n) {
             const int kind = r.bounded(20);
             return kind == 0 ? binary(r) : kind < 6 ? jsonLine(r, n) : waveLine(r, n);
         }},
        {"binary, no line feeds",
         [](QRandomGenerator& r, qint64) {
             QByteArray bytes = binary(r);
             bytes.replace('\n', ' ');
             return bytes;
         }},
    };
    for (const Traffic& kind : traffic)
        measure(kind, terminal);
    return 0;
}
