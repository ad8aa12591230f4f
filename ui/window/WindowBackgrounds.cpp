// The window's backgrounds: the settings page that changes them, importing a
// picture, showing both backgrounds in every open window, and starting a verified
// update installer.
#include "ui/window/PageTabs.h"
#include "ui/window/Window.h"

#include "ui/kit/BackgroundSettingsPanel.h"
#include "ui/kit/BackgroundSurface.h"
#include "ui/kit/WindowChrome.h"
#include "ui/pages/Pane.h"
#include "ui/update/InstallerLaunch.h"
#include "ui/views/LogView.h"
#include "ui/window/AppearancePage.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/WindowLook.h"
#include "ui/window/Workspace.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace vn {

namespace {

// Brings one group of the window's settings dialog up to date, on the
// appearance page wherever it is (docked, or torn off into a window of its own).
void syncControls(Window* window, bool receive)
{
    auto* dialog = qobject_cast<SettingsDialog*>(window->settingsDialog());
    if (dialog == nullptr)
        return;
    const Look& look = window->look();
    syncBackgroundControls(dialog->appearancePage(), receive, window->windowLook()->background(receive),
                           !(receive ? look.receiveBackgroundImage : look.windowBackgroundImage).isNull(),
                           QFileInfo(window->workspace()->path()).absolutePath());
}

} // namespace

QWidget* Window::backgroundSettingsPanel()
{
    const QPointer<Window> self(this);
    BackgroundActions actions;
    actions.current = [self](bool receive) {
        return self ? self->m_look->background(receive) : BackgroundSpec();
    };
    actions.change = [self](bool receive, const BackgroundSpec& spec, bool dropPicture) {
        if (!self)
            return;
        self->m_look->setBackground(receive, spec);
        if (dropPicture)
            self->m_look->setPicture(receive, QImage());
        self->applyBackgrounds();
        self->saveSettings();
    };
    actions.import = [self](bool receive, const QString& path, QString* error) {
        if (!self || !self->m_look->importBackground(receive, path, self->m_workspace->path(), error))
            return false;
        self->applyBackgrounds();
        self->saveSettings();
        return true;
    };
    actions.dialogParent = [self]() -> QWidget* {
        // The window the page is shown in, which is the dialog unless torn off.
        auto* dialog = self ? qobject_cast<SettingsDialog*>(self->settingsDialog()) : nullptr;
        return dialog ? static_cast<QWidget*>(dialog->appearancePage())->window() : nullptr;
    };
    return vn::backgroundSettingsPanel(actions);
}

void Window::applyBackgrounds()
{
    // One look for every window: each shows the backgrounds it now holds.
    const Look& shared = look();
    updateWindowChrome(shared.theme, shared.windowBackground, shared.windowBackgroundImage);
    for (Window* window : allWindows()) {
        const QString style = window->workspaceStyle();
        if (window->styleSheet() != style)
            window->setStyleSheet(style);
        if (auto* surface = window->findChild<BackgroundSurface*>(QStringLiteral("root"))) {
            surface->baseColor = shared.theme.bg;
            surface->background.set(shared.windowBackground, shared.windowBackgroundImage);
            surface->update();
        }
        for (Pane* page : window->pages()) {
            page->applyAppearance();
            if (LogView* log = page->logView())
                log->viewport()->update();
        }
        syncControls(window, false);
        syncControls(window, true);
    }
}

void Window::installUpdate(const QString& path)
{
    // The program closes only once the installer runs, so it can replace us.
    if (startInstaller(path)) {
        QApplication::closeAllWindows();
        return;
    }
    statusBar()->showMessage(QStringLiteral("无法启动更新安装程序"), 10000);
}

} // namespace vn
