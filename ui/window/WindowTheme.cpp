#include "ui/window/Window.h"

#include "ui/kit/BackgroundSettingsPanel.h"
#include "ui/kit/BackgroundSurface.h"
#include "ui/kit/DetachableTabs.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/StatusLed.h"
#include "ui/kit/WindowChrome.h"
#include "ui/pages/SessionPage.h"
#include "ui/views/LogView.h"
#include "ui/window/AppearancePage.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/WindowLook.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/Workspace.h"
#include "ui/window/WorkspaceFile.h"

#include <QApplication>
#include <QFileInfo>

namespace vn {

namespace {

void themeButtons(QWidget* container, const Theme& theme)
{
    for (IconButton* button : container->findChildren<IconButton*>()) {
        button->theme = theme;
        button->update();
    }
}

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

const Look& Window::look() const
{
    return m_look->look();
}

void Window::applyLocalTheme(bool dark)
{
    m_look->setDark(dark);
    const Theme& theme = look().theme;
    StatusLed* lamp = m_sidebar->controls()->fields().led;
    lamp->theme = theme;
    lamp->update();

    applyKitTheme(theme);
    showWindowPicture();

    ui->surface->baseColor = theme.bg;
    ui->surface->background.set(look().windowBackground, look().windowBackgroundImage);
    ui->surface->update();
    if (!m_root)
        updateWindowChrome(theme, look().windowBackground, look().windowBackgroundImage);

    themeButtons(this, theme);

    for (Pane* page : pages()) {
        page->applyAppearance();
        if (SessionPage* session = page->asSession())
            session->replay();
    }
    syncConnections();
}

void Window::applyTheme(bool dark)
{
    for (Window* window : allWindows())
        window->applyLocalTheme(dark);
    // Torn-off tab pages are windows of their own: they take the font and
    // palette of the windows they were torn from, which are re-themed by now.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* floating = qobject_cast<FloatingPage*>(widget);
        if (!floating)
            continue;
        floating->adoptLook();
        themeButtons(floating, look().theme);
    }
}

void Window::showWindowPicture()
{
    // The strips of the window let its picture show through; the style reads
    // the key off the root surface.
    const bool picture = !look().windowBackgroundImage.isNull();
    if (ui->surface->property("windowPicture").toBool() != picture) {
        ui->surface->setProperty("windowPicture", picture);
        update();
    }
}

void Window::setDataFont(const QFont& chosen)
{
    // Every way into the data font (settings dialog, a page's zoom) keeps the
    // same rules: Chinese fall-back family, 8..32 points, unsmoothed pixel fonts.
    m_look->setDataFont(shapeDataFont(chosen, chosen.family(), chosen.pointSize()));
    for (Window* window : allWindows()) {
        for (Pane* page : window->pages())
            page->applyAppearance();
        // A page's Ctrl + wheel changes the size the settings page shows too.
        if (auto* dialog = qobject_cast<SettingsDialog*>(window->settingsDialog()))
            dialog->appearancePage()->showCurrent();
    }
    saveSettings();
}

QWidget* Window::backgroundSettingsPanel()
{
    const QPointer<Window> self(this);
    BackgroundActions actions;
    actions.current = [self](bool receive) {
        return self ? self->m_look->background(receive) : BackgroundSpec();
    };
    actions.change = [self](bool receive, const BackgroundSpec& setting, bool dropPicture) {
        if (!self)
            return;
        self->m_look->setBackground(receive, setting);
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
        window->showWindowPicture();
        if (auto* surface = window->findChild<BackgroundSurface*>(QStringLiteral("root"))) {
            surface->baseColor = shared.theme.bg;
            surface->background.set(shared.windowBackground, shared.windowBackgroundImage);
            surface->update();
        }
        for (Pane* page : window->pages()) {
            page->applyAppearance();
            if (const SessionPage* session = page->asSession())
                session->logView()->viewport()->update();
        }
        syncControls(window, false);
        syncControls(window, true);
    }
}

} // namespace vn
