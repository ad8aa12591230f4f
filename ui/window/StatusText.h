#pragma once

#include <QLabel>
#include <QList>

namespace vn {

// The left text of the status bar: fields joined by four spaces. Its text()
// is always the whole line; what it paints is what fits its width. Fields
// with the highest rank go first, one at a time; the rank-0 fields stay and
// are elided last. It claims only a few characters of minimum width, so the
// status bar never has to lay it over its neighbours.
//
// The line changes with every count a page's traffic moves. A label's own
// text would lay the whole bar, and after it the window, out again and paint
// every part of the bar each time (a label asks for a new geometry on every
// text, and the bar repaints itself whenever its layout is asked for): the
// line is kept here instead, and only a line of another size asks for room.
// Where the font's digits are all of one width, a count that keeps its
// number of digits is not even measured.
class StatusText : public QLabel {
    Q_OBJECT
public:
    struct Field {
        QString text;
        int rank = 0; // 0 is kept; of the others the highest is dropped first
    };

    explicit StatusText(const QString& text, QWidget* parent = nullptr);

    // Sets the fields; text() becomes them joined.
    void setFields(const QList<Field>& fields);
    // One field that is never dropped.
    void setText(const QString& text);
    // The whole line (the label's own text stays empty).
    const QString& text() const { return m_line; }
    // What is painted in `width` pixels (the current width by default).
    QString fitted(int width = -1) const;
    // The width of the rank-0 fields, which the status bar tries to leave it.
    int keptWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The line asks for another width, or what it keeps has changed: the
    // bar looks again at which of its parts fit.
    void roomChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void show(QString line);
    // The line as far as its extent goes: digits folded into one where the
    // font gives them one width.
    QString shapeOf(const QString& line) const;
    QString keptLine() const;
    QSize measured() const;
    int advance() const;
    void forgetMeasures();

    QList<Field> m_fields;
    QString m_line;
    QString m_shape;             // shapeOf(m_line) when last measured
    QString m_kept;              // keptLine() when last said
    mutable QSize m_hint;        // of m_line; empty until asked for
    mutable int m_advance = -1;  // of m_line; -1 until asked for
    mutable int m_evenDigits = -1; // whether the font's digits share a width; -1 until asked
};

} // namespace vn
