#pragma once

#include "core/Config.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

class QVBoxLayout;
class QWidget;

namespace vn {

class Channel;
class ConnectionForm;
class Engine;
class Pane;
class SessionPage;
class SshConfigWatch;
class WindowLook;

// The connection sidebar: the form of connection settings, the session page
// it edits, and what the form's controls do to that page and its channel (the
// port box's list and typed paths, serial settings applied to a live port,
// the script row, renaming, the SSH host list and cache). Which page it
// edits, connecting and the state it shows are the window's; the sidebar
// tells it through its signals.
class ConnectionSidebar : public QObject {
    Q_OBJECT
public:
    ConnectionSidebar(Engine* engine, const WindowLook* look, SshConfigWatch* sshConfig, QWidget* sidebar,
                      QVBoxLayout* layout, QObject* parent);

    // The form's controls, for the state the window shows in them.
    ConnectionForm* controls() const { return m_form; }
    // The session page the form edits; null when there is none.
    SessionPage* page() const;
    // The page leaves the window: the form no longer edits it.
    void forget(const Pane* page);

    // The form as a Config; throws, through fail(), for a field that does not read.
    Config form() const;
    // Fills the form from `config`, the port as the port box can show it.
    void loadForm(const Config& config);
    // The connection the form last showed, as JSON.
    const QJsonObject& shownConnection() const { return m_lastForm; }
    // True while loadForm() fills the form.
    bool loading() const { return m_loading; }
    // Edits `target` (null: none, and the form is disabled). The form is
    // filled again when the target changes, when `force` is set, or when the
    // target's channel now has settings other than those last shown.
    void edit(SessionPage* target, bool force);
    // What the user typed for an unconnected page stays with that page.
    void keepTyped();
    // The channel was renamed elsewhere: the name field shows the new name.
    void showName(const QString& name);

    // Lists `ports` in the port box, keeping its text, caret and selection;
    // returns whether the list differs from the one shown before.
    bool showPorts(const QJsonArray& ports);
    // The page's live serial channel still claims this port (connected or
    // waiting for its device, not closed by the user), so the port box keeps
    // showing it while the device is gone.
    bool holdsSerialPort(const QString& port) const;
    // A device path the port box keeps showing though no listed port has that
    // name: its node exists, or the user typed it for the page.
    bool keepsDevicePath(const QString& port) const;

    // The SSH host list from the user's SSH configuration, looked at every
    // 500 ms off the window's thread once polling starts.
    void refreshSshProfiles();

Q_SIGNALS:
    void connectRequested();
    // What the sidebar shows changed: the window brings its state up to date.
    void changed();
    // A port was picked from the list: the ports are listed again.
    void portPicked();
    // The page's channel has a new name.
    void renamed();
    // A live serial port took the form's settings at `rate` bps.
    void serialApplied(int rate);
    // A failed action ("操作失败：" in the status line) and a notice to show.
    void failed(const QString& message);
    void notice(const QString& message, int ms);

private:
    void connectControls();
    void protocolChanged();
    // The form's serial settings onto the page's connected serial channel.
    void applyBaud();
    void renameFromForm();
    void scriptToggled(bool on);
    void sshConfigurationChanged();
    void sshHostEdited(const QString& text);
    void clearSshCacheOfForm();
    // The playback page's file picker: a recording's .rec, or its .log.
    void chooseRecording();

    Engine* m_engine = nullptr;
    const WindowLook* m_look = nullptr;
    ConnectionForm* m_form = nullptr;
    QPointer<SessionPage> m_page;
    QJsonObject m_lastForm;    // the connection last shown
    bool m_loading = false;
    QJsonArray m_shownPorts;   // the list the port box shows
    bool m_portsListed = false; // set by the first listing
    SshConfigWatch* m_sshConfig = nullptr; // the root window's, shared by every sidebar
    QString m_sshFingerprint;
};

} // namespace vn
