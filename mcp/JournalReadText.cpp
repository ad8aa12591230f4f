#include "mcp/JournalReadText.h"

#include "mcp/JsonText.h"

namespace vn {

JournalReadText::JournalReadText(const Journal& journal, const JournalRead& read)
{
    // Members in the object's own order, which is the order its writer uses.
    for (auto it = read.result.constBegin(); it != read.result.constEnd(); ++it) {
        const bool events = it.key() == QLatin1String("events");
        m_members.emplace_back(compactValue(it.key()), events ? QByteArray() : compactValue(it.value()));
        if (!events)
            continue;
        m_events.reserve(read.page.positions.size());
        m_escapedSizes.reserve(read.page.positions.size());
        for (const std::size_t position : read.page.positions) {
            const QByteArray& json = journal.json(position);
            m_events.push_back(json);
            m_escapedSizes.push_back(escapedCompactSize(json.constData(), json.size()));
        }
    }
}

std::size_t JournalReadText::pieceCount() const
{
    // Braces; per member a comma, its key, a colon and its value; the events,
    // the commas between them and their brackets.
    return 2 + 4 * m_members.size() + 2 * m_events.size() + 2;
}

void JournalReadText::appendPieces(std::vector<AnswerPiece>& out, bool escaped) const
{
    static const QByteArray open("{"), close("}"), comma(","), colon(":"), openList("["), closeList("]");
    // Keys, values and events are compact JSON; the punctuation between them
    // needs no escape either way.
    const auto piece = [&out, escaped](const QByteArray& bytes, qsizetype escapedSize = -1) {
        if (!escaped)
            out.push_back(AnswerPiece::plain(bytes));
        else if (escapedSize < 0)
            out.push_back(AnswerPiece::escapedCompact(bytes, escapedCompactSize(bytes.constData(), bytes.size())));
        else
            out.push_back(AnswerPiece::escapedCompact(bytes, escapedSize));
    };
    piece(open);
    bool first = true;
    for (const auto& [key, value] : m_members) {
        if (!first)
            piece(comma);
        first = false;
        piece(key);
        piece(colon);
        if (!value.isEmpty()) {
            piece(value);
            continue;
        }
        piece(openList);
        for (std::size_t index = 0; index < m_events.size(); ++index) {
            if (index)
                piece(comma);
            piece(m_events[index], m_escapedSizes[index]);
        }
        piece(closeList);
    }
    piece(close);
}

} // namespace vn
