/*
 * Puts the freshly shown root window into a named preview state by dispatching on the preset name
 * to small helpers that open settings, switch the theme, fill the filter box, switch to the
 * terminal, pick or open the protocol selector, resize, or tear off a tab. Before dispatching,
 * applyViewPreset turns "structured" into "json" and "values" into "waveform". Any other non-empty
 * name is treated as an instrument kind and matched against the window's control pages. Helpers
 * find widgets by object name and return quietly when a widget, page or tab is missing. A window a
 * helper tears off is written to target.
 */
#include "app/ViewPresets.h"

#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/TerminalView.h"
#include "ui/window/Window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QSignalBlocker>
#include <QTabWidget>

#include <utility>

namespace vn {

namespace {

QComboBox* protocolSelector(Window& root)
{
    // Searches every descendant of the window by object name; null when no combo box carries that
    // name.
    return root.findChild<QComboBox*>(QStringLiteral("protocolSelector"));
}

void showAgentsPage(Window& root)
{
    root.openSettings();
    QDialog* dialog = root.settingsDialog();
    if (!dialog)
        return;
    // Tab index 1 is taken as the agents page; the count check skips setCurrentIndex when the
    // dialog has fewer than two tabs.
    if (auto* pages = dialog->findChild<QTabWidget*>(QStringLiteral("settingsPages")); pages && pages->count() > 1)
        pages->setCurrentIndex(1);
}

void searchTemperature(Window& root)
{
    if (!root.sidebarPage())
        return;
    if (FilterBox* box = root.sidebarPage()->filterBox())
        box->setText(QStringLiteral("temperature"));
}

void showTerminal(Window& root)
{
    SessionPage* page = root.sidebarPage();
    if (!page)
        return;
    page->setTerminal(true);
    // The preview shows the block cursor with its shape button released; the
    // button must not pass its own state on to the view while it is set.
    if (SessionToolbar* toolbar = page->toolbar())
        toolbar->showCursorShape(false);
    if (TerminalView* terminal = page->terminalView()) {
        terminal->setBlockCursor(true);
    }
}

void selectSsh(Window& root)
{
    // The selector's items carry their kind's key (kConnectionKinds).
    if (QComboBox* selector = protocolSelector(root)) {
        // findData gives -1 when no item carries "ssh", and the current selection is then left as
        // it is.
        if (const int ssh = selector->findData(QStringLiteral("ssh")); ssh >= 0)
            selector->setCurrentIndex(ssh);
    }
}

void openProtocolList(Window& root)
{
    if (QComboBox* selector = protocolSelector(root))
        selector->showPopup();
}

void detachCurrent(Window& root, QPointer<Window>& target)
{
    ConnectionBar* bar = root.tabs();
    if (!bar || bar->currentIndex() < 0)
        return;
    // The torn-off window is placed at a fixed point, and target changes only when
    // detachConnection returns a window.
    if (Window* torn = root.detachConnection(bar->currentIndex(), QPoint(160, 120), false))
        target = torn;
}

void showInstrument(Window& root, const QString& view, const QString& name, QPointer<Window>& target)
{
    // "floating-wave" looks up the waveform instrument and detaches its tab further down; every
    // other name is itself the kind.
    const QString kind = name == QStringLiteral("floating-wave") ? QStringLiteral("waveform") : name;
    Pane* page = nullptr;
    for (Pane* candidate : std::as_const(root.pages())) {
        const ControlPage* control = candidate ? candidate->asControl() : nullptr;
        if (control && control->kind() == kind) {
            page = candidate;
            break;
        }
    }
    if (!page)
        return;
    // Tests view, not name, because name has already turned "values" into "waveform"; clicking
    // only when unchecked means applying twice leaves the toggle on.
    if (view == QStringLiteral("values")) {
        auto* toggle = page->findChild<QAbstractButton*>(QStringLiteral("waveValuesToggle"));
        if (toggle && !toggle->isChecked())
            toggle->click();
    }
    ConnectionBar* bar = root.tabs();
    if (!bar)
        return;
    for (int index = 0; index < bar->count(); ++index) {
        // Selects the tab that holds the matched page; when no tab holds it, nothing is selected
        // or detached.
        if (tabPane(bar, index) != page)
            continue;
        bar->setCurrentIndex(index);
        if (name == QStringLiteral("floating-wave")) {
            if (Window* torn = root.detachConnection(index, QPoint(250, 180), false))
                target = torn;
        }
        return;
    }
}

} // namespace

void applyViewPreset(Window& root, const QString& view, QPointer<Window>& target)
{
    // "values" becomes "waveform" so it reaches showInstrument, which still receives the original
    // view to tell the two apart.
    QString name = view;
    if (name == QStringLiteral("structured"))
        name = QStringLiteral("json");
    else if (name == QStringLiteral("values"))
        name = QStringLiteral("waveform");

    if (name == QStringLiteral("agents"))
        showAgentsPage(root);
    else if (name == QStringLiteral("settings"))
        root.openSettings();
    else if (name == QStringLiteral("dark"))
        root.applyTheme(true);
    else if (name == QStringLiteral("search"))
        searchTemperature(root);
    else if (name == QStringLiteral("terminal"))
        showTerminal(root);
    else if (name == QStringLiteral("ssh"))
        selectSsh(root);
    else if (name == QStringLiteral("narrow"))
        root.resize(480, 640);
    else if (name == QStringLiteral("protocol"))
        openProtocolList(root);
    else if (name == QStringLiteral("detached"))
        detachCurrent(root, target);
    else if (!name.isEmpty())
        showInstrument(root, view, name, target);
}

} // namespace vn
