#include "ui/window/Window.h"

#include "ui/kit/BackgroundSurface.h"
#include "ui/kit/DetachableTabs.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/StatusLed.h"
#include "ui/kit/WindowChrome.h"
#include "ui/pages/Pane.h"
#include "ui/window/AppearancePage.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/PageTabs.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/WindowLook.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/WorkspaceFile.h"

#include <QApplication>
#include <QPalette>

namespace vn {

namespace {

void themeButtons(QWidget* container, const Theme& theme)
{
    for (IconButton* button : container->findChildren<IconButton*>()) {
        button->theme = theme;
        button->update();
    }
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
    StatusLed* lamp = m_sidebar->controls()->led;
    lamp->theme = theme;
    lamp->update();

    setStyleSheet(workspaceStyle());

    ui->surface->baseColor = theme.bg;
    ui->surface->background.set(look().windowBackground, look().windowBackgroundImage);
    ui->surface->update();
    if (!m_root)
        updateWindowChrome(theme, look().windowBackground, look().windowBackgroundImage);

    QPalette colours = palette();
    const std::pair<QPalette::ColorRole, QColor> table[] = {
        {QPalette::Window, theme.bg},        {QPalette::Base, theme.panel},
        {QPalette::Button, theme.panel},     {QPalette::Text, theme.text},
        {QPalette::WindowText, theme.text},  {QPalette::ButtonText, theme.text},
        {QPalette::Highlight, theme.accent}, {QPalette::HighlightedText, theme.onaccent},
        {QPalette::PlaceholderText, theme.muted}, {QPalette::Mid, theme.muted},
    };
    for (const auto& [role, colour] : table)
        colours.setColor(QPalette::All, role, colour);
    setPalette(colours);

    themeButtons(this, theme);

    for (Pane* page : pages()) {
        page->applyAppearance();
        page->replay();
    }
    syncConnections();
}

void Window::applyTheme(bool dark)
{
    for (Window* window : allWindows())
        window->applyLocalTheme(dark);
    // Torn-off tab pages are windows of their own: they take the new sheets and
    // palette from the windows they were torn from, which are re-themed by now.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* floating = qobject_cast<FloatingPage*>(widget);
        if (!floating)
            continue;
        floating->adoptLook();
        themeButtons(floating, look().theme);
    }
}

QString Window::workspaceStyle() const
{
    return m_look->workspaceStyle();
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

} // namespace vn
