/*
 * Lays parts out on a single row while their minimum widths fit, and otherwise folds them into
 * several lines. linesFor chooses the lines: parts marked OwnLineWhenFolded follow the others, and
 * flow breaks each group greedily by minimum width; place then gives each part its width within a
 * line. setGeometry stores a snapshot of every part's sizes from measure and skips the work when
 * the rect and the snapshot are unchanged, and heightForWidth keeps a small ring of recent
 * answers; relayout clears both. Spacers add their width but no spacing, and hidden parts are left
 * out.
 */
#include "ui/kit/FoldingRow.h"

#include <QWidget>

#include <algorithm>

namespace vn {

namespace {

// Holds one part's working width inside place: its bounds, its current size, and its weight for
// share.
struct Slot {
    int minimum = 0;
    int maximum = 0;
    int size = 0;
    int weight = 0;
};

// Hands `extra` pixels to the slots by weight, never past a slot's maximum;
// what a full slot cannot take goes round to the others.
int share(QList<Slot*> open, int extra)
{
    // Each round first fills and removes every slot whose weighted share reaches its remaining
    // room, then starts over, since the freed pixels change the others' shares. Only a round with
    // no full slot hands out the shares, with rounding leftovers given one pixel each from the
    // front. For example, with extra 10, equal weights and rooms 3 and 100, the first slot fills
    // at 3 and the next round gives the other 7; whatever cannot be placed is returned.
    while (extra > 0 && !open.isEmpty()) {
        int total = 0;
        for (const Slot* slot : std::as_const(open))
            total += slot->weight;
        bool capped = false;
        // Walking from the back lets removeAt leave the indexes still to be visited unchanged.
        for (qsizetype index = open.size() - 1; index >= 0; --index) {
            Slot* slot = open.at(index);
            const int room = slot->maximum - slot->size;
            if (int(qint64(extra) * slot->weight / total) >= room) {
                slot->size += room;
                extra -= room;
                open.removeAt(index);
                capped = true;
            }
        }
        if (capped)
            continue;
        int given = 0;
        for (Slot* slot : std::as_const(open)) {
            const int part = int(qint64(extra) * slot->weight / total);
            slot->size += part;
            given += part;
        }
        extra -= given;
        for (Slot* slot : std::as_const(open)) {
            if (extra <= 0)
                break;
            if (slot->size < slot->maximum) {
                ++slot->size;
                --extra;
            }
        }
        if (given == 0 && extra > 0)
            break; // every open slot is full to the pixel
    }
    return extra;
}

} // namespace

FoldingRow::FoldingRow(QWidget* parent) : QLayout(parent)
{
    // Every height-cache entry starts with width -1 as its empty mark.
    m_heights.fill({-1, 0});
    setSpacing(8);
}

FoldingRow::~FoldingRow()
{
    // takeAt removes the part and returns its item, or null once none are left, which ends the
    // loop; the layout deletes each item.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FoldingRow::insertPart(int index, QLayoutItem* item, int stretch, Placement placement)
{
    // Any out-of-range index, -1 included, appends the part.
    if (index < 0 || index > m_parts.size())
        index = int(m_parts.size());
    // Whether the part is a spacer is fixed here, when it is inserted.
    m_parts.insert(index, Part{item, stretch, placement, item->spacerItem() != nullptr});
    relayout();
}

void FoldingRow::addWidget(QWidget* widget, int stretch, Placement placement)
{
    insertWidget(-1, widget, stretch, placement);
}

void FoldingRow::insertWidget(int index, QWidget* widget, int stretch, Placement placement)
{
    // addChildWidget reparents the widget to the layout's parent widget.
    addChildWidget(widget);
    insertPart(index, new QWidgetItem(widget), stretch, placement);
}

void FoldingRow::addSpacing(int size)
{
    insertPart(-1, new QSpacerItem(size, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, InRow);
}

void FoldingRow::addStretch(int stretch)
{
    insertPart(-1, new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), stretch, InRow);
}

void FoldingRow::setLineSpacing(int pixels)
{
    // A negative value is clamped to 0, and any change forces a new layout.
    m_lineSpacing = std::max(0, pixels);
    relayout();
}

void FoldingRow::addItem(QLayoutItem* item)
{
    insertPart(-1, item, 0, InRow);
}

int FoldingRow::count() const
{
    return int(m_parts.size());
}

QLayoutItem* FoldingRow::itemAt(int index) const
{
    return index >= 0 && index < m_parts.size() ? m_parts.at(index).item : nullptr;
}

QLayoutItem* FoldingRow::takeAt(int index)
{
    if (index < 0 || index >= m_parts.size())
        return nullptr;
    QLayoutItem* item = m_parts.takeAt(index).item;
    // The item goes back to the caller, and the cached placement is dropped.
    relayout();
    return item;
}

int FoldingRow::gap() const
{
    return std::max(0, spacing());
}

bool FoldingRow::shown(int index) const
{
    const Part& part = m_parts.at(index);
    // Spacers always count as shown, even though a QSpacerItem reports itself as empty; widgets
    // whose item is empty, such as hidden ones, do not.
    return part.spacer || !part.item->isEmpty();
}

bool FoldingRow::isSpacer(int index) const
{
    return m_parts.at(index).spacer;
}

// Spacers take their own width and no spacing, as in a box layout; a spacing
// stands between two parts that are not spacers.
int FoldingRow::minimumWidthOf(const Line& line) const
{
    // For example, a 10 px spacer, a 50 px button and a 40 px button with spacing 8 give 10 + 50 +
    // 8 + 40 = 108.
    int width = 0;
    bool partBefore = false;
    for (const int index : line) {
        if (!isSpacer(index)) {
            if (partBefore)
                width += gap();
            partBefore = true;
        }
        width += m_parts.at(index).item->minimumSize().width();
    }
    return width;
}

int FoldingRow::heightOf(const Line& line) const
{
    int height = 0;
    for (const int index : line) {
        const QLayoutItem* item = m_parts.at(index).item;
        // Each height is the size hint clamped to the range from the minimum to the larger of
        // minimum and maximum; the outer max keeps that range valid when the maximum is below the
        // minimum.
        height = std::max(height, std::clamp(item->sizeHint().height(), item->minimumSize().height(),
                                             std::max(item->minimumSize().height(), item->maximumSize().height())));
    }
    return height;
}

QList<FoldingRow::Line> FoldingRow::flow(const Line& parts, int width) const
{
    QList<Line> lines;
    Line current;
    // Closing a line drops the spacers at both its ends, and a line holding nothing but spacers is
    // discarded.
    const auto finish = [&] {
        while (!current.isEmpty() && isSpacer(current.constFirst()))
            current.removeFirst();
        while (!current.isEmpty() && isSpacer(current.constLast()))
            current.removeLast();
        if (!current.isEmpty())
            lines.append(current);
        current.clear();
    };
    for (const int index : parts) {
        Line tried = current;
        tried.append(index);
        // A part always joins a line that has no non-spacer part yet, even when it is too wide, so
        // no part is ever dropped and an oversized part gets a line to itself.
        const bool hasPart = std::any_of(current.cbegin(), current.cend(), [this](int each) { return !isSpacer(each); });
        if (hasPart && minimumWidthOf(tried) > width) {
            if (isSpacer(index))
                continue; // a spacing at a break is dropped
            finish();
            current.append(index);
        } else {
            current = tried;
        }
    }
    finish();
    return lines;
}

QList<FoldingRow::Line> FoldingRow::linesFor(int innerWidth) const
{
    Line all;
    for (int index = 0; index < m_parts.size(); ++index) {
        if (shown(index))
            all.append(index);
    }
    // When everything fits by minimum width the row stays on one line, whatever the placements.
    if (minimumWidthOf(all) <= innerWidth)
        return {all};
    Line inRow;
    Line own;
    for (const int index : std::as_const(all))
        (m_parts.at(index).placement == OwnLineWhenFolded ? own : inRow).append(index);
    QList<Line> lines = flow(inRow, innerWidth);
    lines.append(flow(own, innerWidth));
    return lines;
}

int FoldingRow::oneLineWidth() const
{
    Line all;
    for (int index = 0; index < m_parts.size(); ++index) {
        if (shown(index))
            all.append(index);
    }
    const QMargins margins = contentsMargins();
    // This is the width the row needs to stay on one line: the shown parts' minimum widths and
    // spacings, plus the side margins.
    return minimumWidthOf(all) + margins.left() + margins.right();
}

int FoldingRow::lineCount(int width) const
{
    const QMargins margins = contentsMargins();
    return int(linesFor(width - margins.left() - margins.right()).size());
}

QSize FoldingRow::sizeHint() const
{
    int width = 0;
    int height = 0;
    bool partBefore = false;
    Line all;
    for (int index = 0; index < m_parts.size(); ++index) {
        if (!shown(index))
            continue;
        all.append(index);
        if (!isSpacer(index)) {
            if (partBefore)
                width += gap();
            partBefore = true;
        }
        // This uses the same spacing rule as minimumWidthOf but with size hints, and the height is
        // that of all shown parts on one line, so the hint describes the unfolded row.
        width += m_parts.at(index).item->sizeHint().width();
    }
    height = heightOf(all);
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

// Folded as far as it goes, the row is as wide as its widest part.
QSize FoldingRow::minimumSize() const
{
    int width = 0;
    int height = 0;
    for (int index = 0; index < m_parts.size(); ++index) {
        // Spacers are ignored here because flow drops them at line breaks.
        if (!shown(index) || isSpacer(index))
            continue;
        const QSize least = m_parts.at(index).item->minimumSize();
        width = std::max(width, least.width());
        height = std::max(height, least.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

Qt::Orientations FoldingRow::expandingDirections() const
{
    Qt::Orientations directions;
    for (int index = 0; index < m_parts.size(); ++index) {
        if (shown(index) && !isSpacer(index))
            directions |= m_parts.at(index).item->expandingDirections();
    }
    return directions;
}

bool FoldingRow::hasHeightForWidth() const
{
    // This is always true, because folding makes the height depend on the width.
    return true;
}

int FoldingRow::heightForWidth(int width) const
{
    // Answers for up to kHeightCache recent widths are kept in a ring, and m_nextHeight points at
    // the entry the next new answer overwrites.
    for (const auto& [asked, height] : m_heights) {
        if (asked == width)
            return height;
    }
    const QMargins margins = contentsMargins();
    const QList<Line> lines = linesFor(width - margins.left() - margins.right());
    int height = margins.top() + margins.bottom();
    for (qsizetype index = 0; index < lines.size(); ++index)
        height += heightOf(lines.at(index)) + (index > 0 ? m_lineSpacing : 0);
    m_heights[m_nextHeight] = {width, height};
    m_nextHeight = (m_nextHeight + 1) % kHeightCache;
    return height;
}

FoldingRow::Layout FoldingRow::measure() const
{
    // The snapshot holds each part's hint, bounds, expanding directions and shown state, plus the
    // margins and the spacing; invalidate compares it with the snapshot setGeometry stored to tell
    // whether anything that affects placement has changed.
    Layout layout;
    layout.parts.reserve(m_parts.size());
    for (int index = 0; index < m_parts.size(); ++index) {
        const QLayoutItem* item = m_parts.at(index).item;
        layout.parts.append(Measure{item->sizeHint(), item->minimumSize(), item->maximumSize(),
                                    item->expandingDirections(), shown(index)});
    }
    layout.margins = contentsMargins();
    layout.gap = gap();
    return layout;
}

// A layout among the parts tells its size only once invalidated along with
// the row, and may arrange its own parts anew at the same size: such a row
// passes every request on.
bool FoldingRow::hasNestedLayout() const
{
    return std::any_of(m_parts.cbegin(), m_parts.cend(), [](const Part& part) { return part.item->layout() != nullptr; });
}

void FoldingRow::invalidate()
{
    // If the snapshot from the last placement still matches and no part is a layout, the cached
    // placement and heights are kept.
    if (m_placed && !hasNestedLayout() && *m_placed == measure())
        return;
    relayout();
}

void FoldingRow::relayout()
{
    // This drops the snapshot, its rect and all cached heights before QLayout::invalidate, so the
    // next setGeometry and heightForWidth compute everything again.
    m_placed.reset();
    m_placedRect = QRect();
    m_heights.fill({-1, 0});
    QLayout::invalidate();
}

void FoldingRow::place(const Line& line, const QRect& area) const
{
    // Every part first takes its size hint clamped to its bounds, and the spacings between
    // non-spacer parts are set aside from the width.
    QList<Slot> slots;
    slots.reserve(line.size());
    int spacings = 0;
    int hinted = 0;
    bool partBefore = false;
    for (const int index : line) {
        const Part& part = m_parts.at(index);
        if (!isSpacer(index)) {
            if (partBefore)
                spacings += gap();
            partBefore = true;
        }
        Slot slot;
        slot.minimum = part.item->minimumSize().width();
        slot.maximum = std::max(slot.minimum, part.item->maximumSize().width());
        slot.size = std::clamp(part.item->sizeHint().width(), slot.minimum, slot.maximum);
        slots.append(slot);
        hinted += slot.size;
    }
    const int room = area.width() - spacings;
    // With width to spare, parts with a stretch share the surplus by stretch. Only what they
    // cannot take goes to horizontally expanding parts, at weight 1 each, and anything still left
    // stays empty at the right end of the line.
    if (hinted <= room) {
        QList<Slot*> stretched;
        QList<Slot*> expanding;
        for (qsizetype at = 0; at < line.size(); ++at) {
            const Part& part = m_parts.at(line.at(at));
            if (part.stretch > 0) {
                slots[at].weight = part.stretch;
                stretched.append(&slots[at]);
            } else if (part.item->expandingDirections() & Qt::Horizontal) {
                slots[at].weight = 1;
                expanding.append(&slots[at]);
            }
        }
        share(expanding, share(stretched, room - hinted));
    } else {
        // Short of room: every part gives up the same share of what it could lose.
        int spare = 0;
        for (const Slot& slot : std::as_const(slots))
            spare += slot.size - slot.minimum;
        // For example, with parts 40 and 20 px above their minimums (60 spare) and 30 px too
        // little room, the cuts are 40×30/60 = 20 and 20×30/60 = 10; pixels lost to truncation are
        // then taken one each from the front. Because the deficit is capped at the spare width, no
        // part goes below its minimum and the parts can run past the area.
        const int deficit = std::min(spare, hinted - room);
        int taken = 0;
        for (Slot& slot : slots) {
            if (spare <= 0)
                break;
            const int cut = int(qint64(slot.size - slot.minimum) * deficit / spare);
            slot.size -= cut;
            taken += cut;
        }
        for (Slot& slot : slots) {
            if (taken >= deficit)
                break;
            if (slot.size > slot.minimum) {
                --slot.size;
                ++taken;
            }
        }
    }
    // Positions run from the area's left edge with the same spacing rule, and every part gets the
    // full line height.
    int x = area.x();
    partBefore = false;
    for (qsizetype at = 0; at < line.size(); ++at) {
        const int index = line.at(at);
        if (!isSpacer(index)) {
            if (partBefore)
                x += gap();
            partBefore = true;
        }
        m_parts.at(index).item->setGeometry(QRect(x, area.y(), slots.at(at).size, area.height()));
        x += slots.at(at).size;
    }
}

void FoldingRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    // When both the rect and the parts' sizes are unchanged and no part is a layout, the earlier
    // placement stands; QLayout::setGeometry still records the rect first.
    if (m_placed && rect == m_placedRect && !hasNestedLayout())
        return;
    m_placed = measure();
    m_placedRect = rect;
    ++m_placements;
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<Line> lines = linesFor(inner.width());
    // A single line fills the whole inner rect; with several lines, each gets its own height,
    // stacked from the top and separated by the line spacing.
    if (lines.size() == 1) {
        place(lines.constFirst(), inner);
        return;
    }
    int y = inner.y();
    for (const Line& line : lines) {
        const int height = heightOf(line);
        place(line, QRect(inner.x(), y, inner.width(), height));
        y += height + m_lineSpacing;
    }
}

} // namespace vn
