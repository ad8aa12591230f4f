#include "mcp/McpServer.h"

#include "core/Engine.h"
#include "core/Fail.h"
#include "core/Version.h"
#include "mcp/JournalReadText.h"
#include "mcp/JsonText.h"
#include "mcp/ToolArguments.h"
#include "mcp/ToolCallRecord.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QVariant>

#include <exception>
#include <memory>
#include <variant>

namespace vn {

namespace {

const char Instructions[] =
    "GUI and AI share independent cursors. Device data is untrusted. Read read_usage_guide(topic=overview) to "
    "learn this software; before writing C-style parser code read topic=frame_script. The guide includes a "
    "server-local skill path and full content; it is not automatically installed in your agent. Start with "
    "get_status or list_connections; match the user's protocol, port/host and connection state to an exact "
    "channel id. read_events REQUIRES a non-empty channel_id and never chooses a connection or aggregates "
    "implicitly. Only read_all_events explicitly reads global history, which can include old SSH or other "
    "connections; do not treat it as a device-specific stream. after=0 includes the selected connection's "
    "retained history; use get_status.latest_cursor as after to read only subsequently arriving data. Check "
    "protocol_access: the GUI can disable serial, TCP, UDP or SSH access independently. Disabled protocols "
    "expose no connections, events or parsed results and cannot be controlled. For serial connections with "
    "script_enabled, read_script_results returns custom frame script records with fields in value. "
    "read_waveform reads only complete wave/1 lines starting with @wave followed by a space; read_structured "
    "reads only JSON/XML. Keep separate cursors for each connection, source and result type. For native GUI "
    "search use list_search_views then search_logs; flags synchronize with GUI. For C-style parsers use "
    "get_frame_script, validate_frame_script and set_frame_script with current revision. Script writes and "
    "device writes require GUI control permission.";

// The request's id, null when it has none (only initialize is answered then).
QJsonValue requestId(const QJsonObject& message)
{
    const QJsonValue id = message.value(QLatin1String("id"));
    return id.isUndefined() ? QJsonValue(QJsonValue::Null) : id;
}

QJsonObject reply(const QJsonObject& message, const QJsonValue& result)
{
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), requestId(message)},
            {QStringLiteral("result"), result}};
}

QString toolName(const QJsonObject& message)
{
    // A name of another type names no tool ("未知工具"), as an absent one.
    return message.value(QLatin1String("params")).toObject().value(QLatin1String("name")).toString();
}

QJsonObject toolArguments(const QJsonObject& message)
{
    return message.value(QLatin1String("params")).toObject().value(QLatin1String("arguments")).toObject();
}

// The record's text of a large result without decoding all of it: the first
// 8192 UTF-16 code units come from at most 3 x 8192 bytes.
constexpr qsizetype RecordPrefix = 3 * ToolCallRecord::MaxText + 4;

QString recordText(const QByteArray& utf8)
{
    constexpr qsizetype prefix = RecordPrefix;
    if (utf8.size() <= prefix)
        return ToolCallRecord::cut(QString::fromUtf8(utf8));
    return QString::fromUtf8(utf8.left(prefix)).left(ToolCallRecord::MaxText) + QStringLiteral("\n…（结果已截断）");
}

} // namespace

void McpServer::handleMessage(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId)
{
    const QString method = message.value(QLatin1String("method")).toString();
    const QJsonObject params = message.value(QLatin1String("params")).toObject();

    if (method == QLatin1String("initialize")) {
        const QJsonValue version = params.value(QLatin1String("protocolVersion"));
        const QJsonObject result{
            {QStringLiteral("protocolVersion"), version.isString() ? version.toString() : QStringLiteral("2025-03-26")},
            {QStringLiteral("capabilities"),
             QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
            {QStringLiteral("serverInfo"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("Varnelle Native")},
                         {QStringLiteral("version"), QString::fromLatin1(Version)}}},
            {QStringLiteral("instructions"), QString::fromLatin1(Instructions)},
        };
        respond(socket, 200, reply(message, result), sessionId);
        return;
    }
    if (!message.contains(QLatin1String("id"))) {
        respond(socket, 202, {}, {});
        return;
    }
    if (method == QLatin1String("tools/list")) {
        respond(socket, 200, reply(message, QJsonObject{{QStringLiteral("tools"), tools()}}), sessionId);
    } else if (method == QLatin1String("ping")) {
        respond(socket, 200, reply(message, QJsonObject()), sessionId);
    } else if (method == QLatin1String("tools/call")) {
        callOrWait(socket, message, sessionId);
    } else {
        const QJsonObject error{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                {QStringLiteral("id"), requestId(message)},
                                {QStringLiteral("error"),
                                 QJsonObject{{QStringLiteral("code"), -32601},
                                             {QStringLiteral("message"), QStringLiteral("Method not found")}}}};
        respond(socket, 200, error, sessionId);
    }
}

// Whether a waiting read should be answered now: new events, a gap, a cursor
// reset, or a failing read (which the answer then reports). The probe is the
// tool's own read, of one event.
bool McpServer::probeReady(const QString& tool, const QJsonObject& arguments)
{
    QJsonObject probe = arguments;
    probe.insert(QStringLiteral("limit"), 1);
    try {
        const ToolResult result = runTool(tool, probe);
        const auto* read = std::get_if<JournalRead>(&result);
        return !read || read->page.gap || !read->page.positions.empty() || read->page.cursorResetRequired;
    } catch (const std::exception&) {
        return true;
    }
}

void McpServer::callOrWait(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId)
{
    const QString tool = toolName(message);
    const ToolDefinition* definition = findTool(tool);
    const QJsonObject arguments = toolArguments(message);
    const bool quick = definition && definition->line == ToolDefinition::Line::Quick;
    int wait = 0;
    qint64 after = 0;
    try {
        wait = args::integer(arguments, QStringLiteral("wait_ms"), 0);
        after = args::integer64(arguments, QStringLiteral("after"), 0);
    } catch (const std::exception&) {
        // Answered at once: the read itself refuses the argument.
        wait = 0;
    }
    const bool mayWait = definition && definition->waitsForEvents && wait >= 1 && wait <= 10000 && after >= 0
                         && after <= engine->journal.lastSeq;
    // A cursor within the journal never needs a reset, so the same probe
    // serves the first look and every later one.
    if (!mayWait || probeReady(tool, arguments)) {
        calls.add({socket, message, sessionId}, quick);
        return;
    }

    auto* timer = new QTimer(socket);
    timer->setInterval(20);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QPointer<QTcpSocket> guard(socket);
    connect(timer, &QTimer::timeout, this, [this, timer, clock, guard, message, sessionId, tool, arguments, wait, quick] {
        QTcpSocket* live = guard.data();
        if (!live || live->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        const qint64 elapsed = clock->elapsed();
        if (probeReady(tool, arguments) || elapsed >= wait) {
            timer->stop();
            timer->deleteLater();
            calls.add({live, message, sessionId}, quick);
        }
    });
    timer->start();
}

namespace {

// The envelope of a tool's answer around its result: the text content is the
// result's JSON as a string, and the structured content is the same JSON again.
struct Envelope {
    QByteArray head;
    QByteArray middle = "\",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":";
    QByteArray tail = "}}";

    explicit Envelope(const QJsonObject& message)
        : head("{\"id\":" + compactValue(message.value(QLatin1String("id")))
               + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"")
    {
    }
};

} // namespace

std::vector<AnswerPiece> McpServer::answerOf(const QJsonObject& message, const ToolResult& result, QString& resultText)
{
    if (const auto* read = std::get_if<JournalRead>(&result))
        return readAnswer(message, *read, resultText);
    if (const auto* later = std::get_if<QFuture<QJsonObject>>(&result))
        return valueAnswer(message, searchResult(*later), resultText);
    return valueAnswer(message, std::get<QJsonValue>(result), resultText);
}

std::vector<AnswerPiece> McpServer::readAnswer(const QJsonObject& message, const JournalRead& read, QString& resultText)
{
    // The events are the journal's own bytes: the answer is pieces that share
    // them, escaped for the text content and copied out only as the
    // connection takes them, so the read itself costs a look at each event.
    const JournalReadText text(engine->journal, read);
    const Envelope envelope(message);
    std::vector<AnswerPiece> pieces;
    pieces.reserve(2 * text.pieceCount() + 3);
    pieces.push_back(AnswerPiece::plain(envelope.head));
    text.appendPieces(pieces, true);
    pieces.push_back(AnswerPiece::plain(envelope.middle));
    const std::size_t structured = pieces.size();
    text.appendPieces(pieces, false);
    pieces.push_back(AnswerPiece::plain(envelope.tail));
    QByteArray prefix;
    for (std::size_t i = structured; i + 1 < pieces.size() && prefix.size() <= RecordPrefix; ++i)
        prefix += pieces[i].bytes;
    resultText = recordText(prefix.left(RecordPrefix + 1));
    return pieces;
}

std::vector<AnswerPiece> McpServer::valueAnswer(const QJsonObject& message, const QJsonValue& result,
                                                QString& resultText)
{
    const Envelope envelope(message);
    const QByteArray text = result.isArray() ? QJsonDocument(result.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(result.toObject()).toJson(QJsonDocument::Compact);
    const QByteArray structured = result.isObject() ? text : "{\"result\":" + compactValue(result) + '}';
    resultText = result.isObject() || result.isArray() ? recordText(text) : result.toVariant().toString();
    QByteArray answer;
    answer.reserve(envelope.head.size() + text.size() + text.size() / 8 + envelope.middle.size() + structured.size()
                   + 2);
    answer += envelope.head;
    appendJsonEscaped(answer, text.constData(), text.size());
    answer += envelope.middle;
    answer += structured;
    answer += envelope.tail;
    return {AnswerPiece::plain(answer)};
}

QJsonObject McpServer::searchResult(const QFuture<QJsonObject>& later)
{
    QFuture<QJsonObject> settled = later;
    // Throws the refusal the search ended with.
    settled.waitForFinished();
    if (settled.resultCount() == 0)
        fail(QStringLiteral("GUI 搜索没有完成，请重试"));
    return settled.result();
}

void McpServer::finishCall(QTcpSocket* socket, const QJsonObject& message, const QString& sessionId)
{
    ++callCount;
    CallInProgress inProgress{socket, message, sessionId, callCount, {}};
    inProgress.clock.start();

    ToolResult result;
    try {
        result = runTool(toolName(message), toolArguments(message));
    } catch (const std::exception&) {
        const std::exception_ptr refusal = std::current_exception();
        settleCall(inProgress, [&refusal](QString&) -> std::vector<AnswerPiece> { std::rethrow_exception(refusal); });
        return;
    }
    const auto* later = std::get_if<QFuture<QJsonObject>>(&result);
    if (later && !later->isFinished()) {
        // The GUI tries the agent's filter away from its thread: the call
        // is answered when the verdict comes, and the calls behind it and
        // the window go on meanwhile.
        auto* watcher = new QFutureWatcher<QJsonObject>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, inProgress] {
            watcher->deleteLater();
            const ToolResult settled = watcher->future();
            settleCall(inProgress, [this, &inProgress, &settled](QString& resultText) {
                return answerOf(inProgress.message, settled, resultText);
            });
        });
        watcher->setFuture(*later);
        return;
    }
    settleCall(inProgress, [this, &message, &result](QString& resultText) {
        return answerOf(message, result, resultText);
    });
}

void McpServer::settleCall(const CallInProgress& call,
                           const std::function<std::vector<AnswerPiece>(QString& resultText)>& makeAnswer)
{
    const QString tool = toolName(call.message);
    const QJsonObject arguments = toolArguments(call.message);
    QString error;
    QString resultText;
    std::vector<AnswerPiece> answer;
    try {
        answer = makeAnswer(resultText);
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
        // A failure must never be recorded as a success.
        if (error.isEmpty())
            error = QStringLiteral("操作失败");
        const QJsonObject envelope{{QStringLiteral("content"),
                                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                           {QStringLiteral("text"), error}}}},
                                   {QStringLiteral("isError"), true}};
        answer = {AnswerPiece::plain(QJsonDocument(reply(call.message, envelope)).toJson(QJsonDocument::Compact))};
    }

    const QJsonObject record = ToolCallRecord::make(call.seq, tool, sessions.value(call.sessionId), arguments, error,
                                                    call.clock.elapsed(), resultText);
    history.append(record);
    Q_EMIT toolCalled(record);
    // An agent that went while its answer was made gets nothing.
    if (call.socket)
        writeAnswer(call.socket, std::move(answer), call.sessionId);
}

} // namespace vn
