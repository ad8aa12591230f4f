#pragma once

#include "core/Journal.h"
#include "ui/kit/BackgroundSurface.h"
#include "ui/pages/ReadShare.h"
#include "ui/pages/TerminalFeed.h"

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
// spent, the terminal takes bytes the same way, and a backlog larger than the
// views keep is skipped for the newest data. Whatever a view did not get to
// show, through the history's trim or a skip, is counted and said above both
// views until the user clears them.
class ReceiveArea : public BackgroundSurface {
    Q_OBJECT
public:
    static constexpr int EventsPerTick = 500;
    // What one tick may spend handing events to the log, on screen and not:
    // a page reads its channel on every tick, shown or not, so that the
    // shared history never turns over under a page that is not in front.
    static constexpr qint64 kFeedBudgetNanos = 10'000'000;
    static constexpr qint64 kHiddenFeedBudgetNanos = 3'000'000;
    // Handed to the log in a tick whatever the time, so that a quiet link
    // never waits for the next tick: this many bytes, or events when they
    // are small (many small datagrams cost by the event, not by the byte).
    static constexpr qint64 kFeedFloorBytes = 64 * 1024;
    static constexpr int kFeedFloorEvents = 64;
    // What the terminal may spend in a tick, shown and hidden behind the log.
    static constexpr qint64 kTerminalBudgetNanos = 8'000'000;
    static constexpr qint64 kHiddenTerminalBudgetNanos = 3'000'000;
    // Bytes of the channel waiting beyond this are more than the views keep:
    // the page goes on with the newest `kKeptBytes`.
    static constexpr qint64 kMaxBacklogBytes = 2 * 1024 * 1024;
    static constexpr qint64 kKeptBytes = 512 * 1024;
    // The shared history drops its oldest events once newer ones pass its
    // bounds. A page that has fallen behind while events keep coming, so far
    // that as much again before its next tick would take the history past
    // this share of its bounds, goes on from its newest events (no more than
    // three eighths of the history) before the trim reaches what it has not
    // read: a skip it says, instead of a loss.
    static constexpr qint64 kNearTrimBytes = Journal::MaxBytes / 8 * 7;
    static constexpr qint64 kNearTrimEvents = Journal::MaxEvents / 8 * 7;
    static constexpr qint64 kKeptHeldBytes = Journal::MaxBytes / 8 * 3;
    static constexpr qint64 kKeptHeldEvents = Journal::MaxEvents / 8 * 3;

    explicit ReceiveArea(QWidget* parent = nullptr);
    ~ReceiveArea() override;

    QStackedWidget* stack = nullptr;
    LogView* log = nullptr;
    TerminalView* terminal = nullptr;
    // "N 字节未显示": what the view on show has missed since the last clear.
    QLabel* missing = nullptr;

    // The journal sequence number after which the next read starts, and the
    // one of the last clear, from which a replay starts.
    qint64 readCursor = 0;
    qint64 baseCursor = 0;
    // Payload bytes of the channel up to each cursor, as the journal counts them.
    qint64 readBytes = 0;
    qint64 baseBytes = 0;
    // Bytes each view did not show since the last clear or replay.
    qint64 logMissing = 0;
    qint64 terminalMissing = 0;
    // Datagrams the system dropped before the channel could read them, since
    // the last clear: they never reached the history.
    qint64 droppedDatagrams = 0;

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

    // Reads the channel's events after the cursor into the views. Returns the
    // number of events read. With nothing new of the channel it costs next to
    // nothing.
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
    void jumpToNewest(const Journal& journal, const QString& channelId, const QString& terminalEncoding);
    void noteMissing(qint64 bytes, bool inLog, bool inTerminal, const QString& reason);
    void restart();
    void showMissing();

    void takeDropped(qint64 datagramsDropped);

    bool nearTheTrim(const Journal& journal) const;

    std::unique_ptr<TerminalFeed> m_terminalFeed;
    QString m_channelId;
    qint64 m_lastSeen = 0;    // the journal's newest event at the last pull
    qint64 m_dropsSeen = 0;   // the channel's count of dropped datagrams when last looked at
    QString m_logReason;
    QString m_terminalReason;
};

} // namespace vn
