#include "mcp/WaitingRead.h"

#include "core/Engine.h"

#include <algorithm>

namespace vn {

WaitingRead::WaitingRead(Engine* engine, QTcpSocket* socket, int waitMs, std::function<bool()> ready,
                         std::function<void(QTcpSocket*)> answer)
    : QObject(socket)
    , m_engine(engine)
    , m_socket(socket)
    , m_ready(std::move(ready))
    , m_answer(std::move(answer))
{
    setObjectName(QStringLiteral("waitingRead"));
    // Never before the wait is out: a coarse timer may fire early.
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &WaitingRead::answerNow);
    m_nextLook.setSingleShot(true);
    connect(&m_nextLook, &QTimer::timeout, this, &WaitingRead::look);
    connect(engine, &Engine::awaitedEventAdded, this, &WaitingRead::lookSoon);
    connect(engine, &Engine::channelsChanged, this, &WaitingRead::lookSoon);
    connect(socket, &QAbstractSocket::disconnected, this, &WaitingRead::giveUp);
    // The caller has just looked and found nothing.
    m_sinceLook.start();
    engine->wakeOnNextEvent();
    m_deadline.start(waitMs);
}

void WaitingRead::lookSoon()
{
    if (m_done || m_nextLook.isActive())
        return;
    // At the next turn, after whatever else the event brought.
    m_nextLook.start(int(std::max<qint64>(0, LookGapMs - m_sinceLook.elapsed())));
}

void WaitingRead::look()
{
    if (m_done)
        return;
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        giveUp();
        return;
    }
    m_sinceLook.restart();
    if (m_ready()) {
        answerNow();
        return;
    }
    // The journal's word is once for every reader that asked: asked again
    // for the event after the ones just looked at.
    m_engine->wakeOnNextEvent();
}

void WaitingRead::answerNow()
{
    if (m_done)
        return;
    QTcpSocket* live = m_socket.data();
    if (!live || live->state() != QAbstractSocket::ConnectedState) {
        giveUp();
        return;
    }
    m_done = true;
    m_deadline.stop();
    m_nextLook.stop();
    deleteLater();
    // The answer may end the connection, and this with it, before it returns.
    const std::function<void(QTcpSocket*)> answer = m_answer;
    answer(live);
}

void WaitingRead::giveUp()
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_nextLook.stop();
    deleteLater();
}

} // namespace vn
