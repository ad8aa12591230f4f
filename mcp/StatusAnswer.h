#pragma once

#include "core/ChannelDescription.h"
#include "mcp/ToolTable.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace vn {

// get_status's answer, written when something it tells has changed and kept
// until then. Agents poll it many times a second on fresh connections, and
// building it as objects (every connection's description and settings) and
// writing it out twice, as JSON and as the text content's string, was most
// of a call; between changes a call now shares the written bytes.
//
// What it tells comes in as Inputs, filled on every call and compared with
// those the kept answer was written from: a change to any of them (the
// journal's newest event, a connection's state, error, statistics or
// settings, a connection opened, closed or hidden, the access switches, the
// AI-control switch, the agent checks, the server's port) writes it anew and
// moves the generation. A connection's description is written again only
// when it changed itself.
class StatusAnswer {
public:
    struct Inputs {
        qint64 latestCursor = 0;
        QString sessionId;
        bool allowAiControl = false;
        QJsonObject protocolAccess;
        QJsonArray agentChecks;
        // The port the server listens on; 0 when it does not.
        quint16 port = 0;
        // The connections agents may see, in the engine's order.
        std::vector<ChannelDescription> connections;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    StatusAnswer(const QString& userName, qint64 pid);

    // The inputs of the next answer, to be filled. Kept between calls, so
    // that filling them takes nothing from the heap once the connections
    // have their room.
    Inputs& next() { return m_next; }
    // The answer to what next() holds: the kept one while that is what it
    // was written from.
    const WrittenResult& answer();
    // Moves each time the answer is written anew.
    quint64 generation() const { return m_generation; }

private:
    void write();
    QByteArray connectionsJson();

    QByteArray m_process;
    Inputs m_next;
    Inputs m_written;
    // Each connection's compact description, in the order of m_written's.
    std::vector<QByteArray> m_connectionJson;
    WrittenResult m_answer;
    quint64 m_generation = 0;
};

} // namespace vn
