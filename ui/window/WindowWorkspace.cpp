#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "platform/WholeFileWriter.h"
#include "ui/pages/Pane.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/WorkspaceFile.h"

#include <QDialog>
#include <QHash>
#include <QJsonArray>
#include <QTimer>

#include <exception>

namespace vn {

namespace {

// A page may still point at a channel the engine has already let go of
// (removal deletes it later); such a page must not overwrite its views entry.
bool engineHolds(const Engine* engine, const Channel* channel)
{
    if (!engine || !channel)
        return false;
    const auto found = engine->channels.find(channel->id);
    return found != engine->channels.end() && found->second == channel;
}

} // namespace

void Window::saveSettingsSoon()
{
    Window* top = rootWindow();
    if (top->ui->saveSoon && !top->ui->saveSoon->isActive())
        top->ui->saveSoon->start();
}

void Window::saveSettings()
{
    Window* top = rootWindow();
    if (top != this) {
        top->saveSettings();
        return;
    }
    // This write stands for any that was to come.
    if (ui->saveSoon)
        ui->saveSoon->stop();
    // The user was told at start that this run keeps no workspace.
    if (savingHeld)
        return;

    QList<Window*> walk;
    for (const QPointer<Window>& each : windows) {
        if (each)
            walk.append(each.data());
    }
    if (walk.isEmpty())
        walk.append(this);

    // Pages of twins (channels of one key, as a second try after a failure
    // leaves) share one entry: the page of the channel that stands for the
    // key writes it, not that of a failed twin.
    QHash<QString, int> sharing;
    for (Window* each : walk) {
        for (Pane* page : std::as_const(each->pages)) {
            if (!page->isControl() && engineHolds(m_engine, page->channel))
                ++sharing[page->channel->config.key()];
        }
    }

    QJsonArray controlPages;
    Pane* appearancePage = nullptr;
    for (Window* each : walk) {
        if (const QDialog* dialog = each->settingsDialog(); dialog && dialog->isVisible()) {
            settings.insert(QStringLiteral("settings_geometry"),
                            QString::fromLatin1(dialog->saveGeometry().toBase64()));
        }
        for (Pane* page : std::as_const(each->pages)) {
            if (page->isControl()) {
                controlPages.append(page->settings());
                continue;
            }
            if (!appearancePage || page == current)
                appearancePage = page;
            if (engineHolds(m_engine, page->channel)) {
                const QString key = page->channel->config.key();
                if (sharing.value(key) < 2 || m_engine->liveChannel(key) == page->channel)
                    views.insert(key, page->settings());
            }
        }
    }

    const QJsonObject pageLook = appearancePage
                                     ? appearancePage->settings()
                                     : settings.value(QStringLiteral("appearance")).toObject();
    const Look& shared = look();
    const QJsonObject appearance = appearanceForFile(pageLook, shared.theme.dark, shared.dataFont, parameterWidth,
                                                     shared.windowBackground, shared.receiveBackground);

    QJsonObject connection = settings.value(QStringLiteral("connection")).toObject();
    if (sessionPane) {
        try {
            connection = form().json();
        } catch (const std::exception&) {
            // A half-typed field keeps the connection last written.
        }
    } else if (appearancePage) {
        connection = appearancePage->channel ? appearancePage->channel->config.json()
                                             : appearancePage->config.json();
    }
    // Kept in the loaded copy so a later write with a half-typed field falls
    // back to this connection rather than to the one read at start.
    settings.insert(QStringLiteral("connection"), connection);

    QJsonValue geometry = settings.value(QStringLiteral("settings_geometry"));
    if (geometry.isUndefined())
        geometry = QJsonValue(QJsonValue::Null);
    const int port = m_server && m_server->isListening()
                         ? int(m_server->serverPort())
                         : settings.value(QStringLiteral("mcp_port")).toInt(8765);

    QJsonObject file;
    file.insert(QStringLiteral("connection"), connection);
    file.insert(QStringLiteral("appearance"), appearance);
    file.insert(QStringLiteral("views"), views);
    file.insert(QStringLiteral("widget_pages"), controlPages);
    file.insert(QStringLiteral("templates"), m_templates);
    file.insert(QStringLiteral("allow_ai_control"), m_engine && m_engine->allowAiControl);
    file.insert(QStringLiteral("mcp_protocols"),
                m_server ? m_server->protocolAccess()
                       : settings.value(QStringLiteral("mcp_protocols")).toObject());
    file.insert(QStringLiteral("settings_geometry"), geometry);
    file.insert(QStringLiteral("mcp_port"), port);

    if (ui->workspaceWriter)
        ui->workspaceWriter->save(settingsPath, workspaceFileBytes(file));
}

void Window::saveSettingsNow()
{
    saveSettings();
    finishSettingsWrites();
}

void Window::finishSettingsWrites()
{
    if (WholeFileWriter* writer = rootWindow()->ui->workspaceWriter)
        writer->finish();
}

} // namespace vn
