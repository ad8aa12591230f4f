/*
 * Applies a user's filter one row at a time and drops it at the first row it cannot answer in
 * time. set() installs a filter and clears any earlier give-up. decide() times only
 * regular-expression filters, using the thread's processor clock, and reports the first reason
 * once through the handler. paintFilterProgress draws the running count in a box at the viewport's
 * top right.
 */
#include "ui/views/GuardedFilter.h"

#include "platform/ThreadClock.h"
#include "ui/kit/Theme.h"
#include "ui/views/FilterTrial.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

namespace vn {

void GuardedFilter::set(const SearchFilter& filter)
{
    m_filter = filter;
    m_gaveUp = GaveUp::No;
}

void GuardedFilter::giveUp(GaveUp why) const
{
    // Only the first reason a filter gives up is kept and reported; set() is the only reset.
    if (m_gaveUp != GaveUp::No)
        return;
    m_gaveUp = why;
    if (m_onGaveUp)
        m_onGaveUp();
}

// Only an expression the user wrote can be slow on a row; its cost is the
// thread's processor time, which a busy machine does not stretch.
SearchFilter::Verdict GuardedFilter::decide(const QString& text) const
{
    if (!m_filter.regex)
        return m_filter.decide(text);
    const platform::ThreadClock clock = platform::ThreadClock::ofThisThread();
    // When the clock gives no reading on both calls, both values are 0, so the row never counts as
    // slow.
    const qint64 before = clock.nanos().value_or(0);
    const SearchFilter::Verdict verdict = m_filter.decide(text);
    // Undecided is checked first, so it wins over Slow when a row is both.
    if (verdict == SearchFilter::Verdict::Undecided)
        giveUp(GaveUp::Undecided);
    else if (clock.nanos().value_or(0) - before > kMaxRowNanos)
        giveUp(GaveUp::Slow);
    return verdict;
}

QString GuardedFilter::reason(GaveUp why)
{
    return why == GaveUp::Undecided ? SearchFilter::kUndecidedText : FilterTrial::kSwitchedOffText;
}

void paintFilterProgress(QWidget* viewport, const Theme& theme, qint64 done, qint64 total)
{
    const QString text = QStringLiteral("正在筛选 %1 / %2 行").arg(done).arg(total);
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = Theme::interfaceFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Example: text 120 wide and 16 high gives a 136×24 box, 8 pixels from the right and top
    // edges.
    const int width = metrics.horizontalAdvance(text) + 16;
    const int height = metrics.height() + 8;
    const QRect box(viewport->width() - width - 8, 8, width, height);
    QColor back = theme.panel;
    back.setAlpha(235);
    painter.setPen(theme.line);
    painter.setBrush(back);
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(theme.text);
    painter.drawText(box, Qt::AlignCenter, text);
}

} // namespace vn
