/*
 * Describes and reads the "config" argument of open_connection. configRow builds one object row
 * with a member per connection key, carrying its type from Config::fieldType, its default from a
 * default Config, and the kinds that use it; connectionConfigRow keeps that row in a
 * function-local static. requestedKind and connectionRequest both read through that row. The kind
 * is checked first. Then only the keys that kind uses are read in their types and handed to
 * Config::fromJson, and every other key is named back in the request's ignored list.
 */
#include "mcp/ConnectionRequest.h"

#include "core/Choices.h"
#include "core/Fail.h"
#include "mcp/ToolArguments.h"

#include <algorithm>

namespace vn {

namespace {

// Any field type other than integer, number or boolean falls back to String, so a key that Config
// types in some other way is offered as text.
args::Type typeOf(const QString& field)
{
    const QString type = Config::fieldType(field);
    if (type == QLatin1String("integer"))
        return args::Type::Integer;
    if (type == QLatin1String("number"))
        return args::Type::Number;
    if (type == QLatin1String("boolean"))
        return args::Type::Boolean;
    return args::Type::String;
}

ArgumentRow configRow()
{
    struct Key {
        const char* name;
        const char* meaning;
    };
    static const Key keys[] = {
        {"kind", "Connection kind."},
        {"name", "Display name; empty lets the program name it."},
        {"port", "Serial device path as list_serial_ports gives it (e.g. /dev/ttyUSB0), or loop:// for the "
                 "software loopback port."},
        {"baudrate", "Serial bit rate."},
        {"bytesize", "Serial data bits: 5, 6, 7 or 8."},
        {"parity", "Serial parity: N, E, O, M or S."},
        {"stopbits", "Serial stop bits: 1, 1.5 or 2."},
        {"flow", "Serial flow control: none, rtscts or xonxoff."},
        {"dtr", "Serial DTR line level."},
        {"rts", "Serial RTS line level."},
        {"host", "tcp-client: the host to connect to; udp: the default destination host; demo: waveform-demo or "
                 "structured-demo."},
        {"network_port", "tcp-client: the remote port to connect to; udp: the default destination port."},
        {"bind_host", "tcp-server: the local address to listen on; udp: the local address to bind."},
        {"bind_port", "tcp-server: the local port to listen on; udp: the local port to bind."},
        {"ssh_host", "ssh: an alias from the user's SSH configuration, a host name or an address."},
        {"ssh_user", "ssh: user name; empty leaves it to the SSH configuration."},
        {"ssh_port", "ssh: port; 0 leaves it to the SSH configuration."},
        {"ssh_identity", "ssh: path of a private key file; empty uses the configured key or agent."},
        {"recording_file", "playback: absolute path of a recording's part, its .rec (or the .log beside it); the parts "
                           "that follow it play after it."},
    };
    // A default-constructed Config supplies each member's fallback; a key its JSON lacks gets an
    // undefined fallback.
    const QJsonObject defaults = Config().json();
    ArgumentRow config{
        .name = "config",
        .type = args::Type::Object,
        .description = QStringLiteral(
            "Connection settings. Only the keys of its kind are used; the others are named in the result's "
            "ignored_keys. Integers and switches may also be written as strings (\"9600\", \"true\"); other types "
            "are refused."),
        .required = true,
        .otherMembers = true,
    };
    for (const Key& key : keys) {
        const QString name = QString::fromLatin1(key.name);
        QStringList users;
        // Each kind whose key list names this key is collected. A key used by every kind is
        // described as such; for a key that only ssh uses, the description ends "Used by: ssh."
        for (const QString& kind : Config::kinds()) {
            if (Config::keysOf(kind).contains(name))
                users.append(kind);
        }
        const bool everyKind = users.size() == Config::kinds().size();
        config.members.push_back({
            .name = key.name,
            .type = typeOf(name),
            // A connection's numbers are held in an int.
            .bits = 32,
            .fallback = defaults.value(name),
            .choices = name == QLatin1String("kind") ? Config::kinds() : QStringList(),
            .description =
                QString::fromLatin1(key.meaning)
                + (everyKind ? QStringLiteral(" Used by every kind.")
                             : QStringLiteral(" Used by: ") + users.join(QStringLiteral(", ")) + QLatin1Char('.')),
        });
    }
    return config;
}

} // namespace

const ArgumentRow& connectionConfigRow()
{
    // The row is built on the first call only, and every later call returns the same row.
    static const ArgumentRow row = configRow();
    return row;
}

QString requestedKind(const QJsonObject& given)
{
    // The kind member is read as text under the "config" name. A kind outside Config::kinds() goes
    // to fail with a refusal that names it and lists the accepted kinds.
    const QString kind = connectionConfigRow().member(QLatin1StringView("kind")).text(given, QStringLiteral("config"));
    if (!Config::kinds().contains(kind))
        fail(choiceRefusal(QStringLiteral("不支持的连接协议"), kind, Config::kinds()));
    return kind;
}

ConnectionRequest connectionRequest(const QJsonObject& given)
{
    const QString kind = requestedKind(given);
    const QStringList used = Config::keysOf(kind);
    QJsonObject read;
    ConnectionRequest request;
    const std::vector<ArgumentRow>& members = connectionConfigRow().members;
    // QJsonObject iterates its keys in sorted order, so ignored lists keys in that order, not in
    // the order the agent wrote them. Each key is matched against the rows by a linear search over
    // the members.
    for (auto it = given.begin(); it != given.end(); ++it) {
        const auto row = std::find_if(members.begin(), members.end(), [&](const ArgumentRow& member) {
            return it.key() == QLatin1String(member.name);
        });
        // A key is ignored both when no row has its name, as with a misspelling, and when its row
        // exists but keysOf of the requested kind does not contain it.
        if (row == members.end() || !used.contains(it.key())) {
            request.ignored.append(it.key());
            continue;
        }
        const QJsonValue value = row->typed(given, QStringLiteral("config"));
        // A null or undefined typed value leaves the key out of the object that Config::fromJson
        // reads, rather than passing it on as null.
        if (!value.isNull() && !value.isUndefined())
            read.insert(it.key(), value);
    }
    request.config = Config::fromJson(read);
    return request;
}

} // namespace vn
