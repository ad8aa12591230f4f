// A slider with automatic sending dragged from 0 to 100 in 1,000 steps, one
// step per millisecond, to a serial port at 115,200 baud (a pty pair through
// socat; the loopback port when socat is missing). Prints how many packets
// went out, how many value changes were folded into later packets, and the
// longest time a value waited for the packet that carried it.
#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/controls/CanvasGeometry.h"
#include "ui/controls/ControlPacket.h"
#include "ui/controls/SerialControlPanel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace vn;

namespace {

// Uses socat to join two pseudo-terminals, linked as ttyA and ttyB in a temporary directory. The
// channel writes to a, and the bench reads what arrives on b.
struct Pair {
    QTemporaryDir dir;
    QProcess socat;
    // Members are built in declaration order, so dir exists before a and b take their paths from
    // it.
    QString a = dir.filePath(QStringLiteral("ttyA"));
    QString b = dir.filePath(QStringLiteral("ttyB"));
    bool start()
    {
        // raw and echo=0 stop the terminals from rewriting or echoing the packet bytes.
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=%1").arg(a),
                                              QStringLiteral("pty,raw,echo=0,link=%1").arg(b)});
        if (!socat.waitForStarted(3000))
            return false;
        QDeadlineTimer deadline(5000);
        // socat creates the links some time after it starts, so the links are polled for up to 5 s
        // while events keep running.
        while (!deadline.hasExpired() && !(QFileInfo::exists(a) && QFileInfo::exists(b)))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return QFileInfo::exists(a) && QFileInfo::exists(b);
    }
    // Kills socat if it still runs, so the pty pair does not outlive the bench.
    ~Pair()
    {
        if (socat.state() != QProcess::NotRunning) {
            socat.kill();
            socat.waitForFinished(3000);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Sets the offscreen platform unless one is already set, so panel.show() needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    constexpr int kBaud = 115200;
    constexpr int kSteps = 1000;
    Pair pair;
    const bool pty = pair.start();
    Engine engine;
    Config config;
    // Without the pty pair the loopback port is used. reader then stays -1, nothing is drained,
    // and bytes is printed as the received count.
    config.port = pty ? pair.a : QStringLiteral("loop://");
    config.baudrate = kBaud;
    Channel* channel = engine.open(config);
    if (!channel->isConnected()) {
        std::printf("could not open %s\n", qPrintable(config.port));
        return 1;
    }
    int reader = -1;
    if (pty) {
        // Opened non-blocking, so drain returns as soon as nothing is waiting.
        reader = ::open(pair.b.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(reader, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(reader, TCSANOW, &t);
    }

    QJsonObject slider = defaultControl(QStringLiteral("slider"));
    slider.insert(QStringLiteral("auto_send"), true);
    // A step of 0.1 with one decimal matches the drag's values of step / 10. For example, step 537
    // sends "53.7".
    slider.insert(QStringLiteral("step"), 0.1);
    slider.insert(QStringLiteral("decimals"), 1);
    SerialControlPanel panel;
    panel.restore({{QStringLiteral("groups"),
                    QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("g")},
                                           {QStringLiteral("name"), QStringLiteral("G")},
                                           {QStringLiteral("controls"), QJsonArray{slider}}}}}});
    panel.resize(800, 600);
    panel.show();
    panel.setChannel(channel);
    // The restored layout holds a single group with a single control, so the front row is the
    // slider.
    SerialControlPanel::Row* row = panel.controlRows().front().get();

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> changedAt;
    std::vector<qint64> sentAt;
    qint64 bytes = 0;
    // Each packet's send time is stamped on the same clock as the value changes.
    QObject::connect(&panel.controlSender(), &ControlSender::packetSent, &panel, [&](const QByteArray& packet) {
        sentAt.push_back(clock.nsecsElapsed());
        bytes += packet.size();
    });

    qint64 received = 0;
    // Reads until read returns 0 or fails (EAGAIN when the non-blocking pty is empty), so the pty
    // buffer does not fill during the drag.
    auto drain = [&] {
        char buffer[4096];
        while (reader >= 0) {
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received += n;
        }
    };

    int step = 0;
    QTimer drag;
    drag.setTimerType(Qt::PreciseTimer);
    // Each tick moves the slider one step, from "0.1" at step 1 to "100.0" at step 1000, and stops
    // the timer after the last step.
    QObject::connect(&drag, &QTimer::timeout, &drag, [&] {
        ++step;
        changedAt.push_back(clock.nsecsElapsed());
        panel.valueChanged(row, fixedText(step * 100.0 / kSteps, 1));
        drain();
        if (step == kSteps)
            drag.stop();
    });
    drag.start(1);
    QDeadlineTimer deadline(60000);
    // The wait runs past the drag until row->pending clears, giving up after 60 s.
    while ((drag.isActive() || row->pending) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 dragNs = clock.nsecsElapsed();
    QDeadlineTimer settle(5000);
    // After the drag, draining continues until all bytes sent have arrived, for at most 5 s.
    while (reader >= 0 && received < bytes && !settle.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        drain();
    }

    // A value waits until the first packet sent at or after its change: that
    // packet carries it or a later value.
    qint64 longest = 0;
    std::size_t next = 0;
    // Both lists only grow in time, so next moves forward only. For example, with changes at 1, 2
    // and 3 ms and packets at 2.5 and 4 ms, the waits are 1.5, 0.5 and 1 ms, and the longest is
    // 1.5 ms. A change after the last packet counts no wait.
    for (qint64 t : changedAt) {
        while (next < sentAt.size() && sentAt[next] < t)
            ++next;
        if (next < sentAt.size())
            longest = std::max(longest, sentAt[next] - t);
    }
    const std::size_t sent = sentAt.size();
    std::printf("slider drag 0..100 in %d steps at %d baud over %s\n", kSteps, kBaud,
                pty ? "a socat pty pair" : "the loopback port");
    std::printf("  drag time           %8.1f ms\n", double(dragNs) / 1e6);
    std::printf("  value changes       %8zu\n", changedAt.size());
    std::printf("  packets sent        %8zu (%lld bytes, %lld received)\n", sent, static_cast<long long>(bytes),
                static_cast<long long>(pty ? received : bytes));
    // Every change that has no packet of its own counts as folded into a later one.
    std::printf("  packets coalesced   %8zu\n", changedAt.size() - sent);
    std::printf("  longest value wait  %8.1f ms\n", double(longest) / 1e6);
    std::printf("  final value         %8s\n", qPrintable(row->control.value(QStringLiteral("value")).toString()));
    if (reader >= 0)
        ::close(reader);
    // The exit code is 0 whenever the channel opened, whatever the counts show.
    return 0;
}
