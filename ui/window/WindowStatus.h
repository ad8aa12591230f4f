#pragma once

#include <QJsonObject>
#include <QObject>

namespace vn {

class Channel;
class ConnectionForm;
class McpServer;
class Pane;
class SessionPage;
class StatusLine;

// What a window shows of its state: the sidebar's connection block (script
// row, lamp, state text, connect button, port details and serial note) for
// the page the sidebar edits, the status line's left text for the page in
// front, and the MCP label. Everything is read from the channels and the
// server when shown; nothing is pushed.
class WindowStatus : public QObject {
    Q_OBJECT
public:
    WindowStatus(ConnectionForm* form, StatusLine* line, const McpServer* server, QObject* parent);

    // What the status was shown for. The channels' changes (state, error,
    // bytes both ways) are all journal events, so a tick that finds the same
    // newest event and the same pages has nothing new to show.
    struct Seen {
        qint64 newestEvent = -1;
        const void* current = nullptr;
        const void* edited = nullptr;
        const void* shown = nullptr;
        const void* bound = nullptr;
        qsizetype pages = 0;
        bool busy = false;
        bool operator==(const Seen&) const = default;
    };
    // True, remembering `now`, when it differs from what the last tick saw.
    bool changedSince(const Seen& now);

    // Shows the state for the page in front, `current`, and the page the
    // sidebar edits, `edited` (null when none).
    void show(const Pane* current, SessionPage* edited);

private:
    // The script row, while the form shows a kind that runs scripts.
    void showScriptRow(const SessionPage* edited, const Channel* bound, bool scriptsShown);
    // The lamp, the state text and the connect button; returns whether the
    // form shows the bound channel's connection.
    bool showConnectionState(const SessionPage* edited, const Channel* bound);
    void showPageState(const Pane* current);
    // The port details and tips; returns the port object they describe. The
    // edited page remembers the port of its serial channel, so that a device
    // that went away is still described while its channel waits for it.
    QJsonObject showPortDetails(SessionPage* edited, const Channel* bound, bool matched, bool serialShown);
    void showSerialNote(const Channel* bound, bool matched, const QJsonObject& port);
    void showMcp();

    ConnectionForm* m_form = nullptr;
    StatusLine* m_line = nullptr;
    const McpServer* m_server = nullptr;
    Seen m_seen;
};

} // namespace vn
