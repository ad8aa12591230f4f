#include "mcp/ToolTable.h"

#include "core/Config.h"
#include "core/LineEnding.h"
#include "mcp/ConnectionRequest.h"
#include "mcp/McpServer.h"
#include "mcp/RecordingArguments.h"
#include "mcp/SearchArguments.h"
#include "mcp/ToolArguments.h"

#include <QJsonArray>
#include <QStringList>

#include <exception>

namespace vn {

namespace {

QJsonObject typed(const char* type)
{
    return {{QStringLiteral("type"), QString::fromLatin1(type)}};
}

QJsonObject typed(const char* type, const QJsonValue& fallback)
{
    return {{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("default"), fallback}};
}

// The line endings send_data takes, from their one table.
QJsonObject newlineProperty()
{
    QJsonObject newline = typed("string", lineEndingKey(LineEnding::None));
    newline.insert(QStringLiteral("enum"), QJsonArray::fromStringList(lineEndingKeys()));
    return newline;
}

QJsonObject hexChunks(int maxItems)
{
    return {{QStringLiteral("type"), QStringLiteral("array")},
            {QStringLiteral("items"), typed("string")},
            {QStringLiteral("maxItems"), maxItems}};
}

// The keys of open_connection's config: each with its type, its default and
// the kinds of connection it is used by, so that an agent never has to guess
// a name ("port" is the serial device, "network_port" the TCP/UDP one).
QJsonObject connectionConfig()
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
    const QJsonObject defaults = Config().json();
    QJsonObject properties;
    for (const Key& key : keys) {
        const QString name = QString::fromLatin1(key.name);
        QStringList users;
        for (const QString& kind : Config::kinds()) {
            if (Config::keysOf(kind).contains(name))
                users.append(kind);
        }
        const bool everyKind = users.size() == Config::kinds().size();
        QJsonObject property{
            {QStringLiteral("type"), Config::fieldType(name)},
            {QStringLiteral("default"), defaults.value(name)},
            {QStringLiteral("description"),
             QString::fromLatin1(key.meaning)
                 + (everyKind ? QStringLiteral(" Used by every kind.")
                              : QStringLiteral(" Used by: ") + users.join(QStringLiteral(", ")) + QLatin1Char('.'))}};
        if (name == QLatin1String("kind"))
            property.insert(QStringLiteral("enum"), QJsonArray::fromStringList(Config::kinds()));
        properties.insert(name, property);
    }
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("description"),
             QStringLiteral("Connection settings. Only the keys of its kind are used; the others are named in the "
                            "result's ignored_keys. Integers and switches may also be written as strings (\"9600\", "
                            "\"true\"); other types are refused.")},
            {QStringLiteral("properties"), properties}};
}

// A string argument's text; empty when it is absent or of another type.
QString text(const QJsonObject& arguments, const char* key)
{
    return arguments.value(QLatin1String(key)).toString();
}

QString openingSummary(const QJsonObject& arguments)
{
    const QJsonObject given = arguments.value(QLatin1String("config")).toObject();
    Config config = Config::fromJson(given);
    try {
        // Numbers written as strings are the numbers the tool uses.
        config = connectionRequest(given).config;
    } catch (const std::exception&) {
    }
    return QStringLiteral("打开 %1 %2").arg(config.kind, config.callName(true)).trimmed();
}

QString closingSummary(const QJsonObject& arguments)
{
    return QStringLiteral("关闭连接 ") + text(arguments, "channel_id");
}

QString sendingSummary(const QJsonObject& arguments)
{
    return QStringLiteral("发送 %1 个字符").arg(text(arguments, "payload").size());
}

QString searchViewsSummary(const QJsonObject&)
{
    return QStringLiteral("列出界面搜索视图");
}

QString searchSummary(const QJsonObject& arguments)
{
    return QStringLiteral("搜索「%1」").arg(text(arguments.value(QLatin1String("filter")).toObject(), "text"));
}

QString recordingsSummary(const QJsonObject&)
{
    return QStringLiteral("列出记录文件");
}

// The recording a call names, for its summary.
QString recordingNamed(const QJsonObject& arguments)
{
    if (arguments.contains(QLatin1String("file")))
        return text(arguments, "file");
    if (arguments.contains(QLatin1String("channel_id")))
        return text(arguments, "channel_id");
    return QStringLiteral("（游标）");
}

QString readingRecordingSummary(const QJsonObject& arguments)
{
    return QStringLiteral("读取记录 ") + recordingNamed(arguments);
}

QString searchingRecordingSummary(const QJsonObject& arguments)
{
    return QStringLiteral("在记录 %1 中搜索「%2」")
        .arg(recordingNamed(arguments), text(arguments.value(QLatin1String("filter")).toObject(), "text"));
}

QString validationSummary(const QJsonObject&)
{
    return QStringLiteral("离线验证帧脚本");
}

QString scriptSummary(const QJsonObject& arguments)
{
    return args::switchValue(arguments.value(QLatin1String("enabled"))).value_or(false)
               ? QStringLiteral("设置并启用帧脚本")
               : QStringLiteral("设置并停用帧脚本");
}

// Every "channel_id" but read_events' own.
QJsonObject channel()
{
    return typed("string");
}

using Ai = ToolDefinition::AiControl;
using Access = ToolDefinition::Access;
using Line = ToolDefinition::Line;

} // namespace

// The table's rows, in the catalogue's order; a friend of McpServer, whose
// handlers they name.
struct ToolRows {
    static void state(std::vector<ToolDefinition>& rows);
    static void journal(std::vector<ToolDefinition>& rows);
    static void decoded(std::vector<ToolDefinition>& rows);
    static void acting(std::vector<ToolDefinition>& rows);
    static void search(std::vector<ToolDefinition>& rows);
    static void scripts(std::vector<ToolDefinition>& rows);
    static void recordings(std::vector<ToolDefinition>& rows);
};

void ToolRows::state(std::vector<ToolDefinition>& rows)
{
    const QJsonObject topic{{QStringLiteral("type"), QStringLiteral("string")},
                            {QStringLiteral("enum"), QJsonArray{QStringLiteral("overview"), QStringLiteral("frame_script")}},
                            {QStringLiteral("default"), QStringLiteral("overview")}};
    rows.push_back({
        .name = "read_usage_guide",
        .description =
            "Read the built-in Varnelle skill/usage guide. Call it when you first use this software. "
            "topic=frame_script explains the script entry point, built-in functions, framing, limits, an example "
            "and how to read results. The full Markdown is returned even when the server-local skill_path is not "
            "accessible to you. It installs nothing and changes no script or configuration.",
        .properties = {{QStringLiteral("topic"), topic}},
        .line = Line::Quick,
        .run = &McpServer::readUsageGuide,
    });
    rows.push_back({
        .name = "get_status",
        .description =
            "Get shared journal session, exposed connections, actual baud rates and permissions. See usage_guide "
            "for the built-in guide tool. protocol_access reports the GUI protocol switches; TCP covers both "
            "client and server. Disabled protocols cannot be read or controlled.",
        .access = Access::OwnCheck,
        .line = Line::Quick,
        .run = &McpServer::getStatus,
    });
    rows.push_back({
        .name = "list_serial_ports",
        .description = "List serial ports without opening hardware.",
        .access = Access::SerialProtocol,
        .line = Line::Quick,
        .run = &McpServer::listSerialPorts,
    });
    rows.push_back({
        .name = "list_connections",
        .description =
            "List exposed connections, including disconnected retained sessions, with ids, protocol, state and "
            "actual serial settings. Match the requested port/host before choosing channel_id; never assume the "
            "first connection is the current device.",
        .access = Access::OwnCheck,
        .line = Line::Quick,
        .run = &McpServer::listConnections,
    });
}

void ToolRows::journal(std::vector<ToolDefinition>& rows)
{
    const QJsonObject exactChannel{
        {QStringLiteral("type"), QStringLiteral("string")},
        {QStringLiteral("minLength"), 1},
        {QStringLiteral("description"),
         QStringLiteral("Exact connection id from list_connections/get_status; not a port name or wildcard.")}};
    rows.push_back({
        .name = "read_events",
        .description =
            "Read journal events of exactly one connection without consuming anything. channel_id is required and "
            "must come from list_connections/get_status after checking protocol, port/host and state; a missing or "
            "invalid id never falls back to global history or another connection. after=0 includes the "
            "connection's retained history; use get_status.latest_cursor as after to get only new arrivals. Retain "
            "next_cursor per connection and reader. \"hex\" holds the exact bytes. The response names its scope, "
            "channel_id, protocol and connection_state.",
        .properties = {{QStringLiteral("channel_id"), exactChannel},
                       {QStringLiteral("after"), typed("integer", 0)},
                       {QStringLiteral("limit"), typed("integer", 200)},
                       {QStringLiteral("wait_ms"), typed("integer", 0)}},
        .required = {QStringLiteral("channel_id")},
        .access = Access::Channel,
        .waitsForEvents = true,
        .run = &McpServer::readChannelEvents,
    });
    rows.push_back({
        .name = "read_all_events",
        .description =
            "Explicit global history read across all exposed connections, including disconnected or removed "
            "sessions and historical SSH traffic; use it only for an aggregate log. Read a specific device with "
            "read_events. Retain an independent next_cursor for this stream. The protocol switches still apply.",
        .properties = {{QStringLiteral("after"), typed("integer", 0)},
                       {QStringLiteral("limit"), typed("integer", 200)},
                       {QStringLiteral("wait_ms"), typed("integer", 0)}},
        .access = Access::OwnCheck,
        .waitsForEvents = true,
        .run = &McpServer::readAllEvents,
    });
}

void ToolRows::decoded(std::vector<ToolDefinition>& rows)
{
    // Both record reads take the same cursors.
    const QJsonObject recordRead{{QStringLiteral("channel_id"), channel()},
                                 {QStringLiteral("after"), typed("integer", 0)},
                                 {QStringLiteral("limit"), typed("integer", 100)},
                                 {QStringLiteral("cursors"), typed("object")}};
    rows.push_back({
        .name = "read_waveform",
        .description =
            "Read wave/1 samples per peer: only complete @wave name=value,... lines are accepted. Names identify "
            "channels; integer, decimal and scientific values can be mixed. Plain CSV/JSON/logs are ignored. "
            "Custom script results use read_script_results.",
        .properties = {{QStringLiteral("channel_id"), channel()}, {QStringLiteral("limit"), typed("integer", 1000)}},
        .required = {QStringLiteral("channel_id")},
        .access = Access::Channel,
        .run = &McpServer::readWaveform,
    });
    rows.push_back({
        .name = "read_structured",
        .description =
            "Read incremental JSON/XML extraction enabled in the GUI. Custom script results use "
            "read_script_results. Each source's dropped_chars (and the total at the top) counts text dropped "
            "because a document was still unclosed past 64 Ki characters, such as a stray quote or bracket in log "
            "text; records inside that text are lost, the raw bytes stay in read_events.",
        .properties = recordRead,
        .required = {QStringLiteral("channel_id")},
        .access = Access::Channel,
        .run = &McpServer::readStructured,
    });
    rows.push_back({
        .name = "read_script_results",
        .description =
            "Read custom serial frame script results shown in the receive page. Records contain numeric value "
            "fields and event_seq linking the original bytes. Retain each source next_cursor independently of "
            "JSON/XML cursors. Read access needs no control permission.",
        .properties = recordRead,
        .required = {QStringLiteral("channel_id")},
        .access = Access::Channel,
        .run = &McpServer::readScriptResults,
    });
}

void ToolRows::acting(std::vector<ToolDefinition>& rows)
{
    rows.push_back({
        .name = "send_data",
        .description = QStringLiteral("Send bytes. Requires GUI permission. newline %1, peer IP:port.")
                           .arg(lineEndingKeys().join(QLatin1Char('/'))),
        .properties = {{QStringLiteral("channel_id"), channel()},
                       {QStringLiteral("payload"), typed("string")},
                       {QStringLiteral("hex_mode"), typed("boolean", false)},
                       {QStringLiteral("encoding"), typed("string", QStringLiteral("utf-8"))},
                       {QStringLiteral("newline"), newlineProperty()},
                       {QStringLiteral("peer"), typed("string", QString())}},
        .required = {QStringLiteral("channel_id"), QStringLiteral("payload")},
        .aiControl = Ai::First,
        .access = Access::Channel,
        .summary = &sendingSummary,
        .run = &McpServer::sendData,
    });
    rows.push_back({
        .name = "open_connection",
        .description =
            "Open (or reuse) a connection: serial, tcp-client, tcp-server, udp, ssh or playback (demo: the built-in "
            "generators). Keys by kind, besides kind and name: serial: port (device path or loop://), baudrate, "
            "bytesize, parity, stopbits, flow, dtr, rts; tcp-client: host, network_port (the remote port); "
            "tcp-server: bind_host, bind_port; udp: bind_host, bind_port (local), host, network_port (default "
            "destination); demo: host (waveform-demo or structured-demo). For SSH the config fields are kind=ssh, "
            "ssh_host (an alias from the user's SSH configuration or an address) and optional ssh_user, ssh_port, "
            "ssh_identity; the system OpenSSH client is used with its configured key or agent. playback: recording_file "
            "(a recording played back from its start at its recorded pace, read-only; its description's playback "
            "member says the file, position, speed and state; it is open to agents when the kind it was recorded "
            "from is). Keys that do not "
            "apply to the kind are listed in the result's ignored_keys; an unknown kind is refused. A connection "
            "that fails at once is an error result and stays listed; a state of connecting is followed through "
            "list_connections or the connection's status events. Requires GUI permission. The matching receive "
            "page opens and activates in the GUI.",
        .properties = {{QStringLiteral("config"), connectionConfig()}},
        .required = {QStringLiteral("config")},
        .aiControl = Ai::First,
        .access = Access::OwnCheck,
        .summary = &openingSummary,
        .run = &McpServer::openConnection,
    });
    rows.push_back({
        .name = "close_connection",
        .description = "Disconnect and retain history. Requires GUI permission.",
        .properties = {{QStringLiteral("channel_id"), channel()}},
        .required = {QStringLiteral("channel_id")},
        .aiControl = Ai::First,
        .access = Access::Channel,
        .summary = &closingSummary,
        .run = &McpServer::closeConnection,
    });
}

void ToolRows::search(std::vector<ToolDefinition>& rows)
{
    rows.push_back({
        .name = "list_search_views",
        .description =
            "List GUI receive/JSON/XML search views for exactly one channel. Returns ephemeral view_id values, "
            "saved search flags and display mode. Select an exact view before search_logs; no shell/grep needed.",
        .properties = {{QStringLiteral("channel_id"), channel()}},
        .required = {QStringLiteral("channel_id")},
        .access = Access::Channel,
        .line = Line::Quick,
        .summary = &searchViewsSummary,
        .run = &McpServer::listSearchViews,
    });
    rows.push_back({
        .name = "search_logs",
        .description =
            "Search the GUI's retained display with its native filter. view_id comes from list_search_views. The "
            "optional filter updates the real GUI search box and its case_sensitive, whole_word, regex and logical "
            "switches. Returns displayed lines or records, not raw journal events; paused and cleared views keep "
            "their GUI scope. Consumes no journal cursor and sends nothing. Offsets refer to the live display; "
            "restart from offset 0 when the snapshot changes.",
        .properties = {{QStringLiteral("channel_id"), channel()}},
        .required = {QStringLiteral("channel_id")},
        .arguments = &searchLogsArguments(),
        .changesGui = true,
        .access = Access::Channel,
        .summary = &searchSummary,
        .run = &McpServer::searchLogs,
    });
}

void ToolRows::scripts(std::vector<ToolDefinition>& rows)
{
    rows.push_back({
        .name = "get_frame_script",
        .description =
            "Read the current serial parser code, saved GUI HEX sample_chunks, enabled state, error and revision. "
            "Use the returned revision for set_frame_script to avoid overwriting concurrent GUI changes.",
        .properties = {{QStringLiteral("channel_id"), channel()}},
        .required = {QStringLiteral("channel_id")},
        .access = Access::SerialChannel,
        .line = Line::Quick,
        .run = &McpServer::getFrameScript,
    });
    rows.push_back({
        .name = "validate_frame_script",
        .description =
            "Compile a C-style frame parser and optionally test HEX sample_chunks offline, keeping partial-frame "
            "state between chunks. Sends nothing and leaves the live parser alone. Read "
            "read_usage_guide(topic=frame_script) first. Returns valid, error/line or the decoded frames. Maximum "
            "64 KiB source/input, 128 chunks and 1024 output frames.",
        .properties = {{QStringLiteral("code"), typed("string")}, {QStringLiteral("sample_chunks"), hexChunks(128)}},
        .required = {QStringLiteral("code")},
        .summary = &validationSummary,
        .run = &McpServer::validateFrameScript,
    });
    rows.push_back({
        .name = "set_frame_script",
        .description =
            "Save the serial parser code and explicitly enable or disable it, synchronising the GUI. Needs protocol "
            "access, the GUI's AI-control permission, the current expected_revision, and no active file transfer "
            "or unsaved GUI editor changes. Validate code and chunks first. sample_chunks (up to 64 HEX chunks, 64 "
            "KiB in total) replace and persist the GUI's trial inputs with the code; leaving it out keeps them and "
            "[] clears them. Applies only to newly received bytes and sends nothing.",
        .properties = {{QStringLiteral("channel_id"), channel()},
                       {QStringLiteral("code"), typed("string")},
                       {QStringLiteral("enabled"), typed("boolean")},
                       {QStringLiteral("sample_chunks"), hexChunks(64)},
                       {QStringLiteral("expected_revision"), typed("string")}},
        .required = {QStringLiteral("channel_id"), QStringLiteral("code"), QStringLiteral("enabled"),
                     QStringLiteral("expected_revision")},
        .aiControl = Ai::AfterChannel,
        .access = Access::SerialChannel,
        .summary = &scriptSummary,
        .run = &McpServer::setFrameScript,
    });
}

void ToolRows::recordings(std::vector<ToolDefinition>& rows)
{
    const auto described = [](const char* type, const char* description) {
        return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)},
                           {QStringLiteral("description"), QString::fromLatin1(description)}};
    };
    const QJsonObject scope{
        {QStringLiteral("channel_id"),
         described("string", "A connection from list_connections: all of its recorded parts, in time order.")},
        {QStringLiteral("file"), described("string", "One part, by the file name list_recordings gives.")},
        {QStringLiteral("cursor"),
         described("string", "next_cursor or a hit's cursor from an earlier call: where to go on. Alone it goes on "
                             "in the same recording.")},
        {QStringLiteral("from"),
         described("string", "Earliest moment, included: ISO 8601 with offset (2026-12-14T16:20:01+08:00) or local "
                             "time as the .log writes it (2026-12-14 16:20:01.123).")},
        {QStringLiteral("to"), described("string", "Moment to stop before, written as from.")},
    };
    rows.push_back({
        .name = "list_recordings",
        .description =
            "List recordings on disk: what a page's record-to-file switch wrote, kept beyond the shared history and "
            "across restarts. Each part has file, first_time, last_time, size, part and previous. With channel_id: "
            "that connection's parts, matched by its settings (so a connection made again after a restart finds "
            "its earlier recordings). Without: every recorded connection whose protocol is open, with the "
            "channel_ids that show it now. skipped_files names files that are no whole recording. Read a part "
            "with read_recording, search it with search_recordings.",
        .properties = {{QStringLiteral("channel_id"), scope.value(QStringLiteral("channel_id"))}},
        .access = Access::OwnCheck,
        .summary = &recordingsSummary,
        .run = &McpServer::listRecordings,
    });
    QJsonObject form = typed("string", QStringLiteral("text"));
    QStringList forms;
    for (const char* each : RecordingArguments::Forms)
        forms.append(QLatin1String(each));
    form.insert(QStringLiteral("enum"), QJsonArray::fromStringList(forms));
    QJsonObject reading = scope;
    reading.insert(QStringLiteral("form"), form);
    reading.insert(QStringLiteral("limit"), typed("integer", RecordingArguments::DefaultReadLimit));
    rows.push_back({
        .name = "read_recording",
        .description =
            QStringLiteral(
                "Read a recording on disk by time range or cursor, never loading it whole. Give channel_id (the "
                "connection's parts, read on across parts) or file (one part), and optionally from/to. form=text "
                "(default) gives the .log's entries: time (local, as written), utc_ms, direction (RX, TX, -- for "
                "connect/close/notices, !! for data not kept), peer, text with control characters escaped as "
                "written (continued=true: a line that continues the entry before). form=bytes gives the .rec's "
                "exact records: rx/tx with hex, or markers with event and message; skipped_lines counts lines that "
                "break the format. Go on with next_cursor while has_more (also later, for a recording still being "
                "written). limit 1..%1.")
                .arg(RecordingArguments::MaxReadLimit),
        .properties = reading,
        .access = Access::OwnCheck,
        .summary = &readingRecordingSummary,
        .run = &McpServer::readRecording,
    });
    // The same filter object as search_logs's, from its row.
    QJsonObject searching = scope;
    searching.insert(QStringLiteral("filter"), rowNamed(searchLogsArguments(), QLatin1StringView("filter")).schema());
    searching.insert(QStringLiteral("limit"), typed("integer", RecordingArguments::DefaultHits));
    rows.push_back({
        .name = "search_recordings",
        .description =
            QStringLiteral(
                "Search a recording on disk with the GUI log's filter (the filter object of search_logs: text, "
                "case_sensitive, whole_word, regex, logical with && binding before ||), over a connection's parts "
                "(channel_id) or one part (file), optionally from/to. Each line of the .log is matched alone, its "
                "text as written. A call searches for about %1 s at most and returns hits (time, utc_ms, direction, "
                "text, file, cursor: read around a hit with read_recording and that cursor); while done is false, "
                "call again with the same arguments and cursor=next_cursor. scanned_bytes of total_bytes tell how "
                "far it got. A line the regular expression engine cannot decide is an error, never a miss. "
                "limit 1..%2 hits.")
                .arg(RecordingArguments::SearchMillis / 1000)
                .arg(RecordingArguments::MaxHits),
        .properties = searching,
        .required = {QStringLiteral("filter")},
        .access = Access::OwnCheck,
        .summary = &searchingRecordingSummary,
        .run = &McpServer::searchRecordings,
    });
}

const std::vector<ToolDefinition>& toolTable()
{
    static const std::vector<ToolDefinition> table = [] {
        std::vector<ToolDefinition> rows;
        ToolRows::state(rows);
        ToolRows::journal(rows);
        ToolRows::decoded(rows);
        ToolRows::acting(rows);
        ToolRows::search(rows);
        ToolRows::scripts(rows);
        ToolRows::recordings(rows);
        return rows;
    }();
    return table;
}

const ToolDefinition* findTool(const QString& name)
{
    for (const ToolDefinition& tool : toolTable()) {
        if (name == QLatin1String(tool.name))
            return &tool;
    }
    return nullptr;
}

QJsonObject ToolDefinition::catalogueEntry() const
{
    // The GUI search changes the search box an agent searches with, but no
    // device: neither read-only nor destructive.
    const bool readOnly = !acts() && !changesGui;
    QJsonObject schemas = properties;
    QStringList names = required;
    if (arguments) {
        addSchemas(schemas, *arguments);
        names += requiredNames(*arguments);
    }
    return {
        {QStringLiteral("name"), QString::fromLatin1(name)},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), schemas},
                     {QStringLiteral("required"), QJsonArray::fromStringList(names)}}},
        {QStringLiteral("annotations"),
         QJsonObject{{QStringLiteral("readOnlyHint"), readOnly},
                     {QStringLiteral("destructiveHint"), acts()},
                     {QStringLiteral("openWorldHint"), acts()}}},
    };
}

QJsonArray McpServer::tools() const
{
    QJsonArray catalogue;
    for (const ToolDefinition& tool : toolTable())
        catalogue.append(tool.catalogueEntry());
    return catalogue;
}

} // namespace vn
