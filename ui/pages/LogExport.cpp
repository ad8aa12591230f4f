#include "ui/pages/LogExport.h"

#include "core/Journal.h"
#include "platform/WholeFile.h"


namespace vn {

QString LogExport::write(const Journal& journal, const QString& channelId, const QString& path)
{
    // The journal is bounded (8 MiB), so the whole file is built first and
    // written in one go: it replaces the target only when every byte is on disk.
    QByteArray lines;
    for (std::size_t position = 0; position < journal.eventCount(); ++position) {
        if (journal.channelOf(position) != channelId)
            continue;
        // Each event is kept as the compact JSON a line holds.
        lines += journal.json(position);
        lines += '\n';
    }
    return saveWhole(path, lines);
}

} // namespace vn
