#pragma once

#include "core/Config.h"
#include "ui/pages/ReadShare.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace vn {

class Channel;
class ControlPage;
class PageHost;
class SearchView;
class SessionPage;

// How a page's tick goes. The window's tick gives a page in front the
// defaults; a page behind others reads within a share, first with its states
// brought up to date and then, in a second round, reading on alone.
struct PageTick {
    // What the read may spend; none: what a page in front gives its views
    // (less for views that are not seen).
    std::optional<ReadShare> share{};
    // Everything that waits goes to the views at once, within the bounds of
    // a backlog, and a page behind others ticks as one in front: a forced
    // tick, or a search that must see the newest events.
    bool whole = false;
    // Only reads on: the page's states were brought up to date already this
    // tick, or a search reads the view alone.
    bool readOnly = false;
};

// One tab page of a window: a session page (SessionPage), the live view of
// one connection, or a control page (ControlPage), a view of a data source
// that an instrument body shows. What both keep is here: the page's id, its
// title, the channel it is bound to and that channel's settings as the page
// last knew them, the window that shows it, and the entries the window calls
// on every page (binding, the tick, settings, the look). A caller that needs
// one kind asks for it (asSession(), asControl()).
//
// The page never owns its channel: the engine may delete it at any time and
// the guarded pointer then reads null.
class Pane : public QWidget {
    Q_OBJECT
public:
    ~Pane() override;

    // The window that shows the page; a page moving to another window is
    // handed that one.
    PageHost* host() const { return m_host; }
    void setHost(PageHost* host) { m_host = host; }

    // 32 hex digits, for the page's life.
    const QString& id() const { return m_id; }
    // The tab's text when the page has a title of its own.
    const QString& title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    // The live channel, or null when none is bound or the engine deleted it.
    Channel* channel() const;
    // The page's own record of its connection: the bound channel's settings
    // as it was bound, or what the sidebar's form holds for a page not yet
    // connected.
    const Config& config() const { return m_config; }
    void setConfig(const Config& config) { m_config = config; }
    // What the kind of the live channel does, else the kind of the page's
    // own record.
    const ConnectionKind& kindTraits() const;

    SessionPage* asSession();
    const SessionPage* asSession() const;
    ControlPage* asControl();
    const ControlPage* asControl() const;
    bool isControl() const { return asControl() != nullptr; }

    // Binds the page to `channel`, or to none.
    virtual void setChannel(Channel* channel) = 0;
    // The page's tick (PageTick); returns whether more of its channel still
    // waits for it. A paused page, and a control page, have none waiting.
    virtual bool tick(const PageTick& how) = 0;
    // The one JSON object the page saves and is restored from: PageSettings
    // keeps what each kind of page writes and reads.
    QJsonObject settings() const;
    void restore(const QJsonObject& settings);
    // The window's look onto the page (PageAppearance).
    virtual void applyAppearance() = 0;
    // The views of `channel` on the page an agent may search.
    virtual void addSearchViews(QList<SearchView*>& views, const Channel* channel) = 0;

    // "操作失败：" and the message in the window's status bar.
    void showError(const QString& message) const;
    // Changes the program's data font by whole points (Ctrl+wheel, zoom keys).
    void zoom(int steps);

protected:
    // `host` is the window that shows the page. `parent` is where the page
    // will live (the window's page stack): born there, it is styled once,
    // where a page built under the window and then moved into the stack was
    // styled twice over.
    Pane(PageHost* host, QWidget* parent);

    // Holds `channel` as the page's binding, and its settings as the page's
    // record.
    void bind(Channel* channel);
    // The page changed what its tick reads (its channel, its mode, what it
    // replays): the window ticks soon, however quiet it was.
    void wakeTick();

private:
    PageHost* m_host = nullptr;
    QString m_id;
    QString m_title;
    QPointer<Channel> m_channel;
    Config m_config;
};

} // namespace vn
