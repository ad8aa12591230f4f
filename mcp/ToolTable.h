#pragma once

#include "mcp/ArgumentRow.h"
#include "mcp/JournalReadText.h"

#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace vn {

class Channel;
class McpServer;
struct ToolDefinition;

// One call of a tool that passed its gates.
struct ToolCall {
    const ToolDefinition& tool;
    const QJsonObject& arguments;
    // The connection that "channel_id" names, let through by the gates; null
    // for a tool that reaches no single connection.
    Channel* channel = nullptr;
};

// A result written out already and kept by its tool (get_status's while
// nothing it tells has changed): its compact JSON, the same as the inside of
// a JSON string, and its call record's text of it written likewise. An
// answer and a record share these bytes rather than copy them.
struct WrittenResult {
    QByteArray compact;
    QByteArray escaped;
    QByteArray recordEscaped;
};

// What a tool gives: its result now; the GUI search's result, which comes
// later when the view first tries a new filter on its rows; a journal read,
// whose events its answer takes from the journal's own bytes; or a result
// its tool keeps written out.
using ToolResult = std::variant<QJsonValue, QFuture<QJsonObject>, JournalRead, WrittenResult>;

// One MCP tool, defined once. The catalogue (tools/list), the gates, the
// dispatcher, the call lines and the call records read its row; nothing else
// tells one tool from another by its name.
struct ToolDefinition {
    // Whether a call needs the user's AI-control switch, and when it is looked at.
    enum class AiControl {
        NotNeeded,
        // Before anything of the call is read: an agent without the switch
        // learns nothing of the connection it names.
        First,
        // Once the connection is known to be one the tool serves (a frame
        // script belongs to a serial connection).
        AfterChannel,
    };
    // What the gates let the call reach.
    enum class Access {
        // No connection: the program's state, what agents may see, the guide,
        // an offline script check.
        Free,
        // The serial protocol open to agents.
        SerialProtocol,
        // The connection "channel_id" names, its protocol open to agents.
        Channel,
        // The same, and a serial connection.
        SerialChannel,
        // Connections the tool holds to the switches itself: a read of all
        // channels leaves closed protocols out, opening one checks its kind.
        OwnCheck,
    };
    // The line of calls that serves it.
    enum class Line {
        // Looks only at the program's state, small and quick to make: served
        // ahead of the others, so a status never waits behind large reads.
        Quick,
        // Reads stored traffic, searches, runs scripts or acts: in order.
        InOrder,
    };

    const char* name = "";
    QString description = {};
    // Its arguments, one row each: the input schema shows them, the gates
    // read "channel_id" through its row and the handler every other one.
    const std::vector<ArgumentRow>* arguments = nullptr;
    AiControl aiControl = AiControl::NotNeeded;
    // Changes the GUI's search box and touches no device.
    bool changesGui = false;
    Access access = Access::Free;
    Line line = Line::InOrder;
    // Held, up to its "wait_ms", while the journal has nothing new for it.
    bool waitsForEvents = false;
    // The summary line of its call record, of the call as it came (no
    // connection in it); the tool's name where null.
    QString (*summary)(const ToolCall& call) = nullptr;
    ToolResult (McpServer::*run)(const ToolCall& call) = nullptr;

    // Sends, opens, closes or sets a script.
    bool acts() const { return aiControl != AiControl::NotNeeded; }
    // Its record in the catalogue.
    QJsonObject catalogueEntry() const;
    // Its argument row of this name; the rows are the program's own, so one
    // missing is a mistake in it (rowNamed).
    const ArgumentRow& argument(const char* name) const;
};

// The tools, in the catalogue's order.
const std::vector<ToolDefinition>& toolTable();
// The tool of exactly this name (letter case counts), or null.
const ToolDefinition* findTool(const QString& name);

} // namespace vn
