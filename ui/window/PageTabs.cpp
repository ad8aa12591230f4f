/*
 * Keeps a window's tab bar, page stack and page list in step. Each tab's data holds its page as a
 * QObject*, which is how pageAt and indexOf map tabs to pages and back. indexOf follows the bar's
 * order, which moves with dragged tabs, while m_pages keeps the order in which pages were added.
 * add and take hold the bar's signals, so handlers of the bar never see a half-made or
 * half-removed tab. Icons are cached by key so that setLook can skip tabs whose icon did not
 * change.
 */
#include "ui/window/PageTabs.h"

#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Theme.h"
#include "ui/pages/Pane.h"
#include "ui/window/TabTitleEditor.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionTab>

namespace vn {

PageTabs::PageTabs(ConnectionBar* bar, QStackedWidget* stack, QObject* parent)
    : QObject(parent)
    , m_bar(bar)
    , m_stack(stack)
{
    setObjectName(QStringLiteral("pageTabs"));
}

bool PageTabs::holds(const Pane* page) const
{
    // A null page is never held, even though m_pages could be searched for it.
    return page && m_pages.contains(page);
}

void PageTabs::show(Pane* page)
{
    // Only the stack follows; the bar's current tab is left to the caller.
    m_current = page;
    m_stack->setCurrentWidget(page);
}

Pane* PageTabs::pageAt(int index) const
{
    if (index < 0 || index >= m_bar->count())
        return nullptr;
    // qobject_cast yields null for a tab whose data is not a Pane.
    return qobject_cast<Pane*>(m_bar->tabData(index).value<QObject*>());
}

int PageTabs::indexOf(const Pane* page) const
{
    if (!page)
        return -1;
    // A linear scan over the bar, so with 30 tabs a lookup checks up to 30 entries.
    for (int index = 0; index < m_bar->count(); ++index) {
        if (pageAt(index) == page)
            return index;
    }
    return -1;
}

int PageTabs::add(Pane* page, const QString& text, const QIcon& icon, const Theme& theme)
{
    m_pages.append(page);
    m_stack->addWidget(page);

    // Held until add returns, covering the new tab's icon, data and close button as well.
    const QSignalBlocker quiet(m_bar);
    const int index = m_bar->addTab(text);
    if (!icon.isNull())
        m_bar->setTabIcon(index, icon);
    m_bar->setTabData(index, QVariant::fromValue<QObject*>(page));

    // The holder is 34 wide: the 26-pixel button plus the layout's 8-pixel right margin.
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(0);
    auto* closer = new IconButton(QStringLiteral("close"),
                                  page->isControl() ? QStringLiteral("关闭控件页面")
                                                    : QStringLiteral("关闭收发页面及连接"),
                                  holder);
    closer->setObjectName(QStringLiteral("closeTab"));
    closer->setFixedSize(26, 26);
    closer->theme = theme;
    row->addWidget(closer);
    holder->setFixedSize(34, 26);
    // Guarded so that a click arriving after the page was deleted emits nothing.
    const QPointer<Pane> guarded(page);
    connect(closer, &IconButton::clicked, this, [this, guarded]() {
        if (guarded)
            Q_EMIT closeRequested(guarded);
    });
    m_bar->setTabButton(index, QTabBar::RightSide, holder);
    return index;
}

void PageTabs::take(Pane* page)
{
    {
        const QSignalBlocker quiet(m_bar);
        // Only the bar's signals are held; removeWidget does not delete the page, which remains
        // the caller's to dispose of.
        m_bar->removeTab(indexOf(page));
    }
    m_pages.removeAll(page);
    m_stack->removeWidget(page);
    if (m_current == page)
        m_current = nullptr;
}

void PageTabs::setLook(const Pane* page, const QIcon& icon, const QString& text, const QString& toolTip)
{
    const int index = indexOf(page);
    // Icons made by icon() for the same key share a cache key, so an unchanged look costs no
    // layout pass.
    if (m_bar->tabIcon(index).cacheKey() != icon.cacheKey())
        m_bar->setTabIcon(index, icon);
    if (!text.isNull() && m_bar->tabText(index) != text)
        m_bar->setTabText(index, text);
    if (m_bar->tabToolTip(index) != toolTip)
        m_bar->setTabToolTip(index, toolTip);
}

QIcon PageTabs::icon(const QString& key, const std::function<QIcon()>& draw)
{
    auto found = m_icons.find(key);
    if (found == m_icons.end())
        found = m_icons.insert(key, draw());
    return *found;
}

void PageTabs::fit(int limit)
{
    // The tab bar's size hint is capped at limit.
    m_bar->setFixedWidth(std::min(m_bar->sizeHint().width(), limit));
}

TabTitleEditor* PageTabs::editTitle(int index)
{
    // finish(false) cancels the open editor, so its text is dropped before the new one starts.
    if (auto* open = m_bar->findChild<TabTitleEditor*>(QStringLiteral("tabTitleEditor")); open && !open->finished)
        open->finish(false);
    m_bar->setCurrentIndex(index);

    auto* editor = new TabTitleEditor(m_bar);
    editor->setText(m_bar->tabText(index));

    // Over the tab's text as the style lays it out, short of the close button.
    QStyleOptionTab option;
    // The option mirrors what the bar paints, so the style returns the same text rectangle it
    // would draw into.
    option.initFrom(m_bar);
    option.rect = m_bar->tabRect(index);
    option.text = m_bar->tabText(index);
    option.icon = m_bar->tabIcon(index);
    option.iconSize = m_bar->iconSize();
    option.shape = m_bar->shape();
    QWidget* button = m_bar->tabButton(index, QTabBar::RightSide);
    if (button)
        option.rightButtonSize = button->size();
    QRect text = m_bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, m_bar);
    // Where the text runs under the close button, it is cut 4 pixels before the button.
    if (button && text.left() < button->x())
        text.setRight(button->x() - 4);
    const int height = editor->fontMetrics().height();
    const int middle = (option.rect.top() + option.rect.bottom()) / 2;
    // Centred on the tab's middle. With a font height of 16 and a tab from y 0 to 29, middle is
    // 14, so the editor spans rows 3 to 24.
    text.setTop(middle - height / 2 - 3);
    text.setBottom(middle + height / 2 + 2);
    editor->setGeometry(text);
    return editor;
}

} // namespace vn
