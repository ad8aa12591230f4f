#pragma once

#include "core/Journal.h"
#include "mcp/AnswerStream.h"

#include <QByteArray>
#include <QJsonObject>

#include <utility>
#include <vector>

namespace vn {

// A journal read as the reading tools answer it: the page of events, and the
// result's other members with an empty "events" where the page's events go.
struct JournalRead {
    Journal::Page page;
    QJsonObject result;
};

// The text of a journal read's result, which an answer carries twice: as
// compact JSON (the structured content) and as the inside of a JSON string
// (the text content). It is given as pieces for AnswerStream to write out
// over several turns.
//
// No text of an event is made here: an event's compact text is the journal's
// own bytes, shared and never copied, and its escaped text is made a slice at
// a time as the answer leaves. An escaped copy of every event read would cost
// the heap a little more than the journal itself (8 MiB or more), where
// escaping on the way out costs a few milliseconds of a 16 MB answer, spread
// over the turns that write it. So no text of an event outlives the
// journal's except within answers on their way to an agent.
class JournalReadText {
public:
    JournalReadText(const Journal& journal, const JournalRead& read);

    // The text as pieces, in order, appended to `out`: escaped as the inside
    // of a JSON string, or as it is.
    void appendPieces(std::vector<AnswerPiece>& out, bool escaped) const;
    // How many pieces appendPieces() appends, at most.
    std::size_t pieceCount() const;

private:
    // Per member: its key and value as compact JSON ("events" has no value).
    std::vector<std::pair<QByteArray, QByteArray>> m_members;
    std::vector<QByteArray> m_events;
    std::vector<qsizetype> m_escapedSizes; // of each event
};

} // namespace vn
