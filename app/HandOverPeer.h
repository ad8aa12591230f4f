#pragma once

#include "app/HandOver.h"

#include <QObject>

class QLocalSocket;
class QTimer;

namespace vn {

// One connection to the running copy's single-instance socket, read without
// blocking. A start of this version hands its command line over
// (requested); anything else a peer of this account does (an older start's
// "activate", any other bytes, nothing at all, hanging up) asks the window
// to come to the front (activation), after which the peer is let go. A
// request is answered by accept() and then finish(), or by refuse(); the
// peer goes once its answer is out.
class HandOverPeer : public QObject {
    Q_OBJECT
public:
    // How long a peer may stay silent before its connection counts as "come
    // to the front": a start of this version writes its request at once.
    static constexpr int FirstWordMs = 5000;

    // Takes over `socket`, which becomes its child.
    HandOverPeer(QLocalSocket* socket, QObject* parent);

    void accept(qint64 pid, int dueMs);
    void refuse(const QString& why);
    void finish(const QString& said, const QString& error);

Q_SIGNALS:
    void activation();
    void requested(const vn::HandOverRequest& request);

private:
    void read();
    void decideActivation();
    // Sends `answer`, when the start still listens, and lets the peer go.
    void lastWord(const QByteArray& answer);

    QLocalSocket* socket;
    QTimer* silence;
    QByteArray heard;
    bool decided = false;
};

} // namespace vn
