#include "ui/views/TrialText.h"

namespace vn {

void TrialText::reserve(qsizetype chars, qsizetype rows)
{
    m_chars.reserve(chars);
    m_spans.reserve(std::size_t(rows));
}

void TrialText::add(QStringView text)
{
    m_spans.push_back(Span{m_chars.size(), text.size(), false});
    m_chars.append(text);
    ++m_rows;
}

void TrialText::addJoined(QStringView text)
{
    m_spans.push_back(Span{m_chars.size(), text.size(), true});
    m_chars.append(text);
}

TrialText::Outcome TrialText::run(const SearchFilter& filter, const QDeadlineTimer& deadline,
                                  const std::atomic<bool>& stop) const
{
    bool matched = false;
    for (const Span& span : m_spans) {
        if (stop.load(std::memory_order_relaxed))
            return Outcome::Stopped;
        if (span.ifMissed && matched)
            continue;
        // Borrowed, not copied: the buffer outlives the match.
        matched = filter.matches(QString::fromRawData(m_chars.constData() + span.start, span.length));
        if (deadline.hasExpired())
            return Outcome::Slow;
    }
    return Outcome::Passed;
}

} // namespace vn
