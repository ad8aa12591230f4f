#pragma once

#include "core/RecordingFormat.h"

#include <QString>
#include <QStringView>

#include <limits>
#include <optional>

namespace vn::recording {

// The moment a .log entry's local stamp names, in milliseconds since the
// epoch (UTC). The local time of each minute is worked out once: a search
// through a day of entries asks the time zone some 1440 times, not once an
// entry. One per thread.
class StampClock {
public:
    // -1 when the stamp names no moment.
    qint64 utcMs(const LogEntry& entry);

private:
    qint64 m_minuteKey = std::numeric_limits<qint64>::min();
    qint64 m_minuteUtcMs = 0;
};

// A moment someone names: ISO 8601 with its offset ("2026-12-14T16:20:01+08:00",
// "2026-12-14T08:20:01Z"), or local time as a .log writes it
// ("2026-12-14 16:20:01.123"; a "T" in place of the blank, seconds and
// milliseconds may be left out, and a date alone is its midnight). None for
// anything else.
std::optional<qint64> parseMoment(QStringView text);

// How a moment is told back: ISO 8601 local time with its offset, as the
// headers say when a part started ("2026-12-14T16:20:01.123+08:00").
QString momentText(qint64 utcMs);

} // namespace vn::recording
