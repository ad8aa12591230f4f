#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>

#include <functional>

class QStackedWidget;

namespace vn {

class ConnectionBar;
class Pane;
class TabTitleEditor;
struct Theme;

// The pages of one window with their tabs: the connection tab bar, the stack
// that shows one page at a time, the pages in the order they came (moving a
// tab does not reorder them) and the page shown. What a page is and when it
// comes or goes is the window's business; this keeps the three in step.
class PageTabs : public QObject {
    Q_OBJECT
public:
    PageTabs(ConnectionBar* bar, QStackedWidget* stack, QObject* parent);

    ConnectionBar* bar() const { return m_bar; }
    QStackedWidget* stack() const { return m_stack; }
    const QList<Pane*>& pages() const { return m_pages; }
    bool holds(const Pane* page) const;

    // The page shown, null when none is.
    Pane* current() const { return m_current; }
    void show(Pane* page);
    void clearCurrent() { m_current = nullptr; }

    // The page of a tab (null for none), and the tab of a page (-1 for none).
    Pane* pageAt(int index) const;
    int indexOf(const Pane* page) const;

    // Adds `page` to the stack and the pages, with a tab of `text` and
    // `icon` (none when null) and a close button drawn in `theme`. The tab
    // bar's signals are held meanwhile. Returns the tab's index.
    int add(Pane* page, const QString& text, const QIcon& icon, const Theme& theme);
    // Takes `page` out of the tabs (the bar's signals held), the pages and the
    // stack; the page shown is cleared when it was this one.
    void take(Pane* page);

    // Gives the page's tab this icon, text (a null text keeps the tab's) and
    // tool tip, touching only what differs: setting a tab's text or icon lays
    // the whole bar out again and moves every tab's buttons, whether anything
    // changed or not, and with thirty pages every change of any channel did
    // that sixty times over in one turn.
    void setLook(const Pane* page, const QIcon& icon, const QString& text, const QString& toolTip);
    // The icon of a look named by `key`, drawn once, so that a tab whose look
    // did not change is seen to hold the very same icon.
    QIcon icon(const QString& key, const std::function<QIcon()>& draw);
    // The bar as wide as its tabs, at most `limit`.
    void fit(int limit);

    // An in-place title editor over the tab's text, short of its close
    // button; an unfinished one already open is cancelled first.
    TabTitleEditor* editTitle(int index);

Q_SIGNALS:
    // The tab's close button was pressed.
    void closeRequested(Pane* page);

private:
    ConnectionBar* m_bar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QList<Pane*> m_pages;
    Pane* m_current = nullptr;
    QHash<QString, QIcon> m_icons;
};

} // namespace vn
