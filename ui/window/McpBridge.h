#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace vn {

class Channel;
class McpServer;
class Window;
struct AgentEnvironment;

// What the MCP server reaches of the GUI, through the root window that owns
// this: search in the views the user sees, a page's trial-parse text and
// frame scripts applied through the pages; the pages of connections agents
// open; the check of every agent tool's configuration the status line
// reports. The services hold the root window weakly: the server outlives it.
class McpBridge : public QObject {
    Q_OBJECT
public:
    McpBridge(Window* root, McpServer* server);

    // Hands the server its GUI services and follows its signals.
    void install();

    // An agent's open_connection answers before its page is built: the page
    // is made in the next turn and shown in the one after, so that no turn
    // holds the call, the page's making and its first showing together. Tools
    // that need the page (searches, scripts) open held pages first.
    bool holdingNewPages() const { return m_holding; }
    void openHeldPages();

    // The machine as agent discovery sees it (a test gives a home of its own).
    using EnvironmentProvider = std::function<AgentEnvironment()>;
    const EnvironmentProvider& agentEnvironment() const { return m_environment; }
    void setAgentEnvironment(EnvironmentProvider provider);

    // Checks every installed agent tool's configuration on a pool thread (the
    // files are other programs' and may be megabytes of text) and stores the
    // result in the server when it comes; a later check supersedes an earlier.
    void checkAgentEndpoints();

Q_SIGNALS:
    // The server holds a new result of the agent check.
    void agentChecksStored();

private:
    void holdNewPages();

    QPointer<Window> m_root;
    McpServer* m_server = nullptr;
    EnvironmentProvider m_environment;
    bool m_holding = false;
    QPointer<Channel> m_showWhenOpened;
    quint64 m_checkRun = 0;
};

} // namespace vn
