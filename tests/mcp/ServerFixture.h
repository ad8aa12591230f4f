#pragma once

// What the MCP tests stand on: an engine and its server, made afresh by a
// test class's init (or once, by its initTestCase) and gone after it.

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace vn::test {

class ServerFixture : public QObject {
protected:
    // A fresh engine and its server, not listening.
    void serve()
    {
        engine = std::make_unique<Engine>();
        server = std::make_unique<McpServer>(engine.get());
    }

    // The same with the server listening on a free loopback port: that
    // port, or 0 when it could not listen.
    quint16 serveOnAPort()
    {
        serve();
        return server->start(0) ? server->serverPort() : quint16(0);
    }

    // The server goes first: it holds the engine.
    void unserve()
    {
        server.reset();
        engine.reset();
    }

    // A serial channel on the loopback port, once it is connected; the test
    // fails when it does not connect.
    Channel* loopback()
    {
        Channel* channel = engine->open(Config::fromJson({{"kind", "serial"}, {"port", "loop://"}}));
        [&] { QTRY_COMPARE(channel->state(), ConnectionState::Connected); }();
        return channel;
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<McpServer> server;
};

} // namespace vn::test
