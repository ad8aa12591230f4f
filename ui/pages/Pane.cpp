/*
 * Base widget shared by session and control pages: it holds the host, a random id per page, the
 * bound channel and a copy of that channel's config, and hands settings and restore to
 * PageSettings for whichever of the two kinds the object is.
 */
#include "ui/pages/Pane.h"

#include "core/Channel.h"
#include "ui/kit/Look.h"
#include "ui/kit/Role.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/PageSettings.h"
#include "ui/pages/SessionPage.h"

#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace vn {

Pane::Pane(PageHost* host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_id(QUuid::createUuid().toString(QUuid::Id128))
{
    setObjectName(QStringLiteral("workspace"));
    setRole(this, Role::Workspace);
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

Pane::~Pane() = default;

SessionPage* Pane::asSession()
{
    return qobject_cast<SessionPage*>(this);
}

const SessionPage* Pane::asSession() const
{
    return qobject_cast<const SessionPage*>(this);
}

ControlPage* Pane::asControl()
{
    return qobject_cast<ControlPage*>(this);
}

const ControlPage* Pane::asControl() const
{
    return qobject_cast<const ControlPage*>(this);
}

QJsonObject Pane::settings() const
{
    if (const SessionPage* session = asSession())
        return PageSettings::write(*session);
    return PageSettings::write(*asControl());
}

void Pane::restore(const QJsonObject& settings)
{
    if (SessionPage* session = asSession())
        PageSettings::restore(*session, settings);
    else
        PageSettings::restore(*asControl(), settings);
}

Channel* Pane::channel() const
{
    return m_channel.data();
}

const ConnectionKind& Pane::kindTraits() const
{
    // When the channel is gone, the config copied at bind time still answers.
    return m_channel ? m_channel->kindTraits() : m_config.kindTraits();
}

void Pane::bind(Channel* channel)
{
    m_channel = channel;
    // Binding to null keeps the previous config copy.
    if (channel)
        m_config = channel->config();
}

void Pane::wakeTick()
{
    if (m_host)
        m_host->wakeTick();
}

void Pane::showError(const QString& message) const
{
    if (m_host)
        m_host->error(message);
}

void Pane::zoom(int steps)
{
    if (!m_host || steps == 0)
        return;
    QFont font = m_host->look().dataFont;
    // The point size is truncated before stepping and clamped to 8..32: 10.5 with +3 gives 13, 31
    // with +4 gives 32.
    const int size = std::clamp(static_cast<int>(font.pointSizeF()) + steps, 8, 32);
    font.setPointSize(size);
    m_host->setDataFont(font);
}

} // namespace vn
