/*
 * Relays newline-delimited JSON-RPC from an input descriptor to an HTTP MCP endpoint and writes
 * every answer back to the output descriptor as one line each. readInput splits the input into
 * lines, handleLine parses each into a Message, and send posts it, counting it in m_inFlight until
 * replied runs. replied and readEvents turn plain JSON or event-stream bodies into output lines.
 * Messages wait in m_queue while an initialize is out. A 404 for a known session replays the saved
 * initialize through reinitialize, reinitialized and resend. Once input has ended and nothing is
 * pending, finishIfDone ends the session and emits finished.
 */
#include "app/VarnelleMCP/StdioBridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <utility>
#include <unistd.h>

namespace vn {

namespace {

// JSON-RPC error codes for failures on our side of the relay.
constexpr int parseErrorCode = -32700;
constexpr int unreachableCode = -32000;
// A long-poll read may hold a request open for a while; only a silent
// connection is given up.
constexpr int transferTimeoutMs = 120000;
// Agent tools give a child about two seconds after closing its input.
constexpr int closeTimeoutMs = 1500;

// Makes one output line from a JSON text. Text without line breaks is only trimmed. Text with line
// breaks is reparsed and written compact, so "{\n\"a\": 1\n}" becomes {"a":1}. Text that does not
// parse becomes empty, and callers write nothing for it.
QByteArray compactLine(const QByteArray& json)
{
    const QByteArray trimmed = json.trimmed();
    if (!trimmed.contains('\n') && !trimmed.contains('\r'))
        return trimmed;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed);
    return document.isNull() ? QByteArray() : document.toJson(QJsonDocument::Compact);
}

} // namespace

StdioBridge::StdioBridge(const QUrl& endpoint, int inputFd, int outputFd, QObject* parent)
    : QObject(parent)
    , m_endpoint(endpoint)
    , m_outputFd(outputFd)
    , m_inputFd(inputFd)
{
    // The endpoint is on this machine: no proxy from the environment applies.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

void StdioBridge::start()
{
    // The input is watched only from here on. Until start runs, readInput is never called and
    // m_input stays null, which writeLine checks.
    m_input = new QSocketNotifier(m_inputFd, QSocketNotifier::Read, this);
    connect(m_input, &QSocketNotifier::activated, this, &StdioBridge::readInput);
}

void StdioBridge::readInput()
{
    char chunk[65536];
    // Reads at most 64 KiB at a time. EINTR and EAGAIN mean only that nothing is there now. End of
    // file, or any other error, counts as the input being closed.
    const ssize_t count = ::read(m_inputFd, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        m_input->setEnabled(false);
        m_inputClosed = true;
        // A last line with no newline after it is still relayed before closing.
        if (!m_buffer.trimmed().isEmpty())
            handleLine(m_buffer);
        m_buffer.clear();
        finishIfDone();
        return;
    }
    m_buffer.append(chunk, count);
    qsizetype newline;
    // A line may arrive split across reads. Only complete lines are taken, and the rest waits in
    // m_buffer for the next chunk.
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        QByteArray line = m_buffer.left(newline);
        m_buffer.remove(0, newline + 1);
        handleLine(std::move(line));
    }
}

void StdioBridge::handleLine(QByteArray line)
{
    line = line.trimmed();
    if (line.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Text that is not an object or an array gets a parse error with a null id, since no id can be
    // read from it.
    if (error.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray())) {
        writeError(QJsonValue::Null, parseErrorCode, QStringLiteral("消息不是有效的 JSON-RPC：") + error.errorString());
        return;
    }
    Message message;
    message.body = line;
    if (document.isObject()) {
        const QJsonObject object = document.object();
        // An id is kept only when a method is present too. A response from the agent, or a
        // notification, carries no id, so no error is ever made up for it. An array batch is
        // forwarded as is, also without an id.
        if (object.contains(QStringLiteral("method")) && object.contains(QStringLiteral("id")))
            message.id = object.value(QStringLiteral("id"));
        message.initialize = object.value(QStringLiteral("method")).toString() == QLatin1String("initialize");
    }
    // send sets m_initializing for an initialize, so everything after it waits here, in order,
    // until its answer has set the session.
    if (m_initializing) {
        m_queue.append(message);
        return;
    }
    send(message);
}

QNetworkRequest StdioBridge::newRequest(bool withSession) const
{
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json, text/event-stream");
    // reinitialize asks with withSession false, so the replayed initialize carries neither the
    // stale session nor its version.
    if (withSession && !m_sessionId.isEmpty())
        request.setRawHeader("Mcp-Session-Id", m_sessionId);
    if (withSession && !m_protocolVersion.isEmpty())
        request.setRawHeader("MCP-Protocol-Version", m_protocolVersion);
    // The timeout runs only while no data moves, so a long event stream that keeps sending is not
    // cut off.
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

void StdioBridge::send(const Message& message)
{
    if (message.initialize) {
        m_initializing = true;
        m_initializeBody = message.body;
    }
    // finishIfDone waits until this count is back to zero.
    ++m_inFlight;
    QNetworkReply* reply = m_network.post(newRequest(true), message.body);
    // One EventStream is shared by the readyRead and finished handlers, so an event split across
    // arrivals is joined and the lines written are counted across both.
    auto stream = std::make_shared<EventStream>();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, stream] { readEvents(reply, *stream, false); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, message, stream] { replied(reply, message, *stream); });
}

void StdioBridge::replied(QNetworkReply* reply, const Message& message, EventStream& stream)
{
    reply->deleteLater();
    --m_inFlight;
    // The status is 0 when no HTTP answer came at all, for example on a refused connection.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool events = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith("text/event-stream");
    // The final pass dispatches an event whose closing blank line never came.
    if (events && status >= 200 && status < 300)
        readEvents(reply, stream, true);
    const QByteArray body = reply->readAll();
    if (message.initialize) {
        m_initializing = false;
        // A session is taken only from a 200 answer. A refused initialize leaves the earlier
        // session id in place.
        if (status == 200) {
            const QByteArray session = reply->rawHeader("Mcp-Session-Id");
            if (!session.isEmpty())
                m_sessionId = session;
        }
    }
    // The endpoint no longer knows this session: it was restarted, or the
    // session was ended or evicted. Nothing of the message was run, so it is
    // sent again, once, in a new session opened with the agent's own
    // initialize.
    if (status == 404 && !message.initialize && !message.retried && !m_initializeBody.isEmpty()) {
        // The retried flag allows one replay only: a second 404 for the same message is answered
        // with an error.
        Message again = message;
        again.retried = true;
        m_retries.append(again);
        // While the agent's own initialize is on its way, its answer brings
        // the new session.
        if (!m_reinitializing && !m_initializing)
            reinitialize();
        finishIfDone();
        return;
    }
    if (status >= 200 && status < 300) {
        if (!events) {
            // A plain JSON body is a single answer. The first line written is kept so the protocol
            // version can be read from it.
            const QByteArray line = compactLine(body);
            if (!line.isEmpty()) {
                writeLine(line);
                if (stream.written++ == 0)
                    stream.first = line;
            }
        }
        // A request must get an answer, or the client waits for ever.
        if (stream.written == 0 && !message.id.isUndefined())
            writeError(message.id, unreachableCode, QStringLiteral("MCP 服务没有返回应答（HTTP %1）").arg(status));
    } else if (status == 0) {
        // Without an HTTP answer, only requests get an error, and notifications are dropped.
        if (!message.id.isUndefined())
            writeError(message.id, unreachableCode, QStringLiteral("无法连接 MCP 服务：") + reply->errorString());
    } else if (!message.id.isUndefined()) {
        // The endpoint's own JSON-RPC answer to a refused request says more than
        // the status line.
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        if (answer.contains(QStringLiteral("error")) && answer.value(QStringLiteral("id")) == message.id)
            writeLine(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        else
            writeError(message.id, unreachableCode, QStringLiteral("MCP 服务返回 HTTP %1").arg(status));
    }
    // The version is read once, from the first line written for initialize, whether plain or
    // event. It stays empty if that answer has no result.protocolVersion.
    if (message.initialize && m_protocolVersion.isEmpty()) {
        const QJsonObject answer = QJsonDocument::fromJson(stream.first).object();
        m_protocolVersion = answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("protocolVersion")).toString().toUtf8();
    }
    // Queued messages go first, then the replays. A queued initialize sets m_initializing again,
    // which holds back the rest of the queue.
    if (!m_initializing) {
        flushQueue();
        const QList<Message> retries = std::exchange(m_retries, {});
        for (const Message& retry : retries)
            send(retry);
    }
    finishIfDone();
}

// Parses text/event-stream. The data lines of one event are joined with newlines and dispatched at
// a blank line, and other fields are ignored. For example, "data: {\"a\":\r\ndata: 1}\r\n\r\n"
// gives "{\"a\":\n1}", and compactLine turns that into {"a":1}.
void StdioBridge::readEvents(QNetworkReply* reply, EventStream& stream, bool final)
{
    if (!reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith("text/event-stream"))
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status >= 300)
        return;
    stream.pending += reply->readAll();
    // A closing newline is added so the last line is parsed on the final pass.
    if (final && !stream.pending.isEmpty() && !stream.pending.endsWith('\n'))
        stream.pending += '\n';
    auto dispatch = [&] {
        if (stream.data.isEmpty())
            return;
        const QByteArray line = compactLine(stream.data);
        stream.data.clear();
        if (!line.isEmpty()) {
            writeLine(line);
            if (stream.written++ == 0)
                stream.first = line;
        }
    };
    qsizetype newline;
    while ((newline = stream.pending.indexOf('\n')) >= 0) {
        QByteArray line = stream.pending.left(newline);
        stream.pending.remove(0, newline + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            dispatch();
        } else if (line.startsWith("data:")) {
            QByteArray part = line.mid(5);
            if (part.startsWith(' '))
                part.remove(0, 1);
            if (!stream.data.isEmpty())
                stream.data.append('\n');
            stream.data.append(part);
        }
    }
    if (final)
        dispatch();
}

void StdioBridge::writeError(const QJsonValue& id, int code, const QString& text)
{
    // The error object has the JSON-RPC 2.0 shape: jsonrpc, id, and error holding code and
    // message.
    const QJsonObject error{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), id},
                            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), text}}}};
    writeLine(QJsonDocument(error).toJson(QJsonDocument::Compact));
}

void StdioBridge::writeLine(const QByteArray& line)
{
    if (m_outputBroken || line.isEmpty())
        return;
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    // write may take only part of the bytes, so it loops until the whole line, with its newline,
    // is out.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_outputFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Nobody reads our output any more: stop as if the input had closed.
            m_outputBroken = true;
            m_inputClosed = true;
            if (m_input)
                m_input->setEnabled(false);
            // Deferred to the event loop, so the caller finishes its current step before the
            // bridge may close.
            QTimer::singleShot(0, this, &StdioBridge::finishIfDone);
            return;
        }
        done += n;
    }
}

void StdioBridge::reinitialize()
{
    // The replayed initialize is not counted in m_inFlight. m_reinitializing keeps finishIfDone
    // waiting for it instead.
    m_reinitializing = true;
    // What the agent sends meanwhile waits for the new session, as it waits
    // for the first one.
    m_initializing = true;
    QNetworkReply* reply = m_network.post(newRequest(false), m_initializeBody);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { reinitialized(reply); });
}

void StdioBridge::reinitialized(QNetworkReply* reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray session = reply->rawHeader("Mcp-Session-Id");
    // Without a 200 answer and a new session id, every waiting replay fails with the reason.
    if (status != 200 || session.isEmpty()) {
        retriesFailed(status == 0 ? QStringLiteral("无法连接 MCP 服务：") + reply->errorString()
                                  : QStringLiteral("MCP 服务的会话已失效，重新初始化时返回 HTTP %1").arg(status));
        return;
    }
    m_sessionId = session;
    // The version agreed in the new session, from a plain or an event-stream answer.
    const QByteArray body = reply->readAll();
    // For an event stream, the data of all its events is joined into one text, and only that is
    // parsed for the version.
    QByteArray answer = body;
    if (reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith("text/event-stream")) {
        answer.clear();
        for (QByteArray line : body.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.startsWith("data:"))
                answer += line.mid(5);
        }
    }
    const QByteArray version = QJsonDocument::fromJson(answer)
                                   .object()
                                   .value(QStringLiteral("result"))
                                   .toObject()
                                   .value(QStringLiteral("protocolVersion"))
                                   .toString()
                                   .toUtf8();
    // The old version stays when the new answer names none.
    if (!version.isEmpty())
        m_protocolVersion = version;
    // The session is ready once the server has had the client's word on it.
    QNetworkReply* initialized =
        m_network.post(newRequest(true), QByteArrayLiteral(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    connect(initialized, &QNetworkReply::finished, this, [this, initialized] {
        initialized->deleteLater();
        const int answered = initialized->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answered < 200 || answered >= 300) {
            retriesFailed(answered == 0 ? QStringLiteral("无法连接 MCP 服务：") + initialized->errorString()
                                        : QStringLiteral("MCP 服务的会话已失效，重新初始化时返回 HTTP %1").arg(answered));
            return;
        }
        resend();
    });
}

void StdioBridge::resend()
{
    m_reinitializing = false;
    m_initializing = false;
    // Replays are sent before the queued messages, so they keep their place ahead of what came
    // later.
    const QList<Message> retries = std::exchange(m_retries, {});
    for (const Message& message : retries)
        send(message);
    flushQueue();
    finishIfDone();
}

void StdioBridge::retriesFailed(const QString& reason)
{
    m_reinitializing = false;
    m_initializing = false;
    const QList<Message> retries = std::exchange(m_retries, {});
    // Replayed requests get the reason as an error, and notifications are dropped. The queue is
    // then sent as usual.
    for (const Message& message : retries) {
        if (!message.id.isUndefined())
            writeError(message.id, unreachableCode, reason);
    }
    flushQueue();
    finishIfDone();
}

void StdioBridge::flushQueue()
{
    // m_initializing is checked on each pass, because sending a queued initialize sets it and
    // stops the flush there.
    while (!m_queue.isEmpty() && !m_initializing)
        send(m_queue.takeFirst());
}

void StdioBridge::finishIfDone()
{
    // Closes only after input has ended and nothing is in flight, queued, awaiting a replay or
    // initializing. m_closing makes the close happen once.
    if (!m_inputClosed || m_closing || m_inFlight > 0 || !m_queue.isEmpty() || !m_retries.isEmpty() || m_initializing
        || m_reinitializing)
        return;
    m_closing = true;
    // With no session there is nothing to end on the endpoint.
    if (m_sessionId.isEmpty()) {
        Q_EMIT finished(0);
        return;
    }
    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Mcp-Session-Id", m_sessionId);
    if (!m_protocolVersion.isEmpty())
        request.setRawHeader("MCP-Protocol-Version", m_protocolVersion);
    request.setTransferTimeout(closeTimeoutMs);
    // The DELETE ends the session on the endpoint. finished(0) follows whatever its outcome,
    // within about the 1.5 s timeout.
    QNetworkReply* reply = m_network.deleteResource(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        Q_EMIT finished(0);
    });
}

} // namespace vn
