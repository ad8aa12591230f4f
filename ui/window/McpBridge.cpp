#include "ui/window/McpBridge.h"

#include "core/Channel.h"
#include "mcp/McpServer.h"
#include "ui/agents/AgentConfig.h"
#include "ui/agents/AgentEnvironment.h"
#include "ui/window/GuiScriptApplier.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/GuiSearch.h"
#include "ui/window/Window.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <exception>
#include <memory>
#include <utility>

namespace vn {

namespace {

// One entry per installed agent tool; runs away from the GUI thread.
QJsonArray agentEndpointChecks(const AgentEnvironment& environment, const QString& url, const QString& bridge)
{
    QJsonArray checks;
    for (const AgentClient& tool : AgentConfig::discover(environment)) {
        if (tool.executable.isEmpty())
            continue;
        QString status;
        QString failure;
        try {
            status = AgentConfig::check(tool, url, bridge);
        } catch (const std::exception& error) {
            status = QStringLiteral("配置无法读取或解析，请在 Agent 接入页检查");
            failure = QString::fromUtf8(error.what());
        }
        QJsonObject check{
            {QStringLiteral("agent"), tool.id},
            {QStringLiteral("name"), tool.name},
            {QStringLiteral("status"), status},
            {QStringLiteral("matches"), status == QStringLiteral("配置地址一致")},
            {QStringLiteral("config_path"), tool.configPath},
            {QStringLiteral("expected_url"), url},
        };
        // Why the file was skipped (not a regular file, too large, not
        // parsable), for the agent and the user who look into it.
        if (!failure.isEmpty())
            check.insert(QStringLiteral("error"), failure);
        checks.append(check);
    }
    return checks;
}

} // namespace

McpBridge::McpBridge(Window* root, McpServer* server)
    : QObject(root)
    , m_root(root)
    , m_server(server)
    , m_environment(&AgentEnvironment::current)
{
    setObjectName(QStringLiteral("mcpBridge"));
}

void McpBridge::install()
{
    // The server outlives the window (start-up destroys the window first), so
    // each service holds the root window weakly and answers "window closed"
    // (or an empty sample) once it is gone.
    const QPointer<Window> root = m_root;
    m_server->setSearchViewsHandler([root](Channel* channel) { return listGuiSearchViews(root.data(), channel); });
    m_server->setSearchHandler([root](Channel* channel, const QJsonObject& arguments) {
        return searchGui(root.data(), channel, arguments);
    });
    m_server->setSampleTextProvider([root](Channel* channel) { return guiSampleText(root.data(), channel); });
    m_server->setScriptApplier([root](Channel* channel, const QString& code, bool enabled,
                                     const std::optional<QString>& sample) {
        applyGuiScript(root.data(), channel, code, enabled, sample);
    });
    connect(m_server, &McpServer::guiConnectionOpening, this, &McpBridge::holdNewPages);
    connect(m_server, &McpServer::guiConnectionOpened, this, [this](Channel* channel) {
        if (channel)
            m_showWhenOpened = channel;
    });
    connect(m_server, &McpServer::callRecorded, m_root.data(), &Window::showAiCall);
    connect(m_server, &McpServer::portChanged, this, &McpBridge::checkAgentEndpoints);
}

void McpBridge::holdNewPages()
{
    // Released in the next turn whatever became of the opening.
    if (!m_holding)
        QTimer::singleShot(0, this, &McpBridge::openHeldPages);
    m_holding = true;
}

void McpBridge::openHeldPages()
{
    if (!m_holding)
        return;
    m_holding = false;
    m_root->syncConnections();
    const QPointer<Channel> opened = std::exchange(m_showWhenOpened, nullptr);
    if (!opened)
        return;
    // A timer, not a posted call: posted calls made while posted calls are
    // delivered may still come in this turn.
    const QPointer<Window> root = m_root;
    QTimer::singleShot(1, this, [root, opened] {
        if (!opened || !root)
            return;
        if (SessionPage* page = root->findPane(opened))
            root->showPane(page);
    });
}

void McpBridge::setAgentEnvironment(EnvironmentProvider provider)
{
    m_environment = std::move(provider);
}

void McpBridge::checkAgentEndpoints()
{
    const QString bridge = stdioBridgePath();
    const QString url = m_server->url();
    const AgentEnvironment environment = m_environment ? m_environment() : AgentEnvironment::current();
    const quint64 run = ++m_checkRun;
    // The window never waits on the files: the check runs on a pool thread
    // with copies of what it needs, and its result comes back to this thread.
    // A window that is gone by then takes its watcher with it.
    auto* watcher = new QFutureWatcher<QJsonArray>(this);
    connect(watcher, &QFutureWatcher<QJsonArray>::finished, this, [this, watcher, run] {
        watcher->deleteLater();
        if (run != m_checkRun || watcher->future().resultCount() == 0)
            return;
        m_server->setAgentChecks(watcher->future().result());
        Q_EMIT agentChecksStored();
    });
    auto promise = std::make_shared<QPromise<QJsonArray>>();
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, environment, url, bridge] {
        promise->start();
        promise->addResult(agentEndpointChecks(environment, url, bridge));
        promise->finish();
    });
}

} // namespace vn
