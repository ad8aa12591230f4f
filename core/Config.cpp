/*
 * Reads, writes, identifies and checks a connection's settings. fromJson starts from a default
 * Config and takes each stored value only when its JSON type fits, so a missing or mistyped entry
 * keeps the default; json() writes every field back whatever the kind. The kind's row in
 * kConnectionKinds, reached through kindTraits, decides which fields name the connection in
 * callName and key, and which checks validate adds to the shared ones. validate reports the first
 * broken rule through fail(). Demo and playback configs are built from defaults plus the few
 * fields that select them.
 */
#include "core/Config.h"

#include "core/Choices.h"
#include "core/ConnectionKinds.h"
#include "core/PlaybackFile.h"
#include "core/ssh/SshTarget.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace vn {

namespace {

// An absent value or one of any other JSON type gives the fallback; an empty string is a string
// and is kept.
QString readString(const QJsonObject& object, const char* key, const QString& fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// A JSON number counts only when it is a whole number in the 32-bit range.
int readInt(const QJsonObject& object, const char* key, int fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // A number whose type is right can still be refused: 9000.0 gives 9000, but 9000.5 or 3e9
    // gives the fallback, and so does the string "9000", because it is not a JSON number.
    if (!std::isfinite(number) || std::floor(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(number);
}

// The Windows device prefix may still arrive from stored settings; it never
// takes part in a port's identity.
QString withoutDevicePrefix(QString port)
{
    // Every occurrence of the prefix is removed, so "\\.\COM10" becomes "COM10".
    return port.remove(QStringLiteral("\\\\.\\"));
}

} // namespace

Config Config::fromJson(const QJsonObject& object)
{
    // Each field starts at its default, and the reads below pass that default as the fallback, so
    // a partial object still yields a full Config.
    Config c;
    c.kind = readString(object, "kind", c.kind);
    c.name = readString(object, "name", QString());
    c.port = readString(object, "port", c.port);
    c.baudrate = readInt(object, "baudrate", c.baudrate);
    c.bytesize = readInt(object, "bytesize", c.bytesize);
    c.parity = readString(object, "parity", c.parity);
    const QJsonValue stop = object.value(QLatin1String("stopbits"));
    // Any JSON number is taken here, even 3; validate is what refuses a value other than 1, 1.5 or
    // 2.
    c.stopbits = stop.isDouble() ? stop.toDouble() : 1.0;
    c.flow = readString(object, "flow", c.flow);
    const QJsonValue dtr = object.value(QLatin1String("dtr"));
    // Only a stored JSON true turns the line on; the string "true" or the number 1 reads as false.
    c.dtr = dtr.isBool() && dtr.toBool();
    const QJsonValue rts = object.value(QLatin1String("rts"));
    c.rts = rts.isBool() && rts.toBool();
    c.host = readString(object, "host", c.host);
    c.network_port = readInt(object, "network_port", c.network_port);
    c.bind_host = readString(object, "bind_host", c.bind_host);
    c.bind_port = readInt(object, "bind_port", c.bind_port);
    c.ssh_host = readString(object, "ssh_host", QString());
    c.ssh_user = readString(object, "ssh_user", QString());
    c.ssh_port = readInt(object, "ssh_port", 0);
    c.ssh_identity = readString(object, "ssh_identity", QString());
    c.recording_file = readString(object, "recording_file", QString());
    return c;
}

const QStringList& Config::kinds()
{
    // Built from the table once, on the first call, and handed out by reference afterwards.
    static const QStringList list = connectionKindKeys();
    return list;
}

QString Config::fieldType(const QString& key)
{
    static const QStringList integers{QStringLiteral("baudrate"), QStringLiteral("bytesize"),
                                      QStringLiteral("network_port"), QStringLiteral("bind_port"),
                                      QStringLiteral("ssh_port")};
    static const QStringList booleans{QStringLiteral("dtr"), QStringLiteral("rts")};
    if (integers.contains(key))
        return QStringLiteral("integer");
    if (booleans.contains(key))
        return QStringLiteral("boolean");
    if (key == QLatin1String("stopbits"))
        return QStringLiteral("number");
    // Any other key is a string field exactly when the default Config's JSON has it, so "host"
    // gives "string" and an unknown key gives an empty result.
    return Config().json().contains(key) ? QStringLiteral("string") : QString();
}

QStringList Config::keysOf(const QString& kind)
{
    QStringList keys{QStringLiteral("kind"), QStringLiteral("name")};
    // Example: "tcp-client" gives kind, name, host, network_port. An unknown kind has empty
    // settings, so it gives only kind and name.
    keys += QString::fromLatin1(connectionKind(kind).settings).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return keys;
}

QJsonObject Config::json() const
{
    QJsonObject o;
    o.insert(QLatin1String("kind"), kind);
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("port"), port);
    o.insert(QLatin1String("baudrate"), baudrate);
    o.insert(QLatin1String("bytesize"), bytesize);
    o.insert(QLatin1String("parity"), parity);
    o.insert(QLatin1String("stopbits"), stopbits);
    o.insert(QLatin1String("flow"), flow);
    o.insert(QLatin1String("dtr"), dtr);
    o.insert(QLatin1String("rts"), rts);
    o.insert(QLatin1String("host"), host);
    o.insert(QLatin1String("network_port"), network_port);
    o.insert(QLatin1String("bind_host"), bind_host);
    o.insert(QLatin1String("bind_port"), bind_port);
    o.insert(QLatin1String("ssh_host"), ssh_host);
    o.insert(QLatin1String("ssh_user"), ssh_user);
    o.insert(QLatin1String("ssh_port"), ssh_port);
    o.insert(QLatin1String("ssh_identity"), ssh_identity);
    o.insert(QLatin1String("recording_file"), recording_file);
    return o;
}

const ConnectionKind& Config::kindTraits() const
{
    return connectionKind(kind);
}

QString Config::callName(bool address) const
{
    if (!name.isEmpty())
        return name;
    const ConnectionKind& traits = kindTraits();
    if (traits.endpoint == Endpoint::SerialPort)
        return port;
    if (traits.endpoint == Endpoint::SshHost)
        return ssh_host;
    if (traits.playsBack())
        return QStringLiteral("回放 · ") + PlaybackFile::stemOf(recording_file);
    if (address)
        return traits.listens ? bind_host + QLatin1Char(':') + QString::number(bind_port)
                              : host + QLatin1Char(':') + QString::number(network_port);
    // A kind that reaches out is called by the port it reaches; any other by
    // its own.
    const bool reaches = traits.endpoint == Endpoint::Network && !traits.listens;
    // UDP listens, so it is called by bind_port. A demo is not a Network kind, so with no name it
    // also reads as "demo · 9001".
    return kind + QStringLiteral(" · ") + QString::number(reaches ? network_port : bind_port);
}

QString Config::key() const
{
    // Lower-casing and stripping the prefix make "COM3" and "\\.\com3" the same channel. The SSH
    // host is lower-cased but the user is not.
    const Endpoint endpoint = kindTraits().endpoint;
    if (endpoint == Endpoint::SerialPort)
        return kind + QLatin1Char(':') + withoutDevicePrefix(port.toLower());
    if (endpoint == Endpoint::SshHost)
        return QStringLiteral("%1:%2:%3:%4:%5")
            .arg(kind, ssh_host.toLower(), ssh_user, QString::number(ssh_port), ssh_identity);
    if (endpoint == Endpoint::Recording)
        return kind + QLatin1Char(':') + PlaybackFile::recOf(recording_file);
    // Network and any other kinds use all five fields, including ones the kind does not read, so
    // two tcp-clients that differ only in bind_port get different keys.
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(kind, host, QString::number(network_port), bind_host, QString::number(bind_port));
}

void Config::validate() const
{
    // The kind is checked first, so the traits read below belong to a real kind.
    if (!kinds().contains(kind))
        fail(choiceRefusal(QStringLiteral("不支持的连接协议"), kind, kinds()));
    const Endpoint endpoint = kindTraits().endpoint;
    // A blank port, or "null" in any letter case, means no port has been chosen.
    if (endpoint == Endpoint::SerialPort && (port.trimmed().isEmpty() || port.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0))
        fail(QStringLiteral("请先选择串口，NULL 表示尚未选择"));

    static const QStringList parities{QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O"),
                                      QStringLiteral("M"), QStringLiteral("S")};
    static const QStringList flows{QStringLiteral("none"), QStringLiteral("rtscts"),
                                   QStringLiteral("xonxoff")};
    // The message names the setting that is wrong and, for the closed ones,
    // what it may be.
    const QString line = QStringLiteral("串口参数无效，请检查波特率、数据位、校验、停止位和流控：");
    // These serial rules and the port ranges below apply to every kind, so a network config
    // holding a bad baud rate is refused as well.
    if (baudrate < 1 || baudrate > 12000000)
        fail(line + notWithin(QStringLiteral("波特率"), baudrate, 1, 12000000));
    if (bytesize < 5 || bytesize > 8)
        fail(line + QStringLiteral("数据位") + notOneOf(QString::number(bytesize),
                                  {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}));
    if (!parities.contains(parity))
        fail(line + QStringLiteral("校验") + notOneOf(parity, parities));
    // The comparison is exact, and all three allowed values are exact doubles; 1.25 is reported as
    // "1.25".
    if (stopbits != 1.0 && stopbits != 1.5 && stopbits != 2.0)
        fail(line + QStringLiteral("停止位") + notOneOf(QString::number(stopbits),
                                  {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}));
    if (!flows.contains(flow))
        fail(line + QStringLiteral("流控") + notOneOf(flow, flows));

    // Named by the key too: an agent writes "network_port", the sidebar shows
    // the Chinese name beside the box.
    const QString ports = QStringLiteral("网络端口无效：");
    if (network_port < 1 || network_port > 65535)
        fail(ports + notWithin(QStringLiteral("远端端口 network_port"), network_port, 1, 65535));
    // bind_port may be 0 while network_port must be at least 1.
    if (bind_port < 0 || bind_port > 65535)
        fail(ports + notWithin(QStringLiteral("本地端口 bind_port"), bind_port, 0, 65535));

    // The SSH and recording checks run only after every shared rule has passed.
    if (endpoint == Endpoint::SshHost)
        SshTarget::of(*this).validate();
    if (endpoint == Endpoint::Recording) {
        if (const QString refused = PlaybackFile::pathRefusal(recording_file); !refused.isEmpty())
            fail(refused);
    }
}

namespace {

// A built-in generator is a "demo" connection that its host names.
constexpr QLatin1StringView WaveformDemoHost("waveform-demo");
constexpr QLatin1StringView StructuredDemoHost("structured-demo");

Config demo(const QString& name, const QString& host)
{
    Config c;
    c.kind = QStringLiteral("demo");
    c.name = name;
    c.host = host;
    return c;
}

} // namespace

bool Config::isWaveformDemo() const
{
    return kindTraits().endpoint == Endpoint::Generator && host == WaveformDemoHost;
}

bool Config::isStructuredDemo() const
{
    return kindTraits().endpoint == Endpoint::Generator && host == StructuredDemoHost;
}

bool Config::isBuiltinDemo() const
{
    return isWaveformDemo() || isStructuredDemo();
}

Config Config::waveformDemo()
{
    return demo(QStringLiteral("Demo · 演示波形"), WaveformDemoHost);
}

Config Config::structuredDemo()
{
    return demo(QStringLiteral("Demo · JSON/XML"), StructuredDemoHost);
}

Config Config::playback(const QString& file)
{
    Config c;
    for (const ConnectionKind& each : kConnectionKinds) {
        if (each.playsBack())
            c.kind = QString::fromLatin1(each.key);
    }
    c.recording_file = file;
    return c;
}

} // namespace vn
