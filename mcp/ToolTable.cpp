/*
 * Builds the one table of MCP tools that the server lists and dispatches. Each row holds a name,
 * the description agents read, argument rows, access and AI-control requirements, an optional
 * summary function for the activity record, and the McpServer handler. toolTable() fills the table
 * once, calling the ToolRows groups in catalogue order. Rows point at function-local static
 * argument vectors, so those vectors live as long as the table. findTool looks a row up by name,
 * and catalogueEntry turns a row into the tools/list entry with its input schema and hint
 * annotations.
 */
#include "mcp/ToolTable.h"

#include "core/Config.h"
#include "core/LineEnding.h"
#include "mcp/ConnectionRequest.h"
#include "mcp/McpServer.h"
#include "mcp/RecordingSearchBudget.h"
#include "mcp/SearchArguments.h"
#include "mcp/ToolArguments.h"
#include "mcp/UsageGuide.h"

#include <QJsonArray>
#include <QStringList>

#include <exception>
#include <optional>
#include <vector>

namespace vn {

namespace {

using args::Type;
using Range = ArgumentRow::Range;

// Every "channel_id" but read_events' own and the recordings'.
ArgumentRow channelRow()
{
    // Required but with no minLength; read_events' own channel_id also sets minLength 1.
    return {.name = "channel_id", .type = Type::String, .required = true};
}

// The arguments of a tool that asks for nothing but the connection.
const std::vector<ArgumentRow>& channelOnly()
{
    // A single static vector that several rows point at, alive for the whole program.
    static const std::vector<ArgumentRow> rows{channelRow()};
    return rows;
}

// The journal's and the record lists' cursor: the sequence number to read after.
ArgumentRow afterRow()
{
    // Falls back to 0, the start of what is retained. It sets no bits, unlike limit and wait_ms,
    // which are 32-bit.
    return {.name = "after", .type = Type::Integer, .fallback = 0};
}

ArgumentRow limitRow(int fallback, std::optional<Range> range = std::nullopt)
{
    // Journal and record reads pass no range; the recording tools bound limit, for example to
    // 1..1000 for read_recording.
    return {.name = "limit", .type = Type::Integer, .bits = 32, .fallback = fallback, .range = range};
}

// How long a journal read may wait for an event.
ArgumentRow waitRow()
{
    // Bounded to 0..10000 ms and 0 by default.
    return {.name = "wait_ms", .type = Type::Integer, .bits = 32, .fallback = 0, .range = Range{0, 10000}};
}

// A frame script's trial chunks, at most `most` of them.
ArgumentRow chunksRow(int most)
{
    // Each item must be a string, and the array may hold at most `most` of them: 128 for the
    // offline trial, 64 for set_frame_script.
    return {.name = "sample_chunks", .type = Type::Array, .items = Type::String, .maxItems = most};
}

// What chooses a recording and the time range read in it.
std::vector<ArgumentRow> recordingScopeRows()
{
    // None of these rows is required, because a recording may be chosen by channel_id, file or
    // cursor alone.
    const auto described = [](const char* name, const char* description) {
        return ArgumentRow{.name = name, .type = Type::String, .description = QString::fromLatin1(description)};
    };
    // channel_id must stay first: list_recordings takes only front().
    return {
        described("channel_id", "A connection from list_connections: all of its recorded parts, in time order."),
        described("file", "One part, by the file name list_recordings gives."),
        described("cursor", "next_cursor or a hit's cursor from an earlier call: where to go on. Alone it goes on in "
                            "the same recording."),
        described("from", "Earliest moment, included: ISO 8601 with offset (2026-12-14T16:20:01+08:00) or local time "
                          "as the .log writes it (2026-12-14 16:20:01.123)."),
        described("to", "Moment to stop before, written as from."),
    };
}

// The summaries read a call as it came, before any check: a wrong type
// reads as empty rather than refusing the record its line.

// A text argument's text; empty when it is absent or of another type.
QString text(const ToolCall& call, const char* name)
{
    // given() yields the call's value or undefined; toString() turns undefined and non-strings
    // into an empty text.
    return call.tool.argument(name).given(call.arguments).toString();
}

// The filter's text, in search_logs's and search_recordings's filter row.
QString filterText(const ToolCall& call)
{
    const ArgumentRow& filter = call.tool.argument("filter");
    // A filter that is not an object reads as an empty object, so its text member reads as empty.
    return filter.member(QLatin1StringView("text")).given(filter.given(call.arguments).toObject()).toString();
}

QString openingSummary(const ToolCall& call)
{
    const QJsonObject given = call.tool.argument("config").given(call.arguments).toObject();
    // Config::fromJson gives the line even when connectionRequest throws for an invalid request,
    // which the handler reports itself.
    Config config = Config::fromJson(given);
    try {
        // Numbers written as strings are the numbers the tool uses.
        config = connectionRequest(given).config;
    } catch (const std::exception&) {
    }
    // trimmed() drops the blanks left when the kind or the name is empty.
    return QStringLiteral("打开 %1 %2").arg(config.kind, config.callName(true)).trimmed();
}

QString closingSummary(const ToolCall& call)
{
    return QStringLiteral("关闭连接 ") + text(call, "channel_id");
}

QString sendingSummary(const ToolCall& call)
{
    // Counts the UTF-16 code units of the payload string as given, whatever hex_mode says.
    return QStringLiteral("发送 %1 个字符").arg(text(call, "payload").size());
}

QString searchViewsSummary(const ToolCall&)
{
    return QStringLiteral("列出界面搜索视图");
}

QString searchSummary(const ToolCall& call)
{
    return QStringLiteral("搜索「%1」").arg(filterText(call));
}

QString recordingsSummary(const ToolCall&)
{
    return QStringLiteral("列出记录文件");
}

// The recording a call names, for its summary.
QString recordingNamed(const ToolCall& call)
{
    // file wins over channel_id when both are given. With neither, the call relies on a cursor
    // alone.
    for (const char* name : {"file", "channel_id"}) {
        if (call.tool.argument(name).givenIn(call.arguments))
            return text(call, name);
    }
    return QStringLiteral("（游标）");
}

QString readingRecordingSummary(const ToolCall& call)
{
    return QStringLiteral("读取记录 ") + recordingNamed(call);
}

QString searchingRecordingSummary(const ToolCall& call)
{
    return QStringLiteral("在记录 %1 中搜索「%2」").arg(recordingNamed(call), filterText(call));
}

QString validationSummary(const ToolCall&)
{
    return QStringLiteral("离线验证帧脚本");
}

QString scriptSummary(const ToolCall& call)
{
    // switchValue accepts "true" and "false" as strings too; anything it cannot read is summarised
    // as disabling.
    return args::switchValue(call.tool.argument("enabled").given(call.arguments)).value_or(false)
               ? QStringLiteral("设置并启用帧脚本")
               : QStringLiteral("设置并停用帧脚本");
}

using Ai = ToolDefinition::AiControl;
using Access = ToolDefinition::Access;
using Line = ToolDefinition::Line;

} // namespace

// The table's rows, in the catalogue's order; a friend of McpServer, whose
// handlers they name.
struct ToolRows {
    // Each fills its group of rows in turn; toolTable calls them in this order, which is the
    // catalogue's order.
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
    // The topic must be one of UsageGuide::topics(), and "overview" is the default.
    static const std::vector<ArgumentRow> guide{
        {.name = "topic",
         .type = Type::String,
         .fallback = QStringLiteral("overview"),
         .choices = UsageGuide::topics()},
    };
    // An empty argument list shared by the tools that take no arguments.
    static const std::vector<ArgumentRow> none;
    rows.push_back({
        .name = "read_usage_guide",
        .description =
            "Read the built-in Varnelle skill/usage guide. Call it when you first use this software. "
            "topic=frame_script explains the script entry point, built-in functions, framing, limits, an example "
            "and how to read results. The full Markdown is returned even when the server-local skill_path is not "
            "accessible to you. It installs nothing and changes no script or configuration.",
        .arguments = &guide,
        .line = Line::Quick,
        .run = &McpServer::readUsageGuide,
    });
    // With Access::OwnCheck the handler applies the protocol switches itself, since the answer
    // spans all connections.
    rows.push_back({
        .name = "get_status",
        .description =
            "Get shared journal session, exposed connections, actual baud rates and permissions. See usage_guide "
            "for the built-in guide tool. protocol_access reports the GUI protocol switches; TCP covers both "
            "client and server. Disabled protocols cannot be read or controlled.",
        .arguments = &none,
        .access = Access::OwnCheck,
        .line = Line::Quick,
        .run = &McpServer::getStatus,
    });
    rows.push_back({
        .name = "list_serial_ports",
        .description = "List serial ports without opening hardware.",
        .arguments = &none,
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
        .arguments = &none,
        .access = Access::OwnCheck,
        .line = Line::Quick,
        .run = &McpServer::listConnections,
    });
}

void ToolRows::journal(std::vector<ToolDefinition>& rows)
{
    // minLength 1 refuses an empty id here, before the handler runs.
    static const std::vector<ArgumentRow> channelEvents{
        {.name = "channel_id",
         .type = Type::String,
         .minLength = 1,
         .description =
             QStringLiteral("Exact connection id from list_connections/get_status; not a port name or wildcard."),
         .required = true},
        afterRow(),
        limitRow(200),
        waitRow(),
    };
    // The same cursor rows without a channel: the global history stream.
    static const std::vector<ArgumentRow> allEvents{afterRow(), limitRow(200), waitRow()};
    // waitsForEvents marks the two journal reads, the only rows that take wait_ms.
    rows.push_back({
        .name = "read_events",
        .description =
            "Read journal events of exactly one connection without consuming anything. channel_id is required and "
            "must come from list_connections/get_status after checking protocol, port/host and state; a missing or "
            "invalid id never falls back to global history or another connection. after=0 includes the "
            "connection's retained history; use get_status.latest_cursor as after to get only new arrivals. Retain "
            "next_cursor per connection and reader. \"hex\" holds the exact bytes. The response names its scope, "
            "channel_id, protocol and connection_state.",
        .arguments = &channelEvents,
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
        .arguments = &allEvents,
        .access = Access::OwnCheck,
        .waitsForEvents = true,
        .run = &McpServer::readAllEvents,
    });
}

void ToolRows::decoded(std::vector<ToolDefinition>& rows)
{
    // Both record reads take the same cursors.
    static const std::vector<ArgumentRow> recordRead{
        channelRow(),
        afterRow(),
        limitRow(100),
        // Each source's own "after", by the source's name.
        {.name = "cursors", .type = Type::Object},
    };
    static const std::vector<ArgumentRow> waveform{channelRow(), limitRow(1000)};
    rows.push_back({
        .name = "read_waveform",
        .description =
            "Read wave/1 samples per peer: only complete @wave name=value,... lines are accepted. Names identify "
            "channels; integer, decimal and scientific values can be mixed. Plain CSV/JSON/logs are ignored. "
            "Custom script results use read_script_results.",
        .arguments = &waveform,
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
        .arguments = &recordRead,
        .access = Access::Channel,
        .run = &McpServer::readStructured,
    });
    rows.push_back({
        .name = "read_script_results",
        .description =
            "Read custom serial frame script results shown in the receive page. Records contain numeric value "
            "fields and event_seq linking the original bytes. Retain each source next_cursor independently of "
            "JSON/XML cursors. Read access needs no control permission.",
        .arguments = &recordRead,
        .access = Access::Channel,
        .run = &McpServer::readScriptResults,
    });
}

void ToolRows::acting(std::vector<ToolDefinition>& rows)
{
    // newline's choices and its default come from lineEndingKeys(), and the description below
    // joins the same keys, so schema and text agree.
    static const std::vector<ArgumentRow> sending{
        channelRow(),
        {.name = "payload", .type = Type::String, .required = true},
        {.name = "hex_mode", .type = Type::Boolean, .fallback = false},
        {.name = "encoding", .type = Type::String, .fallback = QStringLiteral("utf-8")},
        // The line endings from their one table.
        {.name = "newline",
         .type = Type::String,
         .fallback = lineEndingKey(LineEnding::None),
         .choices = lineEndingKeys()},
        {.name = "peer", .type = Type::String, .fallback = QString()},
    };
    // One config object row; its keys are checked by kind in the handler and by connectionRequest.
    static const std::vector<ArgumentRow> opening{connectionConfigRow()};
    rows.push_back({
        .name = "send_data",
        .description = QStringLiteral("Send bytes. Requires GUI permission. newline %1, peer IP:port.")
                           .arg(lineEndingKeys().join(QLatin1Char('/'))),
        .arguments = &sending,
        .aiControl = Ai::First,
        .access = Access::Channel,
        .summary = &sendingSummary,
        .run = &McpServer::sendData,
    });
    // OwnCheck because there is no channel yet: the protocol to check comes from config.kind.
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
        .arguments = &opening,
        .aiControl = Ai::First,
        .access = Access::OwnCheck,
        .summary = &openingSummary,
        .run = &McpServer::openConnection,
    });
    rows.push_back({
        .name = "close_connection",
        .description = "Disconnect and retain history. Requires GUI permission.",
        .arguments = &channelOnly(),
        .aiControl = Ai::First,
        .access = Access::Channel,
        .summary = &closingSummary,
        .run = &McpServer::closeConnection,
    });
}

void ToolRows::search(std::vector<ToolDefinition>& rows)
{
    // Read-only listing; view_id values from it feed search_logs.
    rows.push_back({
        .name = "list_search_views",
        .description =
            "List GUI receive/JSON/XML search views for exactly one channel. Returns ephemeral view_id values, "
            "saved search flags and display mode. Select an exact view before search_logs; no shell/grep needed.",
        .arguments = &channelOnly(),
        .access = Access::Channel,
        .line = Line::Quick,
        .summary = &searchViewsSummary,
        .run = &McpServer::listSearchViews,
    });
    // changesGui keeps readOnlyHint false for this tool, though it sends nothing to a device.
    rows.push_back({
        .name = "search_logs",
        .description =
            "Search the GUI's retained display with its native filter. view_id comes from list_search_views. The "
            "optional filter updates the real GUI search box and its case_sensitive, whole_word, regex and logical "
            "switches. Returns displayed lines or records, not raw journal events; paused and cleared views keep "
            "their GUI scope. Consumes no journal cursor and sends nothing. Offsets refer to the live display; "
            "restart from offset 0 when the snapshot changes.",
        .arguments = &searchLogsArguments(),
        .changesGui = true,
        .access = Access::Channel,
        .summary = &searchSummary,
        .run = &McpServer::searchLogs,
    });
}

void ToolRows::scripts(std::vector<ToolDefinition>& rows)
{
    // The offline trial takes more chunks than the window keeps.
    static const std::vector<ArgumentRow> trial{
        {.name = "code", .type = Type::String, .required = true},
        chunksRow(128),
    };
    // Every row but sample_chunks is required, including expected_revision, which the handler
    // compares with the current script's revision.
    static const std::vector<ArgumentRow> setting{
        channelRow(),
        {.name = "code", .type = Type::String, .required = true},
        {.name = "enabled", .type = Type::Boolean, .required = true},
        chunksRow(64),
        {.name = "expected_revision", .type = Type::String, .required = true},
    };
    rows.push_back({
        .name = "get_frame_script",
        .description =
            "Read the current serial parser code, saved GUI HEX sample_chunks, enabled state, error and revision. "
            "Use the returned revision for set_frame_script to avoid overwriting concurrent GUI changes.",
        .arguments = &channelOnly(),
        .access = Access::SerialChannel,
        .line = Line::Quick,
        .run = &McpServer::getFrameScript,
    });
    // No access check, AI control or channel: it compiles and runs the script offline only.
    rows.push_back({
        .name = "validate_frame_script",
        .description =
            "Compile a C-style frame parser and optionally test HEX sample_chunks offline, keeping partial-frame "
            "state between chunks. Sends nothing and leaves the live parser alone. Read "
            "read_usage_guide(topic=frame_script) first. Returns valid, error/line or the decoded frames. Maximum "
            "64 KiB source/input, 128 chunks and 1024 output frames.",
        .arguments = &trial,
        .summary = &validationSummary,
        .run = &McpServer::validateFrameScript,
    });
    // Ai::AfterChannel, while the other acting tools use Ai::First.
    rows.push_back({
        .name = "set_frame_script",
        .description =
            "Save the serial parser code and explicitly enable or disable it, synchronising the GUI. Needs protocol "
            "access, the GUI's AI-control permission, the current expected_revision, and no active file transfer "
            "or unsaved GUI editor changes. Validate code and chunks first. sample_chunks (up to 64 HEX chunks, 64 "
            "KiB in total) replace and persist the GUI's trial inputs with the code; leaving it out keeps them and "
            "[] clears them. Applies only to newly received bytes and sends nothing.",
        .arguments = &setting,
        .aiControl = Ai::AfterChannel,
        .access = Access::SerialChannel,
        .summary = &scriptSummary,
        .run = &McpServer::setFrameScript,
    });
}

void ToolRows::recordings(std::vector<ToolDefinition>& rows)
{
    // Only channel_id from the scope rows; file, cursor and time range do not apply to a listing.
    static const std::vector<ArgumentRow> listing{recordingScopeRows().front()};
    static const std::vector<ArgumentRow> reading = [] {
        std::vector<ArgumentRow> read = recordingScopeRows();
        // form chooses between the .log's text entries and the .rec's exact bytes, with "text" as
        // the default.
        read.push_back({.name = "form",
                        .type = Type::String,
                        .fallback = QStringLiteral("text"),
                        // The .log's entries, or the .rec's exact bytes.
                        .choices = {QStringLiteral("text"), QStringLiteral("bytes")}});
        read.push_back(limitRow(200, Range{1, 1000}));
        return read;
    }();
    static const std::vector<ArgumentRow> searching = [] {
        std::vector<ArgumentRow> search = recordingScopeRows();
        // The same filter object as search_logs's.
        ArgumentRow filter = rowNamed(searchLogsArguments(), QLatin1StringView("filter"));
        filter.required = true;
        search.push_back(filter);
        search.push_back(limitRow(100, Range{1, 500}));
        return search;
    }();
    rows.push_back({
        .name = "list_recordings",
        .description =
            "List recordings on disk: what a page's record-to-file switch wrote, kept beyond the shared history and "
            "across restarts. Each part has file, first_time, last_time, size, part and previous. With channel_id: "
            "that connection's parts, matched by its settings (so a connection made again after a restart finds "
            "its earlier recordings). Without: every recorded connection whose protocol is open, with the "
            "channel_ids that show it now. skipped_files names files that are no whole recording. Read a part "
            "with read_recording, search it with search_recordings.",
        .arguments = &listing,
        .access = Access::OwnCheck,
        .summary = &recordingsSummary,
        .run = &McpServer::listRecordings,
    });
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
                .arg(rowNamed(reading, QLatin1StringView("limit")).range->max),
        .arguments = &reading,
        .access = Access::OwnCheck,
        .summary = &readingRecordingSummary,
        .run = &McpServer::readRecording,
    });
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
                .arg(RecordingSearchBudget::Millis / 1000)
                .arg(rowNamed(searching, QLatin1StringView("limit")).range->max),
        .arguments = &searching,
        .access = Access::OwnCheck,
        .summary = &searchingRecordingSummary,
        .run = &McpServer::searchRecordings,
    });
}

const std::vector<ToolDefinition>& toolTable()
{
    // A function-local static is built once, on the first call, and never changed, so pointers
    // into it stay valid.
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

// A linear scan over the table; an unknown name gives nullptr, which summary() turns into the bare
// tool name.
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
    QJsonObject schemas;
    // Each argument row adds its property schema; requiredNames lists the rows marked required.
    addSchemas(schemas, *arguments);
    return {
        {QStringLiteral("name"), QString::fromLatin1(name)},
        {QStringLiteral("description"), description},
        {QStringLiteral("inputSchema"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), schemas},
                     {QStringLiteral("required"), QJsonArray::fromStringList(requiredNames(*arguments))}}},
        {QStringLiteral("annotations"),
         QJsonObject{{QStringLiteral("readOnlyHint"), readOnly},
                     {QStringLiteral("destructiveHint"), acts()},
                     {QStringLiteral("openWorldHint"), acts()}}},
    };
}

const ArgumentRow& ToolDefinition::argument(const char* argumentName) const
{
    // Looks the row up in this tool's own argument list by name; summaries use it to read a call's
    // values.
    return rowNamed(*arguments, QLatin1StringView(argumentName));
}

QJsonArray McpServer::tools() const
{
    // One entry per row, in the table's order.
    QJsonArray catalogue;
    for (const ToolDefinition& tool : toolTable())
        catalogue.append(tool.catalogueEntry());
    return catalogue;
}

} // namespace vn
