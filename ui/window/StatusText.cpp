/*
 * Keeps the status line's text outside QLabel. Fields are joined with four spaces into m_line, and
 * paintEvent draws fitted(), which drops the highest-ranked fields one at a time and elides what
 * is left. show() is the one path by which a new line enters. It compares the line's digit-folded
 * shape with the last measured one, and only on a change drops the cached hint and advance and
 * asks the layout for room. It emits roomChanged when the size or the rank-0 part changed.
 * Measurements live in mutable caches, cleared on a font or style change.
 */
#include "ui/window/StatusText.h"

#include "ui/kit/PlainText.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace vn {

namespace {

const QString Separator = QStringLiteral("    ");

QString joined(const QList<StatusText::Field>& fields)
{
    QStringList texts;
    for (const StatusText::Field& field : fields)
        texts.append(field.text);
    return texts.join(Separator);
}

} // namespace

StatusText::StatusText(const QString& text, QWidget* parent) : QLabel(parent)
{
    makePlain(this);
    m_fields = {Field{text, 0}};
    m_line = text;
    m_shape = shapeOf(text);
    m_kept = text;
    // The label's own text stays empty, so screen readers get the line through the accessible
    // name, which is renewed with each new line.
    setAccessibleName(text);
}

void StatusText::setFields(const QList<Field>& fields)
{
    m_fields = fields;
    show(joined(fields));
}

void StatusText::setText(const QString& text)
{
    setFields({Field{text, 0}});
}

void StatusText::show(QString line)
{
    // An unchanged line costs nothing: no repaint, no measuring and no signal.
    if (line == m_line)
        return;
    m_line = std::move(line);
    setAccessibleName(m_line);
    bool resized = false;
    // Example: with digits of one width, going from "12 calls" to "13 calls" gives the same shape
    // "00 calls" and skips measuring. Going from "9" to "10" lengthens the shape, so the hint is
    // measured again.
    QString shape = shapeOf(m_line);
    if (shape != m_shape) {
        m_shape = std::move(shape);
        const QSize before = m_hint;
        forgetMeasures();
        // An empty previous hint counts as resized, since there was no size to compare with.
        resized = before.isEmpty() || measured() != before;
        if (resized)
            updateGeometry();
    }
    // Only this label's contents are repainted, not the rest of the bar.
    update(contentsRect());
    QString kept = keptLine();
    if (resized || kept != m_kept) {
        m_kept = std::move(kept);
        Q_EMIT roomChanged();
    }
}

QString StatusText::shapeOf(const QString& line) const
{
    // Checked once per font: m_evenDigits stays 1 only if each of 1 to 9 advances exactly as far
    // as 0.
    if (m_evenDigits < 0) {
        const QFontMetrics metrics = fontMetrics();
        const int zero = metrics.horizontalAdvance(u'0');
        m_evenDigits = 1;
        for (char16_t digit = u'1'; digit <= u'9'; ++digit)
            m_evenDigits &= int(metrics.horizontalAdvance(QChar(digit)) == zero);
    }
    if (!m_evenDigits)
        return line;
    QString shape = line;
    for (QChar& c : shape) {
        if (c >= u'1' && c <= u'9')
            c = u'0';
    }
    return shape;
}

QString StatusText::keptLine() const
{
    QList<Field> kept;
    for (const Field& field : m_fields) {
        if (field.rank <= 0)
            kept.append(field);
    }
    return joined(kept);
}

void StatusText::forgetMeasures()
{
    m_hint = QSize();
    m_advance = -1;
}

int StatusText::advance() const
{
    if (m_advance < 0)
        m_advance = fontMetrics().horizontalAdvance(m_line);
    return m_advance;
}

QString StatusText::fitted(int width) const
{
    if (width < 0)
        width = contentsRect().width();
    // Measured as below: a line whose rounded width fits is shown whole, not
    // cut for the fraction of a pixel the font's advances add up to.
    if (advance() <= width)
        return m_line;
    const QFontMetrics metrics = fontMetrics();
    QList<Field> fields = m_fields;
    // Example: fields ranked 0, 2 and 1 that do not fit lose the rank-2 field first, then the
    // rank-1 one; among equal ranks max_element takes the first. Once only rank-0 fields remain
    // the loop stops, and the line is elided on the right.
    while (metrics.horizontalAdvance(joined(fields)) > width) {
        const auto highest = std::max_element(fields.begin(), fields.end(),
                                              [](const Field& a, const Field& b) { return a.rank < b.rank; });
        if (highest == fields.end() || highest->rank <= 0)
            break;
        fields.erase(highest);
    }
    const QString line = joined(fields);
    if (metrics.horizontalAdvance(line) <= width)
        return line;
    return metrics.elidedText(line, Qt::ElideRight, width);
}

int StatusText::keptWidth() const
{
    const QMargins margins = contentsMargins();
    // Adds the same margins as measured() but counts only the rank-0 text, so StatusLine can
    // reserve room for what is never dropped.
    return fontMetrics().horizontalAdvance(m_kept) + margins.left() + margins.right() + 2 * margin();
}

// What a label of this line asks for, measured as a label measures its own
// text: the line's extent, the label's margins and indent around it.
QSize StatusText::measured() const
{
    // The hint is kept until forgetMeasures() empties it, which show() does only when the shape
    // changes.
    if (m_hint.isEmpty()) {
        const QFontMetrics metrics = fontMetrics();
        const int align = int(QStyle::visualAlignment(layoutDirection(), alignment()));
        int wide = 2 * margin();
        int high = wide;
        int indentation = indent();
        if (indentation < 0 && frameWidth())
            indentation = metrics.horizontalAdvance(u'x') - margin() * 2;
        if (indentation > 0) {
            if (align & (Qt::AlignLeft | Qt::AlignRight))
                wide += indentation;
            if (align & (Qt::AlignTop | Qt::AlignBottom))
                high += indentation;
        }
        const QMargins margins = contentsMargins();
        const QSize around(margins.left() + margins.right(), margins.top() + margins.bottom());
        const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
        const QRect bounds = metrics.boundingRect(0, 0, 2000 - wide - around.width(), 2000, flags, m_line);
        m_hint = (QSize(bounds.width() + wide, bounds.height() + high) + around).expandedTo(minimumSize());
    }
    return m_hint;
}

QSize StatusText::sizeHint() const
{
    return measured();
}

void StatusText::changeEvent(QEvent* event)
{
    // Another font or style measures the line anew.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        forgetMeasures();
        // Reset before shapeOf() runs, so the shape is taken with the new font's digit widths.
        m_evenDigits = -1;
        m_shape = shapeOf(m_line);
    }
    QLabel::changeEvent(event);
}

QSize StatusText::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // The width of two ellipsis characters but the full line's height, so the bar can squeeze the
    // text almost away without changing its height.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("……")) + margins.left() + margins.right();
    return {width, measured().height()};
}

void StatusText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    // Paints the fitted text within the frame and margin, with the label's alignment and palette
    // role, so the painted text follows the current width without any new geometry.
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), fitted(area.width()), foregroundRole());
}

} // namespace vn
