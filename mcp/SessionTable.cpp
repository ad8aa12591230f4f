/*
 * Bounds the sessions with a logical clock: touch stamps a present session with the next m_clock
 * value, and insert removes the lowest-stamped sessions until there is room.
 */
#include "mcp/SessionTable.h"

#include <QUuid>

namespace vn {

QString SessionTable::open(const QString& client)
{
    const QString id = QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128));
    insert(id, client);
    return id;
}

void SessionTable::insert(const QString& id, const QString& client)
{
    // A present id just gets its new client, with no eviction; otherwise a linear scan finds the
    // lowest stamp.
    while (!m_clients.contains(id) && m_clients.size() >= m_bound) {
        auto oldest = m_clients.begin();
        quint64 oldestUse = m_use.value(oldest.key());
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            const quint64 use = m_use.value(it.key());
            if (use < oldestUse) {
                oldest = it;
                oldestUse = use;
            }
        }
        m_use.remove(oldest.key());
        m_clients.erase(oldest);
    }
    m_clients.insert(id, client);
    touch(id);
}

void SessionTable::touch(const QString& id)
{
    // Unknown ids get no stamp.
    if (m_clients.contains(id))
        m_use.insert(id, ++m_clock);
}

void SessionTable::remove(const QString& id)
{
    m_clients.remove(id);
    m_use.remove(id);
}

} // namespace vn
