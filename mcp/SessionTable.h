#pragma once

#include <QHash>
#include <QMap>
#include <QString>

namespace vn {

// The MCP sessions: each one's id and its client's name, and when it was last
// used. At most `bound` of them; the least recently used makes room for a new
// one, so an agent that keeps calling is never the one to go, however many
// sessions others open.
class SessionTable {
public:
    explicit SessionTable(qsizetype bound) : m_bound(bound) {}

    // A session for the client under a new id, which it returns.
    QString open(const QString& client);
    // Keeps the session under this id, used now.
    void insert(const QString& id, const QString& client);
    // Marks the session used now.
    void touch(const QString& id);
    void remove(const QString& id);

    bool contains(const QString& id) const { return m_clients.contains(id); }
    // The session's client; empty for a session that is not (or no longer) here.
    QString value(const QString& id) const { return m_clients.value(id); }
    qsizetype size() const { return m_clients.size(); }
    bool isEmpty() const { return m_clients.isEmpty(); }

private:
    qsizetype m_bound;
    QMap<QString, QString> m_clients;
    // When each session was last used, in a count that only goes up.
    QHash<QString, quint64> m_use;
    quint64 m_clock = 0;
};

} // namespace vn
