#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/kit/Combo.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/Pane.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/McpBridge.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/Workspace.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>

namespace vn {

namespace {

bool activeState(const QString& state)
{
    return state == QLatin1String("connected") || state == QLatin1String("listening")
        || state == QLatin1String("connecting") || state == QLatin1String("reconnecting");
}

QColor stateColour(const Theme& theme, const QString& state)
{
    if (state == QLatin1String("connected") || state == QLatin1String("listening"))
        return theme.green;
    if (state == QLatin1String("error"))
        return theme.red;
    if (state == QLatin1String("connecting") || state == QLatin1String("reconnecting"))
        return theme.amber;
    return theme.muted;
}

QIcon stateSquare(const QColor& colour)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(4, 4, 8, 8), colour);
    return QIcon(picture);
}

// Setting a tab's text or icon lays the whole bar out again and moves every
// tab's buttons, whether anything changed or not; with thirty pages, every
// change of any channel did that sixty times over in one turn. A tab is
// only touched where it looks different, and an icon is drawn once per look
// so that an unchanged one is the very icon the tab holds.
void setTabLook(QTabBar* tabs, int index, const QIcon& icon, const QString& text, const QString& toolTip)
{
    if (tabs->tabIcon(index).cacheKey() != icon.cacheKey())
        tabs->setTabIcon(index, icon);
    if (!text.isNull() && tabs->tabText(index) != text)
        tabs->setTabText(index, text);
    if (tabs->tabToolTip(index) != toolTip)
        tabs->setTabToolTip(index, toolTip);
}

bool registered(Engine* engine, Channel* channel)
{
    for (const auto& entry : engine->channels) {
        if (entry.second == channel)
            return true;
    }
    return false;
}

} // namespace

void Window::connectionAction()
{
    if (!current)
        return;
    syncParameterPane(false);
    if (!m_sidebar->page()) {
        newConnection();
        return;
    }
    const QPointer<Pane> target = current->isControl() ? QPointer<Pane>(current) : QPointer<Pane>();
    const QPointer<Pane> page = m_sidebar->page();
    const bool blocked = m_engine->signalsBlocked();
    try {
        refreshPorts();
        const Config config = form();
        if (Channel* bound = page->channel) {
            const bool loopback = bound->config.kind == QLatin1String("serial")
                && config.kind == QLatin1String("serial") && config.port == QLatin1String("NULL");
            if ((config.key() == bound->config.key() || loopback) && activeState(bound->state)) {
                stopRepeatSend(page);
                bound->close();
                updateStatus();
                return;
            }
        }
        m_engine->blockSignals(true);
        m_opening = true;
        Channel* channel = m_engine->open(config);
        m_opening = false;
        const QJsonObject saved = m_workspace->view(config.key());
        Pane* shown = findPane(channel);
        if (shown && !target) {
            showPane(shown);
        } else if (!shown && page && !page->channel) {
            page->setChannel(channel);
            if (!saved.isEmpty())
                page->restore(saved);
        } else if (!shown) {
            Pane* fresh = newConnection();
            fresh->typedPort = page ? page->typedPort : QString();
            fresh->setChannel(channel);
            if (!saved.isEmpty())
                fresh->restore(saved);
            loadForm(config);
        }
        if (target) {
            target->sourceKey = channel->config.key();
            target->refreshSource();
            const int index = paneIndex(ui->tabs, target);
            ui->tabs->setCurrentIndex(index);
            activate(index);
        }
        for (const QPointer<Window>& window : std::as_const(rootWindow()->windows)) {
            if (window)
                window->syncConnections();
        }
        m_engine->blockSignals(blocked);
        // A port that failed to open at once (no such device) is told where
        // the user looks after clicking, as a refused setting is.
        if (channel->state == QLatin1String("error"))
            error(channel->error);
    } catch (const std::exception& failure) {
        m_opening = false;
        m_engine->blockSignals(blocked);
        error(QString::fromUtf8(failure.what()));
    }
    updateStatus();
}

QIcon Window::tabIcon(const QString& key, const std::function<QIcon()>& draw)
{
    auto found = ui->tabIcons.find(key);
    if (found == ui->tabIcons.end())
        found = ui->tabIcons.insert(key, draw());
    return *found;
}

void Window::syncConnections()
{
    if (busy() || closing)
        return;

    const QList<Pane*> before = pages;
    for (Pane* page : before) {
        if (page->isControl() || !page->channel || registered(m_engine, page->channel))
            continue;
        const bool blocked = ui->tabs->blockSignals(true);
        ui->tabs->removeTab(paneIndex(ui->tabs, page));
        ui->tabs->blockSignals(blocked);
        pages.removeAll(page);
        ui->stack->removeWidget(page);
        m_sidebar->forget(page);
        page->deleteLater();
    }

    for (const auto& entry : m_engine->channels) {
        Channel* channel = entry.second;
        if (channel->config.isBuiltinDemo())
            continue;
        Pane* page = nullptr;
        for (Pane* candidate : std::as_const(pages)) {
            if (!candidate->isControl() && candidate->channel == channel) {
                page = candidate;
                break;
            }
        }
        if (!page) {
            if (root || (m_bridge && m_bridge->holdingNewPages()) || findPane(channel))
                continue;
            // Opened behind the page the user is on, which stays in front.
            page = newConnection(false);
            page->setChannel(channel);
            page->restore(m_workspace->view(channel->config.key()));
        }
        const int index = paneIndex(ui->tabs, page);
        const QString text = page->title.isEmpty() ? channel->name : page->title;
        const QColor colour = stateColour(look().theme, channel->state);
        // The name an agent or the user gave, the port and a system's error
        // text: all shown as written.
        setTabLook(ui->tabs, index, tabIcon(QStringLiteral("state ") + colour.name(QColor::HexArgb),
                                            [&] { return stateSquare(colour); }),
                   text,
                   plainToolTip(text + QStringLiteral(" · ") + stateText(channel->state) + QLatin1Char('\n')
                                + channel->error));
    }

    for (Pane* page : std::as_const(pages)) {
        if (!page->isControl())
            continue;
        page->refreshSource();
        const int index = paneIndex(ui->tabs, page);
        const QString name = instrumentIconName(page->kind);
        setTabLook(ui->tabs, index,
                   tabIcon(name + QLatin1Char(' ') + look().theme.muted.name(QColor::HexArgb),
                           [&] { return icon(name, look().theme.muted, 20); }),
                   QString(),
                   page->sourceKey.isEmpty() ? QStringLiteral("控件页面 · 请选择数据来源")
                                             : plainToolTip(QStringLiteral("数据来源：") + page->sourceKey));
    }

    if (!pages.isEmpty() && !pages.contains(current)) {
        current = nullptr;
        activate(ui->tabs->currentIndex());
    } else if (pages.isEmpty()) {
        current = nullptr;
        newConnection();
    }
    syncParameterPane(false);
    adjustTabs();
    updateStatus();
    if (root && current)
        setWindowTitle(ui->tabs->tabText(paneIndex(ui->tabs, current)) + QStringLiteral(" · Varnelle"));
}

} // namespace vn
