/*
 * Moves tab pages between a tab widget and FloatingPage windows of their own. detachPage removes
 * the tab, gives the page to a new FloatingPage as its central widget, and records the pair in
 * m_floating. The window's closeEvent hands the page back through attach, which erases that record
 * and reinserts the tab. Tearing a tab off the bar and the context menu action lead to detachPage;
 * the back button, dropping the window on the bar, and restoreAll end in closing the window. While
 * every page is out, paintEvent draws a hint in the empty area.
 */
#include "ui/kit/DetachableTabs.h"

#include "ui/kit/MoveEndWatcher.h"
#include "ui/kit/TearTabBar.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace vn {

DetachableTabs::DetachableTabs(QWidget* parent)
    : QTabWidget(parent)
{
    auto* bar = new TearTabBar(this);
    setTabBar(bar);
    // The property feeds the style sheet. Unpolishing and then polishing makes the style re-read
    // its property selectors, which it does not do by itself when a dynamic property changes.
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        // The sheet squares the page's top-left corner under a selected first tab.
        setProperty("leadingTabSelected", index == 0);
        style()->unpolish(this);
        style()->polish(this);
        update();
    });
    connect(bar, &TearTabBar::tearRequested, this,
            [this](int index, const QPoint& globalPos) { detachPage(index, globalPos, true); });
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this, &DetachableTabs::showTabMenu);
}

void DetachableTabs::showTabMenu(const QPoint& position)
{
    const int index = tabBar()->tabAt(position);
    if (index < 0) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The page is held in a QPointer and looked up again when the action fires, because tabs may
    // have moved or the page may have been deleted while the menu was open.
    QPointer<QWidget> page = widget(index);
    connect(menu->addAction(QStringLiteral("移至独立窗口")), &QAction::triggered, this, [this, page] {
        const int current = page ? indexOf(page) : -1;
        if (current >= 0) {
            detachPage(current, QCursor::pos(), false);
        }
    });
    menu->popup(tabBar()->mapToGlobal(position));
}

FloatingPage* DetachableTabs::detachPage(int index, const QPoint& globalPos, bool move)
{
    QWidget* page = widget(index);
    if (!page) {
        return nullptr;
    }
    const QString title = tabText(index);
    const QIcon tabIconAtIndex = tabIcon(index);
    // removeTab leaves the page alive and without a tab. Its old index is kept so attach can put
    // it back at the same place.
    removeTab(index);
    auto* window = new FloatingPage(this, page, title, tabIconAtIndex, index);
    m_floating[page] = window;
    // The window is placed so the cursor sits inside it, 100 px right of and 14 px below its
    // top-left corner, rather than exactly at the corner.
    window->move(globalPos - QPoint(100, 14));
    window->show();
    if (move) {
        beginNativeMove(window);
    }
    update();
    return window;
}

FloatingPage* DetachableTabs::floatingWindow(QWidget* page) const
{
    const auto found = m_floating.find(page);
    // Once a window is deleted its QPointer turns null, so a stale entry also yields null.
    return found == m_floating.end() ? nullptr : found->second.data();
}

void DetachableTabs::activatePage(QWidget* page)
{
    // A torn-off page is brought up in its window, coming back from minimized or maximized; any
    // other page is made the current tab.
    if (FloatingPage* window = floatingWindow(page)) {
        window->showNormal();
        window->raise();
        window->activateWindow();
        return;
    }
    setCurrentWidget(page);
}

void DetachableTabs::restoreAll()
{
    // The pointers are copied first because closing a window calls attach, which erases from
    // m_floating and would invalidate the iterator of a loop over the map.
    QList<QPointer<FloatingPage>> windows;
    for (const auto& [page, window] : m_floating) {
        windows.append(window);
    }
    for (const QPointer<FloatingPage>& window : std::as_const(windows)) {
        if (window) {
            window->close();
        }
    }
    // The returned pages may hold tab widgets of their own.
    const QList<DetachableTabs*> nested = findChildren<DetachableTabs*>();
    for (DetachableTabs* tabs : nested) {
        tabs->restoreAll();
    }
}

void DetachableTabs::attach(QWidget* page, int index, const QIcon& icon, const QString& title)
{
    m_floating.erase(page);
    // For example, a page detached at index 5 comes back as the last tab when only 3 tabs remain.
    const int at = std::min(index, count());
    insertTab(at, page, icon, title);
    setCurrentWidget(page);
    update();
    Q_EMIT pageAttached(page);
}

void DetachableTabs::paintEvent(QPaintEvent* event)
{
    QTabWidget::paintEvent(event);
    if (count() > 0) {
        return;
    }
    // Only windows that still exist count; a null QPointer left in the map does not.
    const bool floating = std::any_of(m_floating.begin(), m_floating.end(),
                                      [](const auto& entry) { return !entry.second.isNull(); });
    if (!floating) {
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawText(QRect(QPoint(24, 60), QPoint(width() - 25, height() - 25)),
                     Qt::AlignCenter | Qt::TextWordWrap,
                     QStringLiteral("页面已移至独立窗口\n关闭独立窗口，或点击“返回标签栏”重新停靠"));
}

FloatingPage::FloatingPage(DetachableTabs* owner, QWidget* page, const QString& title, const QIcon& icon,
                           int index)
    : m_owner(owner)
    , m_page(page)
    , m_title(title)
    , m_icon(icon)
    , m_index(index)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title + QStringLiteral(" · Varnelle"));
    setWindowIcon(owner->window()->windowIcon());
    adoptLook();
    // When the tab widget is destroyed, m_owner is cleared explicitly so closeEvent does not
    // attach to it. The window then closes and WA_DeleteOnClose deletes it, together with the page
    // it still holds.
    connect(owner, &QObject::destroyed, this, [this] {
        m_owner = nullptr;
        close();
    });
    setMinimumSize(320, 240);
    resize(900, 640);
    setCentralWidget(page);
    page->show();

    auto* back = new QPushButton(QStringLiteral("返回标签栏"));
    back->setToolTip(QStringLiteral("也可将窗口标题栏拖回原标签栏；关闭窗口会返回瓦内勒"));
    connect(back, &QPushButton::clicked, this, &FloatingPage::returnToTabs);
    statusBar()->addPermanentWidget(back);
    statusBar()->showMessage(QStringLiteral("拖动系统标题栏分屏  ·  Super + 方向键 选择布局"));

    auto* watcher = new MoveEndWatcher(this);
    watcher->setObjectName(QStringLiteral("moveEndWatcher"));
    connect(watcher, &MoveEndWatcher::moveEnded, this, &FloatingPage::moveEnded);
}

void FloatingPage::adoptLook()
{
    if (!m_owner)
        return;
    // A parentless window inherits no font or palette: it takes those of the
    // window its page was torn from. A torn-off window on the way holds only
    // a copy, so the walk goes on from its owner instead.
    QWidget* outermost = m_owner;
    for (QWidget* widget = m_owner; widget;) {
        if (auto* floating = qobject_cast<FloatingPage*>(widget); floating && floating->m_owner) {
            widget = floating->m_owner;
            continue;
        }
        outermost = widget;
        widget = widget->parentWidget();
    }
    setPalette(outermost->palette());
    setFont(outermost->font());
}

void FloatingPage::returnToTabs()
{
    close();
}

void FloatingPage::moveEnded()
{
    if (m_owner && cursorOver(m_owner->tabBar(), QCursor::pos())) {
        // Docking is deferred to the next event loop pass, so the window is not closed inside the
        // move-end notification that called this.
        QTimer::singleShot(0, this, &FloatingPage::returnToTabs);
    }
}

void FloatingPage::closeEvent(QCloseEvent* event)
{
    // m_returned stops a second close from attaching the page twice. takeCentralWidget releases
    // the page from this window, so deleting the window on close does not take the page with it.
    if (!m_returned && m_owner && m_page) {
        m_returned = true;
        takeCentralWidget();
        m_owner->attach(m_page, m_index, m_icon, m_title);
    }
    event->accept();
}

} // namespace vn
