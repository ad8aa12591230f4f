/*
 * Pushes the host window's look into a page's widgets. For a control page the theme and data font
 * go to its instrument; for a session page the theme, font and receive background reach the log,
 * terminal, send box and script results tree, and transparency is set so a background image can
 * show through. fillClipboardMenu builds checkable actions that write straight into the terminal's
 * switches and then call the caller's callback.
 */
#include "ui/pages/PageAppearance.h"

#include "ui/kit/IconButton.h"
#include "ui/kit/Look.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QFontMetrics>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace vn {

void PageAppearance::apply(ControlPage& page)
{
    if (PageHost* host = page.host())
        page.instrument()->applyAppearance(host->look().theme, host->look().dataFont);
}

void PageAppearance::apply(SessionPage& page)
{
    PageHost* host = page.host();
    if (!host)
        return;
    const Look& look = host->look();
    const Theme& theme = look.theme;
    const QFont& font = look.dataFont;

    const bool windowImage = !look.windowBackgroundImage.isNull();
    const bool receiveImage = !look.receiveBackgroundImage.isNull();
    const bool anyImage = windowImage || receiveImage;
    ReceiveArea* area = page.receiveArea();
    LogView* log = area->log;
    TerminalView* terminal = area->terminal;

    log->theme = theme;
    terminal->theme = theme;

    // The same font again changes nothing: the log is not laid out anew.
    log->setFont(font);
    page.sendBar()->textBox->setFont(font);
    terminal->setFont(font);

    area->background.set(look.receiveBackground, look.receiveBackgroundImage);
    area->baseColor = theme.panel;
    // The receive area goes transparent only when the window has an image and the receive area has
    // none, so the window's image shows behind it; with its own image the area paints that.
    area->transparent = windowImage && !receiveImage;
    area->update();

    // With any image, the log stops painting its own base: the viewport no longer auto-fills and
    // Base is transparent in all three color groups, so an inactive or disabled window does not
    // bring the panel color back.
    log->setTransparentBackground(anyImage);
    terminal->transparentBackground = anyImage;
    log->viewport()->setAutoFillBackground(!anyImage);
    QPalette palette = log->viewport()->palette();
    const QColor base = anyImage ? QColor(Qt::transparent) : theme.panel;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, base);
    log->viewport()->setPalette(palette);
    log->setPalette(palette);

    ScriptResultsPanel* results = page.scriptResults();
    results->tree->setFont(font);
    // Sized to fit a time of the form 00:00:00.000 in the data font, plus 22 pixels.
    results->tree->setColumnWidth(0, QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00.000")) + 22);

    terminal->update();
    // findChildren searches all descendants, so buttons nested at any depth also take the theme.
    for (IconButton* button : page.findChildren<IconButton*>()) {
        button->theme = theme;
        button->update();
    }
}

void PageAppearance::fillClipboardMenu(QMenu& menu, TerminalView* terminal, const std::function<void()>& changed)
{
    // Each switch names a bool member of TerminalView, so one loop builds, checks and connects all
    // three actions.
    struct Switch {
        const char* name;
        QString text;
        QString tip;
        bool TerminalView::*flag;
    };
    const Switch switches[] = {
        {"copyShortcut", QStringLiteral("复制快捷键（有选区时 Ctrl+C / Ctrl+Shift+C）"),
         QStringLiteral("有选区时复制并清除选区；无选区时 Ctrl+C 发送中断。Ctrl+Shift+C 仅复制。"),
         &TerminalView::copyShortcut},
        {"pasteShortcut", QStringLiteral("粘贴快捷键（Ctrl + Shift + V）"), QString(), &TerminalView::pasteShortcut},
        {"rightClickPaste", QStringLiteral("右键粘贴"), QString(), &TerminalView::rightClickPaste},
    };
    menu.setToolTipsVisible(true);
    for (const Switch& entry : switches) {
        QAction* action = menu.addAction(entry.text);
        action->setObjectName(QLatin1String(entry.name));
        // A switch without its own tip shows its text as the tip.
        action->setToolTip(entry.tip.isEmpty() ? entry.text : entry.tip);
        action->setCheckable(true);
        // The initial state is set before the connection is made, so filling the menu does not
        // call changed.
        action->setChecked(terminal->*entry.flag);
        const auto flag = entry.flag;
        QObject::connect(action, &QAction::toggled, &menu, [terminal, flag, changed](bool on) {
            terminal->*flag = on;
            changed();
        });
    }
    menu.addSeparator();
    QAction* copy = menu.addAction(QStringLiteral("复制当前选区"));
    copy->setObjectName(QStringLiteral("copySelection"));
    // Enabled from the terminal's selection as it is when the menu is filled.
    copy->setEnabled(terminal->hasSelection());
    QObject::connect(copy, &QAction::triggered, terminal, &TerminalView::copySelection);
    QAction* paste = menu.addAction(QStringLiteral("粘贴剪贴板"));
    paste->setObjectName(QStringLiteral("pasteClipboard"));
    paste->setEnabled(terminal->interactive);
    QObject::connect(paste, &QAction::triggered, terminal, &TerminalView::pasteClipboard);
}

} // namespace vn
