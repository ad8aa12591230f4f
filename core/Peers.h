#pragma once

#include "core/Source.h"

#include <QString>

#include <map>

namespace vn {

// The peers a channel decodes for, each with its Source, keyed by the peer's
// address ("default" for a transport without peers). The channel alone adds
// to them, as pieces arrive; pages, plots and agents read them through a
// const Peers&.
//
// At most MaxPeers are kept. A new peer beyond them takes the place of the
// one heard from least recently, with its samples, records and script
// results: on a UDP channel that many senders pass through, the peers that
// keep speaking are the ones kept. A reader holding a forgotten peer's
// Source (a shared_ptr) keeps it alive.
class Peers {
public:
    static constexpr std::size_t MaxPeers = 32;
    using Map = std::map<QString, SourcePtr>;

    // The key of a piece's peer.
    static QString keyOf(const QString& peer);

    // The source of the peer a piece came from, made when the peer is new;
    // the peer counts as heard now. `forgotten` is set to the key of the peer
    // that went to make room, and left as it is when none did.
    Source& heard(const QString& peer, QString& forgotten);
    // The peer's source; null when it was never heard or was forgotten.
    Source* find(const QString& peer);
    const Source* find(const QString& peer) const;

    // Applies to every peer's decoders (a stream that starts again, a new
    // parser setting).
    void resetStreams();
    void resetTexts();

    // Read-only: the peers in the order of their keys.
    Map::const_iterator begin() const { return m_sources.cbegin(); }
    Map::const_iterator end() const { return m_sources.cend(); }
    std::size_t size() const { return m_sources.size(); }
    bool empty() const { return m_sources.empty(); }
    bool contains(const QString& key) const { return m_sources.count(key) > 0; }
    // The peer's source by its key; std::out_of_range when there is none.
    const SourcePtr& at(const QString& key) const { return m_sources.at(key); }

    // Peers whose decoding state went to make room for a newer one.
    qint64 forgotten() const { return m_forgotten; }

private:
    Map m_sources;
    // Counts the pieces that reached a peer's decoding: a peer's Source notes
    // the count when it was last heard, so the idlest is the lowest.
    quint64 m_pieceCount = 0;
    qint64 m_forgotten = 0;
};

} // namespace vn
