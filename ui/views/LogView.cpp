#include "ui/views/LogView.h"

#include "core/GuardedFilter.h"
#include "core/Journal.h"
#include "core/StreamDecoder.h"
#include "ui/kit/IconPainter.h"
#include "ui/views/FilterProgress.h"
#include "ui/views/FontWarmup.h"
#include "ui/views/LogLayout.h"
#include "ui/views/SteadyScrollBar.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>

namespace vn {

namespace {

// What widgets laid over `port` (a notice, a toast) cover of it, in its own
// coordinates: the shown siblings stacked above it or above any widget it
// lies in, up to its window.
QRect coveredPart(const QWidget* port)
{
    QRect covered;
    for (const QWidget* widget = port; !widget->isWindow() && widget->parentWidget(); widget = widget->parentWidget()) {
        const QWidget* parent = widget->parentWidget();
        const QRect area(port->mapTo(parent, QPoint(0, 0)), port->size());
        bool above = false;
        for (const QObject* child : parent->children()) {
            const auto* sibling = qobject_cast<const QWidget*>(child);
            if (!sibling) {
                continue;
            } else if (!above) {
                above = sibling == widget;
            } else if (sibling->isVisible() && !sibling->isWindow()) {
                if (const QRect over = sibling->geometry() & area; !over.isEmpty())
                    covered |= over.translated(-area.topLeft());
            }
        }
    }
    return covered;
}

} // namespace

LogView::LogView(QWidget* parent) : QTextEdit(parent), m_renderer(*document(), m_lines)
{
    auto* layout = new LogLayout(document());
    document()->setDocumentLayout(layout);
    // A new width or font is laid out over several turns, and the height
    // grows after the render step is done: a view that follows stays at the
    // end meanwhile.
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (m_follow && isVisible())
            scrollToEnd();
    });
    setObjectName(QStringLiteral("monitor"));
    // A view that follows its log moves its scroll bars a row at a time.
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal));
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rendering keeps to the held rows itself, and to the rows that go
    // in one batch; the bound is a guard.
    document()->setMaximumBlockCount(kMaxLines + int(LogRenderer::kDropBatch));
    document()->setUndoRedoEnabled(false);
    if (m_follow)
        scrollToEnd();
    // Told while a row is being looked at: the view acts on it after.
    m_lines.onFilterGaveUp([this] { QMetaObject::invokeMethod(this, &LogView::giveUpFilter, Qt::QueuedConnection); });
}

LogView::~LogView() = default;

bool LogView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
        // The frame under the rows may be drawn otherwise now.
        if (m_transparent) {
            m_backdrop.forget();
            viewport()->update();
        }
        break;
    default:
        break;
    }
    return QTextEdit::event(event);
}

void LogView::setTheme(const Theme& theme)
{
    if (m_theme == theme)
        return;
    m_theme = theme;
    viewport()->update();
}

void LogView::setFollow(bool on)
{
    if (m_follow == on)
        return;
    m_follow = on;
    if (on)
        scrollToEnd();
}

void LogView::setTimestamps(bool on)
{
    if (m_timestamps == on)
        return;
    m_timestamps = on;
    Q_EMIT readingChanged();
}

void LogView::setHexMode(bool on)
{
    if (m_hexMode == on)
        return;
    m_hexMode = on;
    Q_EMIT readingChanged();
}

void LogView::setEncoding(const QString& encoding)
{
    if (m_encoding == encoding)
        return;
    m_encoding = encoding;
    Q_EMIT readingChanged();
}

void LogView::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The rows' fonts are their formats' weights over the document's
        // font, made the way the document makes them.
        QTextCharFormat format;
        format.setFontWeight(QFont::Normal);
        FontWarmup::warm(format.font().resolve(document()->defaultFont()));
    }
}

bool LogView::isRendered() const
{
    const auto* layout = qobject_cast<const LogLayout*>(document()->documentLayout());
    return m_renderer.upToDate() && !(layout && layout->isLayingOutAfresh());
}

LogStreams::Style LogView::style() const
{
    return LogStreams::Style{&m_theme, m_timestamps};
}

void LogView::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::reset()
{
    m_lines.clear();
    m_streams.clear();
    m_renderer.clear();
    viewport()->update();
}

void LogView::feed(const QJsonObject& event)
{
    feed(event, Journal::payload(event));
}

void LogView::feed(const QJsonObject& event, const QByteArray& bytes)
{
    const QString direction = event.value(QLatin1String("direction")).toString();
    const QString peer = event.value(QLatin1String("peer")).toString();
    if (event.value(QLatin1String("stream_reset")).toBool())
        m_streams.clear();
    LogStream& stream = m_streams.stream(direction + u':' + peer, m_encoding);

    QString text;
    bool hexText = false;
    if (m_hexMode && !bytes.isEmpty()) {
        text = event.value(QLatin1String("hex")).toString().toUpper() + u'\n';
        hexText = true;
    } else {
        text = stream.decoder->decode(bytes);
    }
    if (direction == QLatin1String("status")) {
        text = event.value(QLatin1String("message")).toString() + u'\n';
        hexText = false;
    }
    const LogStreams::Origin origin{event.value(QLatin1String("time")).toString(), direction, peer};
    const qint64 before = m_lines.endId();
    m_streams.write(stream, text, origin, style(), hexText);
    scheduleRender();
    if (m_lines.endId() != before)
        Q_EMIT rowsTaken();
}

void LogView::markGap(const QString& message)
{
    m_streams.clear();
    const qint64 before = m_lines.endId();
    m_streams.notice(message, LogStreams::Origin{now(), QStringLiteral("status"), QString()}, style());
    scheduleRender();
    if (m_lines.endId() != before)
        Q_EMIT rowsTaken();
}

QString LogView::plainText() const
{
    QString text;
    for (int index = 0; index < m_lines.size(); ++index) {
        if (index)
            text += u'\n';
        text += m_lines.at(index).text.view();
    }
    return text;
}

void LogView::setFilter(const SearchFilter& filter)
{
    m_lines.setFilter(filter);
    m_renderer.revisitAll();
    m_filterPass = m_lines.filtering() ? m_renderer.rowsHeld() : 0;
    scheduleRender();
}

void LogView::giveUpFilter()
{
    const LogLines::GaveUp why = m_lines.filterGaveUp();
    // A later filter has replaced the one given up on.
    if (why == LogLines::GaveUp::No)
        return;
    // Rows hidden before it was given up on are shown again.
    m_renderer.revisitAll();
    scheduleRender();
    Q_EMIT filterGaveUp(GuardedFilter::reason(why));
}

void LogView::scheduleRender()
{
    if (m_renderScheduled || !isVisible())
        return;
    m_renderScheduled = true;
    QMetaObject::invokeMethod(this, &LogView::render, Qt::QueuedConnection);
}

bool LogView::relayAfresh()
{
    // A few hundred rows pin little; laying them out again is not worth a look.
    constexpr int kWorthRows = 500;
    if (m_relaying || !isVisible() || !m_follow || document()->blockCount() < kWorthRows)
        return false;
    m_relaying = true;
    // The rows go in oldest first: the view keeps what it showed until all
    // are back, rather than run through the old rows on the way.
    setUpdatesEnabled(false);
    m_renderer.restart();
    scheduleRender();
    return true;
}

void LogView::render()
{
    m_renderScheduled = false;
    if (!isVisible()) {
        if (m_relaying) {
            // Hidden meanwhile: it catches up when seen, as any view does.
            m_relaying = false;
            setUpdatesEnabled(true);
            Q_EMIT relaid();
        }
        return;
    }
    const int scroll = verticalScrollBar()->value();
    const bool done = m_renderer.step(kRenderBudgetNanos);
    if (m_filterPass) {
        if (m_renderer.revisitsLeft() == 0 || m_lines.filterGaveUp() != LogLines::GaveUp::No)
            m_filterPass = 0;
        viewport()->update();
    }
    if (m_follow || m_relaying)
        scrollToEnd();
    else
        verticalScrollBar()->setValue(scroll);
    if (done && m_relaying) {
        m_relaying = false;
        setUpdatesEnabled(true);
        Q_EMIT relaid();
    }
    if (!done) {
        // The rest waits for the next turn, after whatever else is waiting:
        // a millisecond on, not at once, so that the timers that came due
        // meanwhile run first rather than after a second step in this turn.
        m_renderScheduled = true;
        QTimer::singleShot(1, Qt::PreciseTimer, this, &LogView::render);
    }
}

void LogView::showEvent(QShowEvent* event)
{
    QTextEdit::showEvent(event);
    scheduleRender();
}

void LogView::hideEvent(QHideEvent* event)
{
    // Taken again when seen: a page behind others keeps no picture.
    m_backdrop.forget();
    QTextEdit::hideEvent(event);
}

void LogView::setTransparentBackground(bool on)
{
    m_transparent = on;
    m_backdrop.forget();
    // The view paints what lies beneath it itself (LogBackdrop).
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, on);
    viewport()->update();
}

bool LogView::scrollsByMoving() const
{
    return !m_transparent || (m_backdrop.holdsFor(viewport()) && m_backdrop.isPlain());
}

void LogView::setWrapping(bool on)
{
    setLineWrapMode(on ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (m_follow)
        scrollToEnd();
}

void LogView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        Q_EMIT zoomRequested(event->angleDelta().y() / 120);
        event->accept();
        return;
    }
    QTextEdit::wheelEvent(event);
}

void LogView::scrollContentsBy(int dx, int dy)
{
    // Rows moved over a picture that stays where it is: all are drawn again.
    if (!scrollsByMoving()) {
        viewport()->update();
        return;
    }
    const QRect covered = dx == 0 ? coveredPart(viewport()) : QRect();
    if (covered.isEmpty()) {
        QTextEdit::scrollContentsBy(dx, dy);
        return;
    }
    // Qt moves none of the pixels of a view something lies over (an agent's
    // call shown over the log) and draws all of it again: the rows above and
    // below what lies over it are moved, only those beneath it are drawn.
    QWidget* port = viewport();
    const int width = port->width();
    const QRect above(0, 0, width, covered.top());
    const QRect below(0, covered.bottom() + 1, width, port->height() - covered.bottom() - 1);
    if (!above.isEmpty())
        port->scroll(0, dy, above);
    if (!below.isEmpty())
        port->scroll(0, dy, below);
    port->update(QRect(0, covered.top(), width, covered.height()));
}

void LogView::paintEvent(QPaintEvent* event)
{
    if (m_transparent) {
        if (!m_backdrop.holdsFor(viewport())) {
            m_backdrop.take(viewport());
            // The rows were drawn over what lay beneath before.
            if (!event->region().contains(viewport()->rect()))
                viewport()->update();
        }
        QPainter painter(viewport());
        m_backdrop.paint(painter, event->region());
    }
    paintRows(event);
    if (m_lines.isEmpty() && document()->isEmpty())
        paintPlaceholder();
    if (const qint64 left = rowsLeftToFilter(); left > 0) {
        const qint64 total = std::max(m_filterPass, left);
        paintFilterProgress(viewport(), m_theme, total - left, total);
    }
}

void LogView::paintRows(QPaintEvent* event)
{
    // The text is drawn for one rectangle around all that is painted: a row
    // come in at the bottom and a notice laid over the top would draw every
    // row between. Each band of the region is drawn for itself, unless the
    // region is made of many.
    constexpr std::size_t kMostBands = 8;
    std::array<QRect, kMostBands> bands;
    std::size_t count = 0;
    for (const QRect& rect : event->region()) {
        if (count > 0 && rect.top() <= bands[count - 1].bottom()) {
            bands[count - 1] |= rect;
        } else if (count < kMostBands) {
            bands[count++] = rect;
        } else {
            count = 0;
            break;
        }
    }
    if (count <= 1) {
        QTextEdit::paintEvent(event);
        return;
    }
    for (std::size_t index = 0; index < count; ++index) {
        QPaintEvent band(bands[index]);
        QTextEdit::paintEvent(&band);
    }
}

void LogView::paintPlaceholder()
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = viewport()->width();
    const int h = viewport()->height();
    QFont font = Theme::interfaceFont();
    const QString title = QStringLiteral("等待设备数据");
    if (h < 180) {
        painter.setFont(font);
        painter.setPen(m_theme.muted);
        painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, title);
        return;
    }
    const int t = std::max(h / 2 - 90, 20);
    drawIcon(painter, QStringLiteral("lightning"), QRectF(w / 2 - 36, t - 4, 72, 72), m_theme.green, 0);
    QFont big = font;
    big.setPixelSize(22);
    painter.setFont(big);
    painter.setPen(m_theme.text);
    painter.drawText(QRect(0, t + 82, w, 29), Qt::AlignCenter, title);
    painter.setFont(font);
    painter.setPen(m_theme.muted);
    painter.drawText(QRect(8, t + 124, w - 16, 23), Qt::AlignCenter,
                     QStringLiteral("建立连接后，收发内容会显示在这里"));
}

} // namespace vn
