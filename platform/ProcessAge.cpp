#include "platform/ProcessAge.h"

#include "platform/BoundedFile.h"

#include <QByteArray>
#include <QList>

#include <ctime>
#include <unistd.h>

namespace vn::platform {

std::optional<qint64> processAgeNanos()
{
    // /proc/self/stat: the command in parentheses may hold spaces and
    // parentheses of its own, so the fields are counted after the last ')'.
    // The start time is field 22 of the line, the 20th after it.
    const BoundedRead stat = readBounded(QStringLiteral("/proc/self/stat"), 4096, BoundedReadOption::CutAtCap);
    if (!stat.ok())
        return std::nullopt;
    const qsizetype close = stat.bytes.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.bytes.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields.at(19).toULongLong(&ok);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!ok || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const qint64 started = qint64(ticks) * 1'000'000'000 / perSecond;
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec - started;
}

} // namespace vn::platform
