/*
 * Shows one card per discovered agent client and writes the server's entry into those clients'
 * configurations. Cards are built once from the first discovery; refresh() discovers again and
 * updates each card in place, relying on card i belonging to client i. Configure, check and
 * update-all go through withServer, which sets busy, optionally reads a client's version, probes
 * the MCP server, and only then runs the work. While busy is set, refresh and the other actions
 * return at once. Removal and the skill dialog run without a probe.
 */
#include "ui/agents/AgentPanel.h"

#include "mcp/McpServer.h"
#include "ui/agents/AgentLogo.h"
#include "ui/agents/AgentSkill.h"
#include "ui/agents/BuiltinGuides.h"
#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace vn {

namespace {

QString messageOf(const std::exception& error)
{
    // The exception text is decoded as UTF-8, so non-ASCII messages show correctly.
    return QString::fromUtf8(error.what());
}

// Texts that come from agent files, the file system or the network are shown
// as they are, never read as markup. A long path or message wraps to the
// panel's width rather than widening the panel.
QLabel* panelLabel(const QString& text, const QString& objectName = {})
{
    QLabel* label = wrappedLabel(text, objectName);
    // An Ignored horizontal policy lets the layout make the label narrower than its text, and that
    // is what forces the text to wrap.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QPushButton* outlineButton(const QString& text, const QString& objectName)
{
    QPushButton* button = withRole(vn::button(text, QStringLiteral("outline")), Role::OutlineButton);
    button->setObjectName(objectName);
    return button;
}

} // namespace

// The provider is called on every discovery, so each refresh reads fresh machine state. With no
// server, listening() is false and the configure and check buttons stay disabled.
AgentPanel::AgentPanel(McpServer* mcpServer, EnvironmentProvider provider, const Theme& theme, QWidget* parent)
    : QWidget(parent), environment(std::move(provider)), server(mcpServer)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    scanButton = outlineButton(QStringLiteral("重新检测"), QStringLiteral("agentScan"));
    updateAllButton = outlineButton(QStringLiteral("一键更新已安装 Agent"), QStringLiteral("updateAllAgents"));
    QPushButton* skillButton = outlineButton(QStringLiteral("配置 skill"), QStringLiteral("configureAgentSkills"));
    removeAllButton = outlineButton(QStringLiteral("移除全部接入"), QStringLiteral("removeAllAgents"));
    removeAllButton->setToolTip(QStringLiteral("从所有 Agent 的配置中删除 varnelle 条目并移除已安装的 skill；"
                                               "配置文件先备份"));
    header->addWidget(scanButton);
    header->addWidget(updateAllButton);
    header->addWidget(skillButton);
    header->addStretch();
    layout->addLayout(header);

    summaryLabel = withRole(panelLabel(QString(), QStringLiteral("muted")), Role::MutedText);
    summaryLabel->hide();
    layout->addWidget(summaryLabel);

    auto* gridHost = new QWidget;
    gridHost->setObjectName(QStringLiteral("agentGrid"));
    auto* grid = new QGridLayout(gridHost);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(gridHost);

    // This first discovery fixes how many cards exist; later refreshes only change their texts and
    // states.
    clients = AgentConfig::discover(environment());
    for (int i = 0; i < clients.size(); ++i)
        buildCard(i, grid, theme);

    layout->addWidget(withRole(panelLabel(QStringLiteral("配置前备份原文件，保留其他 MCP 服务。更新后请在 Agent 中重载；Pi 使用 "
                                                  "/reload。检测范围：本机程序与 CLI。"),
                                   QStringLiteral("muted")), Role::MutedText));
    // Kept apart from the actions above: it undoes them, for every tool at once.
    auto* removal = new QHBoxLayout;
    removal->addWidget(removeAllButton);
    removal->addWidget(withRole(panelLabel(QStringLiteral("卸载瓦内勒前，可从所有 Agent 中移除 varnelle 条目和 skill。"),
                                    QStringLiteral("muted")), Role::MutedText),
                       1);
    layout->addLayout(removal);
    layout->addStretch();

    connect(scanButton, &QPushButton::clicked, this, &AgentPanel::refresh);
    connect(updateAllButton, &QPushButton::clicked, this, &AgentPanel::configureAll);
    connect(skillButton, &QPushButton::clicked, this, &AgentPanel::configureSkills);
    connect(removeAllButton, &QPushButton::clicked, this, &AgentPanel::removeAll);
    // A port change alters the URL that configurations must name, so the cards are checked again.
    if (server)
        connect(server, &McpServer::portChanged, this, &AgentPanel::refresh);
    refresh();
}

void AgentPanel::buildCard(int index, QGridLayout* grid, const Theme& theme)
{
    // Only a reference held while the card is built: refresh reassigns clients, so the button
    // lambdas capture the index rather than the client.
    const AgentClient& client = clients[index];
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("agentCard"));
    setRole(frame, Role::Card);
    frame->setProperty("agentId", client.id);
    frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    auto* logo = new AgentLogo(client.icon, theme);
    logo->setObjectName(QStringLiteral("agentLogo"));
    logo->setFixedSize(34, 34);
    logo->setAlignment(Qt::AlignCenter);
    // Logos are kept so setTheme can restyle them later.
    logos << logo;
    top->addWidget(logo);
    top->addWidget(withRole(panelLabel(client.name, QStringLiteral("agentTitle")), Role::CardTitle), 1);
    layout->addLayout(top);

    Card card;
    card.stateLabel = withRole(wrappedLabel(QString(), QStringLiteral("muted")), Role::MutedText);
    layout->addWidget(card.stateLabel);

    auto* buttons = new QHBoxLayout;
    card.configureButton = outlineButton(QStringLiteral("配置"), QStringLiteral("configure_") + client.id);
    card.checkButton = outlineButton(QStringLiteral("检查"), QStringLiteral("check_") + client.id);
    card.configureButton->setAutoDefault(false);
    card.checkButton->setAutoDefault(false);
    buttons->addWidget(card.configureButton);
    buttons->addWidget(card.checkButton);
    buttons->addStretch();
    layout->addLayout(buttons);

    card.detailLabel = panelLabel(QString());
    card.detailLabel->hide();
    layout->addWidget(card.detailLabel);

    // Cards fill two columns row by row: index 5 goes to row 2, column 1.
    grid->addWidget(frame, index / 2, index % 2);
    connect(card.configureButton, &QPushButton::clicked, this, [this, index] { checkAgent(index, true); });
    connect(card.checkButton, &QPushButton::clicked, this, [this, index] { checkAgent(index, false); });
    cards << card;
}

void AgentPanel::setTheme(const Theme& theme)
{
    for (AgentLogo* logo : std::as_const(logos))
        logo->setTheme(theme);
}

bool AgentPanel::listening() const
{
    return server && server->isListening();
}

QString AgentPanel::url() const
{
    return server ? server->url() : QString();
}

void AgentPanel::refresh()
{
    // While a probe is pending, rediscovery would replace the client list that the pending work
    // reads, so it is skipped.
    if (busy)
        return;
    clients = AgentConfig::discover(environment());
    const bool serving = listening();
    int installed = 0;
    // Discovery always yields the same tools in the same order, card i for client i.
    for (int i = 0; i < clients.size() && i < cards.size(); ++i) {
        const AgentClient& client = clients[i];
        const Card& card = cards[i];
        // A client counts as installed exactly when discovery found its executable.
        const bool present = !client.executable.isEmpty();
        installed += present ? 1 : 0;
        card.stateLabel->setText(present ? QStringLiteral("已安装") : QStringLiteral("未检测到安装"));
        card.stateLabel->setToolTip(present ? plainToolTip(client.executable) : QString());
        // Both actions need the tool installed and the server listening, since each one checks
        // against the server's URL.
        card.configureButton->setEnabled(present && serving);
        card.configureButton->setToolTip(present ? plainToolTip(QStringLiteral("保存并检查：") + client.configPath)
                                                 : QStringLiteral("安装后重新检测"));
        card.checkButton->setEnabled(present && serving);
        card.checkButton->setToolTip(present ? QStringLiteral("只读检查配置与 MCP 服务")
                                             : QStringLiteral("安装后才可检查配置"));
        if (!present) {
            card.detailLabel->hide();
            continue;
        }
        card.detailLabel->show();
        try {
            // The read-only check uses the current URL and bridge path. A failure is shown on the
            // card instead of leaving the slot.
            card.detailLabel->setText(AgentConfig::check(client, url(), stdioBridgePath()));
        } catch (const std::exception& error) {
            card.detailLabel->setText(QStringLiteral("检查未完成：") + messageOf(error));
        }
    }
    updateAllButton->setEnabled(installed > 0 && serving);
    scanButton->setToolTip(QStringLiteral("检测到 %1 / %2 个 Agent").arg(installed).arg(clients.size()));
    Q_EMIT configurationUpdated();
}

void AgentPanel::checkAgent(int index, bool configure)
{
    if (busy)
        return;
    // Rediscovers first so the index refers to current client data and the installed test below is
    // up to date.
    refresh();
    if (index < 0 || index >= clients.size() || index >= cards.size() || clients[index].executable.isEmpty())
        return;
    QLabel* detail = cards[index].detailLabel;
    // The work runs later, from the probe callback, and it reads clients[index] at that point.
    withServer(detail, [this, index, configure, detail] {
        try {
            const AgentClient& client = clients[index];
            // Configure writes the file and returns its own message. The plain check gains a note
            // that the server passed, because the work only runs after a successful probe.
            detail->setText(configure ? AgentConfig::configure(client, url(), stdioBridgePath())
                                      : AgentConfig::check(client, url(), stdioBridgePath())
                                            + QStringLiteral("；MCP 服务检查通过"));
        } catch (const std::exception& error) {
            detail->setText(QStringLiteral("未完成：") + messageOf(error));
        }
    });
}

void AgentPanel::withServer(QLabel* label, std::function<void()> work)
{
    // An agent's configuration names our server: it is written only once
    // the server answered, and the probe's failure is said in its place.
    busy = true;
    // Shown at once, because the probe's answer arrives asynchronously.
    label->setText(QStringLiteral("正在检查 MCP 服务…"));
    label->show();
    // On success the work replaces this status text; on failure the probe's message stays in the
    // label.
    prepareProbe([this, label, work = std::move(work)](const QString& failure) {
        if (failure.isEmpty())
            work();
        else
            label->setText(failure);
        // Cleared only inside the callback, after either outcome, so the actions are blocked for
        // the whole probe.
        busy = false;
        Q_EMIT configurationUpdated();
    });
}

void AgentPanel::configureAll()
{
    if (busy)
        return;
    refresh();
    withServer(summaryLabel, [this] {
        int succeeded = 0;
        int failed = 0;
        for (int i = 0; i < clients.size() && i < cards.size(); ++i) {
            if (clients[i].executable.isEmpty())
                continue;
            QLabel* detail = cards[i].detailLabel;
            detail->show();
            try {
                detail->setText(AgentConfig::configure(clients[i], url(), stdioBridgePath()));
                ++succeeded;
            } catch (const std::exception& error) {
                detail->setText(QStringLiteral("未完成：") + messageOf(error));
                ++failed;
            }
        }
        // Clients that were neither configured nor failed were skipped as not installed: with 6
        // clients, 3 successes and 1 failure, 2 are reported as skipped.
        summaryLabel->setText(QStringLiteral("更新完成：%1 成功，%2 失败，%3 未安装跳过。请重载 Agent 配置。")
                                  .arg(succeeded)
                                  .arg(failed)
                                  .arg(clients.size() - succeeded - failed));
    });
}

void AgentPanel::removeAll()
{
    if (busy)
        return;
    refresh();
    // Every tool, installed or not: a tool removed before Varnelle leaves its
    // files, and our entry in them, behind.
    int entries = 0;
    int skills = 0;
    QStringList failures;
    for (int i = 0; i < clients.size() && i < cards.size(); ++i) {
        QLabel* detail = cards[i].detailLabel;
        try {
            // remove yields a message only when it removed something. Only then is the client
            // counted and its card text changed.
            if (const std::optional<QString> said = AgentConfig::remove(clients[i])) {
                ++entries;
                detail->setText(*said);
                detail->show();
            }
        } catch (const std::exception& error) {
            // Failures are collected with the client's name so the summary can list each one.
            failures << clients[i].name + QStringLiteral("：") + messageOf(error);
            detail->setText(QStringLiteral("未移除：") + messageOf(error));
            detail->show();
        }
    }
    // Skill targets come from the same environment and built-in guides that the skill dialog uses;
    // each target carries a path and a name.
    const QJsonArray targets = AgentSkill::targets(environment(), builtinGuides());
    for (const QJsonValue& value : targets) {
        const QJsonObject target = value.toObject();
        try {
            // Counted only when remove reports more than zero items removed.
            if (AgentSkill::remove(target.value(QStringLiteral("path")).toString()) > 0)
                ++skills;
        } catch (const std::exception& error) {
            failures << target.value(QStringLiteral("name")).toString() + QStringLiteral(" skill：") + messageOf(error);
        }
    }
    QString summary = QStringLiteral("已从 %1 个 Agent 配置中移除 varnelle 条目（原文件已备份），移除 %2 个 skill。")
                          .arg(entries)
                          .arg(skills);
    // Failures are appended to the counts rather than replacing them, so partial success is still
    // reported.
    if (!failures.isEmpty())
        summary += QStringLiteral("未完成：") + failures.join(QStringLiteral("；"));
    summaryLabel->setText(summary);
    summaryLabel->show();
    Q_EMIT configurationUpdated();
}

void AgentPanel::prepareProbe(const McpProbe::Callback& callback)
{
    // OpenCode is third in discovery order; its major version decides the
    // layout of its entry, which the check and the write that follow rely on.
    constexpr int OpenCode = 2;
    // With fewer than three clients, or when runsVersionRead says no version read runs for that
    // executable, the probe goes ahead directly.
    if (clients.size() <= OpenCode || !McpProbe::runsVersionRead(clients[OpenCode].executable)) {
        probe(callback);
        return;
    }
    // When the version read gives no answer, the flag keeps its discovered value. The size is
    // checked again before writing into the list.
    McpProbe::readVersion(this, clients[OpenCode].executable, [this, callback](std::optional<bool> v2) {
        if (v2 && clients.size() > OpenCode)
            clients[OpenCode].openCodeV2 = *v2;
        probe(callback);
    });
}

void AgentPanel::probe(const McpProbe::Callback& callback)
{
    // The URL is fetched lazily and is empty when the server is not listening, which is what the
    // probe sees at that moment.
    McpProbe::probe(
        this, [this] { return listening() ? url() : QString(); }, callback);
}

void AgentPanel::configureSkills()
{
    struct Choice {
        QString agent;
        QCheckBox* checkBox = nullptr;
        QLabel* stateLabel = nullptr;
    };

    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("agentSkillDialog"));
    // The dialog deletes itself when closed, taking its connections and widgets with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("配置 Agent skill"));
    dialog->resize(760, 570);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(panelLabel(QStringLiteral("为 Agent 安装或更新软件、MCP 和脚本使用指南。已检测到的 Agent "
                                                  "默认勾选；不同内容先备份，更新后请重载 Agent。")));

    // The snapshot and guides are captured once and copied into the install handler, so installing
    // uses the same environment that listed the targets.
    const AgentEnvironment snapshot = environment();
    const GuideText guides = builtinGuides();
    const QJsonArray targets = AgentSkill::targets(snapshot, guides);
    // Shared, because both handlers must keep the list alive after this function returns.
    auto choices = std::make_shared<QList<Choice>>();
    for (const QJsonValue& value : targets) {
        const QJsonObject target = value.toObject();
        const QString agent = target.value(QStringLiteral("agent")).toString();
        const bool installed = target.value(QStringLiteral("installed")).toBool();
        auto* row = horizontal(nullptr);
        auto* box = new QCheckBox(target.value(QStringLiteral("name")).toString());
        box->setObjectName(QStringLiteral("skill_") + agent);
        // Agents detected as installed start checked; the others can still be ticked by hand.
        box->setChecked(installed);
        QLabel* state = plainLabel((installed ? QStringLiteral("已检测到 · ") : QStringLiteral("未检测到 · "))
                                       + target.value(QStringLiteral("skill_state")).toString(),
                                   QStringLiteral("skillState_") + agent);
        row->addWidget(box);
        row->addWidget(state);
        row->addStretch();
        layout->addLayout(row);
        // The path is shown with native separators and can be selected with the mouse for copying.
        QLabel* path = panelLabel(QDir::toNativeSeparators(target.value(QStringLiteral("path")).toString()));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(path);
        choices->append({agent, box, state});
    }
    layout->addWidget(panelLabel(QStringLiteral("这里只更新 skill 文件。MCP 地址仍在 Agent 接入页配置。Claude Desktop "
                                                  "的自定义 skill 需在客户端导入，也可通过 MCP 的 read_usage_guide "
                                                  "读取本指南。")));

    auto* buttons = horizontal(nullptr);
    QPushButton* install = outlineButton(QStringLiteral("安装 / 更新所选"), QStringLiteral("installSelectedSkills"));
    QPushButton* close = outlineButton(QStringLiteral("关闭"), QStringLiteral("closeSkillDialog"));
    buttons->addStretch();
    buttons->addWidget(install);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Install is enabled only while at least one box is checked, and this is recomputed on every
    // toggle.
    auto updateInstall = [choices, install] {
        bool any = false;
        for (const Choice& choice : std::as_const(*choices))
            any = any || choice.checkBox->isChecked();
        install->setEnabled(any);
    };
    updateInstall();
    for (const Choice& choice : std::as_const(*choices))
        connect(choice.checkBox, &QCheckBox::toggled, dialog, updateInstall);
    connect(install, &QPushButton::clicked, dialog, [choices, snapshot, guides] {
        for (const Choice& choice : std::as_const(*choices)) {
            if (!choice.checkBox->isChecked())
                continue;
            try {
                // Each checked agent is installed on its own, so one failure is shown on its own
                // row and the rest still run.
                const QJsonObject report = AgentSkill::install(choice.agent, snapshot, guides);
                choice.stateLabel->setText(QStringLiteral("已更新 · %1 个备份 · 请重载 Agent")
                                               .arg(report.value(QStringLiteral("backups")).toArray().size()));
            } catch (const std::exception& error) {
                choice.stateLabel->setText(QStringLiteral("未完成：") + messageOf(error));
            }
        }
    });
    // Accepting closes the dialog, and because of WA_DeleteOnClose that also deletes it.
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    makeDialogScrollable(dialog, QSize(560, 320));
    dialog->show();
}

} // namespace vn
