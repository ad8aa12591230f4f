#include "ui/window/Workspace.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "platform/WholeFileWriter.h"
#include "ui/kit/Look.h"
#include "ui/pages/Pane.h"
#include "ui/window/UpdateChecks.h"
#include "ui/window/WorkspaceFile.h"

#include <QDateTime>
#include <QHash>
#include <QTimer>

namespace vn {

namespace {

// A page may still point at a channel the engine has already let go of
// (removal deletes it later); such a page must not overwrite its views entry.
bool engineHolds(const Engine* engine, const Channel* channel)
{
    if (!engine || !channel)
        return false;
    const auto found = engine->channels().find(channel->id());
    return found != engine->channels().end() && found->second == channel;
}

} // namespace

Workspace::Workspace(const QString& path, Engine* engine, McpServer* server, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_engine(engine)
    , m_server(server)
{
    setObjectName(QStringLiteral("workspace"));
    m_soon = new QTimer(this);
    m_soon->setObjectName(QStringLiteral("saveSoon"));
    m_soon->setSingleShot(true);
    m_soon->setInterval(SaveSoonMs);
    connect(m_soon, &QTimer::timeout, this, &Workspace::saveDue);
    m_writer = new WholeFileWriter(this);
    connect(m_writer, &WholeFileWriter::failed, this,
            [this](const QString&, const QString& reason) { Q_EMIT writeFailed(reason); });
}

QString Workspace::start(const QDateTime& now)
{
    const WorkspaceStart start = startWorkspace(m_path, now);
    m_settings = start.settings;
    m_held = !start.writable;
    m_views = m_settings.value(QStringLiteral("views")).toObject();
    m_templates = m_settings.value(QStringLiteral("templates")).toArray();
    return start.notice;
}

void Workspace::keep(const QString& key, const QJsonValue& value)
{
    m_settings.insert(key, value);
}

QJsonObject Workspace::view(const QString& key) const
{
    return m_views.value(key).toObject();
}

void Workspace::keepView(const QString& key, const QJsonObject& page)
{
    m_views.insert(key, page);
}

void Workspace::saveSoon()
{
    if (!m_soon->isActive())
        m_soon->start();
}

bool Workspace::savePending() const
{
    return m_soon->isActive();
}

void Workspace::finish()
{
    m_writer->finish();
}

void Workspace::write(const WorkspaceState& state)
{
    // This write stands for any that was to come.
    m_soon->stop();
    // The user was told at start that this run keeps no workspace.
    if (m_held)
        return;

    if (state.dialogGeometry)
        m_settings.insert(QStringLiteral("settings_geometry"), *state.dialogGeometry);

    // Pages of twins (channels of one key, as a second try after a failure
    // leaves) share one entry: the page of the channel that stands for the
    // key writes it, not that of a failed twin.
    QHash<QString, int> sharing;
    for (Pane* page : state.pages) {
        if (!page->isControl() && engineHolds(m_engine, page->channel()))
            ++sharing[page->channel()->config().key()];
    }

    QJsonArray controlPages;
    Pane* appearancePage = nullptr;
    for (Pane* page : state.pages) {
        if (page->isControl()) {
            controlPages.append(page->settings());
            continue;
        }
        if (!appearancePage || page == state.front)
            appearancePage = page;
        if (engineHolds(m_engine, page->channel())) {
            const QString key = page->channel()->config().key();
            if (sharing.value(key) < 2 || m_engine->liveChannel(key) == page->channel())
                m_views.insert(key, page->settings());
        }
    }

    const QJsonObject pageLook = appearancePage
                                     ? appearancePage->settings()
                                     : m_settings.value(QStringLiteral("appearance")).toObject();
    const QJsonObject appearance =
        appearanceForFile(pageLook, state.look->theme.dark, state.look->dataFont, state.parameterWidth,
                          state.look->windowBackground, state.look->receiveBackground);

    QJsonObject connection = m_settings.value(QStringLiteral("connection")).toObject();
    if (state.sidebarEdits) {
        // A half-typed field keeps the connection last written.
        if (state.form)
            connection = *state.form;
    } else if (appearancePage) {
        connection = appearancePage->channel() ? appearancePage->channel()->config().json()
                                               : appearancePage->config().json();
    }
    // Kept in the loaded copy so a later write with a half-typed field falls
    // back to this connection rather than to the one read at start.
    m_settings.insert(QStringLiteral("connection"), connection);

    QJsonValue geometry = m_settings.value(QStringLiteral("settings_geometry"));
    if (geometry.isUndefined())
        geometry = QJsonValue(QJsonValue::Null);
    const int port = m_server && m_server->isListening()
                         ? int(m_server->serverPort())
                         : m_settings.value(QStringLiteral("mcp_port")).toInt(8765);

    QJsonObject file;
    file.insert(QStringLiteral("connection"), connection);
    file.insert(QStringLiteral("appearance"), appearance);
    file.insert(QStringLiteral("views"), m_views);
    file.insert(QStringLiteral("widget_pages"), controlPages);
    file.insert(QStringLiteral("templates"), m_templates);
    file.insert(QStringLiteral("allow_ai_control"), m_engine && m_engine->allowAiControl);
    file.insert(QStringLiteral("mcp_protocols"),
                m_server ? m_server->protocolAccess()
                         : m_settings.value(QStringLiteral("mcp_protocols")).toObject());
    file.insert(QStringLiteral("settings_geometry"), geometry);
    file.insert(QStringLiteral("mcp_port"), port);
    file.insert(QLatin1String(AutoCheckUpdatesKey), userWantsUpdateChecks(m_settings));
    (m_engine ? m_engine->recordingSettings() : RecordingSettings::fromWorkspace(m_settings)).writeTo(file);

    m_writer->save(m_path, workspaceFileBytes(file));
}

} // namespace vn
