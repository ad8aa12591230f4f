/*
 * Sizes connection tabs to their titles. Each tab's width is the measured title width plus
 * padding, cached per font in mutable members because tabSizeHint is const. The bar's own hint is
 * the sum of the tab widths, and its 60 px minimum lets it shrink, with the scroll buttons
 * reaching the tabs that no longer fit.
 */
#include "ui/kit/ConnectionBar.h"


#include <QFontMetrics>

#include <algorithm>

namespace vn {

ConnectionBar::ConnectionBar(QWidget* parent)
    : TearTabBar(parent)
{
    setObjectName(QStringLiteral("connections"));
    setMiddleClickClosing(true);
    setDrawBase(false);
    setExpanding(false);
    setMovable(true);
    setElideMode(Qt::ElideRight);
    setUsesScrollButtons(true);
    setMinimumWidth(0);
}

QSize ConnectionBar::tabSizeHint(int index) const
{
    // Asked for every tab whenever any tab changes: the widths of the titles
    // are measured once per font.
    if (m_widthsFont != font()) {
        m_widthsFont = font();
        m_textWidths.clear();
    }
    const QString text = tabText(index);
    auto found = m_textWidths.constFind(text);
    if (found == m_textWidths.cend()) {
        // Past 1024 distinct titles the cache is emptied, which bounds its growth.
        if (m_textWidths.size() > 1024)
            m_textWidths.clear();
        found = m_textWidths.insert(text, QFontMetrics(font()).horizontalAdvance(text));
    }
    // For example, a 100 px title with an icon gives 100 + 80 + 20 = 200 px, while a 10 px title
    // is clamped up to 128.
    int width = *found + 80;
    if (!tabIcon(index).isNull()) {
        width += 20;
    }
    return {std::clamp(width, 128, 230), 45};
}

QSize ConnectionBar::sizeHint() const
{
    int width = 0;
    for (int index = 0; index < count(); ++index) {
        width += tabSizeHint(index).width();
    }
    return {width, 45};
}

QSize ConnectionBar::minimumSizeHint() const
{
    return {60, 45};
}

} // namespace vn
