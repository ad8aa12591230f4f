#pragma once

#include "core/Config.h"
#include "mcp/ArgumentRow.h"

#include <QJsonObject>
#include <QStringList>

namespace vn {

// The connection an agent asks open_connection for: the record built from
// the keys that a connection of its kind is made from, and every other key it
// gave, which played no part ("port" for a TCP client, a misspelt "baud").
struct ConnectionRequest {
    Config config;
    QStringList ignored;
};

// open_connection's "config" argument: a member row for each key of Config,
// with its type, its default and the kinds of connection it is used by, so
// that an agent never has to guess a name ("port" is the serial device,
// "network_port" the TCP/UDP one). Members of other names are taken and
// named back as ignored.
const ArgumentRow& connectionConfigRow();

// The kind the configuration asks for ("serial" when it names none); refuses
// a kind that is not one of Config::kinds(), listing them.
QString requestedKind(const QJsonObject& given);

// Reads the keys of the requested kind in their rows' types: a number or a
// switch written as a string counts as its value, any other wrong type is
// refused with the key ("config.baudrate") and the type it needs.
ConnectionRequest connectionRequest(const QJsonObject& given);

} // namespace vn
