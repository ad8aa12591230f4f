#pragma once

#include "app/HandOver.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QObject;

namespace vn {

class HandOverPeer;

// At most one window per user and workspace (or per fixed MCP port): a second
// start hands its command line to the running instance (HandOver.h), which
// comes to the front and does what it asks, and ends. The running
// instance holds a user-only local server under the instance name, in the
// folder where this account's processes meet (the session's private runtime
// folder, else one in the account's own cache folder; never the shared
// temporary folder, where another account could take the name first), and a
// start hands over only to a server that runs as the same account.
class SingleInstance {
public:
    // How long a start waits for another start that holds the name (or the
    // workspace) to answer: long enough for one that is still loading to
    // reach its event loop; it asks again after each pause.
    static constexpr int ClaimWindowMs = 3000;
    static constexpr int RetryPauseMs = 100;
    // The longest path a local socket takes (sun_path less its NUL).
    static constexpr qsizetype MaxSocketPathBytes = 107;

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // "VarnelleNative-" + user + "-" + the fixed port, or else the first 16 hex
    // digits of the SHA-256 of the settings file's absolute path.
    static QString name(const QString& user, std::optional<quint16> fixedPort, const QString& settingsPath);

    // What an instance of this account that listens under `name` made of
    // `request` (see handOver); the caller then ends. Nothing when none
    // listens there: this process then starts listening under the name. A
    // name held by another start that does not listen yet (it is still on
    // its way to its event loop) is asked again for up to about 3 s; only
    // when nobody listens, or the name cannot be listened on, does this
    // process run unguarded. A socket under the name that another account
    // holds gets nothing and is replaced. Each of these is said in one line
    // on stderr.
    std::optional<HandOverResult> handOverToRunning(const QString& name, const HandOverRequest& request,
                                                    bool onlyToTheFront);

    // Every later connection to the name is handed to `take` as a peer, a
    // child of `context`, while `context` lives.
    void onHandOver(QObject* context, std::function<void(HandOverPeer*)> take);

    // A copy on its way out stops answering under its name but keeps the
    // name until it is gone: a start meanwhile finds nobody listening and
    // waits for the name, as for a start still loading, then runs itself.
    void stopListening();

    bool listening() const;
    // The socket this instance listens on; empty while it does not.
    QString activationPath() const;
    // Hands `request` to the instance of this account that listens at
    // `path` and waits for its answers (handOverOn); nothing when none
    // listens there.
    std::optional<HandOverResult> handOver(const QString& path, const HandOverRequest& request, bool onlyToTheFront);

private:
    enum class Claim { Listening, Taken, Unguarded };

    // The guard at the socket path itself.
    std::optional<HandOverResult> handOverAt(const QString& path, const HandOverRequest& request,
                                             bool onlyToTheFront);
    Claim claim(const QString& path);

    // Declared in teardown order reversed: the server goes first, then the
    // claim on its name, then the probe.
    std::unique_ptr<QLocalSocket> probe;
    std::unique_ptr<QLockFile> nameLock;
    std::unique_ptr<QLocalServer> server;
    QString serverPath;
    QString listenFailure;
    // Set when a socket under the name belonged to another account.
    bool foreignHolder = false;
    QString foreignOwner;
};

} // namespace vn
