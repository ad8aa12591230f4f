#pragma once

#include "core/Fail.h"

#include <QHostAddress>
#include <QString>

namespace vn {

// How the network transports name a peer (and their own end): the address
// as text, ":" and the port, e.g. 192.168.1.20:5000.
inline QString peerName(const QHostAddress& address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

// Qt would listen on every interface for a host it cannot read as an address;
// only an address the user actually wrote is bound.
inline QHostAddress bindAddress(const QString& host)
{
    const QHostAddress address(host);
    if (address.isNull())
        fail(QStringLiteral("本地地址 %1 不是有效的 IP 地址，请填写如 127.0.0.1 或 0.0.0.0 的地址").arg(host));
    return address;
}

} // namespace vn
