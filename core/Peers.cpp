/*
 * Keeps one shared Source per peer key. A Source is made when its peer is first heard, and the
 * least recently heard peer is dropped when MaxPeers are already held. The running piece count,
 * stamped on a Source each time its peer is heard, is the clock that decides which peer that is.
 */
#include "core/Peers.h"

#include <algorithm>

namespace vn {

QString Peers::keyOf(const QString& peer)
{
    // An empty peer maps to one shared key, so a transport without peer addresses decodes through
    // a single Source.
    return peer.isEmpty() ? QStringLiteral("default") : peer;
}

Source& Peers::heard(const QString& peer, QString& forgotten)
{
    const QString key = keyOf(peer);
    // The count goes up before it is stamped, so this peer's new stamp is higher than every stamp
    // already held.
    ++m_pieceCount;
    auto it = m_sources.find(key);
    if (it == m_sources.end()) {
        // A scan of at most MaxPeers, and only when a new peer comes to a
        // full channel.
        if (m_sources.size() >= MaxPeers) {
            // The idlest is the lowest heardAt() stamp. On a tie, min_element keeps the first peer
            // in key order.
            const auto idlest = std::min_element(m_sources.begin(), m_sources.end(), [](const auto& a, const auto& b) {
                return a.second->heardAt() < b.second->heardAt();
            });
            // Written only when a peer is evicted; the caller's string is left alone otherwise.
            forgotten = idlest->first;
            m_sources.erase(idlest);
            ++m_forgotten;
        }
        it = m_sources.emplace(key, std::make_shared<Source>()).first;
    }
    it->second->noteHeard(m_pieceCount);
    return *it->second;
}

Source* Peers::find(const QString& peer)
{
    const auto it = m_sources.find(keyOf(peer));
    return it == m_sources.end() ? nullptr : it->second.get();
}

const Source* Peers::find(const QString& peer) const
{
    const auto it = m_sources.find(keyOf(peer));
    return it == m_sources.end() ? nullptr : it->second.get();
}

void Peers::resetStreams()
{
    for (auto& entry : m_sources)
        entry.second->resetStream();
}

void Peers::resetTexts()
{
    for (auto& entry : m_sources)
        entry.second->resetText();
}

} // namespace vn
