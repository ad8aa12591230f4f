#pragma once

#include <QJsonArray>
#include <QList>

class QFont;
class QJsonObject;
class QString;

namespace vn {

class Channel;
class Engine;
class Pane;
class SessionPage;
struct Look;

// What a page, and the dialogs and panels it opens, need of the window that
// shows it. The window implements it; a page never reaches the window's own
// members, so the window can change inside without its pages following.
class PageHost {
public:
    // The engine whose channels the page binds and lists.
    virtual Engine* engine() const = 0;

    // The look every page takes, and a change of the data font for every
    // window (a page's Ctrl + wheel).
    virtual const Look& look() const = 0;
    virtual void setDataFont(const QFont& font) = 0;

    // The serial ports the last port poll listed.
    virtual QJsonArray listedPorts() const = 0;
    // The packet templates every page shares; a page that changes them saves.
    virtual QJsonArray& templates() = 0;
    // Writes the workspace file with what the page changed.
    virtual void saveSettings() = 0;
    // "操作失败：" and the message in the window's status bar.
    virtual void error(const QString& message) = 0;

    // The session page of `channel` in any window, or null.
    virtual SessionPage* findPane(Channel* channel) = 0;
    // Every page of every window that is bound to `channel`.
    virtual QList<Pane*> pagesOf(Channel* channel) const = 0;

    // The status line and the sidebar's connection block show what the page
    // changed (its script, its source).
    virtual void updateStatus() = 0;
    // The page's title changed: its tab shows it.
    virtual void pageRetitled(Pane* page) = 0;
    // A control page chose another data source: the sidebar and the status
    // line follow it.
    virtual void sourceChosen(Pane* page) = 0;
    // A session page took `settings` (bound to `channel`, or to none): the
    // control pages that older settings kept inside a session page's are made.
    virtual void sessionRestored(const QJsonObject& settings, Channel* channel) = 0;
    // Opens the help on the "@wave" line format beside the root window.
    virtual void waveHelp() = 0;
    // Opens a recording's part (its .rec, or the .log beside it) as a page
    // that plays it back, in this window, and shows it; returns that page, or
    // null when it cannot be played (the cause said through error()).
    virtual SessionPage* openPlayback(const QString& file) = 0;
    // The page changed what its tick reads: a quiet window, whose tick
    // sleeps until something happens, ticks at the next turn.
    virtual void tickSoon() = 0;

protected:
    ~PageHost() = default;
};

} // namespace vn
