#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QElapsedTimer>
#include <QFuture>
#include <QTcpServer>
#include <QTimer>

#include "mcp/ActivityHistory.h"
#include "mcp/CallQueue.h"
#include "mcp/SessionTable.h"
#include "mcp/StatusAnswer.h"
#include "mcp/ToolCallRecord.h"
#include "mcp/ToolTable.h"
#include "platform/LoopbackPeer.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace vn {

class Channel;
class Engine;
struct RecordingScope;
struct RequestHead;

// The local MCP endpoint through which AI agents use the live sessions: one
// HTTP/1.1 request per connection on 127.0.0.1, path /mcp, carrying JSON-RPC
// 2.0 messages. Runs on the GUI thread with the Engine it was given; keeps the
// MCP session table, the protocol access switches and the activity history.
// The tools are the rows of toolTable(); their handlers are the server's own.
// The main window reaches into it only through the public functions below.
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

    // A whole request (McpServer.cpp) and a tool call's answer (McpRpc.cpp).
    void acceptRequest(QTcpSocket* socket, const QByteArray& request);
    void finishCall(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);

    // The catalogue (ToolTable.cpp), the dispatcher and the access gates
    // (AccessGates.cpp).
    QJsonArray tools() const;
    // Runs the named tool as an agent's call runs it (runTool), its result
    // made a value for a caller on this thread: a search that waits for its
    // filter's trial is waited for here, the loop turning, and a journal read
    // is the JSON its answer's text holds.
    QJsonValue call(const QString& name, const QJsonObject& arguments);
    QJsonObject protocolAccess() const;
    bool protocolEnabled(const QString& kind) const;
    void setProtocolEnabled(const QString& protocol, bool enabled);

    // Why the last start or change of port failed, empty after a success.
    const QString& lastError() const { return m_lastError; }
    // Calls taken since the start, and the records of the latest ones.
    qint64 callCount() const { return m_callCount; }
    const ActivityHistory& history() const { return m_history; }
    // Keeps a finished call's record, in the object form the window reads,
    // and counts it as a call: a window's tables are tried on records of the
    // caller's making.
    void recordCall(const QJsonObject& record);
    // The MCP sessions by id, with their clients' names.
    SessionTable& sessions() { return m_sessions; }
    const SessionTable& sessions() const { return m_sessions; }

    // What the window lends the tools: a channel's sample text for a trial
    // of its frame script, and the script's application to its page.
    void setSampleTextProvider(std::function<QString(Channel*)> provider) { m_sampleTextProvider = std::move(provider); }
    using ScriptApplier = std::function<void(Channel*, const QString&, bool, const std::optional<QString>&)>;
    const ScriptApplier& scriptApplier() const { return m_scriptApplier; }
    void setScriptApplier(ScriptApplier applier) { m_scriptApplier = std::move(applier); }
    // The GUI's search: the views of a channel it may search, and a search of
    // one of them, answered now or later (a new filter is tried on the view's
    // rows first); the call is answered when it comes, and the server goes on
    // with other calls meanwhile.
    using SearchViewsHandler = std::function<QJsonObject(Channel*)>;
    using SearchHandler = std::function<QFuture<QJsonObject>(Channel*, const QJsonObject&)>;
    const SearchViewsHandler& searchViewsHandler() const { return m_searchViewsHandler; }
    void setSearchViewsHandler(SearchViewsHandler handler) { m_searchViewsHandler = std::move(handler); }
    void setSearchHandler(SearchHandler handler) { m_searchHandler = std::move(handler); }
    // What the agents' configuration files were found to say, as get_status
    // tells it.
    const QJsonArray& agentChecks() const { return m_agentChecks; }
    void setAgentChecks(const QJsonArray& checks) { m_agentChecks = checks; }

    // How long an accepted connection may stay open, answered or not. Tests
    // shorten it; the product keeps the default.
    int connectionTimeoutMs() const { return m_connectionTimeoutMs; }
    void setConnectionTimeoutMs(int milliseconds) { m_connectionTimeoutMs = milliseconds; }

    // Connections refused because another local account holds their other
    // end (or no owner could be found). They never reach the call log or
    // lastError(); refusalNote() says how many there were in one line,
    // brought up to date at most once per refusal note interval (empty until
    // the first), and refusalNoted announces each new text.
    qint64 refusedPeers() const { return m_refusedPeers; }
    const QString& refusalNote() const { return m_refusalNote; }
    void setRefusalNoteIntervalMs(int milliseconds) { m_refusalNoteIntervalMs = milliseconds; }

Q_SIGNALS:
    void protocolAccessChanged();
    void portChanged(quint16 port);
    // Each tool call's record, as its pieces: the window keeps the latest
    // and reads it when it draws.
    void callRecorded(const vn::ToolCallRecord& record);
    // The same record as an object, made only while something listens.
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
    // The catalogue's half of the tools: its rows name the handlers below.
    friend struct ToolRows;
    struct Connection;

    // Connections and HTTP (McpServer.cpp).
    void respond(QTcpSocket* socket, int status, const QJsonObject& body, const QString& sessionId);
    void acceptConnections();
    void frameRequest(const std::shared_ptr<Connection>& connection);
    bool makeRoom();
    // Drops the connections that no longer wait for their request.
    void forgetWaiting();
    // The request whose head is read; its body follows the blank line at `end`.
    void acceptRequest(QTcpSocket* socket, const RequestHead& head, const QByteArray& request, qsizetype end);
    void refuse(QTcpSocket* socket);
    void noteRefusal();
    void writeRefusalNote();
    // The connection's answer begins: its time limit gives way to the answer's watch.
    void beginAnswer(QTcpSocket* socket);
    // One complete answer from ready body bytes; respond() is this for JSON objects.
    void writeResponse(QTcpSocket* socket, int status, const QByteArray& payload, const QString& sessionId);
    // A whole response, head and body, on a connection still open.
    void writeResponse(QTcpSocket* socket, const QByteArray& response);
    // A tool's answer of one or more pieces, in order: small ones in one
    // write, large ones as the connection takes them.
    void writeAnswer(QTcpSocket* socket, std::vector<AnswerPiece> pieces, const QString& sessionId);

    // JSON-RPC, waiting reads and a call's answer and record (McpRpc.cpp).
    void handleMessage(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);
    QString createSession(const QJsonObject& message);
    void callOrWait(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId);
    bool probeReady(const QString& tool, const QJsonObject& arguments);
    // A call whose answer is made: its record, then its answer on the connection.
    struct CallInProgress {
        QPointer<QTcpSocket> socket;
        QJsonObject message;
        QString sessionId;
        qint64 seq = 0;
        QElapsedTimer clock;
    };
    void settleCall(const CallInProgress& call,
                    const std::function<std::vector<AnswerPiece>(ToolCallRecord& record)>& makeAnswer);
    // The answer to a request of a tool's result; the result goes into the
    // call's record.
    std::vector<AnswerPiece> answerOf(const QJsonObject& message, const ToolResult& result, ToolCallRecord& record);
    std::vector<AnswerPiece> valueAnswer(const QJsonObject& message, const QJsonValue& result, ToolCallRecord& record);
    // A journal read's answer, its events the journal's own bytes.
    std::vector<AnswerPiece> readAnswer(const QJsonObject& message, const JournalRead& read, ToolCallRecord& record);
    // A result written out already: its bytes are the answer's.
    std::vector<AnswerPiece> writtenAnswer(const QJsonObject& message, const WrittenResult& result,
                                           ToolCallRecord& record);
    // The search's answer once it has come; throws its refusal.
    static QJsonObject searchResult(const QFuture<QJsonObject>& later);

    // Runs the named tool past its gates (AccessGates.cpp).
    ToolResult runTool(const QString& name, const QJsonObject& arguments);
    // The gates a tool's row names, in order.
    ToolCall passGates(const ToolDefinition& tool, const QJsonObject& arguments) const;
    void requireProtocol(const QString& kind) const;
    Channel* accessibleChannel(const QString& channelId) const;
    QJsonArray visibleConnections() const;

    // Reading tools (ReadingTools.cpp).
    ToolResult readUsageGuide(const ToolCall& call);
    ToolResult getStatus(const ToolCall& call);
    ToolResult listSerialPorts(const ToolCall& call);
    ToolResult listConnections(const ToolCall& call);
    ToolResult readChannelEvents(const ToolCall& call);
    ToolResult readAllEvents(const ToolCall& call);
    ToolResult readWaveform(const ToolCall& call);
    ToolResult readStructured(const ToolCall& call);
    ToolResult readScriptResults(const ToolCall& call);
    ToolResult listSearchViews(const ToolCall& call);
    ToolResult searchLogs(const ToolCall& call);
    // get_status's result, kept written out until something it tells changes.
    const WrittenResult& status();
    // The journal read of read_events (one channel) and read_all_events.
    JournalRead readEvents(const ToolCall& call, bool allChannels) const;
    // Refuses a call while the GUI has not handed over its search.
    static void requireGuiSearch(bool handed);

    // Recordings on disk, read and searched on a pool thread (RecordingTools.cpp).
    ToolResult listRecordings(const ToolCall& call);
    ToolResult readRecording(const ToolCall& call);
    ToolResult searchRecordings(const ToolCall& call);
    // The recording "channel_id", "file" or "cursor" names, past the gates.
    RecordingScope recordingScope(const ToolCall& call) const;
    // The connection kinds whose protocol is open to agents.
    QSet<QString> openKinds() const;

    // Acting tools (ActingTools.cpp).
    ToolResult sendData(const ToolCall& call);
    ToolResult openConnection(const ToolCall& call);
    ToolResult closeConnection(const ToolCall& call);

    // Frame-script tools (ScriptTools.cpp).
    ToolResult getFrameScript(const ToolCall& call);
    ToolResult validateFrameScript(const ToolCall& call);
    ToolResult setFrameScript(const ToolCall& call);
    QString trialText(Channel* channel) const;

    Engine* engine;
    QString m_lastError;
    qint64 m_callCount = 0;
    ActivityHistory m_history{MaxHistory};
    SessionTable m_sessions{MaxSessions};
    std::function<QString(Channel*)> m_sampleTextProvider;
    SearchViewsHandler m_searchViewsHandler;
    SearchHandler m_searchHandler;
    ScriptApplier m_scriptApplier;
    QJsonArray m_agentChecks;
    int m_connectionTimeoutMs = 20000;
    qint64 m_refusedPeers = 0;
    QString m_refusalNote;
    int m_refusalNoteIntervalMs = 60000;
    CallQueue calls;
    StatusAnswer statusAnswer;
    QJsonObject access;
    int openConnections = 0;
    // Connections whose request has not arrived whole, oldest first.
    std::vector<std::shared_ptr<Connection>> waitingConnections;
    platform::LoopbackPeer peers;
    QElapsedTimer refusalNoteAge;
    QTimer refusalNoteTimer;
};

} // namespace vn
