#include "app/StartRequests.h"

#include "app/HandOverPeer.h"
#include "app/PreviewOptions.h"
#include "app/ViewPresets.h"
#include "ui/window/Window.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace vn {

namespace {

// As after a fresh start: the preset once the window has had its turns,
// the picture once what the preset opened has settled.
constexpr int PreviewDelayMs = 50;
constexpr int ScreenshotDelayMs = 1600;

// One request on its way: what it made of the window, what it did and what
// failed, until it is answered.
struct Carrying {
    QPointer<HandOverPeer> peer;
    HandOverPlan plan;
    qint64 startAge = 0; // the start's age when it came
    QElapsedTimer since;
    // The window the picture shows: a preset that tears a page off shows that one.
    QPointer<Window> target;
    QStringList done;
    QStringList failed;

    void answer()
    {
        if (!peer)
            return;
        const QString said = done.isEmpty() ? QString() : done.join(QStringLiteral("；")) + QStringLiteral("。");
        const QString error = failed.isEmpty() ? QString() : failed.join(QStringLiteral("；")) + QStringLiteral("。");
        peer->finish(said, error);
    }
};

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

StartRequests::StartRequests(Window& window, std::function<RunningCopy()> running)
    : QObject(&window)
    , root(window)
    , self(std::move(running))
{
}

void StartRequests::take(HandOverPeer* peer)
{
    connect(peer, &HandOverPeer::activation, this, &StartRequests::bringToFront);
    connect(peer, &HandOverPeer::requested, this,
            [this, guarded = QPointer<HandOverPeer>(peer)](const HandOverRequest& request) {
                if (guarded)
                    carryOut(guarded, request);
            });
}

void StartRequests::bringToFront()
{
    root.showNormal();
    root.checkAgentEndpoints();
    root.raise();
    root.activateWindow();
}

void StartRequests::carryOut(HandOverPeer* peer, const HandOverRequest& request)
{
    const RunningCopy copy = self();
    HandOverPlan plan = planHandOver(request, copy);
    if (!plan.refusal.isEmpty()) {
        peer->refuse(plan.refusal);
        return;
    }
    const int due = !plan.screenshot.isEmpty() ? ScreenshotDelayMs : plan.delayed() ? PreviewDelayMs : 0;
    peer->accept(copy.pid, due);

    auto carrying = std::make_shared<Carrying>();
    carrying->peer = peer;
    carrying->plan = std::move(plan);
    carrying->startAge = request.elapsedMs;
    carrying->since.start();
    carrying->target = &root;

    bringToFront();
    carrying->done << QStringLiteral("已交给正在运行的 Varnelle（进程 %1）：窗口已调到前台").arg(copy.pid);
    if (carrying->plan.demo) {
        if (const QString failure = openDemo(root); failure.isEmpty())
            carrying->done << QStringLiteral("已打开示例数据");
        else
            carrying->failed << failure;
    }
    if (!carrying->plan.delayed()) {
        carrying->answer();
        return;
    }

    // The timers are the root window's: a window that closes meanwhile ends
    // them, and the start hears the connection close.
    Window* window = &root;
    QTimer::singleShot(PreviewDelayMs, window, [window, carrying] {
        const HandOverPlan& steps = carrying->plan;
        if (const std::optional<QSize> size = steps.windowSize) {
            window->resize(*size);
            carrying->done << QStringLiteral("窗口大小已设为 %1x%2").arg(size->width()).arg(size->height());
        }
        if (!steps.view.isEmpty()) {
            applyViewPreset(*window, steps.view, carrying->target);
            carrying->done << QStringLiteral("已应用预览 %1").arg(steps.view);
        }
        if (!steps.readyFile.isEmpty()) {
            const qint64 age = carrying->startAge + carrying->since.elapsed();
            if (const QString failure = writeReadyFile(steps.readyFile, age); failure.isEmpty())
                carrying->done << QStringLiteral("启动记录已写入 %1").arg(shown(steps.readyFile));
            else
                carrying->failed << QStringLiteral("启动记录未能写入 %1：%2").arg(shown(steps.readyFile), failure);
        }
        if (steps.screenshot.isEmpty())
            carrying->answer();
    });
    if (carrying->plan.screenshot.isEmpty())
        return;
    QTimer::singleShot(ScreenshotDelayMs, window, [window, carrying] {
        const QString path = carrying->plan.screenshot;
        if (const QString failure = saveScreenshot(*window, carrying->target, path); failure.isEmpty())
            carrying->done << QStringLiteral("截图已保存到 %1").arg(shown(path));
        else
            carrying->failed << QStringLiteral("截图未能保存到 %1：%2").arg(shown(path), failure);
        carrying->answer();
    });
}

} // namespace vn
