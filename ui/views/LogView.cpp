#include "ui/views/LogView.h"

#include "core/GuardedFilter.h"
#include "core/Journal.h"
#include "core/StreamDecoder.h"
#include "ui/kit/IconPainter.h"
#include "ui/views/FilterProgress.h"
#include "ui/views/FontWarmup.h"
#include "ui/views/LogLayout.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace vn {

LogView::LogView(QWidget* parent) : QTextEdit(parent), m_renderer(*document(), m_lines)
{
    auto* layout = new LogLayout(document());
    document()->setDocumentLayout(layout);
    // A new width or font is laid out over several turns, and the height
    // grows after the render step is done: a view that follows stays at the
    // end meanwhile.
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (follow && isVisible())
            scrollToEnd();
    });
    setObjectName(QStringLiteral("monitor"));
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rendering keeps to the held rows itself, and to the rows that go
    // in one batch; the bound is a guard.
    document()->setMaximumBlockCount(kMaxLines + int(LogRenderer::kDropBatch));
    document()->setUndoRedoEnabled(false);
    if (follow)
        scrollToEnd();
    // Told while a row is being looked at: the view acts on it after.
    m_lines.onFilterGaveUp([this] { QMetaObject::invokeMethod(this, &LogView::giveUpFilter, Qt::QueuedConnection); });
}

LogView::~LogView() = default;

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
    return LogStreams::Style{&theme, timestamps};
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
    LogStream& stream = m_streams.stream(direction + u':' + peer, encoding);

    QString text;
    bool hexText = false;
    if (hexMode && !bytes.isEmpty()) {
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
    if (m_relaying || !isVisible() || !follow || document()->blockCount() < kWorthRows)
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
    if (follow || m_relaying)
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

void LogView::setWrapping(bool on)
{
    setLineWrapMode(on ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (follow)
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
    QTextEdit::scrollContentsBy(dx, dy);
    if (transparentBackground)
        viewport()->update();
}

void LogView::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    if (m_lines.isEmpty() && document()->isEmpty())
        paintPlaceholder();
    if (const qint64 left = rowsLeftToFilter(); left > 0) {
        const qint64 total = std::max(m_filterPass, left);
        paintFilterProgress(viewport(), theme, total - left, total);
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
        painter.setPen(theme.muted);
        painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, title);
        return;
    }
    const int t = std::max(h / 2 - 90, 20);
    drawIcon(painter, QStringLiteral("lightning"), QRectF(w / 2 - 36, t - 4, 72, 72), theme.green, 0);
    QFont big = font;
    big.setPixelSize(22);
    painter.setFont(big);
    painter.setPen(theme.text);
    painter.drawText(QRect(0, t + 82, w, 29), Qt::AlignCenter, title);
    painter.setFont(font);
    painter.setPen(theme.muted);
    painter.drawText(QRect(8, t + 124, w - 16, 23), Qt::AlignCenter,
                     QStringLiteral("建立连接后，收发内容会显示在这里"));
}

} // namespace vn
