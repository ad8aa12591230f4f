#pragma once

#include "core/Config.h"
#include "core/Journal.h"
#include "core/LineEnding.h"
#include "core/RecordingSettings.h"
#include "core/TcpPace.h"

#include <QByteArray>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vn {

class Channel;
class RecordingWriter;
class SerialFarewells;
class SshAuthPrompt;

namespace platform {
class DeviceOpenWatch;
class SerialDeviceListing;
}

// Owner and registry of every open connection, the journal of all traffic,
// the AI-control switch and the text/HEX encoder every sender uses.
class Engine : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxChannels = 64;

    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    // `record`: whether the channel records from its first byte, for the page
    // that will show it; by default what recordsNewChannel says.
    Channel* open(const Config& config, std::optional<bool> record = std::nullopt);
    Channel* get(const QString& id) const;
    // The channel that stands for a Config::key, null when none has it. TCP,
    // UDP and SSH channels are never reused, so a second try after a failure
    // leaves two with one key: the one connected or listening stands for it,
    // then one on its way there, then a closed one, and one in "error" only
    // when no other has the key. `bound`, when it has the key and is as good
    // as the best, stays the one, so a page never moves between two live
    // twins; otherwise the first in registry order.
    Channel* liveChannel(const QString& key, const Channel* bound = nullptr) const;
    void remove(const QString& id);
    QJsonArray list() const;
    // The serial ports as last described. The cheap device listing is taken
    // on every call; the full description (tens of milliseconds of the
    // device manager's time) only when the listing changed or the system
    // offers none.
    QJsonArray ports();
    // What the system says of each of its serial ports, taken anew.
    static QJsonArray describeSystemPorts();
    void checkSerialDevices(const QJsonArray& ports);
    Channel* waveformDemo();
    Channel* structuredDemo();

    // Text in a named encoding, or HEX digits, with a line ending after it;
    // throws with the user's message. The line ending by its key ("none",
    // "lf", "cr", "crlf"), as a page or an agent names it, or by itself.
    static QByteArray encode(const QString& text, bool hex, const QString& encoding,
                             const QString& lineEnding);
    static QByteArray encode(const QString& text, bool hex, const QString& encoding, LineEnding lineEnding);

    // The journal of all traffic.
    Journal& journal() { return m_journal; }
    const Journal& journal() const { return m_journal; }
    // Shared by every TCP connection.
    TcpPace& tcpPace() { return m_tcpPace; }
    // The registry, by channel id.
    const std::map<QString, Channel*>& channels() const { return m_channels; }
    // Takes into the registry a channel made with an id of its maker's
    // choosing (a host that must name its channels); open() makes the rest.
    void adopt(Channel* channel);
    bool allowAiControl = false; // the user's AI-control switch, a plain field by design
    // The ssh client SSH channels run, and the folder of their cached
    // credentials; tests put a private server's client and folder here.
    const QString& sshProgram() const { return m_sshProgram; }
    void setSshProgram(const QString& program) { m_sshProgram = program; }
    const QString& sshCredentialDirectory() const { return m_sshCredentialDirectory; }
    void setSshCredentialDirectory(const QString& directory) { m_sshCredentialDirectory = directory; }
    // Where ports() looks for changes and how it describes the ports; tests
    // put a listing of a folder of their own and a counting description here.
    void setDeviceListing(std::unique_ptr<platform::SerialDeviceListing> listing);
    void setDescribePorts(std::function<QJsonArray()> describe) { m_describePorts = std::move(describe); }
    // Tells every serial channel when a program opens or closes its device:
    // one watch of the system's for the whole process.
    platform::DeviceOpenWatch& deviceOpens() const { return *m_deviceOpens; }
    // The serial ports channels let go while the far end still owed an
    // answer, kept open until it came (at most a second): an open of one
    // waits for it, and the program's end lets them finish (settle).
    SerialFarewells& serialFarewells() const { return *m_serialFarewells; }

    // Where and how pages record their connection's traffic; the workspace
    // keeps it.
    const RecordingSettings& recordingSettings() const { return m_recordingSettings; }
    void setRecordingSettings(const RecordingSettings& settings);
    // Whether a connection opened without a page's word records: the window
    // asks the page it saved for the connection; the workspace's default for
    // new pages otherwise.
    void setRecordsNewChannel(std::function<bool(const Config&)> records) { m_recordsNewChannel = std::move(records); }
    // The one thread that writes every recording, made when first needed.
    std::shared_ptr<RecordingWriter> recordingWriter();
    // Tests and benchmarks give one of their own (a small queue, a held one);
    // recordings already under way keep theirs.
    void setRecordingWriter(std::shared_ptr<RecordingWriter> writer) { m_recordingWriter = std::move(writer); }
    // What stamps recorded bytes (milliseconds since the epoch, UTC); tests
    // put a clock of their own here.
    const std::function<qint64()>& recordingClock() const { return m_recordingClock; }
    void setRecordingClock(std::function<qint64()> clock) { m_recordingClock = std::move(clock); }

    // A channel's record changed (its state, clients, settings, script, a
    // transfer's end): the lists and the window look at the channels again.
    void channelChanged() { Q_EMIT channelsChanged(); }
    // A channel put events in the journal: its readers look again.
    void eventsAppended() { Q_EMIT eventAdded(); }

    // Readers that sleep until the journal grows: the next event appended,
    // by a channel or anyone else, emits awaitedEventAdded() once.
    void wakeOnNextEvent() { m_journal.wakeOnAppend(); }

Q_SIGNALS:
    void channelsChanged();
    void eventAdded();
    void awaitedEventAdded();
    void sshPromptRequested(vn::SshAuthPrompt* prompt);
    void recordingSettingsChanged();

private:
    Journal m_journal;
    TcpPace m_tcpPace;
    std::map<QString, Channel*> m_channels;
    QString m_sshProgram = QStringLiteral("ssh");
    QString m_sshCredentialDirectory;
    std::unique_ptr<platform::SerialDeviceListing> m_deviceListing;
    std::function<QJsonArray()> m_describePorts = &Engine::describeSystemPorts;
    std::unique_ptr<platform::DeviceOpenWatch> m_deviceOpens;
    std::unique_ptr<SerialFarewells> m_serialFarewells;
    std::function<bool(const Config&)> m_recordsNewChannel;
    std::function<qint64()> m_recordingClock;
    QByteArray portSignature; // of the listing the description was taken at
    QJsonArray describedPorts;
    bool portsDescribed = false;
    RecordingSettings m_recordingSettings;
    std::shared_ptr<RecordingWriter> m_recordingWriter;
};

} // namespace vn
