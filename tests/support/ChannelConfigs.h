#pragma once

// What the tests open channels with: connection settings of each kind, and
// the far end of a pty pair opened as a plain serial program would. Header
// only: the support library itself does not link the core.

#include "core/Config.h"

#include <QSerialPort>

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
