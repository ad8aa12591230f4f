#pragma once

#include "ui/views/LogLines.h"

#include <QTextCharFormat>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

class QElapsedTimer;
class QTextDocument;

namespace vn {

// Brings a text document in line with a log view's lines, a bounded piece at
// a time: rows the lines no longer hold leave the top, rows that grew or
// changed visibility are mended, new rows are appended. Rows that came and went
// between two steps are never laid out.
//
// Rows leave the top kDropBatch at a time: taking rows off the top makes the
// document's layout walk every row below them, milliseconds for a full view,
// which a full view taking a line a tick paid on every tick for hours. Until
// that many have gone, rows the lines let go stay above the others, as they
// were shown; a change of filter takes them off at once.
class LogRenderer {
public:
    static constexpr qint64 kDropBatch = 256;

    LogRenderer(QTextDocument& document, LogLines& lines);

    // Works until the time is spent (a step always makes some progress);
    // true when the document shows the lines as they are.
    bool step(qint64 budgetNanos);
    bool upToDate() const;
    // Empties the document at once.
    void clear();
    // Empties the document and lays every held row out anew over the steps
    // that follow.
    void restart();
    // Every row shown is to be looked at again, as after a change of filter.
    void revisitAll() { m_revisitAll = true; }
    // Rows of the document still to be looked at again, and the rows it
    // holds that the lines still hold (the document keeps a batch of rows
    // the lines let go, until they leave the top together).
    qint64 rowsHeld() const { return m_end - std::max(m_first, m_lines.firstId()); }
    qint64 revisitsLeft() const { return m_revisitAll ? rowsHeld() : qint64(m_revisits.size()); }

    // Rows appended to the document so far, for those who measure.
    quint64 rowsLaidOut() const { return m_rowsLaidOut; }

private:
    struct Shown {
        qsizetype length = 0;   // characters of the row in the document
        bool visible = true;
    };
    void restartIfCleared();
    // `all`: also fewer than a batch. True when rows left the document's top.
    bool dropGoneRows(bool all);
    std::pair<int, int> revisit(qint64 id);
    void revisitWithin(const QElapsedTimer& clock, qint64 budgetNanos);
    void appendRow(qint64 id);
    const QTextCharFormat& charFormat(const LogFormat& format);

    QTextDocument& m_document;
    LogLines& m_lines;
    // The document holds the rows [m_first, m_end) of the lines, one block
    // each; those before the lines' first are gone from the lines.
    qint64 m_first = 0;
    qint64 m_end = 0;
    std::deque<Shown> m_shown;
    std::vector<qint64> m_revisits;
    bool m_revisitAll = false;
    quint64 m_clears = 0;
    quint64 m_rowsLaidOut = 0;
    // What a unit of a row (see rowUnits) has cost to write and lay out.
    qint64 m_nanosPerUnit = 200;
    QTextCharFormat m_format;
    LogFormat m_formatOf;
    bool m_formatValid = false;
};

} // namespace vn
