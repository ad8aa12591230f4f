#include "ui/views/LogLayout.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vn {

namespace {

// The newest rows whose layouts are kept when they are laid out: those a
// view that follows its log draws next. And the most layouts kept at all,
// whatever the size of the view.
constexpr int kKeptNewRows = 64;
constexpr std::size_t kMostKept = 1024;

} // namespace

LogLayout::LogLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document)
{
    measureLine();
}

void LogLayout::measureLine()
{
    m_font = document()->defaultFont();
    QTextLayout probe(QStringLiteral("Ag"), m_font);
    probe.beginLayout();
    const QTextLine line = probe.createLine();
    probe.endLayout();
    m_lineHeight = std::max<qreal>(1, line.height());
    m_ascent = line.ascent();
}

qreal LogLayout::lineWidth() const
{
    // Before the view first gives the page its width, rows are laid out
    // unwrapped rather than a character a line; the width, when it comes,
    // lays them out again.
    if (m_pageWidth <= 0)
        return 1e6;
    return std::max<qreal>(1, m_pageWidth - 2 * document()->documentMargin());
}

qreal LogLayout::top(const QTextBlock& block) const
{
    return document()->documentMargin() + block.firstLineNumber() * m_lineHeight;
}

int LogLayout::layOutLines(QTextLayout& layout, const QTextBlock& block, qreal* widest) const
{
    QTextOption option = document()->defaultTextOption();
    const QTextBlockFormat format = block.blockFormat();
    if (format.hasProperty(QTextFormat::LayoutDirection))
        option.setTextDirection(format.layoutDirection());
    layout.setTextOption(option);
    const qreal width = lineWidth();
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Every line is as high as the font's: a line whose glyphs came from
        // a taller fallback font keeps its baseline where the others have it.
        line.setPosition(QPointF(0, lines * m_lineHeight + m_ascent - line.ascent()));
        *widest = std::max(*widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    return lines;
}

std::unique_ptr<QTextLayout> LogLayout::rowLayout(const QTextBlock& block) const
{
    auto layout = std::make_unique<QTextLayout>(block);
    // Drawing shapes the text again unless the shapes of the laying out are
    // kept; the layout lives only as long as the drawing.
    layout->setCacheEnabled(true);
    qreal widest = 0;
    layOutLines(*layout, block, &widest);
    return layout;
}

QTextLayout* LogLayout::kept(const QTextBlock& block) const
{
    const auto found = m_kept.find(block.fragmentIndex());
    if (found == m_kept.end() || found->second.position != block.position()
        || found->second.length != block.length())
        return nullptr;
    return found->second.layout.get();
}

void LogLayout::keep(const QTextBlock& block, std::unique_ptr<QTextLayout> layout, quint64 drawing)
{
    if (m_kept.size() >= kMostKept)
        forgetUnused();
    if (m_kept.size() >= kMostKept)
        m_kept.clear();
    m_kept[block.fragmentIndex()] = KeptRow{block.position(), block.length(), drawing, std::move(layout)};
}

void LogLayout::forgetFrom(int from)
{
    std::erase_if(m_kept, [from](const auto& entry) { return entry.second.position >= from; });
}

void LogLayout::forgetUnused()
{
    // Those the last drawing passed by as well as this one.
    std::erase_if(m_kept, [this](const auto& entry) { return entry.second.drawing + 1 < m_drawings; });
}

void LogLayout::layOut(const QTextBlock& block)
{
    ++m_rowsLaidOut;
    QTextBlock row = block;
    row.setUserState(m_generation);
    if (!block.isVisible()) {
        row.setLineCount(0);
        m_kept.erase(block.fragmentIndex());
        return;
    }
    auto layout = std::make_unique<QTextLayout>(block);
    const bool keepIt = document()->blockCount() - block.blockNumber() <= kKeptNewRows;
    // Kept, the layout keeps the shapes it has made, which the drawing uses.
    layout->setCacheEnabled(keepIt);
    row.setLineCount(std::max(1, layOutLines(*layout, block, &m_widest)));
    if (keepIt)
        keep(block, std::move(layout), m_drawings + 1);
    else
        m_kept.erase(block.fragmentIndex());
}

bool LogLayout::layOutStale(qint64 budgetNanos)
{
    QElapsedTimer clock;
    clock.start();
    // Rows done since the change are passed over: a few nanoseconds each.
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        if (block.userState() == m_generation)
            continue;
        layOut(block);
        if (clock.nsecsElapsed() >= budgetNanos && block.previous().isValid()) {
            scheduleStale();
            return true;
        }
    }
    m_staleLeft = false;
    return false;
}

void LogLayout::scheduleStale()
{
    if (!m_staleLeft)
        QTimer::singleShot(1, Qt::PreciseTimer, this, &LogLayout::continueStale);
    m_staleLeft = true;
}

void LogLayout::continueStale()
{
    m_staleLeft = false;
    layOutStale(kAfreshBudgetNanos);
    reportSize();
    Q_EMIT update(QRectF(0, 0, 1e9, 1e9));
}

void LogLayout::reportSize()
{
    const QSizeF size = documentSize();
    if (size != m_reported) {
        m_reported = size;
        Q_EMIT documentSizeChanged(size);
    }
}

void LogLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument* doc = document();
    const qreal page = doc->pageSize().width();
    // A new page size, font or text option comes as a change of the whole
    // document, and so does a document set anew.
    const bool whole = from == 0 && charsAdded >= doc->characterCount() - 1;
    QTextBlock first;
    if (whole || page != m_pageWidth || doc->defaultFont() != m_font) {
        m_kept.clear();
        m_pageWidth = page;
        measureLine();
        m_widest = 0;
        ++m_generation;
        layOutStale(kAfreshBudgetNanos);
    } else if (charsAdded > 0 || charsRemoved > 0) {
        // The rows changed, newest first, as long as the time lasts; the
        // others keep the line count they had until a later turn.
        QElapsedTimer clock;
        clock.start();
        // Rows after the change moved, or went; those the change touched are
        // laid out again below.
        forgetFrom(from);
        first = doc->findBlock(from);
        QTextBlock last = doc->findBlock(std::max(from, from + charsAdded - 1));
        // A row appended after the last begins with the end of the last: the
        // last row's text is as it was.
        if (charsRemoved == 0 && first.next().isValid() && from == first.position() + first.length() - 1) {
            first = first.next();
            if (last.position() < first.position())
                last = first;
        }
        bool late = false;
        for (QTextBlock block = last; block.isValid(); block = block.previous()) {
            if (late) {
                block.setUserState(-1);
                m_kept.erase(block.fragmentIndex());
            } else {
                layOut(block);
                late = clock.nsecsElapsed() >= kChangeBudgetNanos;
            }
            if (block == first)
                break;
        }
        if (late)
            scheduleStale();
    }
    reportSize();
    // What lies above the change stays where it was: rows appended to a
    // view that follows them repaint only the rows that came in.
    const qreal changed = whole || !first.isValid() ? 0 : top(first);
    Q_EMIT update(QRectF(0, changed, 1e9, 1e9));
}

QSizeF LogLayout::documentSize() const
{
    const QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    return QSizeF(std::max(m_pageWidth, m_widest + 2 * margin), doc->lineCount() * m_lineHeight + 2 * margin);
}

QRectF LogLayout::frameBoundingRect(QTextFrame* frame) const
{
    if (frame != document()->rootFrame())
        return QRectF();
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF LogLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (!block.isValid())
        return QRectF();
    const qreal height = block.isVisible() ? block.lineCount() * m_lineHeight : 0;
    return QRectF(document()->documentMargin(), top(block), m_pageWidth > 0 ? std::max(lineWidth(), m_widest) : m_widest,
                  height);
}

int LogLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const
{
    const QTextDocument* doc = document();
    const int lines = doc->lineCount();
    const int line = int(std::floor((point.y() - doc->documentMargin()) / m_lineHeight));
    if (lines <= 0 || line < 0)
        return accuracy == Qt::ExactHit ? -1 : 0;
    if (line >= lines)
        return accuracy == Qt::ExactHit ? -1 : doc->characterCount() - 1;
    const QTextBlock block = doc->findBlockByLineNumber(line);
    if (!block.isValid())
        return -1;
    std::unique_ptr<QTextLayout> made;
    QTextLayout* layout = kept(block);
    if (!layout) {
        made = rowLayout(block);
        layout = made.get();
    }
    const QTextLine textLine = layout->lineAt(line - block.firstLineNumber());
    if (!textLine.isValid())
        return block.position();
    const qreal x = point.x() - doc->documentMargin();
    if (accuracy == Qt::ExactHit && (x < textLine.x() || x > textLine.x() + textLine.naturalTextWidth()))
        return -1;
    return block.position() + textLine.xToCursor(x);
}

void LogLayout::draw(QPainter* painter, const PaintContext& context)
{
    const QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(0, 0, 1e9, 1e9);
    const int lines = doc->lineCount();
    const int line = std::max(0, int(std::floor((clip.top() - margin) / m_lineHeight)));
    if (line >= lines)
        return;
    ++m_drawings;
    painter->setPen(context.palette.color(QPalette::Text));
    for (QTextBlock block = doc->findBlockByLineNumber(line); block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        const QPointF origin(margin, top(block));
        if (origin.y() > clip.bottom())
            break;
        const int start = block.position();
        const int end = start + block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& selection : context.selections) {
            const int from = std::max(selection.cursor.selectionStart(), start);
            const int to = std::min(selection.cursor.selectionEnd(), end);
            if (from < to)
                selections.append(QTextLayout::FormatRange{from - start, to - from, selection.format});
        }
        // A row still waiting to be laid out for a new width draws only as
        // many lines as it has room for.
        QRectF rowClip = clip;
        rowClip.setBottom(std::min(clip.bottom(), origin.y() + (block.lineCount() - 0.5) * m_lineHeight));
        QTextLayout* layout = kept(block);
        if (layout) {
            m_kept[block.fragmentIndex()].drawing = m_drawings;
        } else {
            ++m_rowsShapedToDraw;
            std::unique_ptr<QTextLayout> made = rowLayout(block);
            layout = made.get();
            keep(block, std::move(made), m_drawings);
        }
        layout->draw(painter, origin, selections, rowClip);
        if (context.cursorPosition >= start && context.cursorPosition < end)
            layout->drawCursor(painter, origin, context.cursorPosition - start);
    }
    forgetUnused();
}

} // namespace vn
