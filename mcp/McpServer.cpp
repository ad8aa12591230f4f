#include "mcp/McpServer.h"

#include "mcp/AnswerStream.h"
#include "mcp/ProtocolAccess.h"
#include "mcp/RequestHead.h"
#include "platform/UserName.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

namespace vn {

namespace {

// The timer that ends a connection after its time limit.
QString lifetimeTimerName()
{
    return QStringLiteral("mcp_connection_lifetime");
}

QByteArray reasonWord(int status)
{
    if (status == 200)
        return "OK";
    if (status == 202)
        return "Accepted";
    return "Error";
}

// The whole answer; with a `length`, the header of one whose body of that
// length follows separately.
QByteArray responseBytes(int status, const QByteArray& payload, const QString& sessionId, qsizetype length = -1)
{
    QByteArray out;
    out.reserve(payload.size() + 160);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonWord(status);
    out += "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ";
    out += QByteArray::number(length < 0 ? payload.size() : length) + "\r\n";
    if (!sessionId.isEmpty())
        out += "Mcp-Session-Id: " + sessionId.toUtf8() + "\r\n";
    if (status == 405)
        out += "Allow: POST, DELETE\r\n";
    out += "\r\n";
    out += payload;
    return out;
}

// What a browser may send to any address without asking first: a page the
// user happens to visit must not reach the endpoint with these.
bool simpleRequestType(const RequestHead& head, const QByteArray& request)
{
    if (!head.contentType.present()) {
        // A body without a type (a Blob) is just as simple; only browsers
        // send an Origin with it.
        return head.origin.present();
    }
    const QByteArrayView type = head.contentType.in(request);
    const qsizetype semicolon = type.indexOf(';');
    const QByteArrayView essence = (semicolon < 0 ? type : type.first(semicolon)).trimmed();
    return essence.compare("text/plain", Qt::CaseInsensitive) == 0
           || essence.compare("application/x-www-form-urlencoded", Qt::CaseInsensitive) == 0
           || essence.compare("multipart/form-data", Qt::CaseInsensitive) == 0;
}

// A Host or an Origin's host the endpoint answers to.
bool localName(QByteArrayView host)
{
    return host == "127.0.0.1" || host == "localhost";
}

} // namespace

// What the handlers of one connection share; released with the last of them.
struct McpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool answered = false; // the request arrived whole (or was refused): it is in progress
    // The head, read once it has arrived whole; `headEnd` is where its blank line begins.
    qsizetype headEnd = -1;
    RequestHead head;
};

McpServer::McpServer(Engine* engine_, QObject* parent)
    : QTcpServer(parent)
    , engine(engine_)
    , calls([this](QTcpSocket* socket, const QJsonObject& message, const QString& sessionId) {
        finishCall(socket, message, sessionId);
    })
    // The user and the process stay as they are for the process's life.
    , statusAnswer(userName(), QCoreApplication::applicationPid())
{
    // Every protocol is open to agents until the user closes it.
    for (const QString& protocol : protocolSwitchKeys())
        access.insert(protocol, true);
    // The largest backlog the system grants (it clamps larger requests): a
    // burst that meets a short pause of the event loop is then queued, where
    // with a small backlog the kernel would drop the attempts and the clients
    // would wait out their retransmission back-off.
    setListenBacklogSize(std::numeric_limits<int>::max());
    connect(this, &QTcpServer::newConnection, this, &McpServer::acceptConnections);
    refusalNoteTimer.setSingleShot(true);
    connect(&refusalNoteTimer, &QTimer::timeout, this, &McpServer::writeRefusalNote);
}

McpServer::~McpServer()
{
    close();
    // Sockets are our children; cut their signals to us before the members go.
    // Whatever they were doing, their agents get no more: an answer cut off
    // here must not look whole to them.
    const auto sockets = findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        resetConnection(socket);
        delete socket;
    }
}

bool McpServer::start(quint16 port)
{
    if (!listen(QHostAddress::LocalHost, port)) {
        m_lastError = QStringLiteral("MCP 端口 %1 无法监听：%2").arg(port).arg(errorString());
        return false;
    }
    m_lastError.clear();
    Q_EMIT portChanged(serverPort());
    return true;
}

bool McpServer::startAvailable(quint16 port)
{
    if (start(port))
        return true;
    return start(0);
}

bool McpServer::changePort(quint16 port)
{
    if (isListening() && port == serverPort()) {
        m_lastError.clear();
        return true;
    }
    quint16 probed = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, port)) {
            m_lastError = QStringLiteral("端口 %1 已占用或不可用：%2").arg(port).arg(probe.errorString())
                        + (isListening() ? QStringLiteral("；原服务仍在运行") : QStringLiteral("；请选择其他端口"));
            return false;
        }
        probed = probe.serverPort();
    }
    const quint16 oldPort = serverPort();
    const bool wasListening = isListening();
    close();
    if (start(probed))
        return true;
    const QString kept = m_lastError;
    if (wasListening) {
        if (start(oldPort)) {
            m_lastError = kept;
        } else {
            m_lastError = kept + QStringLiteral("；原端口恢复失败：") + m_lastError;
        }
    } else {
        m_lastError = kept;
    }
    return false;
}

QString McpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(isListening() ? serverPort() : 0);
}

void McpServer::acceptConnections()
{
    while (QTcpSocket* socket = nextPendingConnection()) {
        // Every account on the machine can reach the loopback address. Only
        // this user's programs are served, and that is settled first, so that
        // another account can neither read the sessions nor hold the
        // connections that the limit below leaves for this user's agents.
        if (!servesPeer(socket)) {
            refuse(socket);
            continue;
        }
        if (openConnections >= MaxConnections && !makeRoom()) {
            // Every connection has a request in progress. Refused unread:
            // nothing of it is buffered beyond the kernel's.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++openConnections;
        connect(socket, &QObject::destroyed, this, [this] {
            --openConnections;
            forgetWaiting();
        });
        socket->setReadBufferSize(MaxRequestBytes);
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        waitingConnections.push_back(connection);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A child of the socket, so the timer dies with its connection. A
        // single-shot with the socket as mere context would stay registered
        // for its full run after the socket is gone, and under a steady stream
        // of short connections every timer operation would walk all of them.
        // Nothing of an answer has gone out when it fires (an answer's own
        // watch replaces it), so the connection may end in order.
        auto* lifetime = new QTimer(socket);
        lifetime->setObjectName(lifetimeTimerName());
        lifetime->setSingleShot(true);
        connect(lifetime, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
        lifetime->start(m_connectionTimeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { frameRequest(connection); });
    }
}

void McpServer::forgetWaiting()
{
    std::erase_if(waitingConnections, [](const std::shared_ptr<Connection>& connection) {
        return !connection->socket || connection->answered;
    });
}

bool McpServer::makeRoom()
{
    forgetWaiting();
    if (waitingConnections.empty())
        return false;
    // One that has sent nothing goes before one that has begun its request:
    // a burst of empty connections accepted in one turn must not push out an
    // agent whose request is already waiting to be read.
    auto chosen = std::find_if(waitingConnections.begin(), waitingConnections.end(),
                               [](const std::shared_ptr<Connection>& connection) {
                                   return connection->buffer.isEmpty() && connection->socket->bytesAvailable() == 0
                                          && platform::waitingBytes(int(connection->socket->socketDescriptor())) == 0;
                               });
    if (chosen == waitingConnections.end())
        chosen = waitingConnections.begin();
    const std::shared_ptr<Connection> evicted = *chosen;
    waitingConnections.erase(chosen);
    evicted->answered = true;
    QTcpSocket* socket = evicted->socket;
    // Its count goes now, not when the deferred deletion comes round.
    socket->disconnect(this);
    --openConnections;
    socket->abort();
    socket->deleteLater();
    return true;
}

void McpServer::frameRequest(const std::shared_ptr<Connection>& connection)
{
    QTcpSocket* socket = connection->socket;
    if (connection->answered || !socket)
        return;
    connection->buffer += socket->readAll();
    QByteArray& buffer = connection->buffer;
    if (buffer.size() > MaxRequestBytes) {
        connection->answered = true;
        respond(socket, 413, {}, {});
        return;
    }
    if (connection->headEnd < 0) {
        connection->headEnd = buffer.indexOf("\r\n\r\n");
        if (connection->headEnd < 0) {
            if (buffer.size() > MaxHeaderBytes) {
                connection->answered = true;
                respond(socket, 413, {}, {});
            }
            return;
        }
        connection->head = RequestHead::read(buffer, connection->headEnd, MaxRequestBytes);
        if (connection->head.badLength) {
            connection->answered = true;
            respond(socket, 413, {}, {});
            return;
        }
    }
    const qint64 total = connection->headEnd + 4 + connection->head.contentLength;
    if (buffer.size() < total)
        return;
    connection->answered = true;
    // The head's spans lie in these bytes, which keep their place.
    QByteArray request = std::move(buffer);
    buffer = QByteArray();
    request.truncate(total);
    // It waits no longer. Kept on the list, every connection an agent ever
    // made stayed there (only a full server looked at it): a few MiB an hour
    // for each agent calling a tool or two a second.
    forgetWaiting();
    acceptRequest(socket, connection->head, request, connection->headEnd);
}

void McpServer::acceptRequest(QTcpSocket* socket, const QByteArray& request)
{
    const qsizetype end = request.indexOf("\r\n\r\n");
    const qsizetype headEnd = end < 0 ? request.size() : end;
    acceptRequest(socket, RequestHead::read(request, headEnd, MaxRequestBytes), request, end);
}

void McpServer::acceptRequest(QTcpSocket* socket, const RequestHead& head, const QByteArray& request, qsizetype end)
{
    const QByteArrayView hostField = head.host.in(request);
    const qsizetype colon = hostField.indexOf(':');
    const QByteArrayView host = colon < 0 ? hostField : hostField.first(colon);
    if (!host.isEmpty() && !localName(host)) {
        respond(socket, 403, {}, {});
        return;
    }
    if (head.origin.present()) {
        const QUrl origin(QString::fromUtf8(head.origin.in(request)), QUrl::TolerantMode);
        const QString originHost = origin.host(QUrl::FullyDecoded);
        if (!origin.isEmpty() && originHost != QLatin1String("127.0.0.1")
            && originHost != QLatin1String("localhost")) {
            respond(socket, 403, {}, {});
            return;
        }
    }
    if (head.path.in(request) != "/mcp") {
        respond(socket, 404, {}, {});
        return;
    }
    const QString sessionId = QString::fromUtf8(head.sessionId.in(request));
    const QByteArrayView method = head.method.in(request);

    if (method == "DELETE") {
        m_sessions.remove(sessionId);
        respond(socket, 200, {}, {});
        return;
    }
    if (method != "POST") {
        respond(socket, 405, {}, {});
        return;
    }
    // Refused before the body is even parsed: such a request creates no
    // session, evicts none and runs nothing.
    if (simpleRequestType(head, request)) {
        respond(socket, 415, {}, {});
        return;
    }
    QJsonParseError error;
    // The parser copies what it keeps, so the body is read in place.
    const qsizetype bodyAt = std::min(end + 4, request.size());
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(request.constData() + bodyAt, request.size() - bodyAt), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        respond(socket, 400, {}, {});
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue methodValue = message.value(QLatin1String("method"));
    if (methodValue.isString() && methodValue.toString() == QLatin1String("initialize")) {
        handleMessage(socket, message, createSession(message));
        return;
    }
    if (m_sessions.isEmpty() || !m_sessions.contains(sessionId)) {
        respond(socket, 404, {}, {});
        return;
    }
    m_sessions.touch(sessionId);
    handleMessage(socket, message, sessionId);
}

bool McpServer::servesPeer(QTcpSocket* socket)
{
    return peers.ownedBySelf(static_cast<int>(socket->socketDescriptor()));
}

void McpServer::refuse(QTcpSocket* socket)
{
    // What the client has sent so far is taken off the socket, so that
    // closing it ends the connection after the answer rather than resetting
    // it; anything later is the kernel's to reject.
    if (socket->socketDescriptor() != -1 && socket->waitForReadyRead(0))
        socket->readAll();
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(responseBytes(403, {}, {}));
        socket->flush();
    }
    socket->abort();
    socket->deleteLater();
    noteRefusal();
}

void McpServer::noteRefusal()
{
    ++m_refusedPeers;
    if (refusalNoteTimer.isActive())
        return;
    const qint64 wait = refusalNoteAge.isValid() ? m_refusalNoteIntervalMs - refusalNoteAge.elapsed() : 0;
    if (wait <= 0)
        writeRefusalNote();
    else
        refusalNoteTimer.start(static_cast<int>(wait));
}

void McpServer::writeRefusalNote()
{
    refusalNoteAge.start();
    m_refusalNote = QStringLiteral("已拒绝其他本地账户的 %1 个连接").arg(m_refusedPeers);
    Q_EMIT refusalNoted(m_refusalNote);
}

QString McpServer::createSession(const QJsonObject& message)
{
    const QJsonValue name = message.value(QLatin1String("params"))
                                .toObject()
                                .value(QLatin1String("clientInfo"))
                                .toObject()
                                .value(QLatin1String("name"));
    const QString client = name.isString() ? name.toString() : QStringLiteral("MCP 客户端");
    return m_sessions.open(client.left(120));
}

void McpServer::respond(QTcpSocket* socket, int status, const QJsonObject& body, const QString& sessionId)
{
    writeResponse(socket, status, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                  sessionId);
}

void McpServer::beginAnswer(QTcpSocket* socket)
{
    // From here on the answer's watch decides how long the connection may
    // stay: the time limit would cut an answer that is on its way, and an
    // agent that stops taking one must see it fail, not end.
    delete socket->findChild<QTimer*>(lifetimeTimerName(), Qt::FindDirectChildrenOnly);
}

void McpServer::writeResponse(QTcpSocket* socket, int status, const QByteArray& payload, const QString& sessionId)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (payload.size() < 65536) {
        writeResponse(socket, responseBytes(status, payload, sessionId));
        return;
    }
    beginAnswer(socket);
    AnswerWatch::start(socket, m_connectionTimeoutMs);
    // A large body goes out as it is, behind its header: the socket
    // keeps the array itself rather than a copy of it.
    socket->write(responseBytes(status, QByteArray(), sessionId, payload.size()));
    socket->write(payload);
    socket->disconnectFromHost();
}

void McpServer::writeResponse(QTcpSocket* socket, const QByteArray& response)
{
    beginAnswer(socket);
    AnswerWatch::start(socket, m_connectionTimeoutMs);
    socket->write(response);
    socket->disconnectFromHost();
}

void McpServer::writeAnswer(QTcpSocket* socket, std::vector<AnswerPiece> pieces, const QString& sessionId)
{
    qsizetype length = 0;
    for (const AnswerPiece& piece : pieces)
        length += piece.size;
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (length < AnswerStream::SliceBytes) {
        // Head and body in one buffer, written in one go.
        QByteArray answer;
        answer.reserve(length + 160 + sessionId.size());
        answer += responseBytes(200, QByteArray(), sessionId, length);
        appendPieces(answer, pieces);
        writeResponse(socket, answer);
        return;
    }
    beginAnswer(socket);
    pieces.insert(pieces.begin(), AnswerPiece::plain(responseBytes(200, QByteArray(), sessionId, length)));
    AnswerStream::start(socket, std::move(pieces), m_connectionTimeoutMs);
}

} // namespace vn
