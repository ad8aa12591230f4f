#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDateTime;
class QTimer;

namespace vn {

class Engine;
class McpServer;
class Pane;
class WholeFileWriter;
struct Look;

// What the windows hold that the workspace file keeps, gathered from them
// when the file is written.
struct WorkspaceState {
    QList<Pane*> pages;    // every window's pages, the root window's first
    Pane* front = nullptr; // the root window's current page
    bool sidebarEdits = false;              // the root window's sidebar edits a page
    std::optional<QJsonObject> form;        // its form as a connection; none while half-typed
    std::optional<QString> dialogGeometry;  // a settings dialog shown (base64)
    const Look* look = nullptr;
    int parameterWidth = 0;
};

// The workspace file ("settings.json") and its writer. The root window owns
// it and torn-off windows hold the root's: it is read once as the program
// starts, keeps what was read (the saved settings of connections no page
// shows, the packet templates, keys kept for a later write), and writes the
// whole file on a thread of its own, since the disk may take a second. A
// write that fails is told by writeFailed() when it has failed.
class Workspace : public QObject {
    Q_OBJECT
public:
    // A write a moment later stands for every change until then: agents
    // change the filters of their pages in bursts, eight in one turn of a
    // busy hour, and each write walks every page and syncs the file.
    static constexpr int SaveSoonMs = 300;

    Workspace(const QString& path, Engine* engine, McpServer* server, QObject* parent);

    // Reads the file as the program starts (startWorkspace: an unreadable
    // one is moved aside, or kept and never written over). Returns what to
    // tell the user once; empty when all is well.
    QString start(const QDateTime& now);

    const QString& path() const { return m_path; }
    // The file as read, with what writes since have kept in it.
    const QJsonObject& settings() const { return m_settings; }
    void keep(const QString& key, const QJsonValue& value);
    // A session page's saved settings under its connection's key.
    QJsonObject view(const QString& key) const;
    void keepView(const QString& key, const QJsonObject& page);
    QJsonArray& templates() { return m_templates; }
    // The unreadable file this run found stays in place: nothing is written.
    bool held() const { return m_held; }

    // Writes the file whole from `state` and what the workspace keeps.
    void write(const WorkspaceState& state);
    // Asks for a write a moment later (saveDue), standing for every change until then.
    void saveSoon();
    bool savePending() const;
    // Waits until the writes already handed over are on disk.
    void finish();

Q_SIGNALS:
    void saveDue();
    void writeFailed(const QString& reason);

private:
    QString m_path;
    Engine* m_engine = nullptr;
    McpServer* m_server = nullptr;
    QJsonObject m_settings;
    QJsonObject m_views;     // Config::key -> session page settings
    QJsonArray m_templates;  // packet templates
    bool m_held = false;
    QTimer* m_soon = nullptr;
    WholeFileWriter* m_writer = nullptr;
};

} // namespace vn
