/*
 * Test helpers that speak HTTP/1.1 to a local server over a raw TCP socket. Requests are built as
 * plain bytes, written in pieces, and read until the server closes the connection; the reply is
 * then split into status, headers and body. waitUntil pumps the event loop so the socket makes
 * progress while the caller blocks, and exchange uses it to connect, flush and read. post,
 * initialize and callTool wrap postRequest and exchange for JSON-RPC messages, and initialize
 * returns the session id that later calls send back as a header.
 */
#include "HttpClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

namespace vn::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The deadline is set once, so timeoutMs bounds the whole wait rather than each pass. A
    // condition that is already true returns true at once, even with a zero timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Handling events for up to 5 ms and then sleeping 1 ms lets socket signals and server
        // timers run without spinning the CPU.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
    return true;
}

QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

HttpReply exchange(quint16 port, const QList<QByteArray>& pieces, int timeoutMs)
{
    HttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If the connect fails, the reply stays default: status 0, empty raw, closed false.
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return reply;
    for (int i = 0; i < pieces.size(); ++i) {
        socket.write(pieces.at(i));
        waitUntil([&] { return socket.bytesToWrite() == 0; }, timeoutMs);
        // The 30 ms pause gives the server a chance to read each piece on its own; no pause
        // follows the last piece.
        if (i + 1 < pieces.size())
            QTest::qWait(30);
    }
    // Reading on every pass keeps bytes that arrive just before the close.
    reply.closed = waitUntil([&] {
        reply.raw += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    reply.raw += socket.readAll();
    // parseReply returns a fresh reply with closed false, so the flag is saved and put back around
    // it.
    const bool closed = reply.closed;
    reply = parseReply(reply.raw);
    reply.closed = closed;
    return reply;
}

HttpReply parseReply(const QByteArray& raw)
{
    HttpReply reply;
    reply.raw = raw;
    // Without the blank line that ends the head, only raw is filled; status stays 0 and there are
    // no headers.
    const qsizetype end = reply.raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = reply.raw.left(end).split('\n');
    reply.statusLine = lines.value(0).trimmed();
    // The status is the second space-separated word, e.g. "HTTP/1.1 404 Error" gives 404; a
    // missing or non-numeric word gives 0.
    reply.status = reply.statusLine.split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting on newline and trimming drops each CR. A line whose colon is absent or first
        // is skipped, and a repeated name keeps its last value because insert replaces.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    reply.body = reply.raw.mid(end + 4);
    return reply;
}

QByteArray postRequest(const QByteArray& body, const QString& sessionId, const QByteArray& extraHeaders)
{
    // extraHeaders are pasted in before Content-Length, so each of their lines must end in CRLF.
    QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!sessionId.isEmpty())
        request += "Mcp-Session-Id: " + sessionId.toUtf8() + "\r\n";
    request += extraHeaders;
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return request;
}

HttpReply post(quint16 port, const QJsonObject& message, const QString& sessionId)
{
    return exchange(port, {postRequest(QJsonDocument(message).toJson(QJsonDocument::Compact), sessionId)}, 15000);
}

QString initialize(quint16 port, const QString& clientName)
{
    const QJsonObject message{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("initialize")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("protocolVersion"), QStringLiteral("2025-03-26")},
                     {QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), clientName}}}}}};
    const HttpReply reply = post(port, message);
    // parseReply stores header names in lower case; a missing header yields an empty id.
    return QString::fromUtf8(reply.headers.value("mcp-session-id"));
}

QJsonObject callTool(quint16 port, const QString& sessionId, const QString& name, const QJsonObject& arguments,
                     int timeoutMs)
{
    // The id is fixed at 7. A reply body that is not JSON yields an empty object.
    const QJsonObject message{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 7},
        {QStringLiteral("method"), QStringLiteral("tools/call")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), arguments}}}};
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    return exchange(port, {postRequest(body, sessionId)}, timeoutMs).json();
}

} // namespace vn::test
