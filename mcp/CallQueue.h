#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <functional>

namespace vn {

// Tool calls waiting for their turn. Calls run for at most a few
// milliseconds a turn of the event loop (at least one each turn): a journal
// read's answer may be megabytes, a search brings a page up to date, and
// eight agents whose calls arrive together, each answered at once, kept the
// window from everything else for a tenth of a second. The rest wait for the
// next turns, in order. The timer runs while a turn has run calls; it waits a
// millisecond from the end of the last call, so that the loop's other timers,
// due while the call ran, come first.
//
// Calls that only look at the program's state (its status, its lists, a
// guide) wait in a line of their own, served before the reads and searches:
// beside eight agents' large reads, a status behind all of them waited for
// four turns.
class CallQueue {
public:
    static constexpr qint64 TurnBudgetNs = 8000000;
    static constexpr int TurnPauseMs = 1;

    struct Call {
        QPointer<QTcpSocket> socket;
        QJsonObject message;
        QString sessionId;
    };
    // Runs one call, now: makes its answer and starts writing it.
    using Runner = std::function<void(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId)>;

    explicit CallQueue(Runner run);
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Runs the call now, or after the calls waiting before it in its line.
    void add(Call call, bool quick);

private:
    void nextCalls();

    Runner m_run;
    qint64 m_spentNs = 0; // by the calls of this turn
    std::deque<Call> m_calls;
    std::deque<Call> m_quickCalls;
    QTimer m_turn;
};

} // namespace vn
