#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace vn {

class Engine;

// An agent's read that waits for events ("wait_ms"): answered as soon as the
// read finds something (new events, a gap, a refusal) or at the end of its
// wait, whichever comes first. Meanwhile it sleeps: it looks again at the
// next journal event whoever appends it (Engine::wakeOnNextEvent), when the
// channels change (one removed or closed makes the read a refusal) and when
// the server's protocol switches change (lookSoon, which the server
// connects), and it ends at its deadline; no timer ticks while nothing
// arrives. Looks that traffic of other channels brings are LookGapMs apart
// at least, so that a flood elsewhere costs a waiting read no more than a
// look every 20 ms. A child of the agent's connection: it goes with it, and
// a connection that closes ends the wait unanswered.
class WaitingRead : public QObject {
    Q_OBJECT
public:
    static constexpr int LookGapMs = 20;

    // `ready` says whether the read has its answer now; `answer` hands the
    // call on to be answered, on a connection still open.
    WaitingRead(Engine* engine, QTcpSocket* socket, int waitMs, std::function<bool()> ready,
                std::function<void(QTcpSocket*)> answer);

    // Still waiting: neither answered nor given up.
    bool isWaiting() const { return !m_done; }

public Q_SLOTS:
    // Something the read's answer depends on may have changed.
    void lookSoon();

private:
    void look();
    void answerNow();
    void giveUp();

    Engine* m_engine;
    QPointer<QTcpSocket> m_socket;
    std::function<bool()> m_ready;
    std::function<void(QTcpSocket*)> m_answer;
    QTimer m_deadline{this};
    QTimer m_nextLook{this};
    QElapsedTimer m_sinceLook;
    bool m_done = false;
};

} // namespace vn
