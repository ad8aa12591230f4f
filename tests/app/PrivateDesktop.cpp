/*
 * Runs a throwaway X display for interface tests. Desktop starts an Xvfb server that reports its
 * own display number, then an openbox window manager, and counts as ready once openbox's start-up
 * command has touched a marker file. Its methods drive and inspect that display by running xdotool
 * with the display's environment, one process per call. It reads the screen from the framebuffer
 * file Xvfb keeps in the frames folder, which readXwd decodes. Owned ties a child process's life
 * to an object so none outlives the test, and waitFor polls a condition while letting Qt events
 * run.
 */
#include "tests/app/PrivateDesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QtEndian>

#include <bit>
#include <utility>

namespace vn::test {

// Starts the program at once and waits up to 10 s for it to come up; a failed start is not
// reported here, so callers see it only through the process state.
Owned::Owned(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
             const QString& workingDirectory)
    : process(std::make_unique<QProcess>())
{
    process->setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process->setWorkingDirectory(workingDirectory);
    process->start(program, arguments);
    process->waitForStarted(10000);
}

Owned::~Owned()
{
    // Killing and then waiting reaps the child, so a test that ends early leaves no stray server
    // or window manager behind.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
}

Desktop::Desktop(const ProgramHome& home)
    : frames(home.path(QStringLiteral("xvfb")))
{
    // Xvfb writes its framebuffer file into this folder, so the folder has to exist before the
    // server starts.
    QDir().mkpath(frames);
    QProcessEnvironment plain = home.environment();
    plain.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The X server, the window manager and its start-up command use the machine's tools.
    plain.insert(QStringLiteral("PATH"), QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")));
    // The display has no session bus, as under su or ssh -X, and says so with
    // an address nothing listens at. Without one, libdbus would fork from Qt's
    // D-Bus thread to launch a bus for the display; a sanitizer build's child
    // can then spin for ever on an allocator lock another thread held at the
    // fork, leaving the program never ready and an orphan burning a core.
    plain.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                 QStringLiteral("unix:path=") + home.path(QStringLiteral("no-session-bus")));
    // The server names its display itself: no guessing at free numbers.
    server = std::make_unique<Owned>(QStringLiteral("Xvfb"),
                                     QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1600x1000x24"), QStringLiteral("-fbdir"), frames,
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                     plain);
    // "-displayfd 1" makes Xvfb print the display number it chose as one line on its standard
    // output; the loop waits up to 20 s for that line, checking every 200 ms, and gives up early
    // if the server has exited.
    QDeadlineTimer deadline(20000);
    while (!(**server).canReadLine() && !deadline.hasExpired() && (**server).state() == QProcess::Running)
        (**server).waitForReadyRead(200);
    const QByteArray number = (**server).readLine().trimmed();
    // With no number the constructor stops here: display and environment stay unset and no window
    // manager is started.
    if (number.isEmpty())
        return;
    // A line "3" becomes display ":3", which the window manager and every later xdotool call
    // receive through DISPLAY.
    display = QStringLiteral(":") + QString::fromLatin1(number);
    plain.insert(QStringLiteral("DISPLAY"), display);
    environment = plain;

    const QString started = home.path(QStringLiteral("openbox.started"));
    // openbox runs the --startup command once it is up, so the marker file appearing means the
    // window manager is managing windows.
    manager = std::make_unique<Owned>(
        QStringLiteral("openbox"), QStringList{QStringLiteral("--startup"), QStringLiteral("touch ") + started},
        environment);
    ready = waitFor([&]() { return QFile::exists(started); });
}

Desktop::~Desktop() = default;

// Returns the tool's standard output only when it exits with 0 within ms; a timeout kills it and,
// like a failure, yields an empty array, so callers cannot tell the two apart.
QByteArray Desktop::xdo(const QStringList& arguments, int ms) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(ms)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.exitCode() == 0 ? tool.readAllStandardOutput() : QByteArray();
}

QStringList Desktop::windows(const QString& pattern) const
{
    // xdotool prints one window id per line; an empty or failed search gives an empty list.
    const QString found = QString::fromUtf8(xdo({QStringLiteral("search"), QStringLiteral("--name"), pattern}));
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Desktop::shownWindows(const QString& pattern) const
{
    // Same as windows, but --onlyvisible keeps only mapped windows.
    const QString found = QString::fromUtf8(
        xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern}));
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect Desktop::settledGeometry(const QString& window, int ms) const
{
    QRect last;
    QRect now;
    // Each poll shifts the previous reading into last, and the geometry counts as settled when two
    // readings in a row agree and are not empty. The first poll never succeeds because last starts
    // empty. If the window keeps moving or resizing until ms runs out, the result is an empty
    // rect.
    const bool rested = waitFor(
        [&]() {
            last = std::exchange(now, geometry(window));
            return !now.isEmpty() && now == last;
        },
        ms);
    return rested ? now : QRect();
}

QRect Desktop::geometry(const QString& window) const
{
    QRect rect;
    // --shell prints lines such as "X=40", "Y=60", "WIDTH=800" and "HEIGHT=600", which give
    // QRect(40, 60, 800, 600). Unknown names are ignored, and a failed call leaves the default
    // empty rect.
    const QString shell =
        QString::fromUtf8(xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}));
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (name == QLatin1String("X"))
            rect.moveLeft(value);
        else if (name == QLatin1String("Y"))
            rect.moveTop(value);
        else if (name == QLatin1String("WIDTH"))
            rect.setWidth(value);
        else if (name == QLatin1String("HEIGHT"))
            rect.setHeight(value);
    }
    return rect;
}

namespace {

QStringList pressSteps(QPoint at, bool moveKey)
{
    // The 0.2 s pauses give the display time to deliver the move and the press before the next
    // event.
    QStringList steps{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                      QStringLiteral("sleep"), QStringLiteral("0.2")};
    // With moveKey, Alt goes down before the button and stays down until releaseSteps lifts it.
    if (moveKey)
        steps << QStringLiteral("keydown") << QStringLiteral("alt");
    steps << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.2");
    return steps;
}

QStringList glideSteps(QPoint from, QPoint to, int count)
{
    QStringList steps;
    for (int step = 1; step <= count; ++step) {
        // QPoint division rounds to the nearest point. Gliding from (0,0) to (100,0) in 24 steps,
        // the first move goes to (4,0) and the last lands exactly on to; a count of zero or less
        // adds no moves.
        const QPoint at = from + (to - from) * step / count;
        steps << QStringLiteral("mousemove") << QString::number(at.x()) << QString::number(at.y())
              << QStringLiteral("sleep") << QStringLiteral("0.05");
    }
    return steps;
}

QStringList releaseSteps(bool moveKey)
{
    // The pause before mouseup lets the last move settle before the button comes up.
    QStringList steps{QStringLiteral("sleep"), QStringLiteral("0.3"), QStringLiteral("mouseup"), QStringLiteral("1")};
    if (moveKey)
        steps << QStringLiteral("keyup") << QStringLiteral("alt");
    return steps;
}

} // namespace

// One xdotool run does the whole press, 24-step glide and release. press, glide and release run
// the same parts separately, so a test can check state while the button is held.
void Desktop::drag(QPoint from, QPoint to, bool moveKey) const
{
    xdo(pressSteps(from, moveKey) + glideSteps(from, to, 24) + releaseSteps(moveKey));
}

void Desktop::press(QPoint at, bool moveKey) const
{
    xdo(pressSteps(at, moveKey));
}

void Desktop::glide(QPoint from, QPoint to, int steps) const
{
    xdo(glideSteps(from, to, steps));
}

void Desktop::release(bool moveKey) const
{
    xdo(releaseSteps(moveKey));
}

void Desktop::click(QPoint at) const
{
    // A short rest on the spot lets the widget see the mouse arrive before the press.
    xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
         QStringLiteral("0.15"), QStringLiteral("click"), QStringLiteral("1")});
}

void Desktop::type(const QString& text, int delayMs) const
{
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delayMs), text});
}

void Desktop::key(const QString& keys) const
{
    xdo({QStringLiteral("key"), keys});
}

QImage Desktop::screen() const
{
    // Xvfb's -fbdir keeps screen 0 in this file as an XWD image, so reading it gives the current
    // screen without a screenshot tool.
    QFile file(frames + QStringLiteral("/Xvfb_screen0"));
    return file.open(QIODevice::ReadOnly) ? readXwd(file.readAll()) : QImage();
}

QImage readXwd(const QByteArray& bytes)
{
    // The header is 25 big-endian 32-bit fields, followed by the window name
    // (up to header_size), then `ncolors` colour entries of 12 bytes each.
    constexpr qsizetype fields = 25;
    // Every field read below lies in the 100-byte header, so anything shorter is rejected before
    // the first read.
    if (bytes.size() < fields * 4)
        return {};
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    const auto field = [raw](int index) { return qFromBigEndian<quint32>(raw + index * 4); };
    const quint32 headerSize = field(0);
    const quint32 version = field(1);
    const quint32 format = field(2);
    const quint32 width = field(4);
    const quint32 height = field(5);
    const quint32 byteOrder = field(7);
    const quint32 bitsPerPixel = field(11);
    const quint32 bytesPerLine = field(12);
    const quint32 masks[3] = {field(14), field(15), field(16)};
    const quint32 colours = field(19);
    constexpr quint32 zPixmap = 2;
    // Only version 7 ZPixmap images at 24 or 32 bits with nonzero masks are accepted. Each line
    // must hold width pixels, and the 16384 cap keeps the int casts below in range.
    if (version != 7 || format != zPixmap || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0
        || height == 0 || width > 16384 || height > 16384 || bytesPerLine < width * (bitsPerPixel / 8)
        || masks[0] == 0 || masks[1] == 0 || masks[2] == 0)
        return {};
    // Pixels start after the header and the 12-byte colour entries. The check keeps every line
    // inside the buffer and is done in 64 bits, so large field values cannot wrap.
    const qint64 offset = qint64(headerSize) + qint64(colours) * 12;
    if (offset < fields * 4 || offset + qint64(bytesPerLine) * height > bytes.size())
        return {};

    const int step = int(bitsPerPixel / 8);
    // A byte order of 1 means the most significant byte comes first, so byte 0 is shifted highest;
    // otherwise the last byte is.
    const bool mostFirst = byteOrder == 1;
    QImage image(int(width), int(height), QImage::Format_RGB32);
    for (quint32 y = 0; y < height; ++y) {
        const uchar* line = raw + offset + qint64(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            const uchar* at = line + qint64(x) * step;
            quint32 pixel = 0;
            for (int b = 0; b < step; ++b)
                pixel |= quint32(at[mostFirst ? b : step - 1 - b]) << (8 * (step - 1 - b));
            int channel[3];
            for (int c = 0; c < 3; ++c) {
                // Each channel is shifted down to bit 0 and scaled to 0..255 by its own maximum.
                // For a mask 0xF800, countr_zero is 11 and top is 31, so a value of 31 maps to
                // 255; an 8-bit mask such as 0xFF0000 passes values through unchanged.
                const quint32 value = (pixel & masks[c]) >> std::countr_zero(masks[c]);
                const quint32 top = masks[c] >> std::countr_zero(masks[c]);
                channel[c] = int(value * 255 / top);
            }
            out[x] = qRgb(channel[0], channel[1], channel[2]);
        }
    }
    return image;
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    // The condition is checked before each deadline test, so it gets one last look after the final
    // 100 ms wait. qWait keeps Qt events running meanwhile, so signals and sockets still make
    // progress.
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace vn::test
