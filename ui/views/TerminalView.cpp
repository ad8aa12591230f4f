/*
 * A Qt widget that shows a TerminalScreen fed through a parser and scrolls the screen's history
 * with a scroll bar. Keys, input-method commits, pastes and selection deletions become bytes sent
 * through transmit. The view is the screen's Observer: the callbacks for dropped or cleared
 * history, alternate-screen switches and host reports keep the scroll value and the selection in
 * step with the document. The scroll value is the document row shown at the top, and its maximum
 * is the history length, so sitting at the maximum means showing the live screen.
 */
#include "ui/views/TerminalView.h"

#include "ui/views/FontWarmup.h"
#include "ui/views/TerminalKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vn {

namespace {

constexpr int kScrollBarWidth = 14;
// The grid's first cell starts at this offset in the widget. cellAt and cursorRectangle both use
// it, so clicks and the input-method caret match the grid.
constexpr qreal kOriginX = 16;
constexpr qreal kOriginY = 12;
// Shortcut matching looks only at these four modifiers, so other flags such as the keypad one do
// not stop Ctrl+C from matching.
constexpr Qt::KeyboardModifiers kModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

void updateInputMethod(Qt::InputMethodQueries queries)
{
    // Asks the input method to query the given properties again, such as where its candidate
    // window goes. Nothing happens when none is returned.
    if (QInputMethod* method = QGuiApplication::inputMethod())
        method->update(queries);
}

} // namespace

TerminalView::TerminalView(QWidget* parent)
    : QWidget(parent), m_parser(m_screen)
{
    // The screen calls back into this view, which is why the destructor unhooks it.
    m_screen.setObserver(this);
    setFocusPolicy(Qt::WheelFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMinimumHeight(90);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName(QStringLiteral("terminalHistoryScroll"));
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // The value picks the top document row on view, so any change repaints.
    connect(m_scroll, &QScrollBar::valueChanged, this, [this] { update(); });
    setToolTip(QStringLiteral("滚轮查看历史 · Ctrl + 滚轮调整字号"));
    // The cursor blinks only while the view can be seen and has the focus,
    // the only time it is drawn: a hidden view (a page behind another, the
    // log shown instead) or one whose window is elsewhere wakes nothing up.
    m_blinkTimer.setParent(this);   // a member: it leaves the children before the widget goes
    m_blinkTimer.setObjectName(QStringLiteral("terminalBlink"));
    m_blinkTimer.setInterval(500);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkOn = !m_blinkOn;
        if (isVisible() && hasFocus())
            update();
    });
    // Starts the parser and screen fresh for UTF-8. This also sets up the scroll range.
    reset(QStringLiteral("utf-8"));
}

TerminalView::~TerminalView()
{
    m_screen.setObserver(nullptr);
}

void TerminalView::setTheme(const Theme& theme)
{
    if (m_theme == theme)
        return;
    m_theme = theme;
    update();
}

void TerminalView::setTransparentBackground(bool on)
{
    if (m_transparentBackground == on)
        return;
    m_transparentBackground = on;
    update();
}

void TerminalView::setInteractive(bool on)
{
    if (m_interactive == on)
        return;
    m_interactive = on;
    // The cursor is drawn only where keys are taken.
    update();
}

void TerminalView::setBlockCursor(bool on)
{
    if (m_blockCursor == on)
        return;
    m_blockCursor = on;
    update();
}

qreal TerminalView::cellWidth() const
{
    // The cell width is the advance of "M". resizeGrid, cellAt and cursorRectangle all use it.
    return QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M'));
}

qreal TerminalView::lineHeight() const
{
    // Rows are spaced 15% beyond the font's line spacing. The same value fits the grid and maps
    // clicks, so both agree on the rows.
    return QFontMetricsF(font()).lineSpacing() * 1.15;
}

bool TerminalView::scrolledToLive() const
{
    return m_scroll->value() == m_scroll->maximum();
}

void TerminalView::scrollToLive()
{
    m_scroll->setValue(m_scroll->maximum());
}

void TerminalView::reset(const QString& encoding)
{
    // Read before the reset empties the history, to decide whether the memory released is worth
    // announcing.
    const qint64 released = m_screen.history().bytes();
    m_parser.reset(encoding);
    m_screen.reset();
    m_preedit.clear();
    m_selection.clear();
    // No scroll value is kept for returning from an alternate screen.
    m_savedScroll = 0;
    updateScrollBar(true);
    update();
    if (released >= kReleaseNoticeBytes)
        Q_EMIT historyReleased();
}

void TerminalView::feed(const QByteArray& bytes)
{
    // Output keeps the view following the live screen only if it was there before and the
    // alternate screen did not switch during this chunk. A switch sets the scroll itself in
    // alternateScreenSwitching.
    const bool atMax = scrolledToLive();
    const bool alternate = m_screen.alternateScreen();
    // New output may change the input line, so a selection begun at the cursor no longer counts as
    // lying on it.
    if (!bytes.isEmpty())
        m_selection.inputLine = false;
    m_parser.feed(bytes);
    updateScrollBar(atMax && alternate == m_screen.alternateScreen());
    // A hidden view keeps its grid and its scroll range, and paints nothing:
    // being shown paints it whole.
    if (!isVisible())
        return;
    update();
    if (hasFocus())
        updateInputMethod(Qt::ImCursorRectangle);
}

void TerminalView::resizeGrid()
{
    const bool atMax = scrolledToLive();
    const qreal cw = cellWidth();
    const qreal lh = lineHeight();
    // A 700-pixel width with 8-pixel cells gives (700 - 46) / 8 = 81.75, truncated to 81 columns,
    // then clamped to the screen's limits.
    const int cols = std::clamp(static_cast<int>((width() - 46) / cw), TerminalScreen::kMinCols,
                                TerminalScreen::kMaxCols);
    const int rows = std::clamp(static_cast<int>((height() - 24) / lh), TerminalScreen::kMinRows,
                                TerminalScreen::kMaxRows);
    const bool changed = m_screen.resize(cols, rows);
    if (changed)
        m_selection.inputLine = false;
    // A keyboard end is a caret and may stand after the last column, while a mouse end is a cell.
    const int maxColumn = m_selection.keyboard ? cols : cols - 1;
    const int maxRow = m_screen.documentRows() - 1;
    // Both selection points are clamped into the resized document, so range and text never read
    // past it.
    for (QPoint* p : {&m_selection.anchor, &m_selection.end}) {
        p->setX(std::clamp(p->x(), 0, maxColumn));
        p->setY(std::clamp(p->y(), 0, maxRow));
    }
    updateScrollBar(atMax);
    if (hasFocus())
        updateInputMethod(Qt::ImCursorRectangle);
    if (changed)
        Q_EMIT gridSizeChanged(QSize(cols, rows));
}

void TerminalView::placeScrollBar()
{
    // The bar sits over the widget's right edge at full height.
    m_scroll->setGeometry(width() - kScrollBarWidth, 0, kScrollBarWidth, height());
}

void TerminalView::updateScrollBar(bool follow)
{
    // Placing it waits for the view to be shown (showEvent places it).
    if (isVisible())
        placeScrollBar();
    // Value 0 puts the oldest history line on top. The alternate screen reports no history rows,
    // so the bar hides there.
    m_scroll->setRange(0, m_screen.historyRows());
    m_scroll->setPageStep(m_screen.rows());
    m_scroll->setSingleStep(1);
    m_scroll->setVisible(m_scroll->maximum() > 0);
    if (follow)
        m_scroll->setValue(m_scroll->maximum());
}

QString TerminalView::text() const
{
    QStringList out;
    // Reads only the screen's lines, without history, each trimmed at both ends.
    for (int r = 0; r < m_screen.rows(); ++r) {
        const TerminalLine& line = m_screen.line(r);
        QString s;
        s.reserve(line.size());
        for (const Cell& cell : line) {
            // A wide character is taken once; its second cell adds nothing.
            if (!cell.continuation)
                cell.appendTo(s);
        }
        out.append(s.trimmed());
    }
    return out.join(u'\n');
}

QString TerminalView::visibleText() const
{
    QStringList out;
    // The scroll value is the top document row, so this reads what is on view, history included.
    const int top = m_scroll->value();
    const int cols = m_screen.cols();
    for (int i = 0; i < m_screen.rows(); ++i)
        out.append(documentRowText(m_screen, top + i, 0, cols - 1, true));
    return out.join(u'\n');
}

// ---- what the screen reports -------------------------------------------------

void TerminalView::historyLineDropped()
{
    // Every document row moved up by one, so the view and the selection move with their rows. The
    // scroll value stops at 0.
    m_scroll->setValue(std::max(m_scroll->value() - 1, 0));
    if (!m_selection.active())
        return;
    // A selection touching row 0 has lost that row, so it is dropped rather than shortened.
    if (m_selection.anchor.y() == 0 || m_selection.end.y() == 0) {
        clearSelection();
        return;
    }
    m_selection.anchor.ry() -= 1;
    m_selection.end.ry() -= 1;
}

void TerminalView::answer(const QByteArray& bytes)
{
    // A report goes back only to a host that can hear it now: not while the
    // channel is down, nor while old bytes are fed again (a replay), which
    // asked long ago.
    if (m_interactive && !m_answersHeld)
        Q_EMIT transmit(bytes);
}

void TerminalView::historyCleared(qint64 releasedBytes)
{
    // With the history gone, the selection's rows point at other text, so it is dropped and the
    // view returns to the live screen.
    clearSelection();
    updateScrollBar(true);
    if (releasedBytes >= kReleaseNoticeBytes)
        Q_EMIT historyReleased();
}

void TerminalView::alternateScreenSwitching(bool on, bool done)
{
    // This is the call before the switch: the selection belongs to the screen being left, and the
    // history scroll is kept for the way back.
    if (!done) {
        clearSelection();
        if (on)
            m_savedScroll = m_scroll->value();
        return;
    }
    if (on) {
        // The alternate screen has no history, so the view sits at 0. Leaving it, the grid is
        // fitted to the widget again and the kept value comes back.
        updateScrollBar(false);
        m_scroll->setValue(0);
    } else {
        resizeGrid();
        updateScrollBar(false);
        m_scroll->setValue(m_savedScroll);
    }
}

// ---- selection and clipboard -------------------------------------------------

void TerminalView::clearSelection()
{
    m_selection.clear();
    update();
}

QByteArray TerminalView::selectionDeletion() const
{
    const TerminalSelection& s = m_selection;
    // Only a keyboard selection begun at the cursor on the live screen of an interactive view can
    // be deleted.
    if (!s.keyboard || !s.inputLine || !s.active())
        return {};
    const qint64 cursor = cursorPosition(m_screen);
    // The bytes act from the cursor, so the anchor must still be at the cursor.
    if (linearPosition(m_screen, s.anchor) != cursor)
        return {};
    const auto [lo, hi] = s.range(m_screen);
    const qint64 rowStart = qint64(m_screen.historyRows() + m_screen.cursor().y()) * m_screen.cols();
    // The whole range must lie on the cursor's document row.
    if (lo < rowStart || hi > rowStart + m_screen.cols())
        return {};
    // One key press is sent per code point, and toUcs4 counts a surrogate pair once.
    const qsizetype n = selectedText().toUcs4().size();
    if (n == 0)
        return {};
    // A caret at the range's end means the selection grew leftward, so DEL erases backward.
    // Otherwise ESC[3~, the Delete key sequence, erases forward. Three selected characters send
    // three of them.
    const QByteArray one = cursor == hi ? QByteArray("\x7f") : QByteArray("\033[3~");
    return one.repeated(n);
}

void TerminalView::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
    clearSelection();
}

void TerminalView::pasteClipboard()
{
    if (!m_interactive)
        return;
    // The clipboard text is sent as UTF-8.
    const QByteArray bytes = QGuiApplication::clipboard()->text().toUtf8();
    if (bytes.isEmpty())
        return;
    clearSelection();
    scrollToLive();
    Q_EMIT transmit(bytes);
}

QPoint TerminalView::cellAt(const QPointF& position) const
{
    // Both sizes are floored at 1, so the divisions below cannot be by zero.
    const qreal cw = std::max<qreal>(cellWidth(), 1);
    const qreal lh = std::max<qreal>(lineHeight(), 1);
    // A point outside the grid clamps to the nearest cell. Adding the scroll value turns the
    // screen row into a document row: screen row 3 at scroll value 40 is row 43.
    const int col = std::clamp(static_cast<int>((position.x() - kOriginX) / cw), 0, m_screen.cols() - 1);
    const int row = std::clamp(static_cast<int>((position.y() - kOriginY) / lh), 0, m_screen.rows() - 1);
    return QPoint(col, row + m_scroll->value());
}

void TerminalView::sendBytes(const QByteArray& bytes)
{
    // Sending drops any selection and jumps to the live screen before the bytes go.
    clearSelection();
    scrollToLive();
    Q_EMIT transmit(bytes);
}

bool TerminalView::selectWithKeyboard(QKeyEvent* event)
{
    const Qt::KeyboardModifiers m = event->modifiers();
    // Needs Shift without Alt or Meta. Ctrl may be held, and it makes Left, Right, Home and End
    // move by word or by document.
    if (!m_keyboardSelection || !(m & Qt::ShiftModifier) || (m & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    SelectionStep step;
    switch (event->key()) {
    case Qt::Key_Home: step = SelectionStep::Home; break;
    case Qt::Key_End: step = SelectionStep::End; break;
    case Qt::Key_Left: step = SelectionStep::Left; break;
    case Qt::Key_Up: step = SelectionStep::Up; break;
    case Qt::Key_Right: step = SelectionStep::Right; break;
    case Qt::Key_Down: step = SelectionStep::Down; break;
    case Qt::Key_PageUp: step = SelectionStep::PageUp; break;
    case Qt::Key_PageDown: step = SelectionStep::PageDown; break;
    default: return false;
    }
    TerminalSelection& s = m_selection;
    const qint64 size = qint64(m_screen.cols()) * m_screen.documentRows();
    qint64 anchor = 0;
    qint64 end = 0;
    // A keyboard selection keeps going from its own caret positions.
    if (s.keyboard) {
        anchor = linearPosition(m_screen, s.anchor);
        end = linearPosition(m_screen, s.end);
    } else if (s.active()) {
        // The cells chosen with the mouse stay inside the caret range.
        s.inputLine = false;
        anchor = linearPosition(m_screen, s.anchor);
        end = linearPosition(m_screen, s.end);
        // A mouse selection is turned into carets past its later end cell, so its cells stay
        // chosen. Anchor 2 with end 5 becomes carets 2 and 6.
        if (end < anchor)
            ++anchor;
        else
            ++end;
    } else {
        // Only a selection begun at the cursor on the live screen of an interactive view may later
        // be deleted.
        s.inputLine = m_interactive && scrolledToLive();
        anchor = end = cursorPosition(m_screen);
    }
    anchor = std::clamp<qint64>(anchor, 0, size);
    end = std::clamp<qint64>(moveSelectionEnd(m_screen, std::clamp<qint64>(end, 0, size), step,
                                              m & Qt::ControlModifier),
                             0, size);
    s.anchor = positionAt(m_screen, anchor);
    s.end = positionAt(m_screen, end);
    s.keyboard = true;
    s.mouseSelecting = false;
    // An empty caret range stays as keyboard state but is not shown, so the next step extends from
    // it.
    s.shown = end != anchor;
    const int row = s.end.y();
    const int top = m_scroll->value();
    // Scrolls just enough to bring the moved end's row into view.
    if (row < top)
        m_scroll->setValue(row);
    else if (row >= top + m_screen.rows())
        m_scroll->setValue(row - m_screen.rows() + 1);
    update();
    return true;
}

// ---- events ------------------------------------------------------------------

bool TerminalView::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_interactive) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab and Backtab would otherwise move the focus. While the view is interactive they reach
        // keyPressEvent and go to the host.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers m = event->modifiers() & kModifierMask;
    auto done = [event] { event->accept(); };

    // 1. Clipboard and cursor shape.
    if (key == Qt::Key_C && m == Qt::ControlModifier) {
        // After a copy, Ctrl+C auto-repeats are swallowed, so a held key does not reach the key
        // table once the selection is gone.
        if (event->isAutoRepeat() && m_copyRepeat)
            return done();
        if (!event->isAutoRepeat())
            m_copyRepeat = false;
        // Without a selection, or with the copy shortcut off, Ctrl+C falls through to the key
        // table.
        if (m_copyShortcut && hasSelection()) {
            m_copyRepeat = true;
            copySelection();
            return done();
        }
    } else if (key == Qt::Key_Insert && m == Qt::ControlModifier && m_copyShortcut) {
        copySelection();
        return done();
    } else if (key == Qt::Key_C && m == (Qt::ControlModifier | Qt::ShiftModifier) && m_copyShortcut) {
        copySelection();
        return done();
    } else if (key == Qt::Key_V && m == (Qt::ControlModifier | Qt::ShiftModifier) && m_pasteShortcut) {
        pasteClipboard();
        return done();
    } else if (key == Qt::Key_Insert && m == Qt::ShiftModifier && m_pasteShortcut) {
        pasteClipboard();
        return done();
    } else if (key == Qt::Key_Insert && m == Qt::NoModifier) {
        // The cursor is shown at once, so the new shape can be seen right away.
        m_blinkOn = true;
        m_blockCursor = !m_blockCursor;
        update();
        Q_EMIT cursorShapeChanged(m_blockCursor);
        return done();
    }

    // 2. Escape drops a selection.
    if (m_keyboardSelection && key == Qt::Key_Escape && hasSelection()) {
        clearSelection();
        return done();
    }
    // 3. Shift with the navigation keys selects.
    if (selectWithKeyboard(event))
        return done();
    // 4. The page takes the keys while the channel cannot.
    if (!m_interactive) {
        // A view that is not interactive ignores the key, which leaves it to the parent.
        event->ignore();
        return;
    }
    // 5. Delete the selected part of the remote input line.
    if (m_keyboardSelection && hasSelection() && (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        && !(m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        const QByteArray bytes = selectionDeletion();
        if (!bytes.isEmpty()) {
            clearSelection();
            Q_EMIT transmit(bytes);
        } else {
            QToolTip::showText(mapToGlobal(rect().center()),
                               QStringLiteral("只能删除从当前光标选中的同一行输入；历史输出选区可复制。"),
                               this);
        }
        return done();
    }
    // 6. The key table.
    const QByteArray bytes =
        terminalKeyBytes(key, event->modifiers(), event->text(), m_screen.applicationCursorKeys());
    if (!bytes.isEmpty())
        sendBytes(bytes);
    // Accepted even when the table gives no bytes, so the key does not travel on to the parent.
    done();
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        // A press starts a fresh mouse selection on one cell, not yet shown.
        m_selection.keyboard = false;
        m_selection.anchor = m_selection.end = cellAt(event->position());
        m_selection.mouseSelecting = true;
        m_selection.shown = false;
        update();
        event->accept();
    } else if (event->button() == Qt::RightButton) {
        if (m_interactive && m_rightClickPaste) {
            setFocus(Qt::MouseFocusReason);
            pasteClipboard();
            event->accept();
        } else {
            event->ignore();
        }
    } else {
        QWidget::mousePressEvent(event);
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    if ((event->buttons() & Qt::LeftButton) && m_selection.mouseSelecting) {
        m_selection.end = cellAt(event->position());
        update();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_selection.mouseSelecting) {
        m_selection.end = cellAt(event->position());
        m_selection.mouseSelecting = false;
        // A click without a drag leaves the anchor equal to the end, so nothing is shown.
        m_selection.shown = m_selection.end != m_selection.anchor;
        update();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch is 120 units of angle, and each notch is one zoom step.
        Q_EMIT zoomRequested(event->angleDelta().y() / 120);
        return;
    }
    // The alternate screen has no history to scroll.
    if (m_screen.alternateScreen())
        return;
    int lines = 0;
    const int pixels = event->pixelDelta().y();
    if (pixels != 0) {
        const int height = std::max(QFontMetrics(font()).lineSpacing(), 1);
        // Pixel deltas give at least one line in their direction: -45 pixels with 15-pixel lines
        // gives -3, and the value rises by 3 toward the live screen.
        lines = std::max(std::abs(pixels) / height, 1) * (pixels < 0 ? -1 : 1);
    } else {
        // A wheel notch of 120 becomes three lines. Positive deltas lower the value, which shows
        // older lines.
        lines = event->angleDelta().y() / 120 * 3;
    }
    m_scroll->setValue(m_scroll->value() - lines);
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    updateInputMethod(Qt::ImEnabled | Qt::ImCursorRectangle);
    blinkWhileSeen();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_blinkTimer.stop();
}

void TerminalView::blinkWhileSeen()
{
    if (!isVisible() || !hasFocus()) {
        m_blinkTimer.stop();
        return;
    }
    // The cursor shows at once, then blinks.
    m_blinkOn = true;
    m_blinkTimer.start();
}

void TerminalView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shownOnce = true;
    // The bar's placement waits for the first show (updateScrollBar skips it while the view is
    // hidden).
    placeScrollBar();
    blinkWhileSeen();
}

void TerminalView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_blinkTimer.stop();
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    resizeGrid();
}

void TerminalView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        FontWarmup::warm(font());
        // A new font changes the cell size, so the grid is fitted again.
        resizeGrid();
        update();
    }
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_interactive) {
        event->ignore();
        return;
    }
    // The preedit is only kept for display, and only committed text is sent.
    m_preedit = event->preeditString();
    const QString commit = event->commitString();
    if (!commit.isEmpty())
        sendBytes(commit.toUtf8());
    update();
    updateInputMethod(Qt::ImCursorRectangle);
    event->accept();
}

QRectF TerminalView::cursorRectangle() const
{
    const qreal cw = cellWidth();
    const qreal lh = lineHeight();
    const QPoint c = m_screen.cursor();
    // The column is capped at the last one, so the rectangle stays on the grid. It is at least 2
    // pixels wide and uses the screen row without the scroll value.
    return QRectF(kOriginX + std::min(c.x(), m_screen.cols() - 1) * cw, kOriginY + c.y() * lh,
                  std::max<qreal>(cw, 2), lh);
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return m_interactive;
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
        return cursorRectangle();
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        // The caret position counts cells on the screen, row * cols + column.
        return m_screen.cursor().y() * m_screen.cols() + m_screen.cursor().x();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

} // namespace vn
