/*
 * Fills a window's connection block, status line and MCP label from the live state of the channels
 * and the MCP server each time show runs. show takes the channel bound to the edited page, then
 * runs the script row, connection state, page state, port details, serial note and MCP label in
 * that order. Whether the form displays the bound channel's connection, as returned by
 * showConnectionState, decides what the later steps report. The port object found by
 * showPortDetails feeds the serial note. A caller can skip show when changedSince finds the same
 * Seen snapshot as the last tick.
 */
#include "ui/window/WindowStatus.h"

#include "core/Channel.h"
#include "core/ConnectionKinds.h"
#include "core/ConnectionState.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "platform/SerialDevice.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/StatusLed.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/PortText.h"
#include "ui/window/StatusLine.h"
#include "ui/window/StatusText.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace vn {

namespace {

// Muted falls out of the switch to the neutral lamp, as would any value with no case.
StatusLed::State lampOf(StateColour colour)
{
    switch (colour) {
    case StateColour::Green:
        return StatusLed::Green;
    case StateColour::Amber:
        return StatusLed::Amber;
    case StateColour::Red:
        return StatusLed::Red;
    case StateColour::Muted:
        break;
    }
    return StatusLed::Neutral;
}

// Whether the sidebar shows the connection of this channel.
bool formShows(const ConnectionForm* form, const Channel* channel)
{
    const QString kind = form->kind();
    // A channel of a different connection kind never matches.
    if (channel->kind() != kind)
        return false;
    const Endpoint endpoint = channel->kindTraits().endpoint;
    if (endpoint == Endpoint::SerialPort) {
        const QString text = form->fields().port->currentText();
        // A port box reading NULL matches any serial channel of this kind.
        return text == channel->config().port || text == QLatin1String("NULL");
    }
    if (endpoint == Endpoint::Recording)
        return form->fields().recordingFile->text().trimmed() == channel->config().recording_file;
    if (endpoint == Endpoint::SshHost) {
        // An SSH form matches only when host, user, port and identity all equal the channel's. A
        // port text that is not a number reads as 0.
        return form->fields().sshHost->currentText().trimmed() == channel->config().ssh_host
            && form->fields().sshUser->text().trimmed() == channel->config().ssh_user
            && form->fields().sshPort->text().trimmed().toInt() == channel->config().ssh_port
            && form->fields().sshIdentity->text().trimmed() == channel->config().ssh_identity;
    }
    // Kinds without a serial, recording or SSH endpoint match on kind alone.
    return true;
}

// The port object behind the port box's text, or an empty object.
QJsonObject shownPortInfo(const ConnectionForm* form)
{
    const QString text = form->fields().port->currentText();
    const int index = findPortItem(form->fields().port, text);
    if (index < 0 && isDevicePath(text)) {
        // A typed path is described by the listed port at that path, so a
        // device typed before it was plugged in shows up once it is.
        for (int item = 1; item < form->fields().port->count(); ++item) {
            const QJsonObject port = form->fields().port->itemData(item, PortObjectRole).toJsonObject();
            if (port.value(QStringLiteral("system_location")).toString() == text)
                return port;
        }
    }
    if (index < 0)
        return {};
    const QJsonObject port = form->fields().port->itemData(index, PortObjectRole).toJsonObject();
    // The item found must name the same port as the text, otherwise no port is described.
    if (!samePortText(port.value(QStringLiteral("port")).toString(), text))
        return {};
    return port;
}

// A tool tip set again sends its widget an event although the text is the
// same; the status is brought up to date every tick of the window.
void setTip(QWidget* widget, const QString& tip)
{
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
}

} // namespace

WindowStatus::WindowStatus(ConnectionForm* form, StatusLine* line, const McpServer* server, QObject* parent)
    : QObject(parent)
    , m_form(form)
    , m_line(line)
    , m_server(server)
{
    setObjectName(QStringLiteral("windowStatus"));
}

bool WindowStatus::changedSince(const Seen& now)
{
    // Seen compares field by field through its defaulted ==. The first call returns true unless
    // `now` equals a default Seen.
    if (now == m_seen)
        return false;
    m_seen = now;
    return true;
}

void WindowStatus::show(const Pane* current, SessionPage* edited)
{
    ConnectionForm* controls = m_form;
    // bound is null when no page is edited or the edited page has no channel.
    Channel* bound = edited ? edited->channel() : nullptr;
    // Both flags follow the kind selected in the form, which can differ from the bound channel's
    // kind.
    const bool serialShown = connectionKind(controls->kind()).isSerialPort();
    showScriptRow(edited, bound, connectionKind(controls->kind()).runsScripts);
    // matched gates the port details and the serial note. The object returned by showPortDetails
    // is then passed to the serial note, so this order must be kept.
    const bool matched = showConnectionState(edited, bound);
    showPageState(current);
    const QJsonObject info = showPortDetails(edited, bound, matched, serialShown);
    showSerialNote(bound, matched, info);
    showMcp();
}

void WindowStatus::showScriptRow(const SessionPage* page, const Channel* bound, bool scriptsShown)
{
    ConnectionForm* controls = m_form;
    // The row shows only for a page that supports scripts while the form's kind runs them.
    const bool scripts = page && page->supportsScript() && scriptsShown;
    controls->fields().scriptControls->setVisible(scripts);
    controls->fields().scriptToggle->setEnabled(scripts);
    controls->fields().scriptEdit->setEnabled(scripts);
    {
        // Blocks the toggle's signals so that setting its state here does not emit toggled to its
        // listeners.
        const QSignalBlocker blocker(controls->fields().scriptToggle);
        // A bound channel's live script flag wins. Without a channel, the page's saved script
        // setting is used.
        controls->fields().scriptToggle->setChecked(scripts && (bound ? bound->scriptEnabled() : page->script().enabled));
    }
    const bool failed = scripts && bound && !bound->scriptError().isEmpty();
    controls->fields().scriptHint->setVisible(failed);
    if (bound && !bound->scriptError().isEmpty())
        controls->fields().scriptHint->setText(QStringLiteral("解析已停用：") + bound->scriptError());
    else if (bound)
        controls->fields().scriptHint->setText(QStringLiteral("已解析 %1 帧").arg(bound->scriptFrames()));
    else
        controls->fields().scriptHint->setText(QStringLiteral("连接后开始接收字节"));
}

bool WindowStatus::showConnectionState(const SessionPage* page, const Channel* bound)
{
    ConnectionForm* controls = m_form;
    // With no bound channel matched is false, so the lamp stays neutral and the text reads 未连接.
    const bool matched = bound && formShows(controls, bound);
    // Without a channel the traits of Closed are used.
    const StateTraits& state = traitsOf(bound ? bound->state() : ConnectionState::Closed);
    // The stop text appears only when the channel is active and the form shows its connection.
    // Otherwise the button offers to connect the edited page, or to create a page when none is
    // edited.
    if (state.active && matched)
        controls->fields().connectButton->setText(QString::fromUtf8(state.stopText));
    else
        controls->fields().connectButton->setText(page ? QStringLiteral("建立连接") : QStringLiteral("新建收发页面"));
    QString text = QStringLiteral("未连接");
    StatusLed::State lamp = StatusLed::Neutral;
    if (matched) {
        text = QString::fromUtf8(state.lampText);
        lamp = lampOf(state.colour);
    }
    QString tip = text;
    // The channel's error is added to the tip on its own line, and only when matched.
    if (matched && !bound->error().isEmpty())
        tip += QLatin1Char('\n') + bound->error();
    controls->fields().led->setState(lamp);
    controls->fields().led->setAccessibleName(text);
    setTip(controls->fields().led, plainToolTip(tip));
    controls->fields().state->setText(text);
    setTip(controls->fields().state, plainToolTip(tip));
    controls->fields().connectButton->setAccessibleDescription(text);
    return matched;
}

// In a narrow window the state stays longest; the port and rate, shown in the
// sidebar too, go first, then the sent and the received counts, then a
// control page's source name, then the hints.
void WindowStatus::showPageState(const Pane* current)
{
    ConnectionForm* controls = m_form;
    StatusText* message = m_line->message;
    // current is dereferenced without a check, so callers must always pass a page.
    const ControlPage* control = current->asControl();
    if (Channel* shown = current->channel()) {
        // The number in each field is its drop order. The highest goes first, so the port and rate
        // (4) go before sent (3), received (2) and the source name (1), and the state (0) stays.
        QList<StatusText::Field> fields;
        if (control)
            fields.append({shown->name(), 1});
        fields.append({stateText(shown->state()), 0});
        // The port and rate appear only once the driver reports a nonzero applied rate, for
        // example "/dev/ttyUSB0 · 115200 bps".
        if (shown->kindTraits().isSerialPort() && shown->appliedBaudrate() != 0)
            fields.append({QStringLiteral("%1 · %2 bps").arg(shown->config().port).arg(shown->appliedBaudrate()), 4});
        fields.append({QStringLiteral("接收 %1 B").arg(shown->rxBytes()), 2});
        fields.append({QStringLiteral("发送 %1 B").arg(shown->txBytes()), 3});
        message->setFields(fields);
        setTip(message, plainToolTip(shown->error()));
    } else if (control) {
        // A control page without a channel says whether a source still has to be chosen or is
        // chosen but not yet connected.
        message->setFields({{QStringLiteral("控件页面"), 0},
                            {control->followedKey().isEmpty() ? QStringLiteral("请选择数据来源")
                                                          : QStringLiteral("等待数据来源连接"),
                             1}});
    } else {
        // With no channel and no control page, the hint follows the endpoint of the kind in the
        // form.
        const Endpoint endpoint = connectionKind(controls->kind()).endpoint;
        message->setFields({{QStringLiteral("尚未连接"), 0},
                            {endpoint == Endpoint::SshHost     ? QStringLiteral("选择 SSH 主机后建立连接")
                             : endpoint == Endpoint::Recording ? QStringLiteral("选择记录文件后开始回放")
                                                               : QStringLiteral("选择端口开始接收"),
                             1}});
    }
}

// The listed port, or the one remembered for a vanished device whose channel
// waits for it.
QJsonObject WindowStatus::showPortDetails(SessionPage* page, const Channel* bound, bool matched, bool serialShown)
{
    ConnectionForm* controls = m_form;
    const QString portText = controls->fields().port->currentText();
    QJsonObject info = shownPortInfo(controls);
    // Only a serial channel the form shows reads or updates the page's remembered port.
    if (page && matched && bound->kindTraits().isSerialPort()) {
        const QJsonObject& saved = page->savedPort();
        // When the port is no longer listed but the box still names the saved port, the saved
        // object is used instead. A listed port replaces the memory.
        if (info.isEmpty() && samePortText(saved.value(QStringLiteral("port")).toString(), portText))
            info = saved;
        else if (!info.isEmpty())
            page->rememberPort(info);
    }
    QString details = portDescription(info, false);
    // A typed path whose device is not there (yet) says so; the note goes once
    // the node appears. A held channel's own note already tells it is awaited.
    const bool awaited = matched && bound->isReconnecting();
    // The missing-device note needs empty details, a serial kind in the form, a channel that is
    // not reconnecting, a device-path text and no device at that path.
    if (details.isEmpty() && serialShown && !awaited && isDevicePath(portText)
        && !platform::SerialDevice::exists(portText))
        details = QStringLiteral("设备不存在，接入后自动识别");
    controls->fields().portDetails->setText(details);
    controls->fields().portDetails->setVisible(!details.isEmpty());
    // Nothing lists the loopback port or a pty, so the tip says they can be typed.
    QString portTip;
    // For the text NULL the tip explains how to pick, type or loop a port.
    if (portText == QLatin1String("NULL")) {
        portTip = QStringLiteral("选择串口，或输入设备路径（如 /dev/ttyUSB0、/dev/pts/3）；"
                                 "输入 loop:// 使用软件回环，发送的数据原样收回。设备插拔时列表会自动更新");
    } else if (portText == QLatin1String("loop://")) {
        portTip = QStringLiteral("loop://\n软件回环：发送的数据原样收回");
    } else {
        // Any other port gets its name followed by the long form of its description.
        portTip = portText + QLatin1Char('\n') + portDescription(info, true);
    }
    // Port names and what the device says of itself are shown as they are.
    setTip(controls->fields().port, plainToolTip(portTip));
    // The box and the details line carry the same tip.
    setTip(controls->fields().portDetails, plainToolTip(portTip));
    return info;
}

void WindowStatus::showSerialNote(const Channel* bound, bool matched, const QJsonObject& info)
{
    ConnectionForm* controls = m_form;
    const QString portText = controls->fields().port->currentText();
    QString noteText;
    // The note speaks of the channel only for a serial channel the form shows, and only while the
    // box does not read NULL.
    if (portText != QLatin1String("NULL") && matched && bound->kindTraits().isSerialPort()) {
        // A port that came back held by another program says who holds it.
        if (bound->isReconnecting())
            noteText = bound->refusal() == platform::SerialPortRefusal::Cause::Busy
                ? bound->error()
                : QStringLiteral("%1 已断开，等待设备恢复").arg(bound->config().port);
        else if (bound->appliedBaudrate() != 0)
            noteText = QStringLiteral("驱动已确认 %1 bps").arg(bound->appliedBaudrate());
    }
    // The USB Serial/JTAG line depends only on the shown port, not on the channel. It follows any
    // channel note on a line of its own.
    if (info.value(QStringLiteral("usb_serial_jtag")).toBool()) {
        if (!noteText.isEmpty())
            noteText += QLatin1Char('\n');
        noteText += QStringLiteral("USB Serial/JTAG · 速率由 USB 决定");
    }
    controls->fields().serialNote->setText(noteText);
    controls->fields().serialNote->setVisible(!noteText.isEmpty());
}

void WindowStatus::showMcp()
{
    const McpServer* server = m_server;
    // The label gives the listening port, or says the server is offline.
    QString mcp = server->isListening() ? QStringLiteral("MCP 就绪  ·  %1").arg(server->serverPort())
                                        : QStringLiteral("MCP 离线");
    QStringList pending;
    // Each agent check whose matches flag is false is listed as its name and status.
    for (const QJsonValue& value : std::as_const(server->agentChecks())) {
        const QJsonObject check = value.toObject();
        if (!check.value(QStringLiteral("matches")).toBool())
            pending.append(check.value(QStringLiteral("name")).toString() + QStringLiteral("：")
                           + check.value(QStringLiteral("status")).toString());
    }
    // The tip starts with the last error if there is one and with the server URL otherwise. Any
    // refusal note follows on its own line.
    QString mcpTip = server->lastError().isEmpty() ? server->url() : server->lastError();
    if (!server->refusalNote().isEmpty())
        mcpTip += QLatin1Char('\n') + server->refusalNote();
    if (!pending.isEmpty()) {
        // With pending checks the label gains their count, and the tip lists each check and says
        // where the agent setup can be updated.
        mcp += QStringLiteral(" · %1 个 Agent 待检查").arg(pending.size());
        mcpTip += QLatin1Char('\n') + pending.join(QLatin1Char('\n'))
            + QStringLiteral("\n设置 → AI / MCP → Agent 接入可更新配置");
    }
    m_line->mcp->setText(mcp);
    setTip(m_line->mcp, plainToolTip(mcpTip));
}

} // namespace vn
