#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconPainter.h"
#include "ui/pages/Pane.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/MemoryReturn.h"
#include "ui/window/PageTabs.h"
#include "ui/window/SidebarDock.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/Workspace.h"

#include <QAbstractButton>
#include <QTimer>
#include <QScrollArea>
#include <QStackedWidget>

#include <map>

namespace vn {

namespace {

const QStringList& controlKinds()
{
    static const QStringList kinds = {QStringLiteral("waveform"), QStringLiteral("json"), QStringLiteral("xml"),
                                      QStringLiteral("control")};
    return kinds;
}

QString normalisedKind(const QString& kind)
{
    if (kind == QLatin1String("values"))
        return QStringLiteral("waveform");
    if (kind == QLatin1String("structured"))
        return QStringLiteral("json");
    return kind;
}

QString defaultTitle(const QString& kind)
{
    if (kind == QLatin1String("waveform"))
        return QStringLiteral("数值波形");
    if (kind == QLatin1String("control"))
        return QStringLiteral("串口控制");
    return kind.toUpper();
}

QString tabText(Pane* page)
{
    if (!page->title.isEmpty())
        return page->title;
    if (page->channel)
        return page->channel->name;
    return QStringLiteral("新收发页");
}

} // namespace

void stopRepeatSend(Pane* page)
{
    if (auto* repeat = page ? page->findChild<QAbstractButton*>(QStringLiteral("repeatSend")) : nullptr)
        repeat->setChecked(false);
}

Pane* Window::newConnection(bool inFront)
{
    auto* page = new Pane(this, QString(), m_tabs->stack());
    attachPane(page, inFront);
    return page;
}

Pane* Window::newInstrument(const QString& kind, Channel* channel, bool select, const QString& sourceKey)
{
    const QString normal = normalisedKind(kind);
    if (!controlKinds().contains(normal))
        return nullptr;

    Channel* source = channel;
    if (normal == QLatin1String("control") && source && source->config.kind != QLatin1String("serial"))
        source = nullptr;
    if (source && source->config.kind == QLatin1String("demo")) {
        try {
            const bool structured = source->config.isStructuredDemo();
            if ((normal == QLatin1String("json") || normal == QLatin1String("xml")) && !structured)
                source = m_engine->structuredDemo();
            else if (normal == QLatin1String("waveform") && structured)
                source = m_engine->waveformDemo();
        } catch (const std::exception& failure) {
            error(QString::fromUtf8(failure.what()));
            return nullptr;
        }
    }

    Pane* before = current();
    auto* page = new Pane(this, kind, this);

    QStringList taken;
    for (const Window* window : allWindows()) {
        for (Pane* other : window->pages()) {
            if (other->isControl())
                taken.append(other->title);
        }
    }
    const QString base = defaultTitle(normal);
    page->title = base;
    for (int number = 2; taken.contains(page->title); ++number)
        page->title = QStringLiteral("%1 %2").arg(base).arg(number);

    if (source) {
        page->sourceKey = source->config.key();
    } else if (normal == QLatin1String("control")) {
        page->sourceKey = sourceKey.startsWith(QLatin1String("serial:")) ? sourceKey : QString();
    } else {
        page->sourceKey = sourceKey;
    }
    attachPane(page);

    if (!select && m_tabs->holds(before)) {
        const int index = m_tabs->indexOf(before);
        m_tabs->bar()->setCurrentIndex(index);
        activate(index);
    }
    return page;
}

void Window::restoreInstruments(const QJsonObject& page, const QString& key)
{
    if (m_root || m_workspace->settings().contains(QStringLiteral("widget_pages")))
        return;
    QJsonArray wanted = page.value(QStringLiteral("instruments")).toArray();
    if (!page.contains(QStringLiteral("instruments")) && page.value(QStringLiteral("show_wave")).toBool())
        wanted.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("waveform")}});
    const int parser = page.value(QStringLiteral("parser")).toInt(0);
    if (parser != 0) {
        const bool hasStructured = std::any_of(wanted.begin(), wanted.end(), [](const QJsonValue& entry) {
            return entry.toObject().value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("structured"));
        });
        if (!hasStructured)
            wanted.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("structured")},
                                      {QStringLiteral("parser"), parser - 1}});
    }
    for (qsizetype index = 0; index < wanted.size(); ++index) {
        QJsonObject entry = wanted.at(index).toObject();
        entry.insert(QStringLiteral("source_key"), key);
        wanted.replace(index, entry);
    }

    std::map<QString, int> seen;
    for (const QJsonValue& value : migrateInstrumentPages(wanted)) {
        QJsonObject entry = value.toObject();
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        const int count = ++seen[kind];
        int existing = 0;
        for (const Window* window : allWindows()) {
            for (Pane* other : window->pages()) {
                if (other->isControl() && other->sourceKey == key && normalisedKind(other->kind) == kind)
                    ++existing;
            }
        }
        if (existing >= count)
            continue;
        entry.insert(QStringLiteral("source_key"), key);
        if (Pane* created = newInstrument(kind, nullptr, false, key))
            created->restore(entry);
    }
}

void Window::attachPane(Pane* page, bool inFront)
{
    page->setHost(this);
    const int index = m_tabs->add(page, tabText(page), page->isControl() ? instrumentIcon(page) : QIcon(),
                                  look().theme);
    returnMemoryWhenReleased(page);
    if (page->isControl())
        page->refreshSource();

    adjustTabs();
    if (!inFront && m_tabs->holds(current())) {
        // A page behind the current one takes its look in a turn of its own:
        // building a page and restyling it were one long turn, and an agent
        // opening thirty connections made thirty of them. A millisecond on,
        // not at once, so that the loop's timers due meanwhile come first.
        QTimer::singleShot(1, Qt::PreciseTimer, page, [page] { page->applyAppearance(); });
        return;
    }
    // The look first: a page is polished and laid out when it is first
    // shown, and a style sheet set after that polishes it all over again.
    page->applyAppearance();
    m_tabs->bar()->setCurrentIndex(index);
    activate(index);
    if (m_root)
        setWindowTitle(m_tabs->bar()->tabText(index) + QStringLiteral(" · Varnelle"));
}

void Window::activate(int index)
{
    Pane* page = m_tabs->pageAt(index);
    if (!page || busy())
        return;
    // What the user typed for an unconnected page stays with it; a half-filled
    // form is not stored, and switching pages goes on.
    m_sidebar->keepTyped();
    // Leaving a page ends its repeated sending.
    if (Pane* leaving = current(); leaving != page && m_tabs->holds(leaving))
        stopRepeatSend(leaving);
    m_tabs->show(page);
    syncParameterPane(true);
    // The toggle, not the wish it remembers: a narrow window keeps its
    // floating sidebar closed until the user opens it.
    m_dock->followToggle();
    updateStatus();
    if (m_root)
        setWindowTitle(m_tabs->bar()->tabText(index) + QStringLiteral(" · Varnelle"));
}

void Window::showPane(Pane* page)
{
    Window* owner = page ? windowOf(page) : nullptr;
    if (!owner)
        return;
    const int index = owner->m_tabs->indexOf(page);
    if (index < 0)
        return;
    owner->m_tabs->bar()->setCurrentIndex(index);
    owner->activate(index);
    if (owner->isMinimized())
        owner->showNormal();
    owner->raise();
    owner->activateWindow();
}

Pane* Window::findPane(Channel* channel)
{
    if (!channel)
        return nullptr;
    for (const Window* window : allWindows()) {
        for (Pane* page : window->pages()) {
            if (!page->isControl() && page->channel && page->channel == channel)
                return page;
        }
    }
    return nullptr;
}

QList<Pane*> Window::pagesOf(Channel* channel) const
{
    QList<Pane*> found;
    if (!channel)
        return found;
    for (const Window* window : allWindows()) {
        for (Pane* page : window->pages()) {
            if (page->channel == channel)
                found.append(page);
        }
    }
    return found;
}

QJsonArray& Window::templates()
{
    return m_workspace->templates();
}

void Window::pageRetitled(Pane* page)
{
    const int index = m_tabs->indexOf(page);
    if (index < 0 || page->title.isEmpty())
        return;
    m_tabs->bar()->setTabText(index, page->title);
    adjustTabs();
}

void Window::sourceChosen(Pane* page)
{
    if (current() == page)
        syncParameterPane(true);
    updateStatus();
}

void Window::sessionRestored(const QJsonObject& page, Channel* channel)
{
    const QString key = channel ? channel->config.key()
                                : Config::fromJson(m_workspace->settings().value(QStringLiteral("connection")).toObject()).key();
    restoreInstruments(page, key);
}

void Window::returnMemoryWhenReleased(Pane* page)
{
    // One collaborator for every window, so that pages closed in several
    // windows at once still come to one return.
    MemoryReturn* memory = rootWindow()->ui->memoryReturn;
    if (!memory)
        return;
    connect(page, &QObject::destroyed, memory, &MemoryReturn::request, Qt::UniqueConnection);
    if (TerminalView* terminal = page->terminalView())
        connect(terminal, &TerminalView::historyReleased, memory, &MemoryReturn::request, Qt::UniqueConnection);
    if (LogView* log = page->logView())
        connect(log, &LogView::relaid, memory, &MemoryReturn::request, Qt::UniqueConnection);
    // Each page closed starts the wait again: closing many in a row is laid
    // out afresh once, after the last.
    if (QTimer* relay = rootWindow()->ui->relayLogs)
        connect(page, &QObject::destroyed, relay, qOverload<>(&QTimer::start), Qt::UniqueConnection);
}

void Window::relayShownLogs()
{
    for (Window* each : allWindows()) {
        for (Pane* page : each->pages()) {
            if (LogView* log = page->isControl() ? nullptr : page->logView())
                log->relayAfresh();
        }
    }
}

QIcon Window::instrumentIcon(const Pane* page)
{
    const QString name = instrumentIconName(page->kind);
    const QColor muted = look().theme.muted;
    return m_tabs->icon(name + QLatin1Char(' ') + muted.name(QColor::HexArgb), [&] { return icon(name, muted, 20); });
}

void Window::closeTab(int index)
{
    Pane* page = m_tabs->pageAt(index);
    if (!page)
        return;
    if (!page->isControl() && page->channel) {
        // A failed twin of a live channel leaves the key's entry to the live one.
        const QString key = page->channel->config.key();
        if (m_engine->liveChannel(key, page->channel) == page->channel)
            m_workspace->keepView(key, page->settings());
        m_engine->remove(page->channel->id);
        return;
    }
    m_tabs->take(page);
    page->deleteLater();
    m_tabs->clearCurrent();
    m_sidebar->forget(page);
    if (!pages().isEmpty())
        activate(m_tabs->bar()->currentIndex());
    else
        attachPane(new Pane(this, QString(), this));
    adjustTabs();
}

void Window::adjustTabs()
{
    if (m_tabs)
        m_tabs->fit(std::max(64, ui->tabHeader->width() - (m_root ? 120 : 80)));
}

} // namespace vn
