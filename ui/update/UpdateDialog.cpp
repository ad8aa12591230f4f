/*
 * A non-modal dialog that shows the release the update service offers, its notes and the
 * download's progress, and turns the single action button into "download" or "install". Clicks go
 * through act() to the service, and every service signal leads back to refresh(), which rebuilds
 * all texts, buttons and the bar from the service's state alone. The service may be null, and then
 * the dialog only ever shows the waiting state. The one state kept here is the last failure
 * message, which is held until the next click on the action button.
 */
#include "ui/update/UpdateDialog.h"

#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/update/InstallerPlatform.h"
#include "ui/update/ReleaseText.h"
#include "ui/update/UpdateService.h"

#include <QBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>

namespace vn {

UpdateDialog::UpdateDialog(UpdateService* updates, QWidget* parent)
    : QDialog(parent)
    , service(updates)
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("Varnelle 更新"));
    setWindowIcon(QIcon(QStringLiteral(":/brand/lightning.svg")));
    // Minimize and maximize are added so the window can be tucked away while a download runs.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // Non-modal, so the main window stays usable during a download.
    setModal(false);
    resize(660, 520);
    setMinimumSize(440, 320);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);

    // The version and the failure texts come from the update feed and the network.
    heading = plainLabel(QString(), QStringLiteral("updateHeading"));
    QFont headingFont = font();
    headingFont.setPointSize(16);
    headingFont.setWeight(QFont::Weight(600));
    heading->setFont(headingFont);
    heading->setWordWrap(true);
    versionLine = wrappedLabel();
    notes = new QTextBrowser;
    notes->setObjectName(QStringLiteral("updateNotes"));
    openHttpsLinksOnly(notes);
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("updateDialogProgress"));
    setRole(progress, Role::DialogProgress);
    // The range matches the percentage that refresh() computes.
    progress->setRange(0, 100);
    statusLine = wrappedLabel();

    background = new QPushButton(QStringLiteral("稍后"));
    background->setObjectName(QStringLiteral("updateBackground"));
    cancel = new QPushButton(QStringLiteral("取消下载"));
    action = new QPushButton(QStringLiteral("下载更新"));
    action->setObjectName(QStringLiteral("updateAction"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(background);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(action);

    layout->addWidget(heading);
    layout->addWidget(versionLine);
    layout->addWidget(notes, 1);
    layout->addWidget(progress);
    layout->addWidget(statusLine);
    layout->addLayout(buttons);

    // "Later" only hides the dialog, so a running download is left alone.
    connect(background, &QPushButton::clicked, this, &QWidget::hide);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (service)
            service->cancelDownload();
    });
    connect(action, &QPushButton::clicked, this, &UpdateDialog::act);

    makeDialogScrollable(this, QSize(440, 280));

    if (service) {
        connect(service, &UpdateService::updateAvailable, this, &UpdateDialog::refresh);
        connect(service, &UpdateService::downloadReady, this, &UpdateDialog::refresh);
        // The message is kept in `failure` because refresh() draws the status line from it.
        connect(service, &UpdateService::downloadFailed, this, [this](const QString& message) {
            failure = message;
            refresh();
        });
        connect(service, &UpdateService::downloadProgress, this, [this](qint64 received, qint64 total) {
            // refresh() comes first because its downloading branch writes a generic status line,
            // which this text then replaces; the other order would lose the byte counts. For
            // example, 15,439,442 bytes show as "14.7".
            refresh();
            statusLine->setText(QStringLiteral("正在下载 %1 / %2 MiB，可以最小化此窗口继续使用瓦内勒。")
                                    .arg(mebibytes(received), mebibytes(total)));
        });
    }
    // The first draw happens even without a service, giving the waiting heading and a disabled
    // action.
    refresh();
}

// Escape and closing the window only hide the dialog, so it is kept for reuse and a download goes
// on.
void UpdateDialog::reject()
{
    hide();
}

void UpdateDialog::act()
{
    if (!service)
        return;
    // A click starts over, so an earlier failure leaves the status line.
    failure.clear();
    if (!service->downloadedPath().isEmpty()) {
        // Checked once more against its release right before it runs; a file that
        // changed since is refused through downloadFailed, which redraws us.
        const QString path = service->installerToStart();
        if (!path.isEmpty())
            Q_EMIT installRequested(path);
        return;
    }
    // download() may fail at once through downloadFailed, which already redraws; this refresh
    // covers the case where it starts.
    service->download();
    refresh();
}

void UpdateDialog::refresh()
{
    // A release exists only when there is a service, so `release` below also means `service` is
    // not null.
    const std::optional<UpdateRelease> release =
        service ? service->available() : std::optional<UpdateRelease>();
    heading->setText(release ? QStringLiteral("发现新版本 v%1").arg(release->version)
                             : QStringLiteral("等待更新信息"));
    if (release) {
        const QString date = releaseDate(release->publishedAt);
        // An empty date makes %4 empty, so the line then ends after the size in MiB.
        versionLine->setText(QStringLiteral("当前版本 v%1  ·  %2  ·  %3 MiB%4")
                                 .arg(UpdateService::runningVersion(), QString::fromLatin1(installer_platform::Label),
                                      mebibytes(release->size),
                                      date.isEmpty() ? QString() : QStringLiteral("  ·  ") + date));
        const QString text =
            release->notes.isEmpty() ? QStringLiteral("此版本未提供更新说明。") : release->notes;
        // Unchanged notes are not rendered again, so their scroll position stays.
        if (notes->property("releaseNotes").toString() != text) {
            notes->setProperty("releaseNotes", text);
            renderNotes(notes, text);
        }
    }

    const bool downloading = service && service->isDownloading();
    // Downloading and ready never hold together, so exactly one of the three branches below
    // applies.
    const bool ready = !downloading && service && !service->downloadedPath().isEmpty();
    if (downloading) {
        action->setText(QStringLiteral("正在下载"));
        action->setEnabled(false);
        background->setText(QStringLiteral("后台下载"));
        statusLine->setText(QStringLiteral("下载正在后台进行，可最小化或关闭此窗口。"));
    } else if (ready) {
        action->setText(QStringLiteral("关闭瓦内勒并安装"));
        action->setEnabled(true);
        background->setText(QStringLiteral("稍后安装"));
        statusLine->setText(QStringLiteral("下载完成，安装包校验通过。可以继续使用瓦内勒，准备好后再安装。"));
    } else {
        action->setText(QStringLiteral("下载更新"));
        // Download is offered only once a release is known.
        action->setEnabled(release.has_value());
        background->setText(QStringLiteral("稍后"));
        // A failure stays in view until the next click: a refresh from a later
        // update check does not wipe it.
        statusLine->setText(failure.isEmpty()
                                ? QStringLiteral("下载期间可继续使用串口、SSH 和 MCP。安装器会沿用原安装目录。")
                                : failure);
    }
    cancel->setVisible(downloading);
    // The bar shows while a download runs and stays full once the package is ready.
    progress->setVisible(downloading || ready);
    if (ready)
        progress->setValue(100);
    else
        progress->setValue(release && release->size >= 1 ? int(service->received() * 100 / release->size) : 0);
}

} // namespace vn
