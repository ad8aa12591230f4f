#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QElapsedTimer>
#include <QFuture>
#include <QTcpServer>
#include <QTimer>

#include "mcp/ActivityHistory.h"
#include "mcp/EventJsonCache.h"
#include "platform/LoopbackPeer.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace vn {

class Channel;
class Engine;

// The local MCP endpoint through which AI agents use the live sessions: one
// HTTP/1.1 request per connection on 127.0.0.1, path /mcp, carrying JSON-RPC
// 2.0 messages. Runs on the GUI thread with the Engine it was given; keeps the
// MCP session table, the protocol access switches and the activity history.
// The main window reaches into it only through the public members below.
class McpServer : public QTcpServer {
    Q_OBJECT
public:
    // A local process must not exhaust memory with idle connections: at the
    // cap the oldest connection whose request has not arrived makes room for
    // a new one, so idle connections never keep an agent out.
    static constexpr int MaxConnections = 64;
    static constexpr int MaxSessions = 128;
    static constexpr int MaxHistory = 1000;
    static constexpr qsizetype MaxRequestBytes = 4194304;
    static constexpr qsizetype MaxHeaderBytes = 16384;

    McpServer(Engine* engine, QObject* parent = nullptr);
    ~McpServer() override;

    // Listening (McpServer.cpp).
    bool start(quint16 port);
    bool startAvailable(quint16 port);
    bool changePort(quint16 port);
    QString url() const;
    // Connections whose request has not arrived whole yet.
    std::size_t waitingConnectionCount() const { return waitingConnections.size(); }

    // HTTP answers and requests (McpServer.cpp) and JSON-RPC (McpRpc.cpp).
    void respond(QTcpSocket* socket, int status, const QJsonObject& body, const QString& sessionId);
    void acceptRequest(QTcpSocket* socket, const QByteArray& request);
    void finishCall(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);

    // Tool catalogue (ToolCatalogue.cpp) and access gates (AccessGates.cpp).
    QJsonArray tools() const;
    QJsonValue call(const QString& name, const QJsonObject& arguments);
    QJsonObject protocolAccess() const;
    bool protocolEnabled(const QString& kind) const;
    void setProtocolEnabled(const QString& protocol, bool enabled);
    void requireProtocol(const QString& kind) const;
    Channel* accessibleChannel(const QString& channelId) const;
    QJsonArray visibleConnections() const;

    // Reading tools (ReadingTools.cpp) and frame-script tools (ScriptTools.cpp).
    QJsonObject readEvents(const QJsonObject& arguments, int limitOverride, bool allChannels) const;
    // A journal read before its events are made objects: the page, and the
    // result's other members with an empty "events" where they go.
    struct EventsRead {
        Journal::Page page;
        QJsonObject result;
    };
    EventsRead readPage(const QJsonObject& arguments, int limitOverride, bool allChannels) const;
    QJsonObject scriptTool(const QString& name, const QJsonObject& arguments);

    QString lastError;
    qint64 callCount = 0;
    ActivityHistory history{MaxHistory};
    // At most MaxSessions; the least recently used one makes room for a new one.
    QMap<QString, QString> sessions;
    std::function<QString(Channel*)> sampleTextProvider;
    // The GUI's search: its answer now, or later (a new filter is tried on the
    // view's rows first); the call is answered when it comes, and the
    // server goes on with other calls meanwhile.
    std::function<QFuture<QJsonObject>(Channel*, const QJsonObject&)> searchHandler;
    std::function<void(Channel*, const QString&, bool, const std::optional<QString>&)> scriptApplier;
    QJsonArray agentChecks;

    // How long an accepted connection may stay open, answered or not. Tests
    // shorten it; the product keeps the default.
    int connectionTimeoutMs = 20000;

    // Connections refused because another local account holds their other
    // end (or no owner could be found). They never reach the call log or
    // lastError; refusalNote says how many there were in one line, brought
    // up to date at most once per refusalNoteIntervalMs (empty until the
    // first), and refusalNoted announces each new text.
    qint64 refusedPeers = 0;
    QString refusalNote;
    int refusalNoteIntervalMs = 60000;

Q_SIGNALS:
    void protocolAccessChanged();
    void portChanged(quint16 port);
    void toolCalled(const QJsonObject& record);
    // Around an agent's opening of a connection, for a window that makes its
    // page: the first comes before the engine opens it.
    void guiConnectionOpening();
    void guiConnectionOpened(vn::Channel* channel);
    void refusalNoted(const QString& note);

protected:
    // Whether the other end of an accepted connection belongs to this
    // user's programs. The fuzzing host, whose sockets are in-process fakes
    // with no descriptor, answers for itself.
    virtual bool servesPeer(QTcpSocket* socket);

private:
    struct Connection;

    void acceptConnections();
    void frameRequest(const std::shared_ptr<Connection>& connection);
    bool makeRoom();
    // Drops the connections that no longer wait for their request.
    void forgetWaiting();
    void touchSession(const QString& id);
    void refuse(QTcpSocket* socket);
    void noteRefusal();
    void writeRefusalNote();
    // The connection's answer begins: its time limit gives way to the answer's watch.
    void beginAnswer(QTcpSocket* socket);
    // One complete answer from ready body bytes; respond() is this for JSON objects.
    void writeResponse(QTcpSocket* socket, int status, const QByteArray& payload, const QString& sessionId);
    void handleMessage(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);
    QString createSession(const QJsonObject& message);
    void callOrWait(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);
    bool probeReady(const QString& tool, const QJsonObject& arguments) const;
    std::vector<AnswerPiece> answerOf(const QJsonObject& message, const QJsonValue& result, QString& resultText);
    // A journal read's answer, its events the journal's own bytes.
    std::vector<AnswerPiece> readAnswer(const QString& tool, const QJsonObject& message, QString& resultText);
    // A tool's answer of one or more pieces, in order: small ones in one
    // write, large ones as the connection takes them.
    void writeAnswer(QTcpSocket* socket, std::vector<AnswerPiece> pieces, const QString& sessionId);
    // Runs a tool call now, or after the calls waiting before it.
    void runCall(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);
    // A call whose answer is made: its record, then its answer on the connection.
    struct CallInProgress {
        QPointer<QTcpSocket> socket;
        QJsonObject message;
        QString sessionId;
        qint64 seq = 0;
        QElapsedTimer clock;
    };
    void settleCall(const CallInProgress& call,
                    const std::function<std::vector<AnswerPiece>(QString& resultText)>& makeAnswer);
    void nextCalls();

    QJsonValue readingTool(const QString& name, const QJsonObject& arguments);
    QJsonObject status() const;
    QFuture<QJsonObject> searchTool(const QString& name, const QJsonObject& arguments);
    // The search's answer once it has come; throws its refusal.
    static QJsonObject searchResult(const QFuture<QJsonObject>& later);
    QJsonObject actingTool(const QString& name, const QJsonObject& arguments);

    Engine* engine;
    // Tool calls run for at most a few milliseconds a turn of the event loop
    // (at least one each turn): a journal read's answer may be megabytes, a
    // search brings a page up to date, and eight agents whose calls arrive
    // together, each answered at once, kept the window from everything else
    // for a tenth of a second. The rest wait for the next turns, in order.
    // The timer runs while a turn has run calls; it waits a millisecond from
    // the end of the last call, so that the loop's other timers, due while
    // the call ran, come first.
    static constexpr qint64 CallTurnBudgetNs = 8000000;
    static constexpr int CallTurnPauseMs = 1;
    qint64 callTurnSpentNs = 0;
    struct PendingCall {
        QPointer<QTcpSocket> socket;
        QJsonObject message;
        QString sessionId;
    };
    std::deque<PendingCall> pendingCalls;
    // Calls that only look at the program's state (its status, its lists, a
    // guide) wait in a queue of their own, served before the reads and
    // searches: beside eight agents' large reads, a status behind all of
    // them waited for four turns.
    std::deque<PendingCall> pendingQuickCalls;
    QTimer callTurn;
    QJsonObject access;
    int openConnections = 0;
    // Connections whose request has not arrived whole, oldest first.
    std::vector<std::shared_ptr<Connection>> waitingConnections;
    // When each session was last used, in a count that only goes up.
    QHash<QString, quint64> sessionUse;
    quint64 sessionClock = 0;
    platform::LoopbackPeer peers;
    QElapsedTimer refusalNoteAge;
    QTimer refusalNoteTimer;
};

} // namespace vn
