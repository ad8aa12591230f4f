/*
 * Builds the MCP settings page: the listening port and address, the switch that lets AI control
 * connections, one access box per protocol, and tabs for the connection overview, agent setup and
 * call log. Each control writes straight to the engine or server and then asks the window to save
 * its settings. The server's portChanged and protocolAccessChanged signals flow back into the same
 * widgets, so a change made elsewhere is shown here too. Port changes made on this page go through
 * applyPort, which reports failure with the server's error text and, on success, refreshes the
 * box, address, agents, settings and status.
 */
#include "ui/window/McpSettingsPage.h"

#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "mcp/ProtocolAccess.h"
#include "ui/agents/AgentPanel.h"
#include "ui/kit/DetachableTabs.h"
#include "ui/kit/Factories.h"
#include "ui/kit/Role.h"
#include "ui/window/McpBridge.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vn {

namespace {

QLabel* mutedNote(const QString& text)
{
    // A word-wrapped label in the muted role, used for the explanatory notes under the controls.
    QLabel* note = withRole(label(text, QStringLiteral("muted")), Role::MutedText);
    note->setWordWrap(true);
    return note;
}

QTreeWidget* table(const QString& objectName, const QStringList& header, const QList<int>& widths)
{
    // A flat tree used as a table. Widths apply only to the first widths.size() columns: the
    // overview passes three widths for five headers, so its last two columns keep the default
    // width.
    auto* tree = new QTreeWidget;
    tree->setObjectName(objectName);
    tree->setRootIsDecorated(false);
    tree->setHeaderLabels(header);
    for (int column = 0; column < widths.size(); ++column)
        tree->setColumnWidth(column, widths.at(column));
    return tree;
}

} // namespace

McpSettingsPage::McpSettingsPage(Window* owner, QWidget* parent)
    : QWidget(parent)
    , window(owner)
    , server(owner->server())
{
    // The port rows must be built before the portChanged connection below, because that handler
    // writes to the address and port members they create.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 8);

    layout->addWidget(buildPortRows());

    auto* control = new QCheckBox(QStringLiteral("允许 AI 发送报文、控制连接和应用脚本"));
    control->setObjectName(QStringLiteral("allowAiControl"));
    control->setChecked(owner->engine()->allowAiControl);
    // Each toggle writes the engine's flag at once and persists it; nothing is deferred to a
    // dialog's accept.
    connect(control, &QCheckBox::toggled, this, [this](bool on) {
        window->engine()->allowAiControl = on;
        window->saveSettings();
    });
    layout->addWidget(control);

    layout->addWidget(buildAccessRow());
    layout->addWidget(mutedNote(
        QStringLiteral("关闭后，AI 无法查看该协议的连接、历史和解析结果，也无法操作连接。本地连接不受影响。")));

    mcpPages = new DetachableTabs;
    mcpPages->setObjectName(QStringLiteral("mcpPages"));
    mcpPages->setMinimumHeight(160);
    mcpPages->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mcpPages->addTab(buildOverview(), QStringLiteral("连接总览"));

    // The agents page looks at the machine the way the root window does.
    Window* top = owner->rootWindow();
    AgentPanel::EnvironmentProvider environment = top->mcpBridge()->agentEnvironment();
    // A bridge without a provider falls back to the machine's current environment.
    if (!environment)
        environment = &AgentEnvironment::current;
    agents = new AgentPanel(server, environment, owner->look().theme);
    // The check runs on the root window even when this page belongs to another window, so there is
    // one check and one stored result for all windows.
    connect(agents, &AgentPanel::configurationUpdated, top, &Window::checkAgentEndpoints);
    mcpPages->addTab(scrollPanel(agents, QStringLiteral("clientsScroll")), QStringLiteral("Agent 接入"));

    const int logTab = mcpPages->addTab(buildCallLog(), QStringLiteral("调用日志"));
    mcpPages->setTabToolTip(logTab, QStringLiteral("双击一行查看调用的参数、返回与错误详情"));
    // Tabs are overview 0, agents 1 and call log 2, so the page opens on agent setup.
    mcpPages->setCurrentIndex(1);
    layout->addWidget(mcpPages, 1);

    // Keeps the box and address in step when the port changes outside this page, and refreshes the
    // agent panel the same way applyPort does.
    connect(server, &McpServer::portChanged, this, [this](quint16 listening) {
        address->setText(server->url());
        port->setValue(listening);
        agents->refresh();
    });
    connect(server, &McpServer::protocolAccessChanged, this, &McpSettingsPage::showAccess);
}

void McpSettingsPage::setTheme(const Theme& theme)
{
    // Only the agent panel takes the theme here; the other widgets use roles.
    agents->setTheme(theme);
}

QWidget* McpSettingsPage::buildPortRows()
{
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* portRow = horizontal(nullptr);
    portRow->addWidget(new QLabel(QStringLiteral("监听端口")));
    port = new QSpinBox;
    port->setObjectName(QStringLiteral("mcpPort"));
    // Port 0 cannot be typed into the box; it reaches the server only through the free-port button
    // below.
    port->setRange(1, 65535);
    port->setFixedWidth(120);
    // While the server is down the box offers the port this window's workspace asked for.
    port->setValue(server->isListening() ? int(server->serverPort())
                                         : window->workspace()->settings().value(QStringLiteral("mcp_port")).toInt(8765));
    portRow->addWidget(port);
    QPushButton* apply = withRole(button(QStringLiteral("应用端口"), QStringLiteral("outline")), Role::OutlineButton);
    apply->setObjectName(QStringLiteral("applyMcpPort"));
    apply->setToolTip(QStringLiteral("应用并保存端口，然后使用一键更新同步 Agent 地址"));
    portRow->addWidget(apply);
    QPushButton* available = withRole(button(QStringLiteral("自动选空闲"), QStringLiteral("outline")), Role::OutlineButton);
    available->setObjectName(QStringLiteral("availableMcpPort"));
    available->setToolTip(QStringLiteral("立即切换到系统分配的空闲端口，再使用一键更新同步 Agent 地址"));
    portRow->addWidget(available);
    portRow->addStretch();
    layout->addLayout(portRow);

    auto* addressRow = horizontal(nullptr);
    // Starts with the server's URL and is rewritten by portChanged and applyPort; it is read-only,
    // so the copy button is the way to take it.
    address = new QLineEdit(server->url());
    address->setObjectName(QStringLiteral("mcpAddress"));
    address->setReadOnly(true);
    addressRow->addWidget(address, 1);
    QPushButton* copy = withRole(button(QStringLiteral("复制地址"), QStringLiteral("outline")), Role::OutlineButton);
    copy->setObjectName(QStringLiteral("copyMcpAddress"));
    addressRow->addWidget(copy);
    layout->addLayout(addressRow);

    layout->addWidget(mutedNote(QStringLiteral("只为本账户的程序服务，其他本地账户的连接一律拒绝。")));

    // Stays hidden until the first applyPort shows it.
    result = withRole(label(QStringLiteral("修改端口后，点击「一键更新已安装 Agent」同步接入地址。"), QStringLiteral("mcpPortResult")), Role::MutedText);
    result->setWordWrap(true);
    // The server's error text names the system's reason; never read it as markup.
    result->hide();
    layout->addWidget(result);

    // Apply sends the box's value, while the free-port button sends 0 so that changePort is asked
    // for a port the system chooses.
    connect(apply, &QPushButton::clicked, this, [this]() { applyPort(port->value()); });
    connect(available, &QPushButton::clicked, this, [this]() { applyPort(0); });
    // Copies the server's URL at click time rather than the field's text.
    connect(copy, &QPushButton::clicked, this, [this]() { QApplication::clipboard()->setText(server->url()); });
    return rows;
}

QWidget* McpSettingsPage::buildAccessRow()
{
    auto* row = new QWidget;
    auto* layout = horizontal(row);
    layout->addWidget(new QLabel(QStringLiteral("向 AI 开放")));
    // One box per entry of kProtocolSwitches, named mcpAccess_ plus the entry's key and stored in
    // access under that key for showAccess.
    for (const ProtocolSwitch& each : kProtocolSwitches) {
        const QString protocol = QString::fromLatin1(each.key);
        auto* box = new QCheckBox(QString::fromUtf8(each.label));
        box->setObjectName(QStringLiteral("mcpAccess_") + protocol);
        box->setToolTip(QString::fromUtf8(each.tip));
        box->setChecked(server->protocolEnabled(protocol));
        // The protocol key is captured by value, so each box writes only its own protocol.
        connect(box, &QCheckBox::toggled, this, [this, protocol](bool on) {
            server->setProtocolEnabled(protocol, on);
            window->saveSettings();
        });
        access.insert(protocol, box);
        layout->addWidget(box);
    }
    layout->addStretch();
    return row;
}

void McpSettingsPage::showAccess()
{
    // A change made elsewhere (another window's dialog, a test) is only shown:
    // the boxes' own handling must not write it again.
    for (auto it = access.constBegin(); it != access.constEnd(); ++it) {
        // The blocker lasts for one iteration, so the signals of each box come back on as soon as
        // that box has been set.
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(server->protocolEnabled(it.key()));
    }
}

QWidget* McpSettingsPage::buildOverview()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(mutedNote(QStringLiteral("界面与 AI 共享同一连接，各自读取，不会消耗对方的数据。")));
    // Only the note and the empty, named table are made here; no rows are added in this file.
    layout->addWidget(table(QStringLiteral("connectionsOverview"),
                            {QStringLiteral("连接"), QStringLiteral("协议"), QStringLiteral("状态"),
                             QStringLiteral("连接 ID"), QStringLiteral("RX / TX")},
                            {160, 110, 140}),
                      1);
    return page;
}

QWidget* McpSettingsPage::buildCallLog()
{
    // Five widths for six columns; the error column takes the rest of the width through the
    // stretch set below.
    QTreeWidget* log = table(QStringLiteral("callLog"),
                             {QStringLiteral("时间"), QStringLiteral("客户端"), QStringLiteral("调用"),
                              QStringLiteral("结果"), QStringLiteral("耗时 ms"), QStringLiteral("错误")},
                             {115, 150, 220, 70, 80});
    log->header()->setStretchLastSection(true);
    log->setToolTip(QStringLiteral("双击一行查看参数、返回与错误详情"));
    connect(log, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The row's column 0 is expected to hold the call's JSON under Qt::UserRole; a row without
        // it yields an empty object.
        window->showAuditDetail(item->data(0, Qt::UserRole).toJsonObject());
    });
    return log;
}

void McpSettingsPage::applyPort(int wanted)
{
    // Shown first so that both the failure text and the success text become visible.
    result->show();
    // wanted is either 0 or a spin-box value from 1 to 65535, so the cast to quint16 cannot wrap.
    // On failure nothing is saved and the box keeps the rejected value.
    if (!server->changePort(quint16(wanted))) {
        result->setText(server->lastError());
        return;
    }
    // The box shows the port the server actually bound, so after asking for 0 it holds the port
    // the system chose.
    port->setValue(server->serverPort());
    address->setText(server->url());
    result->setText(QStringLiteral(
        "端口已生效并保存。点击「一键更新已安装 Agent」同步配置；串口连接与数据继续保留。"));
    agents->refresh();
    window->saveSettings();
    window->updateStatus();
}

} // namespace vn
