#pragma once

#include "ui/views/AnsiState.h"
#include "ui/views/TerminalCell.h"
#include "ui/views/TerminalCharsets.h"
#include "ui/views/TerminalHistory.h"
#include "ui/views/TerminalRowLooks.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringView>

#include <bitset>
#include <span>
#include <vector>

namespace vn {

// The cell grid of the terminal with its scroll-back history, cursor, modes
// and the alternate screen: everything the escape-sequence interpreter acts
// on, and nothing of painting. What a widget on top must follow (history
// dropping its oldest line, the alternate screen switching, an answer the
// host asked for) is reported to an Observer.
//
// The screen's lines live in fixed slots; the screen's order of them is an
// index that rotates, so scrolling, inside a scroll region or the whole
// screen, moves no line: the line that leaves is blanked in its slot and
// comes back at the other end of the region.
class TerminalScreen {
public:
    static constexpr int kHistoryLimit = 10000;
    static constexpr int kMinCols = 2, kMaxCols = 500, kMinRows = 1, kMaxRows = 200;

    class Observer {
    public:
        virtual ~Observer() = default;
        // The oldest history line was dropped; document rows moved up by one.
        virtual void historyLineDropped() {}
        // ESC[3J emptied the history, which held about `releasedBytes`.
        virtual void historyCleared(qint64 releasedBytes) { (void)releasedBytes; }
        // Called before the switch, and again after it with `done` set.
        virtual void alternateScreenSwitching(bool on, bool done) { (void)on; (void)done; }
        // The host asked for a report (the cursor's position): these bytes
        // answer it.
        virtual void answer(const QByteArray& bytes) { (void)bytes; }
    };

    TerminalScreen(int cols = 120, int rows = 32);

    void setObserver(Observer* observer) { m_observer = observer; }

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    // A screen line, top first.
    const TerminalLine& line(int row) const { return m_slots[size_t(slotOf(row))]; }
    // The screen's lines in order (shared, not copied cell by cell).
    QList<TerminalLine> lines() const;
    const TerminalHistory& history() const { return m_history; }
    QPoint cursor() const { return {m_col, m_row}; }
    QPoint savedCursor() const { return {m_saved.col, m_saved.row}; }
    bool pendingWrap() const { return m_pendingWrap; }
    bool autowrap() const { return m_autowrap; }
    bool cursorVisible() const { return m_cursorVisible; }
    bool alternateScreen() const { return m_alternate; }
    bool insertMode() const { return m_insert; }
    bool originMode() const { return m_origin; }
    bool applicationCursorKeys() const { return m_applicationCursor; }
    // The whole screen in reverse video (DECSCNM, ESC [?5h).
    bool reverseScreen() const { return m_reverseScreen; }
    // The scroll region's first and last row, both included.
    int scrollTop() const { return m_top; }
    int scrollBottom() const { return m_bottom; }
    const TerminalCharsets& charsets() const { return m_charsets; }
    const AnsiPen& attributes() const { return m_pen; }

    // Document: the history followed by the screen; the screen alone while the
    // alternate screen is active.
    int documentRows() const;
    int historyRows() const { return m_alternate ? 0 : static_cast<int>(m_history.size()); }
    // The cell at a document position; beyond the end of a line the blank cell.
    TerminalCell documentCell(int row, int col) const;
    // A document row as grid cells, as long as it is stored (a history line
    // ends after its last cell that is not blank); empty outside the document.
    TerminalLine documentLine(int row) const;

    // Start state at the current size; the history and the save area are emptied.
    void reset();
    // Fits the grid to cols x rows (clamped to the supported range). Returns
    // whether the size changed.
    bool resize(int cols, int rows);

    // The operations of the interpreter.
    void print(QChar ch);
    // Printable text: each code point (a surrogate pair is one) takes the
    // cells its width says, a zero-width one joins the cell before.
    void printRun(QStringView run);
    // The same up to the first control character (C0 or DEL), which is
    // left to the caller; returns the code units printed.
    qsizetype printText(QStringView text);
    void carriageReturn();
    void lineFeed();
    void backspace();
    void tab();
    // SO and SI: G1 or G0 into the printable range.
    void shiftOut() { m_charsets.invoke(1); }
    void shiftIn() { m_charsets.invoke(0); }
    // ESC and one final.
    void escape(QChar final);
    // ESC, an intermediate (0x20..0x2F) and a final: a designation
    // ("(" "0") or a line mark ("#" "8").
    void escape(QChar intermediate, QChar final);
    // A control sequence: each parameter a decimal number (at most 65535; 0
    // when omitted or unreadable), at least one. `privateModes`: an "h" or
    // "l" whose parameters followed a "?", which sets or resets private modes.
    void csi(QChar final, std::span<const int> parameters, bool privateModes = false);
    // The same with what came before the parameters ("?", ">", "=", "<" or
    // nothing) and the intermediate before the final (0 when none). Those
    // with a marker other than "?" and those with an intermediate are read
    // only where listed (DECSTR), and ignored otherwise.
    void csi(QChar final, std::span<const int> parameters, char16_t marker, char16_t intermediate);
    // Select Graphic Rendition, as csi "m" does.
    void sgr(std::span<const int> parameters) { m_pen.sgr(parameters); }
    void newline();
    void setAlternateScreen(bool on);

    static const TerminalCell& blankCell();
    static TerminalLine blankLine(int cols);

private:
    // What DECSC saves and DECRC brings back.
    struct SavedCursor {
        int col = 0, row = 0;
        bool pendingWrap = false;
        bool origin = false;
        AnsiPen pen;
        TerminalCharsets charsets;
    };

    // The groups of control sequences csi hands on; each returns whether the
    // final character was one of its own.
    void setPrivateModes(bool set, std::span<const int> modes);
    void setModes(bool set, std::span<const int> modes);
    bool moveCursor(char16_t final, int count, std::span<const int> parameters);
    bool editCharacters(char16_t final, int count);
    bool erase(char16_t final, int selector);
    bool shiftLines(char16_t final, int count);
    bool report(char16_t final, std::span<const int> parameters);
    void setScrollRegion(std::span<const int> parameters);
    void setTabStops(char16_t final, int count, int selector);

    void saveCursor();
    void restoreCursor();
    // RIS and DECSTR.
    void fullReset();
    void softReset();
    void alignmentPattern();
    void repeatLast(int count);
    void reverseIndex();
    void home();
    // Rows a cursor move may reach: inside the region while it is there.
    int rowAbove(int count) const;
    int rowBelow(int count) const;

    // The lines [top, bottom] move up by one: the top one leaves (into the
    // history when `keep` and outside the alternate screen) and comes back
    // blank at the bottom. `down`: the other way, the bottom one leaving.
    void scrollUp(int top, int bottom, bool keep);
    void scrollDown(int top, int bottom);
    // Writes a fresh line into a slot: blank, or the pen's background where
    // the pen has one, as erasing does; the cells before `from` are so
    // already.
    void blankSlot(int slot, int from = 0);
    // Where a printed character may leave half of a double-width one.
    void mendBefore(TerminalCell* cells, int col);
    void mendAfter(TerminalCell* cells, int col);
    // A zero-width character joins the cell before the cursor.
    void join(int slot, char32_t code);
    void insertCells(TerminalCell* cells, int col, int count);
    static qsizetype writeAscii(TerminalCell* out, const TerminalCell& pen, const char16_t* text, qsizetype at,
                                qsizetype limit);
    void appendHistory(const TerminalLine& line);
    // The slot's line goes to the history and is blanked as far as the copy
    // read it (with erasing's cell); returns how far, from the first cell.
    int takeIntoHistory(int slot);
    void keepHistoryBound();
    void clampCursor();
    void blank(int row, int from, int to);   // [from, to), as erasing leaves them
    TerminalCell eraseCell() const;
    TerminalCell penCell() const
    {
        TerminalCell cell;
        cell.setForegroundRgba(m_pen.foreground);
        cell.setBackgroundRgba(m_pen.background);
        cell.bold = m_pen.bold;
        cell.inverse = m_pen.inverse;
        return cell;
    }
    void setLines(QList<TerminalLine> lines, bool looksKnown);
    void fitLines(QList<TerminalLine>& lines) const;
    void resetTabStops(int from);
    void resetModes();
    TerminalCell* rowCells(int row) { return m_slots[size_t(slotOf(row))].data(); }
    int slotOf(int row) const { return m_order[size_t(place(row))]; }
    // Where a screen row's slot number is kept in the ring.
    int place(int row) const
    {
        const int at = m_first + row;
        return at < m_rows ? at : at - m_rows;
    }

    int m_cols;
    int m_rows;
    std::vector<TerminalLine> m_slots;
    // The slot of each screen row, a ring whose top row is at m_first: the
    // whole screen scrolls by turning the ring one place.
    std::vector<int> m_order;
    int m_first = 0;
    TerminalHistory m_history;
    int m_col = 0, m_row = 0;
    int m_top = 0, m_bottom = 0;
    bool m_pendingWrap = false;
    bool m_autowrap = true;
    bool m_cursorVisible = true;
    bool m_alternate = false;
    bool m_insert = false;
    bool m_origin = false;
    bool m_applicationCursor = false;
    bool m_reverseScreen = false;
    AnsiPen m_pen;
    TerminalCharsets m_charsets;
    SavedCursor m_saved;
    std::bitset<kMaxCols> m_tabs;
    // The last character printed, as it came before any character set: what
    // REP repeats. 0: none.
    char32_t m_last = 0;
    // The first half of a surrogate pair that ended a run.
    char16_t m_highSurrogate = 0;

    struct SaveArea {
        QList<TerminalLine> lines;
        int col = 0, row = 0;
        SavedCursor saved;
        bool pendingWrap = false;
        // 1049 keeps the whole cursor as DECSC does and brings it back.
        bool whole = false;
        SavedCursor cursor;
    } m_save;

    TerminalRowLooks m_looks;

    Observer* m_observer = nullptr;
};

} // namespace vn
