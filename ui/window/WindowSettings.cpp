/*
 * Window methods that open the settings and update dialogs, show AI activity toasts and audit
 * details, and redraw the status when the MCP bridge stores agent checks. Each dialog is created
 * on first use and kept as a child of the window. It is raised and activated every time it is
 * opened.
 */
#include "ui/window/Window.h"

#include "ui/pages/WaveFormatHelp.h"
#include "ui/update/UpdateDialog.h"
#include "ui/window/AiActivity.h"
#include "ui/window/McpBridge.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/WindowWidgets.h"

namespace vn {

void Window::installMcpUi()
{
    m_bridge->install();
    connect(m_bridge, &McpBridge::agentChecksStored, this, &Window::updateStatus);
}

void Window::checkAgentEndpoints()
{
    // Guarded because the bridge pointer may be null here.
    if (m_bridge)
        m_bridge->checkAgentEndpoints();
}

void Window::openSettings()
{
    // Checks always run through the root window, whichever window opens the settings.
    rootWindow()->checkAgentEndpoints();
    if (!ui->settingsDialog)
        ui->settingsDialog = new SettingsDialog(this);
    QDialog* dialog = ui->settingsDialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Window::openAiAudit()
{
    openSettings();
    // openSettings has just created the dialog if it was missing. qobject_cast yields null if the
    // pointer is not a SettingsDialog, and the call log is then skipped.
    if (auto* dialog = qobject_cast<SettingsDialog*>(ui->settingsDialog.data()))
        dialog->showCallLog();
}

void Window::waveHelp()
{
    WaveFormatHelp::show(rootWindow());
}

void Window::showAiActivity(const QJsonObject& record)
{
    m_activity->show(record);
}

void Window::positionAiToast()
{
    if (m_activity)
        m_activity->position();
}

void Window::showAuditDetail(const QJsonObject& record)
{
    // Over the call log when that is what the user is looking at; the dialog
    // is kept hidden between openings and is no parent to show a detail over.
    QWidget* parent = this;
    if (ui->settingsDialog && ui->settingsDialog->isVisible())
        parent = ui->settingsDialog;
    AiActivity::showDetail(record, parent, look());
}

void Window::openUpdateDialog()
{
    // Without an update service nothing is opened and no dialog is created.
    if (!ui->updateService)
        return;
    if (!ui->updateDialog) {
        ui->updateDialog = new UpdateDialog(ui->updateService, this);
        connect(ui->updateDialog, &UpdateDialog::installRequested, this, &Window::installUpdate);
    }
    // Refreshed on every opening, not only on creation, so a reused dialog shows current data.
    ui->updateDialog->refresh();
    // showNormal also restores a dialog left minimised.
    ui->updateDialog->showNormal();
    ui->updateDialog->raise();
    ui->updateDialog->activateWindow();
}

} // namespace vn
