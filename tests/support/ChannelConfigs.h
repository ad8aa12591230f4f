#pragma once

// What the tests open channels with: connection settings of each kind, and
// the far end of a pty pair opened as a plain serial program would. Header
// only: the support library itself does not link the core.

#include "core/Channel.h"
#include "core/Config.h"

#include <QSerialPort>
#include <QTest>

#include <memory>

namespace vn::test {

// The in-process loopback: what is sent comes back.
inline Config loopback()
{
    Config config;
    config.kind = QStringLiteral("serial");
    config.port = QStringLiteral("loop://");
    return config;
}

inline Config serialOn(const QString& port, int baud = 115200)
{
    Config config;
    config.kind = QStringLiteral("serial");
    config.port = port;
    config.baudrate = baud;
    return config;
}

// A network kind on 127.0.0.1: `port` is the remote one, `bindPort` the one
// bound here (0: any free one).
inline Config network(const QString& kind, int port, int bindPort)
{
    Config config;
    config.kind = kind;
    config.host = QStringLiteral("127.0.0.1");
    config.network_port = port;
    config.bind_host = QStringLiteral("127.0.0.1");
    config.bind_port = bindPort;
    return config;
}

// Waits while a serial port's open goes on (its look for other programs that
// have the port open runs away from the loop): true once it is connected.
// The bound only guards against a hang.
inline bool opened(const Channel* channel, int timeoutMs = 60000)
{
    return QTest::qWaitFor([channel] { return !channel->openPending(); }, timeoutMs) && channel->isConnected();
}

// The other end of a pty pair, opened plainly; null when it cannot be.
inline std::unique_ptr<QSerialPort> openPeer(const QString& path)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    return port;
}

} // namespace vn::test
