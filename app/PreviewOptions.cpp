/*
 * Puts a freshly started window into a known state: opening the demo connection, writing the ready
 * and first-frame timing files, taking screenshots and reading the size and quit-delay options.
 * armPreviewSteps schedules these as single-shot timers whose context is the root window, so they
 * are dropped if that window is destroyed first. Files are written through saveWhole, and the
 * functions that return a QString use it for the failure text, empty on success.
 */
#include "app/PreviewOptions.h"

#include "app/CommandLine.h"
#include "app/ViewPresets.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "core/Version.h"
#include "platform/WholeFile.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/pages/Pane.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

#include <exception>
#include <utility>

namespace vn {

namespace {

// The same two delays are declared for handed-over requests, so a request passed to a running copy
// settles like a fresh start; changing only one set makes the two differ.
constexpr int PreviewDelayMs = 50;
constexpr int ScreenshotDelayMs = 1600;

QByteArray sampleLine(const char* tag, const char* text)
{
    // ESC is followed by the tag, which holds the rest of the colour sequence, then a reset
    // sequence, a space, the text and CRLF, so the demo receives coloured terminal-style lines.
    return QByteArray("\x1b") + tag + "\x1b[0m " + QByteArray(text) + "\r\n";
}

} // namespace

QString openDemo(Window& root)
{
    Config config;
    config.kind = QStringLiteral("demo");
    config.name = QStringLiteral("示例数据");
    // Asked again of a running window (a second start's --demo), the open
    // demo is shown rather than given three more pages.
    const bool open = root.engine()->liveChannel(config.key()) != nullptr;
    Channel* channel = nullptr;
    try {
        channel = root.engine()->open(config);
    } catch (const std::exception& failure) {
        // A demo that cannot open leaves the window as it was.
        return QStringLiteral("示例数据未能打开：") + QString::fromUtf8(failure.what());
    }
    if (!channel)
        return QStringLiteral("示例数据未能打开");
    if (QTabBar* bar = root.tabs(); bar && root.stack()) {
        // The loop does not stop at the first match, so if several pages share the channel the
        // last one becomes current.
        for (Pane* page : std::as_const(root.pages())) {
            if (page && page->channel() == channel)
                bar->setCurrentIndex(root.stack()->indexOf(page));
        }
    }
    if (open)
        return QString();
    for (const char* kind : {"waveform", "json", "xml"})
        root.newInstrument(QString::fromLatin1(kind), channel, false, QString());
    channel->receive(sampleLine("[32m[INFO]", "设备已就绪 · 示例数据"), QString());
    channel->receive(sampleLine("[36m[RX]", "temperature=24.8,voltage=3.3,current=0.12"), QString());
    return QString();
}

QString writeReadyFile(const QString& path, qint64 elapsedMs)
{
    const QJsonObject ready{
        {QStringLiteral("elapsed_ms"), elapsedMs},
        {QStringLiteral("pid"), QCoreApplication::applicationPid()},
        {QStringLiteral("version"), QString::fromLatin1(Version)},
    };
    // Whole or not at all: whoever waits for the file never reads half of it.
    return saveWhole(path, QJsonDocument(ready).toJson(QJsonDocument::Indented));
}

// The lambda's context is the window, so the connection ends with the window; saveWhole's error is
// ignored on purpose.
void logFirstFrame(Window& root, qint64 mainSteadyNanos)
{
    const QString path = qEnvironmentVariable("VARNELLE_FIRST_FRAME_LOG");
    if (path.isEmpty())
        return;
    Window* window = &root;
    QObject::connect(window, &Window::firstFramePainted, window, [window, path, mainSteadyNanos] {
        const std::optional<Window::FirstFrameTime>& frame = window->firstFrame();
        if (!frame)
            return;
        QJsonObject timing{{QStringLiteral("first_frame_steady_ns"), double(frame->steadyNanos)},
                           {QStringLiteral("main_steady_ns"), double(mainSteadyNanos)}};
        if (frame->processAgeNanos) {
            const qint64 age = *frame->processAgeNanos;
            timing.insert(QStringLiteral("first_frame_ms"), double(age) / 1e6);
            // main_ms subtracts the steady-clock gap between main and the frame from the process
            // age. For example, age 900 ms, frame 1.0 s and main 0.4 s on the steady clock give
            // 900 − 600 = 300 ms.
            timing.insert(QStringLiteral("main_ms"), double(age - (frame->steadyNanos - mainSteadyNanos)) / 1e6);
        }
        saveWhole(path, QJsonDocument(timing).toJson(QJsonDocument::Indented));
    });
}

QString saveScreenshot(Window& root, Window* target, const QString& path)
{
    QWidget* shown = target;
    if (QDialog* dialog = root.settingsDialog(); dialog && dialog->isVisible())
        shown = dialog;
    if (!shown)
        return QStringLiteral("要截图的窗口已经关闭");
    // A pop-up is its own top-level widget and is not part of grab(), so it is grabbed separately
    // and drawn at its global position mapped into the shown widget.
    QImage image = shown->grab().toImage();
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QPainter painter(&image);
        painter.drawPixmap(shown->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    // The suffix names the format; a failed save never leaves a cut-off
    // picture in place of an earlier one.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    const QByteArray format = QFileInfo(path).suffix().toLatin1();
    // The image is encoded in memory first, so a failed encode writes nothing. An empty suffix
    // passes no format to QImage::save.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format.isEmpty() ? nullptr : format.constData()))
        return QStringLiteral("无法按文件名后缀“%1”的格式保存图片").arg(QString::fromLatin1(format));
    return saveWhole(path, encoded);
}

std::optional<QSize> previewSize(const QString& text)
{
    const WindowSizeRequest request = readWindowSize(text);
    if (!request.error.isEmpty())
        return std::nullopt;
    return request.size;
}

std::optional<int> quitDelay(const QString& text)
{
    bool ok = false;
    // Text that is not a decimal int, including out-of-range values, gives 0, meaning a close at
    // the next timer turn. "-5" gives nothing, and "1500" gives 1500.
    const int delay = text.toInt(&ok, 10);
    if (!ok)
        return 0;
    if (delay < 0)
        return std::nullopt;
    return delay;
}

void armPreviewSteps(Window& root, const PreviewRequest& request, const QElapsedTimer& clock,
                     QPointer<Window>& target)
{
    // The steps hold the root window through its own lifetime: they are its timers.
    Window* window = &root;
    // `clock` and `target` are captured by reference, so the caller must keep them alive until
    // these timers have fired. The ready file's elapsed time is taken when this timer fires, not
    // when the steps are armed.
    QTimer::singleShot(PreviewDelayMs, window, [window, request, &clock, &target] {
        if (!request.readyFile.isEmpty())
            writeReadyFile(request.readyFile, clock.elapsed());
        // Before the preset, so that "narrow" and the presets that open more
        // windows still have the last word.
        if (const std::optional<QSize> size = previewSize(request.windowSize))
            window->resize(*size);
        applyViewPreset(*window, request.view, target);
    });
    if (!request.screenshot.isEmpty()) {
        QTimer::singleShot(ScreenshotDelayMs, window, [window, path = request.screenshot, &target] {
            // Runs at 1600 ms, after the preset step at 50 ms has opened whatever the preset
            // opens; the error text is not used here.
            saveScreenshot(*window, target, path);
        });
    }
    if (request.quitAfter) {
        if (const std::optional<int> delay = quitDelay(request.quitAfterMs))
            QTimer::singleShot(*delay, window, [window] { window->close(); });
    }
}

} // namespace vn
