#pragma once

#include "core/Config.h"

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

// The kind the configuration asks for ("serial" when it names none); refuses
// a kind that is not one of Config::kinds(), listing them.
QString requestedKind(const QJsonObject& given);

// Reads the keys of the requested kind in their field types: a number or a
// switch written as a string counts as its value, any other wrong type is
// refused with the key ("config.baudrate") and the type it needs.
ConnectionRequest connectionRequest(const QJsonObject& given);

} // namespace vn
