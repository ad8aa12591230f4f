/*
 * Source editor with a line-number strip in the left viewport margin and code-aware Tab and Enter
 * keys. The strip is a plain child widget whose paint events the editor intercepts. updateLayout
 * sizes the strip from the block count and font, and updateRequest keeps it scrolled and repainted
 * in step with the text. Palette, font and style changes re-run the layout and ask the attached
 * highlighter whether its colours belong to the other theme.
 */
#include "ui/script/CodeEdit.h"

#include "ui/script/CodeColors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>

namespace vn {

CodeEdit::CodeEdit(QWidget* parent) : QPlainTextEdit(parent), gutter(new QWidget(this))
{
    gutter->installEventFilter(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateLayout(); });
    connect(this, &QPlainTextEdit::updateRequest, this, &CodeEdit::updateGutter);
    updateLayout();
}

int CodeEdit::gutterWidth() const
{
    int digits = 1;
    // Counts the decimal digits of the block count, at least one. For example, 1234 blocks gives 4
    // digits, so the width is four advances of "9" plus 16 pixels.
    for (int count = qMax(1, blockCount()); count >= 10; count /= 10)
        ++digits;
    return fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits + 16;
}

void CodeEdit::updateLayout()
{
    const int width = gutterWidth();
    // The margin makes room for the strip, which is then placed over it at the left edge of the
    // contents rect.
    setViewportMargins(width, 0, 0, 0);
    const QRect area = contentsRect();
    gutter->setGeometry(area.x(), area.y(), width, area.height());
}

void CodeEdit::updateGutter(const QRect& rect, int dy)
{
    // Scrolling moves the strip's pixels by the same amount as the text; other updates repaint
    // only the strip rows that changed.
    if (dy != 0)
        gutter->scroll(0, dy);
    else
        gutter->update(0, rect.y(), gutter->width(), rect.height());
    // An update covering the whole viewport comes with resizes and relayouts, so the width is
    // recomputed then.
    if (rect.contains(viewport()->rect()))
        updateLayout();
}

bool CodeEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != gutter || event->type() != QEvent::Paint)
        return QPlainTextEdit::eventFilter(watched, event);
    paintGutter();
    // Returning true replaces the strip's own paint handling with the drawn numbers.
    return true;
}

void CodeEdit::paintGutter()
{
    QPainter painter(gutter);
    painter.fillRect(gutter->rect(), palette().color(QPalette::Base));
    QColor pen = palette().color(QPalette::Text);
    pen.setAlpha(130);
    painter.setPen(pen);
    painter.setFont(font());
    const int lineHeight = fontMetrics().height();
    // Starts at the first visible block in viewport coordinates and walks down until past the
    // strip's bottom, skipping hidden blocks and blocks that end above the top.
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= gutter->height()) {
        const int height = qRound(blockBoundingRect(block).height());
        // Numbers are one-based and right-aligned 8 pixels short of the strip's right edge.
        if (block.isVisible() && top + height >= 0)
            painter.drawText(0, top, gutter->width() - 8, lineHeight, Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        block = block.next();
        top += height;
    }
}

void CodeEdit::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Tab) {
        insertPlainText(QStringLiteral("    "));
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        QTextCursor cursor = textCursor();
        // Only the text left of the cursor counts: its leading whitespace is copied to the new
        // line, and text after the cursor moves down unchanged.
        const QString before = cursor.block().text().left(cursor.positionInBlock());
        qsizetype indent = 0;
        while (indent < before.size() && before.at(indent).isSpace())
            ++indent;
        QString insert = QStringLiteral("\n") + before.left(indent);
        // With "    if (x) {" and the cursor at the end, the new line starts with eight spaces.
        if (before.trimmed().endsWith(QLatin1Char('{')))
            insert += QStringLiteral("    ");
        cursor.insertText(insert);
        setTextCursor(cursor);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CodeEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    updateLayout();
}

void CodeEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    const QEvent::Type type = event->type();
    // Font and style changes alter the gutter width and then fall through to the theme check, like
    // a palette change; any other event stops here.
    if (type == QEvent::FontChange || type == QEvent::StyleChange)
        updateLayout();
    else if (type != QEvent::PaletteChange)
        return;
    // Only a new theme changes its colours, and colouring the whole script
    // again for nothing held up the opening of the editor. A theme may come
    // as a palette alone, after the text was first coloured.
    if (highlighter && highlighter->staleForTheme())
        highlighter->rehighlight();
}

} // namespace vn
