/*
 * Drives the roll-back page from an update service of its own. Service signals either rebuild the
 * version list through updateChoices() or redraw through render(), and then set a status line.
 * render() derives every button's state, the progress value and the visibility from the service
 * each time it runs. act() either starts downloading the chosen release or, once that release's
 * installer is ready, emits installRequested with the path the service hands back.
 * refreshHistory() asks the network for the list unless a refresh or download is already running.
 */
#include "ui/update/ReleaseHistoryPanel.h"

#include "ui/kit/Combo.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/update/InstallerPlatform.h"
#include "ui/update/ReleaseText.h"
#include "ui/update/UpdateService.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>

namespace vn {

ReleaseHistoryPanel::ReleaseHistoryPanel(QWidget* parent, QNetworkAccessManager* manager)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("releaseHistoryPanel"));
    // The service is a child of the panel and is destroyed with it. The manager may be null.
    service = new UpdateService(this, manager);

    versions = new Combo;
    versions->setObjectName(QStringLiteral("releaseHistoryVersions"));
    versions->menuPopup = true;
    // Shown while the list is empty: before the first release, or until a
    // refresh brings one.
    versions->setPlaceholderText(QStringLiteral("尚无已发布的正式版本"));
    details = wrappedLabel(QString(), QStringLiteral("releaseHistoryDetails"));
    notes = new QTextBrowser;
    notes->setObjectName(QStringLiteral("releaseHistoryNotes"));
    notes->setMinimumHeight(80);
    openHttpsLinksOnly(notes);
    // Failures quote the network.
    status = wrappedLabel(QString(), QStringLiteral("releaseHistoryStatus"));
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("releaseHistoryProgress"));
    // The bar shows a whole percentage; render() computes it.
    progress->setRange(0, 100);
    refreshButton = new QPushButton(QStringLiteral("刷新列表"));
    refreshButton->setObjectName(QStringLiteral("releaseHistoryRefresh"));
    downloadButton = new QPushButton(QStringLiteral("下载安装包"));
    downloadButton->setObjectName(QStringLiteral("releaseHistoryDownload"));
    setRole(downloadButton, Role::PrimaryButton);
    cancelButton = new QPushButton(QStringLiteral("取消下载"));
    cancelButton->setObjectName(QStringLiteral("releaseHistoryCancel"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("版本回溯"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Weight(600));
    titleFont.setPixelSize(15);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto* description = new QLabel(QStringLiteral("查看最近 3 个正式版本的特性，下载对应的 %1 安装包。")
                                       .arg(QString::fromLatin1(installer_platform::Label)));
    description->setWordWrap(true);
    layout->addWidget(description);
    auto* chooserRow = new QHBoxLayout;
    chooserRow->addWidget(versions, 1);
    chooserRow->addWidget(refreshButton);
    layout->addLayout(chooserRow);
    layout->addWidget(details);
    layout->addWidget(notes, 1);
    // The built-in record holds only releases that were published; before the first
    // one it is empty, and only the network can tell what there is.
    status->setText(service->history().isEmpty()
                        ? QStringLiteral("离线时没有已知的更早版本：随软件附带的发布记录为空。点击“刷新列表”从 GitHub 获取已发布的版本。")
                        : QStringLiteral("已载入随软件附带的发布记录，可联网刷新。"));
    layout->addWidget(status);
    layout->addWidget(progress);
    auto* actionRow = new QHBoxLayout;
    actionRow->addWidget(cancelButton);
    actionRow->addStretch();
    actionRow->addWidget(downloadButton);
    layout->addLayout(actionRow);

    // Rebuilding the list in updateChoices() blocks signals, so this runs only for other index
    // changes, such as a user's pick.
    connect(versions, &QComboBox::currentIndexChanged, this, [this] {
        render();
        setStatus(QStringLiteral("所选版本的安装包来自 GitHub；下载期间可继续使用瓦内勒。"));
    });
    connect(refreshButton, &QPushButton::clicked, this, &ReleaseHistoryPanel::refreshHistory);
    // Cancelling goes straight to the service; the panel is redrawn only by the service's later
    // signals.
    connect(cancelButton, &QPushButton::clicked, service, &UpdateService::cancelDownload);
    connect(downloadButton, &QPushButton::clicked, this, &ReleaseHistoryPanel::act);
    connect(service, &UpdateService::historyChanged, this, [this] {
        updateChoices();
        setStatus(QStringLiteral("已从 GitHub 更新最近 3 个正式版本。"));
    });
    // A failure leaves the choices as they were and says why.
    const auto failed = [this](const QString& message) {
        render();
        setStatus(message);
    };
    connect(service, &UpdateService::historyFailed, this, failed);
    // Every progress tick redraws the whole panel; render() skips the notes when they have not
    // changed.
    connect(service, &UpdateService::downloadProgress, this, [this](qint64 received, qint64 total) {
        render();
        setStatus(QStringLiteral("正在下载 %1 / %2 MiB；可离开设置继续使用瓦内勒。")
                      .arg(mebibytes(received), mebibytes(total)));
    });
    connect(service, &UpdateService::downloadReady, this, [this] {
        render();
        setStatus(QStringLiteral("安装包大小及 SHA-256 校验通过，准备好后点击安装。安装器会保留本地设置。"));
    });
    connect(service, &UpdateService::downloadFailed, this, failed);

    // The list is filled from whatever history the service already has at construction.
    updateChoices();
}

void ReleaseHistoryPanel::setStatus(const QString& text)
{
    status->setText(text);
}

void ReleaseHistoryPanel::refreshHistory()
{
    // A second request is ignored while a refresh or download is running.
    if (service->isRefreshingHistory() || service->isDownloading())
        return;
    service->checkHistory();
    setStatus(QStringLiteral("正在刷新，现有发布记录仍可查看。"));
    // render() runs after checkHistory(), so the buttons are drawn from the service's state once
    // the request has been made.
    render();
}

// The chosen version string is remembered, the list is rebuilt, and that version is selected again
// by exact, case-sensitive match. For example, if 1.2.0 was chosen and the new list is 1.3.0,
// 1.2.0, 1.1.0, index 1 is selected. If the version is gone, the first entry is selected, or none
// when the list is empty. The status line is left untouched.
void ReleaseHistoryPanel::updateChoices()
{
    const QString chosen = versions->currentData().toString();
    {
        // Without the blocker, clear() and each addItem() would fire currentIndexChanged and
        // overwrite the status once per item.
        const QSignalBlocker quiet(versions);
        versions->clear();
        for (const UpdateRelease& release : service->history())
            versions->addItem(QStringLiteral("v") + release.version, release.version);
        const int index = versions->findData(chosen, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        versions->setCurrentIndex(index >= 0 ? index : 0);
    }
    render();
}

void ReleaseHistoryPanel::render()
{
    const QList<UpdateRelease>& history = service->history();
    const int index = versions->currentIndex();
    // An empty list leaves the index at -1, so nothing counts as chosen and the download button
    // stays disabled.
    const bool chosen = index >= 0 && index < history.size();
    bool ready = false;
    if (chosen) {
        const UpdateRelease& release = history.at(index);
        details->setText(QStringLiteral("%1  ·  %2  ·  %3 MiB")
                             .arg(release.title, releaseDate(release.publishedAt), mebibytes(release.size)));
        // The last shown notes are kept in a dynamic property, so progress redraws do not reset
        // the scroll position. isValid() covers the first render: an unset property reads as an
        // empty string, which would otherwise match empty notes.
        if (notes->property("releaseNotes").toString() != release.notes
            || !notes->property("releaseNotes").isValid()) {
            notes->setProperty("releaseNotes", release.notes);
            renderNotes(notes, release.notes.isEmpty() ? QStringLiteral("此版本未提供特性说明。") : release.notes);
            notes->moveCursor(QTextCursor::Start);
            notes->verticalScrollBar()->setValue(0);
        }
        const std::optional<UpdateRelease>& available = service->available();
        // Ready means the service's available release is this very version and a downloaded file
        // path exists.
        ready = available && available->version == release.version && !service->downloadedPath().isEmpty();
    }

    const bool downloading = service->isDownloading();
    const bool refreshing = service->isRefreshingHistory();
    // The version cannot be switched during a download, and neither refresh nor download can start
    // while either is running.
    versions->setEnabled(!downloading);
    refreshButton->setEnabled(!downloading && !refreshing);
    downloadButton->setEnabled(chosen && !downloading && !refreshing);
    downloadButton->setText(ready         ? QStringLiteral("关闭瓦内勒并安装")
                            : downloading ? QStringLiteral("正在下载")
                                          : QStringLiteral("下载安装包"));
    cancelButton->setVisible(downloading);
    progress->setVisible(ready || downloading);
    const std::optional<UpdateRelease>& available = service->available();
    if (ready)
        progress->setValue(100);
    else if (downloading && available && available->size >= 1)
        progress->setValue(int(service->received() * 100 / available->size));
    else
        progress->setValue(0);
}

void ReleaseHistoryPanel::act()
{
    const QList<UpdateRelease>& history = service->history();
    const int index = versions->currentIndex();
    // The index is checked again, because the list may have changed since render() last ran.
    if (index < 0 || index >= history.size())
        return;
    const UpdateRelease release = history.at(index);
    const std::optional<UpdateRelease>& available = service->available();
    if (available && available->version == release.version && !service->downloadedPath().isEmpty()) {
        // Checked once more right before it runs; a changed file is refused through
        // downloadFailed, which redraws the page with the message.
        const QString path = service->installerToStart();
        if (!path.isEmpty())
            Q_EMIT installRequested(path);
        return;
    }
    // The download starts, and the immediate redraw switches the buttons to their downloading
    // state.
    service->downloadRelease(release);
    render();
}

} // namespace vn
