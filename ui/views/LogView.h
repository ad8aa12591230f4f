#pragma once

#include "core/SearchFilter.h"
#include "ui/kit/Theme.h"
#include "ui/views/LogBackdrop.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogRenderer.h"
#include "ui/views/LogStreams.h"

#include <QJsonObject>
#include <QTextEdit>

namespace vn {

// The read-only colour log of a channel's journal events. Each direction and
// peer has its own decoding stream, so text split over several events and
// interleaved peers come out whole; SGR colours in the text are applied, other
// sequences are consumed. Lines that the line filter does not match are
// hidden. It never sends anything.
//
// What it holds lives in its lines (LogLines), apart from the document: a
// feed only interprets. The document is a rendering of the lines, brought up
// to date only while the view is seen and a bounded piece per turn of the
// event loop, so a hidden view lays nothing out and a busy one never holds
// the window for long.
class LogView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = LogLines::kMaxLines;
    static constexpr qsizetype kMaxLineLength = LogStreams::kMaxRowLength;
    static constexpr int kMaxStreams = LogStreams::kMaxStreams;
    // What one turn of the event loop may spend on the document.
    static constexpr qint64 kRenderBudgetNanos = 6'000'000;

    using Stream = LogStream;

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // The same value again does nothing.
    void setTheme(const Theme& theme);
    const Theme& theme() const { return m_theme; }
    // Turned on, the view goes to its newest rows.
    void setFollow(bool on);
    bool follow() const { return m_follow; }
    // How the events are read into rows: a change emits readingChanged(),
    // since the rows held were read the old way.
    void setTimestamps(bool on);
    bool timestamps() const { return m_timestamps; }
    void setHexMode(bool on);
    bool hexMode() const { return m_hexMode; }
    void setEncoding(const QString& encoding);
    const QString& encoding() const { return m_encoding; }

    void feed(const QJsonObject& event);
    // The same, with the event's payload already taken from its hex.
    void feed(const QJsonObject& event, const QByteArray& payload);
    void reset();
    void setFilter(const SearchFilter& filter);
    const SearchFilter& filter() const { return m_lines.filter(); }
    void setWrapping(bool on);
    // The view shows what the widgets beneath it paint (a picture) instead of
    // its own base. Said again, it takes what they paint anew: the owner
    // says it whenever they paint something else where none moved.
    void setTransparentBackground(bool on);
    bool transparentBackground() const { return m_transparent; }
    // A status row that no filter hides, for what the view did not get to
    // show; every stream starts afresh after it, so that nothing is joined
    // across the part that is missing.
    void markGap(const QString& message);
    // Every stream starts afresh, as after an event with "stream_reset".
    void restartStreams() { m_streams.clear(); }

    int streamCount() const { return m_streams.count(); }
    const LogLines& lines() const { return m_lines; }
    // The rows held, one a line, whether or not they are laid out yet.
    QString plainText() const;
    // The document shows the rows as they are held, laid out.
    bool isRendered() const;
    quint64 rowsLaidOut() const { return m_renderer.rowsLaidOut(); }
    // Lays the document out afresh, a bounded piece a turn, while the view
    // keeps showing what it showed; emits relaid() when done. A document
    // built row by row over hours beside other pages leaves live pieces all
    // over the heap, which keep the memory of pages closed since from going
    // back to the system; built anew in one go, it takes a few stretches.
    // Only a view that is seen and follows its newest rows does it: one the
    // user scrolled would lose its place.
    bool relayAfresh();
    bool relaying() const { return m_relaying; }
    // A new filter goes over the rows shown a bounded piece a turn, the
    // newest first, and the view says how far it has got: the rows it has
    // still to look at, 0 when it is through.
    qint64 rowsLeftToFilter() const { return m_filterPass ? m_renderer.revisitsLeft() : 0; }

Q_SIGNALS:
    void zoomRequested(int steps);
    void relaid();
    // The filter set last was given up on (see LogLines::GaveUp): the view
    // shows every row meanwhile, and the owner of the filter says `reason`
    // in its box.
    void filterGaveUp(const QString& reason);
    // Rows were taken in (lines().endId() grew): what waits for rows to
    // come, such as the trial of an agent's filter, looks then.
    void rowsTaken();
    // The timestamps, hex or encoding changed: the owner feeds the events
    // again (after reset()) for the rows to be read the new way.
    void readingChanged();

protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    LogStreams::Style style() const;
    void scheduleRender();
    void render();
    void scrollToEnd();
    void paintRows(QPaintEvent* event);
    void paintPlaceholder();
    void giveUpFilter();
    // Whether a scroll may move the pixels shown: always, unless what lies
    // beneath a see-through view is not one colour (or not known yet).
    bool scrollsByMoving() const;

    Theme m_theme;
    bool m_timestamps = true;
    bool m_hexMode = false;
    bool m_follow = true;
    QString m_encoding = QStringLiteral("utf-8");
    LogLines m_lines;
    LogStreams m_streams{m_lines};
    LogRenderer m_renderer;
    bool m_transparent = false;
    LogBackdrop m_backdrop;
    bool m_renderScheduled = false;
    bool m_relaying = false;
    // The rows a new filter has to go over, while it goes; 0 otherwise.
    qint64 m_filterPass = 0;
};

} // namespace vn
