#pragma once

#include "core/Journal.h"
#include "ui/kit/BackgroundSurface.h"
#include "ui/pages/ReadShare.h"
#include "ui/pages/TerminalFeed.h"
#include "ui/views/LogReader.h"

#include <QString>

#include <memory>

class QLabel;
class QStackedWidget;

namespace vn {

class LogView;
class TerminalView;

// The receive area of a session page: the colour log and the terminal stacked
// over the receive background, fed from the journal by the page's own cursor.
// Nothing pushes into it; the page's tick pulls at most a tick's worth of
// events, so a backlog is worked off over the following ticks.
//
// A tick's work is bounded: the log takes events until the tick's time is
// spent (through its LogReader, which also skips a backlog larger than the
// views keep for the newest data), the terminal takes bytes the same way.
// Whatever a view did not get to show, through the history's trim or a skip,
// is counted and said above both views until the user clears them.
class ReceiveArea : public BackgroundSurface {
    Q_OBJECT
public:
    // What the terminal may spend in a tick, shown and hidden behind the log.
    static constexpr qint64 kTerminalBudgetNanos = 8'000'000;
    static constexpr qint64 kHiddenTerminalBudgetNanos = 3'000'000;

    explicit ReceiveArea(QWidget* parent = nullptr);
    ~ReceiveArea() override;

    // The two views, for the page to set up and connect.
    LogView* log() const { return m_log; }
    TerminalView* terminal() const { return m_terminal; }

    // The journal sequence number after which the next read starts, and the
    // channel's payload bytes up to it, as the journal counts them.
    qint64 readCursor() const { return m_reader->cursor(); }
    qint64 readBytes() const { return m_reader->bytesRead(); }
    // Bytes each view did not show since the last clear or replay.
    qint64 logMissing() const { return m_reader->logMissing(); }
    qint64 terminalMissing() const { return m_terminalMissing; }

    // How one read goes.
    struct Pull {
        // An SSH connection: its output is the terminal's alone, the log
        // takes nothing.
        bool terminalOnly = false;
        // The log takes the whole read instead of what the tick's time
        // allows, as a search that must see the newest events asks; the
        // backlog's bound still holds it to a few megabytes.
        bool whole = false;
        // The channel's count of datagrams the system dropped, ever.
        qint64 datagramsDropped = 0;
        // What the read may spend, whatever the views show; null: what a
        // page in front gives its views (less for a log that is not seen).
        const ReadShare* share = nullptr;
    };

    // Reads the channel's events after the cursor into the views
    // (LogReader). Returns the number of events read. With nothing new of
    // the channel it costs next to nothing.
    int pull(const Journal& journal, const QString& channelId, const QString& terminalEncoding, const Pull& how);
    // Whether more of the channel last read waits for the views: events after
    // the cursor, or bytes for a terminal that has been on screen.
    bool waiting(const Journal& journal) const;

    // Makes the journal's end the new start and empties both views.
    void clear(const Journal& journal, const QString& channelId, const QString& terminalEncoding,
               qint64 datagramsDropped = 0);
    // Empties both views and reads again from the last clear.
    void replay(const QString& terminalEncoding);

    void showTerminal(bool on);
    bool terminalShown() const;

private:
    // The terminal beside the log, for one read.
    class TerminalSide;

    void noteTerminalMissing(qint64 bytes, const QString& reason);
    void restart();
    void showMissing();

    void takeDropped(qint64 datagramsDropped);

    QStackedWidget* m_stack = nullptr;
    LogView* m_log = nullptr;
    TerminalView* m_terminal = nullptr;
    // "N 字节未显示": what the view on show has missed since the last clear.
    QLabel* m_missing = nullptr;
    std::unique_ptr<LogReader> m_reader;
    std::unique_ptr<TerminalFeed> m_terminalFeed;
    qint64 m_terminalMissing = 0;
    // Datagrams the system dropped before the channel could read them, since
    // the last clear: they never reached the history.
    qint64 m_droppedDatagrams = 0;
    qint64 m_dropsSeen = 0;   // the channel's count of dropped datagrams when last looked at
    QString m_terminalReason;
};

} // namespace vn
