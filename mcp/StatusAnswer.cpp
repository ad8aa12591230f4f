/*
 * Builds the compact JSON status answer and caches it between calls. answer rewrites it only on
 * the first call or when the pending inputs differ from those last written. It swaps the two input
 * sets so that write sees the new ones and connectionsJson can reuse text from the old. write
 * counts connection states, writes the keys in sorted order, and keeps the compact, escaped and
 * record-escaped forms. The process object is written once, in the constructor.
 */
#include "mcp/StatusAnswer.h"

#include "core/Config.h"
#include "core/Journal.h"
#include "core/Version.h"
#include "mcp/JsonText.h"
#include "mcp/ToolCallRecord.h"

#include <QJsonDocument>

#include <algorithm>
#include <map>
#include <utility>

namespace vn {

namespace {

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

StatusAnswer::StatusAnswer(const QString& userName, qint64 pid)
{
    CompactObject process(m_process);
    // Keys are given in sorted order, as in write; sandbox_account is true for any user name
    // containing "sandbox" in any letter case.
    process.integer("pid", pid)
        .boolean("sandbox_account", userName.contains(QLatin1String("sandbox"), Qt::CaseInsensitive))
        .string("username", userName)
        .close();
}

const WrittenResult& StatusAnswer::answer()
{
    // After the swap, m_written holds the inputs to write and m_next those of the previous answer,
    // which connectionsJson reuses. Unchanged inputs return the cached answer as it is.
    if (m_generation == 0 || !(m_next == m_written)) {
        std::swap(m_next, m_written);
        write();
        ++m_generation;
    }
    return m_answer;
}

// The descriptions that did not change are taken from the last answer; m_next
// holds the inputs that answer was written from.
QByteArray StatusAnswer::connectionsJson()
{
    std::vector<QByteArray> written;
    written.reserve(m_written.connections.size());
    // 2 for the brackets, plus one comma per element, which is one more than needed.
    qsizetype size = 2;
    for (const ChannelDescription& connection : m_written.connections) {
        const auto& before = m_next.connections;
        const auto same = std::find(before.begin(), before.end(), connection);
        // The index check covers the first answer, when m_connectionJson is empty. For example,
        // old [A, B] and new [B, C] reuse B's text from slot 1 and encode only C.
        written.push_back(same != before.end() && size_t(same - before.begin()) < m_connectionJson.size()
                              ? m_connectionJson[size_t(same - before.begin())]
                              : compactJson(connection.json()));
        size += written.back().size() + 1;
    }
    // Kept in the new order so that the next call's indices line up with the inputs now in
    // m_written.
    m_connectionJson = std::move(written);
    QByteArray array;
    array.reserve(size);
    array += '[';
    for (const QByteArray& connection : m_connectionJson) {
        if (array.size() > 1)
            array += ',';
        array += connection;
    }
    array += ']';
    return array;
}

void StatusAnswer::write()
{
    const Inputs& in = m_written;
    int connected = 0;
    int recovering = 0;
    // Every kind, in the order of its key as an object writes its members.
    std::map<QString, int> counts;
    // Seeding each configured kind with 0 keeps every kind in the output even with no open
    // connection. For example, two open connections of one kind and one reconnecting give
    // connected 2, recovering 1, and 0 for each other kind.
    for (const QString& kind : Config::kinds())
        counts.emplace(kind, 0);
    for (const ChannelDescription& connection : in.connections) {
        if (traitsOf(connection.state).open) {
            ++connected;
            ++counts[connection.config.kind];
        } else if (connection.state == ConnectionState::Reconnecting) {
            ++recovering;
        }
    }
    QByteArray byProtocol = "{";
    for (const auto& [kind, count] : counts) {
        if (byProtocol.size() > 1)
            byProtocol += ',';
        appendJsonString(byProtocol, kind);
        byProtocol += ':';
        byProtocol += QByteArray::number(count);
    }
    byProtocol += '}';

    QByteArray text;
    CompactObject status(text);
    status.raw("agent_config_checks", QJsonDocument(in.agentChecks).toJson(QJsonDocument::Compact))
        .boolean("allow_ai_control", in.allowAiControl)
        .integer("connected_count", connected)
        .integer("connection_count", qint64(in.connections.size()))
        .raw("connections", connectionsJson())
        .raw("counts_by_protocol", byProtocol)
        .string("implementation", QStringLiteral("C++20 / Qt 6 native (QTcpServer, JSON-RPC 2.0 over HTTP/1.1)"))
        .integer("latest_cursor", in.latestCursor)
        .integer("max_encoded_bytes", Journal::MaxBytes)
        .integer("max_events", Journal::MaxEvents)
        .string("mcp_url", QStringLiteral("http://127.0.0.1:%1/mcp").arg(in.port))
        .raw("process", m_process)
        .raw("protocol_access", compactJson(in.protocolAccess))
        .integer("recovering_count", recovering)
        .string("session_id", in.sessionId)
        .raw("usage_guide", R"({"tool":"read_usage_guide","topics":["overview","frame_script"]})")
        .string("version", QString::fromLatin1(Version))
        .close();

    m_answer.compact = text;
    // Cleared because the escaper appends.
    m_answer.escaped.clear();
    appendCompactEscaped(m_answer.escaped, text.constData(), text.size());
    // The call record keeps the same text, cut when long.
    m_answer.recordEscaped
        = text.size() <= ToolCallRecord::MaxText ? m_answer.escaped : ToolCallRecord::escapedResultText(text);
}

} // namespace vn
