#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include <memory>
#include <sys/types.h>

namespace vn::test {

// TCP clients run by another local account (uid and gid 65534, "nobody"),
// for the tests of who may use a loopback server. A child process, started
// through setpriv with Debian's python3, opens the connections and holds them
// until stop(). Changing the uid needs root; unavailable() says why the
// clients cannot run here, for a skip message.
class ForeignClient {
public:
    static constexpr uid_t Uid = 65534;

    // Empty when foreign clients can run; otherwise what is missing.
    static QString unavailable();

    ForeignClient();
    ~ForeignClient();
    ForeignClient(const ForeignClient&) = delete;
    ForeignClient& operator=(const ForeignClient&) = delete;

    // Opens `count` connections to host:port. With a request, sends it on
    // each once all are open and reads each answer until the server closes.
    bool start(const QString& host, quint16 port, int count = 1, const QByteArray& request = QByteArray());

    // These only read what the child has said so far: wait on them with
    // QTRY_*, so that a server in the test's own process keeps running.
    bool connected();                 // all connections are open
    QList<QByteArray> replies();      // the answers read so far, one per connection
    QString failure();                // what the child reported when it failed

    // Closes the child's input (it then closes its connections and ends),
    // waits for it and kills it by its PID when it does not end.
    void stop();

private:
    void readLines();

    std::unique_ptr<QProcess> process;
    bool held = false;
    QList<QByteArray> answers;
    QString error;
};

// Makes the folder `path` (mode 0700) as another local account (uid and gid
// 65534) would, ahead of this one, in a shared folder such as /tmp: the
// child that runs mkdir is that account's. Needs what
// ForeignClient::unavailable() checks; false when the folder was not made.
bool makeFolderAsOtherAccount(const QString& path);

// Ends a helper child the way they are all written to end: its input closed,
// it has `graceMs` to go, then it is killed. The object stays for its output.
void endChild(QProcess& process, int graceMs = 10000);

// As under su, cron or an SSH login without a session manager: unsets
// XDG_RUNTIME_DIR and points TMPDIR at a shared folder made as /tmp is
// (anyone may add, nobody remove another's), "tmp" in `scratch`, where
// another account has made "varnelle-<this uid>" first, with
// makeFolderAsOtherAccount. Returns that folder's path; empty when it could
// not be made, and when no other account can be used here (as
// ForeignClient::unavailable() says: a test of that case skips then). The
// environment is set either way.
QString plantForeignRuntimeFolder(const QString& scratch);

// A local (Unix domain) socket listening under another local account (uid
// and gid 65534), for the tests of who a start hands over to. The child,
// run like ForeignClient's, binds at `path` (its folder must let that
// account in), listens, and on stop() reports what each connection that
// reached it sent. Needs what ForeignClient::unavailable() checks.
class ForeignListener {
public:
    ForeignListener();
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    // Starts the child and waits until it listens; false when it does not.
    bool start(const QString& path);
    // Ends the child and returns what each connection sent, in order (an
    // empty array for one that sent nothing).
    QList<QByteArray> stop();

private:
    std::unique_ptr<QProcess> process;
};

} // namespace vn::test
