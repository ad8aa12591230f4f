/*
 * Turns a .log entry's local stamp, or a moment typed as text, into milliseconds since the epoch,
 * and tells a moment back as text. StampClock keeps the last minute it converted, so entries in
 * the same minute skip the time-zone lookup.
 */
#include "core/RecordingTimes.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <ctime>

namespace vn::recording {

qint64 StampClock::utcMs(const LogEntry& entry)
{
    if (!entry.date.isValid())
        return -1;
    const int minuteOfDay = entry.msOfDay / 60000;
    // The key counts minutes since the Julian epoch. For example, msOfDay 61500 is minute 1, and
    // the 1500 ms left over are added back at the end.
    const qint64 key = entry.date.toJulianDay() * 1440 + minuteOfDay;
    if (key != m_minuteKey) {
        struct tm parts {};
        parts.tm_year = entry.date.year() - 1900;
        parts.tm_mon = entry.date.month() - 1;
        parts.tm_mday = entry.date.day();
        parts.tm_hour = minuteOfDay / 60;
        parts.tm_min = minuteOfDay % 60;
        // A value of -1 lets mktime decide from the zone's rules whether daylight saving applies.
        parts.tm_isdst = -1;
        const time_t seconds = ::mktime(&parts);
        // A result of -1 means failure, except in 1969, where it can be a real moment one second
        // before the epoch.
        if (seconds == time_t(-1) && parts.tm_year != 69)
            return -1;
        m_minuteKey = key;
        m_minuteUtcMs = qint64(seconds) * 1000;
    }
    return m_minuteUtcMs + entry.msOfDay % 60000;
}

std::optional<qint64> parseMoment(QStringView text)
{
    // The shapes taken, checked whole before Qt reads them: its own reading
    // of ISO 8601 passes over some text it does not understand.
    static const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}(?:[T ]\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,3})?)?(?:Z|[+-]\\d{2}:?\\d{2})?)?$"));
    const QString trimmed = text.trimmed().toString();
    if (!shape.match(trimmed).hasMatch())
        return std::nullopt;
    QString iso = trimmed;
    // Index 10 is the blank or "T" after the date, so Qt's ISO reading also takes the .log form
    // with a blank.
    if (iso.size() > 10)
        iso[10] = QLatin1Char('T');
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toMSecsSinceEpoch();
}

QString momentText(qint64 utcMs)
{
    return LogClock::isoText(utcMs);
}

} // namespace vn::recording
