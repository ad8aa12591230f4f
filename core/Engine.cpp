/*
 * Keeps the registry of channels by id and decides when an open reuses a channel and when it makes
 * a new one. It also caches the serial port description until the device listing's signature
 * changes, tells channels whose device has left, and turns text or HEX into the bytes a sender
 * writes. open(), adopt() and remove() change the registry, and liveChannel() ranks the channels
 * that share a Config::key.
 */
#include "core/Engine.h"

#include "core/Channel.h"
#include "core/Choices.h"
#include "core/Fail.h"
#include "core/Hex.h"
#include "core/RecordingWriter.h"
#include "core/SerialFarewell.h"
#include "core/TextEncoding.h"
#include "core/ssh/SshCredentialCache.h"
#include "platform/DeviceOpenWatch.h"
#include "platform/SerialDevice.h"
#include "platform/SerialDeviceListing.h"

#include <QSerialPortInfo>
#include <QSet>
#include <QTextCodec>


namespace vn {

Engine::Engine(QObject* parent)
    : QObject(parent)
    , m_deviceListing(std::make_unique<platform::SerialDeviceListing>())
    , m_deviceOpens(std::make_unique<platform::DeviceOpenWatch>())
    , m_serialFarewells(std::make_unique<SerialFarewells>())
{
    // Each Engine gets a fresh session id, and the journal's append hook becomes the
    // awaitedEventAdded signal that wakeOnNextEvent() arms.
    m_journal.setSessionId(Journal::newSessionId());
    m_journal.onAppendAwaited = [this] { Q_EMIT awaitedEventAdded(); };
    m_sshCredentialDirectory = SshCredentialCache::directory();
}

// The channels go first, while the journal and the farewells are still
// there: one that ends under a file transfer journals the transfer's last
// words and hands its port to a farewell. The farewells, gone next, say
// what they kept at once; the program's end has let them finish before
// (SerialFarewells::settle).
Engine::~Engine()
{
    // Channels are found as direct QObject children, because open() makes each one with this
    // Engine as parent. The registry is emptied before they are deleted.
    const QList<Channel*> channels = findChildren<Channel*>(Qt::FindDirectChildrenOnly);
    m_channels.clear();
    qDeleteAll(channels);
    m_serialFarewells.reset();
}

void Engine::setRecordingSettings(const RecordingSettings& settings)
{
    // Equal settings return early, so channels do not redo their recording and no change is
    // signalled.
    if (settings == m_recordingSettings)
        return;
    m_recordingSettings = settings;
    for (const auto& entry : m_channels)
        entry.second->updateRecording();
    Q_EMIT recordingSettingsChanged();
}

std::shared_ptr<RecordingWriter> Engine::recordingWriter()
{
    // The writer is made on first use and handed out shared, so a recording keeps its writer even
    // after setRecordingWriter replaces the member.
    if (!m_recordingWriter)
        m_recordingWriter = std::make_shared<RecordingWriter>();
    return m_recordingWriter;
}

void Engine::adopt(Channel* channel)
{
    // std::map::emplace never overwrites: when the id is already in the registry, the earlier
    // entry stays.
    m_channels.emplace(channel->id(), channel);
}

void Engine::setDeviceListing(std::unique_ptr<platform::SerialDeviceListing> listing)
{
    m_deviceListing = std::move(listing);
}

Channel* Engine::open(const Config& config, std::optional<bool> record)
{
    config.validate();
    // The explicit `record` wins, then the page hook, then the workspace default for new pages.
    const bool records = record ? *record
                                : (m_recordsNewChannel ? m_recordsNewChannel(config) : m_recordingSettings.recordNewPages);
    const bool serial = config.kindTraits().isSerialPort();
    // Only serial ports and built-in demos are reused by key. Opening the same serial port while
    // it is connected returns that channel with the new serial settings; a channel that is not
    // connected is reopened instead. Every other kind always gets a new channel.
    if (serial || config.isBuiltinDemo()) {
        if (Channel* channel = liveChannel(config.key())) {
            channel->armRecording(records && !config.isBuiltinDemo() && config.kindTraits().recordable());
            if (channel->isConnected()) {
                if (serial)
                    channel->applySerial(config);
                return channel;
            }
            channel->reopen(config);
            return channel;
        }
    }
    // The limit applies only when a new channel is made; a reused channel never counts against it.
    if (int(m_channels.size()) >= MaxChannels)
        fail(QStringLiteral("最多保留 64 个连接，请关闭不需要的标签"));
    auto* channel = new Channel(this, config);
    m_channels.emplace(channel->id(), channel);
    // Armed before the open: a board's first boot line is in the file.
    channel->armRecording(records && !config.isBuiltinDemo() && config.kindTraits().recordable());
    channel->open();
    // channelsChanged is emitted only for a new channel; reuse returns earlier without it.
    Q_EMIT channelsChanged();
    return channel;
}

namespace {

// Lower stands for a key first.
int liveness(const Channel& channel)
{
    // Checked in this order, so a channel that is open ranks 0 even if it also reports a failure.
    // Closed channels rank 2 and failed ones rank 3, last.
    if (channel.isOpen())
        return 0;
    if (channel.isActive())
        return 1;
    if (channel.hasFailed())
        return 3;
    return 2;
}

} // namespace

Channel* Engine::liveChannel(const QString& key, const Channel* bound) const
{
    // `best` starts null, so the first match is always taken. The strict `<` keeps the earliest in
    // id order among equals. A boundRank of -1 means `bound` was not among the matches.
    Channel* best = nullptr;
    int bestRank = 0;
    int boundRank = -1;
    for (const auto& [channelId, channel] : m_channels) {
        if (channel->config().key() != key)
            continue;
        const int rank = liveness(*channel);
        if (channel == bound)
            boundRank = rank;
        if (!best || rank < bestRank) {
            best = channel;
            bestRank = rank;
        }
    }
    // For example, if channel "a" and the bound channel "b" are both open (rank 0), "b" is
    // returned. If "b" is only on its way (rank 1), "a" is returned.
    if (boundRank >= 0 && boundRank == bestRank)
        return const_cast<Channel*>(bound);
    return best;
}

Channel* Engine::get(const QString& id) const
{
    const auto it = m_channels.find(id);
    // An unknown id fails with a message that quotes the id as received.
    if (it == m_channels.end())
        fail(QStringLiteral("连接不存在，请选择连接或调用 list_connections；收到的是 %1").arg(shownValue(id, ShownAs::Text)));
    return it->second;
}

void Engine::remove(const QString& id)
{
    Channel* channel = get(id);
    // The channel is closed, then unregistered, and then deleted by the event loop rather than at
    // once.
    channel->close();
    m_channels.erase(id);
    channel->deleteLater();
    Q_EMIT channelsChanged();
}

QJsonArray Engine::list() const
{
    QJsonArray out;
    for (const auto& entry : m_channels)
        out.append(entry.second->describe());
    return out;
}

QJsonArray Engine::ports()
{
    // The listing is taken before the description, so that a device coming
    // while the ports are described counts as a change at the next call.
    const QByteArray signature = m_deviceListing ? m_deviceListing->signature() : QByteArray();
    // The description is taken again when none was taken yet, when there is no listing or it gives
    // an empty signature, or when the signature differs. Without a describe function, the result
    // is an empty array.
    if (!portsDescribed || signature.isEmpty() || signature != portSignature) {
        describedPorts = m_describePorts ? m_describePorts() : QJsonArray();
        portSignature = signature;
        portsDescribed = true;
    }
    return describedPorts;
}

QJsonArray Engine::describeSystemPorts()
{
    QJsonArray out;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        QJsonObject port;
        port.insert(QLatin1String("port"), info.portName());
        port.insert(QLatin1String("description"), info.description());
        // "hwid" carries the serial number, the same value as "serial_number".
        port.insert(QLatin1String("hwid"), info.serialNumber());
        port.insert(QLatin1String("manufacturer"), info.manufacturer());
        port.insert(QLatin1String("serial_number"), info.serialNumber());
        port.insert(QLatin1String("system_location"), info.systemLocation());
        port.insert(QLatin1String("vendor_id"),
                    info.hasVendorIdentifier() ? QJsonValue(int(info.vendorIdentifier())) : QJsonValue());
        port.insert(QLatin1String("product_id"),
                    info.hasProductIdentifier() ? QJsonValue(int(info.productIdentifier())) : QJsonValue());
        // True only when both identifiers are present and equal these two values.
        port.insert(QLatin1String("usb_serial_jtag"),
                    info.hasVendorIdentifier() && info.hasProductIdentifier()
                        && info.vendorIdentifier() == 0x303A && info.productIdentifier() == 0x1001);
        out.append(port);
    }
    return out;
}

void Engine::checkSerialDevices(const QJsonArray& ports)
{
    QSet<QString> names;
    QSet<QString> locations;
    for (const QJsonValue& value : ports) {
        const QJsonObject port = value.toObject();
        names.insert(port.value(QLatin1String("port")).toString().toLower());
        const QString location = port.value(QLatin1String("system_location")).toString();
        if (!location.isEmpty())
            locations.insert(location);
    }
    // The registry is copied into guarded pointers first: a deviceMissing() call may change the
    // registry or delete a channel, and a deleted one is then skipped as null.
    QList<QPointer<Channel>> snapshot;
    for (const auto& entry : m_channels)
        snapshot.append(entry.second);
    for (const QPointer<Channel>& channel : snapshot) {
        if (!channel)
            continue;
        const QString port = channel->config().port;
        // For example, a configured `\\.\COM10` becomes `com10` and matches a listed "COM10". The
        // unchanged path is matched against system locations exactly.
        const QString name = QString(port).toLower().remove(QStringLiteral("\\\\.\\"));
        if (names.contains(name) || locations.contains(port))
            continue;
        // The system's list leaves out ptys and symlinked paths: such a port is
        // still there while its device node is a character device.
        if (channel->kindTraits().isSerialPort() && !channel->isLoopback()
            && platform::SerialDevice::exists(port))
            continue;
        channel->deviceMissing();
    }
}

Channel* Engine::waveformDemo()
{
    // Both demos go through open() with the default recording choice, so a second call reuses the
    // live demo by its key.
    return open(Config::waveformDemo());
}

Channel* Engine::structuredDemo()
{
    return open(Config::structuredDemo());
}

QByteArray Engine::encode(const QString& text, bool hex, const QString& encoding,
                          const QString& lineEnding)
{
    QByteArray out;
    if (hex) {
        const HexText parsed = parseHex(text);
        const QString needed = QStringLiteral("HEX 需要完整的十六进制字节，例如 01 03 00 00");
        // Input is checked in this order: the first non-hex character, then an odd digit count
        // (for example "01 03 0" has 3 digits), then the encoding name, then the line-ending key.
        if (!parsed.bad.isEmpty())
            fail(needed + QStringLiteral("；%1 不是十六进制数字").arg(shownValue(parsed.bad, ShownAs::Text)));
        if (parsed.digits % 2 != 0)
            fail(needed + QStringLiteral("；收到 %1 个十六进制数字，最后一个字节不完整").arg(parsed.digits));
        out = parsed.bytes;
    } else {
        QTextCodec* codec = QTextCodec::codecForName(encoding.toLatin1());
        if (!codec)
            fail(unknownEncoding(QStringLiteral("不支持的文本编码"), encoding));
        out = encodeWhole(*codec, text);
    }
    const std::optional<LineEnding> ending = lineEndingFromKey(lineEnding);
    if (!ending)
        fail(choiceRefusal(QStringLiteral("换行参数无效"), lineEnding, lineEndingKeys()));
    out.append(lineEndingBytes(*ending));
    // The limit includes the line ending. For example, 1048575 bytes plus "crlf" gives 1048577
    // bytes, which fails.
    if (out.size() > 1048576)
        fail(QStringLiteral("单次发送不能超过 1 MiB（1048576 字节），这次是 %1 字节").arg(out.size()));
    return out;
}

QByteArray Engine::encode(const QString& text, bool hex, const QString& encoding, LineEnding lineEnding)
{
    // Maps the enum to its key and reuses the checks of the string overload.
    return encode(text, hex, encoding, lineEndingKey(lineEnding));
}

} // namespace vn
