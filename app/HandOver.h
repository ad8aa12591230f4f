#pragma once

#include "platform/FileIdentity.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalSocket;

namespace vn {

// A second start of a workspace opens no window of its own: it hands its
// whole command line to the copy that runs there, which does what it asks
// in its own window, or refuses all of it and says why, and the start ends
// once the running copy has answered.
//
// On the single-instance socket the start writes one line of JSON:
//   {"hand_over": 1, "arguments": [...], "directory": "...", "settings": "...", "elapsed_ms": n}
// and the running copy answers with lines of JSON:
//   {"accepted": true, "pid": n, "due_ms": n}   at once, then, once it is done,
//   {"done": true, "said": "..."} or {"done": false, "said": "...", "error": "..."};
//   or only {"refused": "..."}, having done nothing.
// An older start writes "activate" and never reads; an older running copy
// hangs up without reading. Either way the window comes to the front.

// What a second start hands over.
struct HandOverRequest {
    QStringList arguments; // its command line after the program's name
    QString directory;     // where it was started: relative paths in the arguments are read from there
    QString settings;      // the workspace file it would open, absolute
    // The start's age, which its ready file counts: the sender's clock, started
    // with the process, and what the receiver read of it.
    QElapsedTimer clock;
    qint64 elapsedMs = 0;
};

QByteArray encodeHandOver(const HandOverRequest& request);
// Nothing when `line` is not such a request.
std::optional<HandOverRequest> decodeHandOver(const QByteArray& line);

// What the running copy is, as a request is compared with it.
struct RunningCopy {
    QString workspace;           // the file it runs on, as platform::realFilePath names it
    // That file as it was when the copy took it: a name the copy's saves have
    // since left on the old file (a hard link) still names its workspace.
    std::optional<platform::FileIdentity> startedOn;
    std::optional<quint16> port; // the port it serves; none while offline
    qint64 pid = 0;
};

// What the running copy makes of a request: everything it asks, or a refusal
// of all of it. Options a running copy honours: --settings and --mcp-port
// when they name that copy's own workspace and port, --demo, --view,
// --window-size, --ready-file and --screenshot. It refuses another workspace
// or port (it cannot move to them), --quit-after (it would close a window in
// use, not one the start opened), arguments that are no option, and options
// it does not know (a start of another version).
struct HandOverPlan {
    QString refusal; // not empty: nothing is done, and this says why
    bool demo = false;
    QString view;
    std::optional<QSize> windowSize;
    QString readyFile;  // absolute
    QString screenshot; // absolute

    // Whether anything is left for later turns than the one it came in.
    bool delayed() const { return !view.isEmpty() || windowSize || !readyFile.isEmpty() || !screenshot.isEmpty(); }
};
HandOverPlan planHandOver(const HandOverRequest& request, const RunningCopy& running);

// The running copy's answers, each a line.
QByteArray acceptedAnswer(qint64 pid, int dueMs);
QByteArray refusedAnswer(const QString& why);
QByteArray doneAnswer(const QString& said, const QString& error);

// What came of a hand-over, on the second start's side.
struct HandOverResult {
    enum class Outcome {
        Done,       // the running copy did all of it; `said` tells what
        Refused,    // it refused, or could not do all of it; `said` tells why
        Unanswered, // it did not answer in time; `said` tells how far it got
    };
    Outcome outcome = Outcome::Unanswered;
    qint64 pid = 0; // the running copy, as the system names the socket's other end
    QString said;
    // It hung up before a word: an older copy, which listens on, or one on
    // its way out, which has stopped listening (SingleInstance tells which).
    bool unheard = false;
};

// How long a start waits for the running copy to take its request: long
// enough for a copy still on its way to its event loop, or a busy one.
constexpr int HandOverAcceptMs = 10000;

// Hands `request` over on `socket`, connected to a running copy of this
// account, and waits for its answers: the acceptance within
// HandOverAcceptMs, the end within the time the copy said its work takes
// and as long again. A copy that hangs up without a word is taken for an
// older one, which only comes to the front: enough when `onlyToTheFront`, a
// refusal of the rest otherwise; the result says it was `unheard`.
HandOverResult handOverOn(QLocalSocket& socket, const HandOverRequest& request, bool onlyToTheFront);

} // namespace vn
