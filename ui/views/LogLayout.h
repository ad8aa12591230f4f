#pragma once

#include <QAbstractTextDocumentLayout>

#include <memory>
#include <unordered_map>

class QTextBlock;
class QTextLayout;

namespace vn {

// The layout of a log view's document: rows one under the other, each the
// same height a line, wrapped to the page width. A row's place is its first
// line's number, which the document keeps summed in its block tree, so rows
// leaving the top, or hidden by a filter, cost the rows they touch and never
// a walk over the rows below them. Qt's own document layout keeps each row's
// place from the top, and taking rows off a full view of wrapping rows moved
// all the others, tens of milliseconds a batch.
//
// A row is laid out when it changes, only to count its lines; the document
// keeps the count and no layout is kept with the row. The rows drawn, and the
// row a point falls in, are laid out again for the moment they are needed. A
// layout kept with each row held eight small blocks of heap a row, spread
// through the heap, so pages closed gave little of their memory back.
//
// The rows on screen are the exception: the layouts of the rows drawn last,
// and of the newest rows, which a view following its log draws next, are
// kept until a drawing passes them by. A view scrolled by a row, or drawn
// again over a picture, draws them as they are; laying out each drawn row
// anew cost more than the rest of a view's drawing together.
//
// A change of width or font lays every row out again, as any text view does.
// Either is done a bounded piece a turn, the newest rows first: those are the
// ones a view following its log shows, and until the rows above them are done
// the view is only a little off in its scroll bar.
class LogLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit LogLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // What one turn of the event loop may spend laying out rows afresh, and
    // what a change may spend on the rows it touched; the rest waits.
    static constexpr qint64 kAfreshBudgetNanos = 3'000'000;
    static constexpr qint64 kChangeBudgetNanos = 4'000'000;

    qreal lineHeight() const { return m_lineHeight; }
    // Whether rows laid out for an older width or font are still waiting.
    bool isLayingOutAfresh() const { return m_staleLeft; }
    // Rows laid out so far, for those who measure.
    quint64 rowsLaidOut() const { return m_rowsLaidOut; }
    // The row laid out as it is drawn, in a layout the caller owns.
    std::unique_ptr<QTextLayout> rowLayout(const QTextBlock& block) const;
    // Rows laid out anew to be drawn, having no layout kept; and the
    // layouts kept. For those who measure.
    quint64 rowsShapedToDraw() const { return m_rowsShapedToDraw; }
    std::size_t rowsKept() const { return m_kept.size(); }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    void layOut(const QTextBlock& block);
    // Lays the row's lines out in the given layout, which was made for the
    // row; answers how many there are and how wide the widest is.
    int layOutLines(QTextLayout& layout, const QTextBlock& block, qreal* widest) const;
    // Lays out, newest first, rows laid out before the last change of width
    // or font, until the time is spent; goes on in a later turn if rows are
    // left. True when some were left.
    bool layOutStale(qint64 budgetNanos);
    void scheduleStale();
    void continueStale();
    void reportSize();
    void measureLine();
    qreal top(const QTextBlock& block) const;
    qreal lineWidth() const;
    // The row's kept layout, or null.
    QTextLayout* kept(const QTextBlock& block) const;
    void keep(const QTextBlock& block, std::unique_ptr<QTextLayout> layout, quint64 drawing);
    // Forgets the layouts of rows that began at `from` or after, and those
    // no drawing has used lately.
    void forgetFrom(int from);
    void forgetUnused();

    qreal m_lineHeight = 1;
    qreal m_ascent = 0;
    qreal m_pageWidth = -1;
    QFont m_font;
    // The widest row laid out since the last full layout, for a page that
    // does not wrap; it does not shrink as rows leave.
    qreal m_widest = 0;
    QSizeF m_reported;
    // Each row is marked (its user state) with the layout it was laid out
    // for; a change of width or font makes a new one, and a row a change
    // left for later has none.
    int m_generation = 0;
    bool m_staleLeft = false;
    quint64 m_rowsLaidOut = 0;
    quint64 m_rowsShapedToDraw = 0;

    // A layout kept for drawing, under its row's block (fragmentIndex). It
    // holds while the row begins where it began, with the length it had:
    // every change to the document forgets the rows it touched or moved.
    struct KeptRow {
        int position = 0;
        int length = 0;
        // The drawing that last drew it, or the next one for a new row.
        quint64 drawing = 0;
        std::unique_ptr<QTextLayout> layout;
    };
    std::unordered_map<int, KeptRow> m_kept;
    quint64 m_drawings = 0;
};

} // namespace vn
