// Log view and terminal: a line that never ends against the same bytes broken
// into lines of 80 characters, fed in 4 KiB events, one event a tick, as a
// device that writes without pause reaches the window. Without and with a
// filter set.
#include "RxEvents.h"
#include "core/SearchFilter.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTextDocument>

#include <cstdio>

namespace {

// Each event and each terminal slice carries this many bytes, so 1 MiB of input makes 256 events.
constexpr qsizetype kEventBytes = 4096;
constexpr qsizetype kBrokenLine = 80;

// Repeats the 16-byte pattern and cuts it to exactly `size`, with no line break anywhere. For
// example, size 40 appends the pattern three times (48 bytes) and truncates to 40.
QByteArray endless(qsizetype size)
{
    static const QByteArray pattern("0123456789ABCDEF");
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes += pattern;
    bytes.truncate(size);
    return bytes;
}

// Puts a '\n' after every 80-byte slice, and the last slice may be shorter. For 1,048,576 bytes
// that is 13,108 slices, which is exactly the 13,107 + 1 extra bytes reserved.
QByteArray broken(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / kBrokenLine + 1);
    for (qsizetype at = 0; at < bytes.size(); at += kBrokenLine)
        out += bytes.mid(at, kBrokenLine) + '\n';
    return out;
}

// The timed span and the document's block count, printed as the lines the view kept.
struct Figure {
    double seconds = 0;
    int blocks = 0;
};

Figure throughLog(const QList<QJsonObject>& list, bool filtered)
{
    vn::LogView view;
    view.resize(900, 600);
    view.show();
    // The filter text spans the point where one pattern period ends and the next begins, so it
    // occurs throughout both streams.
    if (filtered) {
        vn::SearchFilter filter;
        filter.text = QStringLiteral("CDEF0123");
        filter.compile();
        view.setFilter(filter);
    }
    // This turn lets the view show and take the filter before the clock starts, so that setup is
    // not timed.
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (const QJsonObject& event : list) {
        view.feed(event);
        QApplication::processEvents();
    }
#if __has_include("ui/views/LogRenderer.h")
    // The view lays out over the turns after the last event.
    while (!view.isRendered())
        QApplication::processEvents();
#endif
    // The block count is read after the loop, so it counts what the view kept of every event.
    return {clock.nsecsElapsed() / 1e9, view.document()->blockCount()};
}

// Raw byte slices are fed here with no filter, and timing stops at the last event's turn.
double throughTerminal(const QByteArray& bytes)
{
    vn::TerminalView view;
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < bytes.size(); at += kEventBytes) {
        view.feed(bytes.mid(at, kEventBytes));
        QApplication::processEvents();
    }
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Unset, zero or negative VN_BYTES falls back to 1 MiB.
    const qsizetype size = qEnvironmentVariableIntValue("VN_BYTES") > 0 ? qEnvironmentVariableIntValue("VN_BYTES") : 1048576;
    const QByteArray line = endless(size);
    const QByteArray lines = broken(line);
    const QList<QJsonObject> endlessEvents = vn::bench::rxEvents(line, kEventBytes);
    const QList<QJsonObject> brokenEvents = vn::bench::rxEvents(lines, kEventBytes);

    for (const bool filtered : {false, true}) {
        const Figure one = throughLog(endlessEvents, filtered);
        const Figure many = throughLog(brokenEvents, filtered);
        // A ratio above 1 means the endless line cost more than the broken one.
        std::printf("log view%s: %lld bytes in 4 KiB events, one a tick: endless line %.3f s (%d lines kept), "
                    "a line break every 80 characters %.3f s (%d lines kept): ratio %.2f\n",
                    filtered ? " with a filter set" : "", static_cast<long long>(size), one.seconds, one.blocks,
                    many.seconds, many.blocks, one.seconds / many.seconds);
    }
    const double one = throughTerminal(line);
    const double many = throughTerminal(lines);
    std::printf("terminal: %lld bytes in 4 KiB pieces, one a tick: endless line %.3f s, "
                "a line break every 80 characters %.3f s: ratio %.2f\n",
                static_cast<long long>(size), one, many, one / many);
    return 0;
}
