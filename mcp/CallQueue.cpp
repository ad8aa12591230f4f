#include "mcp/CallQueue.h"

#include <utility>

namespace vn {

CallQueue::CallQueue(Runner run) : m_run(std::move(run))
{
    m_turn.setSingleShot(true);
    m_turn.setTimerType(Qt::PreciseTimer);
    m_turn.setInterval(TurnPauseMs);
    QObject::connect(&m_turn, &QTimer::timeout, &m_turn, [this] { nextCalls(); });
}

void CallQueue::add(Call call, bool quick)
{
    if (!m_turn.isActive()) {
        // The first call of this turn of the loop.
        m_turn.start();
        m_spentNs = 0;
    }
    std::deque<Call>& line = quick ? m_quickCalls : m_calls;
    if (!line.empty() || m_spentNs >= TurnBudgetNs) {
        line.push_back(std::move(call));
        return;
    }
    QElapsedTimer clock;
    clock.start();
    m_run(call.socket, call.message, call.sessionId);
    m_spentNs += clock.nsecsElapsed();
    // The pause counts from the end of the call, so that the loop's other
    // timers (the window's tick among them) come round before the next one.
    m_turn.start();
}

void CallQueue::nextCalls()
{
    m_spentNs = 0;
    if (m_calls.empty() && m_quickCalls.empty())
        return;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < TurnBudgetNs) {
        std::deque<Call>& line = m_quickCalls.empty() ? m_calls : m_quickCalls;
        if (line.empty())
            break;
        Call call = std::move(line.front());
        line.pop_front();
        // As with a waiting read: a client that has gone gets no run and no record.
        if (call.socket && call.socket->state() == QAbstractSocket::ConnectedState)
            m_run(call.socket, call.message, call.sessionId);
    }
    m_spentNs = clock.nsecsElapsed();
    m_turn.start();
}

} // namespace vn
