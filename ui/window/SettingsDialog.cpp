/*
 * Assembles the settings window as tabs of scrollable pages, plus a release history panel and a
 * done button. Closing the dialog by any means saves its geometry in the workspace, and
 * construction restores it. Palette changes re-run restyle(), which pushes the theme into the
 * appearance and MCP pages. The release history is fetched only the first time its tab is opened,
 * and only when automatic update checks are allowed.
 */
#include "ui/window/SettingsDialog.h"

#include "ui/kit/DetachableTabs.h"
#include "ui/kit/Factories.h"
#include "ui/kit/Role.h"
#include "ui/update/ReleaseHistoryPanel.h"
#include "ui/window/AboutPage.h"
#include "ui/window/AppearancePage.h"
#include "ui/window/McpSettingsPage.h"
#include "ui/window/RecordingSettingsPage.h"
#include "ui/window/UpdateChecks.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vn {

bool mayFetchReleases(const QString& platform, const QStringList& arguments)
{
    // Release lists are not fetched on the offscreen platform or when the program is started with
    // --screenshot.
    return platform != QLatin1String("offscreen") && !arguments.contains(QStringLiteral("--screenshot"));
}

SettingsDialog::SettingsDialog(Window* owner)
    : QDialog(nullptr)
    , window(owner)
{
    // Set before the parent, so the dialog inherits the window's palette now
    // and again whenever the theme changes.
    setAttribute(Qt::WA_WindowPropagation);
    // Passing the dialog's own window flags keeps it a separate top-level window of the owner
    // while adding a maximize button.
    setParent(owner, windowFlags() | Qt::WindowMaximizeButtonHint);
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("设置"));
    setSizeGripEnabled(true);
    setMinimumSize(440, 320);
    resize(920, 680);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);

    pages = new DetachableTabs(this);
    pages->setObjectName(QStringLiteral("settingsPages"));
    appearance = new AppearancePage(owner);
    pages->addTab(scrollPanel(appearance, QStringLiteral("appearanceScroll")), QStringLiteral("外观"));
    mcp = new McpSettingsPage(owner);
    // Looked up by object name inside the MCP page; calls is the inner tab that showCallLog()
    // brings forward.
    overview = mcp->findChild<QTreeWidget*>(QStringLiteral("connectionsOverview"));
    calls = mcp->findChild<QTreeWidget*>(QStringLiteral("callLog"));
    mcpScroll = scrollPanel(mcp, QStringLiteral("mcpScroll"));
    pages->addTab(mcpScroll, QStringLiteral("AI / MCP"));
    pages->addTab(scrollPanel(new RecordingSettingsPage(owner), QStringLiteral("recordingScroll")), QStringLiteral("记录"));
    pages->addTab(scrollPanel(new AboutPage(owner), QStringLiteral("aboutScroll")), QStringLiteral("关于"));
    history = new ReleaseHistoryPanel;
    historyScroll = scrollPanel(history, QStringLiteral("releaseHistoryScroll"));
    pages->addTab(historyScroll, QStringLiteral("版本回溯"));
    layout->addWidget(pages, 1);

    auto* buttons = horizontal(nullptr);
    buttons->addStretch();
    QPushButton* done = withRole(button(QStringLiteral("完成"), QStringLiteral("primary")), Role::PrimaryButton);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // finished is emitted for accept and reject alike, so the geometry is kept however the dialog
    // closes.
    connect(this, &QDialog::finished, this, &SettingsDialog::storeGeometry);
    connect(pages, &QTabWidget::currentChanged, this, &SettingsDialog::pageChanged);
    connect(history, &ReleaseHistoryPanel::installRequested, owner, &Window::installUpdate);

    // Applies the theme now that both pages exist; palette changes before this point returned
    // early.
    restyle();
    const QString stored = owner->workspace()->settings().value(QStringLiteral("settings_geometry")).toString();
    if (!stored.isEmpty())
        restoreGeometry(QByteArray::fromBase64(stored.toLatin1())); // unreadable: the initial size stays
}

void SettingsDialog::showCallLog()
{
    // The outer tab is activated before the inner one so that both levels show the call log.
    pages->activatePage(mcpScroll);
    mcp->tabs()->activatePage(calls);
    // A torn-off page was raised in its own window; the dialog stays behind it.
    if (pages->floatingWindow(mcpScroll) || mcp->tabs()->floatingWindow(calls))
        return;
    raise();
    activateWindow();
}

void SettingsDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SettingsDialog::pageChanged(int index)
{
    if (historyLoaded || pages->widget(index) != historyScroll)
        return;
    // Set before the fetch check, so the history is considered only on the first visit, even when
    // the fetch is not allowed.
    historyLoaded = true;
    // Fetching the list unasked is an automatic check too: not when those are off.
    if (mayFetchReleases(QGuiApplication::platformName(), QCoreApplication::arguments())
        && automaticUpdateChecks(window->workspace()->settings()))
        history->refreshHistory();
}

void SettingsDialog::storeGeometry()
{
    // Stored as Base64 text, the form the constructor decodes.
    window->workspace()->keep(QStringLiteral("settings_geometry"), QString::fromLatin1(saveGeometry().toBase64()));
    window->saveSettings();
}

void SettingsDialog::restyle()
{
    // What the pages show of the theme may change the palette again.
    if (restyling || !appearance || !mcp)
        return; // a palette change while the dialog is still being built
    // The flag stays set across both calls, so any palette change they cause returns early instead
    // of restyling again.
    restyling = true;
    const Theme& theme = window->look().theme;
    appearance->showCurrent();
    mcp->setTheme(theme);
    restyling = false;
}

} // namespace vn
