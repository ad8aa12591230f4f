/*
 * Reads one page of a recording's .log away from the owner's thread: from, before and around each
 * start a read on the global thread pool, readPage opens the folder and file read-only and gathers
 * entries around an offset, and the result comes back on the pager's thread through
 * resultOnOwnerThread. A generation count lets only the latest request's result be emitted.
 */
#include "core/RecordingPager.h"

#include "core/PoolResult.h"

#include <QThreadPool>

#include <algorithm>
#include <iterator>
#include <memory>

namespace vn {

namespace {

// A page's entries read on a pool thread.
RecordingPage readPage(int way, const QString& folderPath, const QString& file, qint64 offset)
{
    RecordingPage page;
    page.file = file;
    platform::ReadOnlyFolder folder;
    QString why;
    if (folder.open(folderPath, &why) != platform::ReadOnlyFolder::Outcome::Opened) {
        page.error = why;
        return page;
    }
    const RecordingLogReader reader(folder.openFile(file, &why));
    if (!reader.isOpen()) {
        page.error = why;
        return page;
    }
    // An offset past either end of the file is pulled back into it.
    offset = std::clamp<qint64>(offset, 0, reader.size());
    const int half = RecordingPager::PageEntries / 2;
    RecordingLogReader::Read earlier;
    RecordingLogReader::Read later;
    switch (way) {
    case 0: // from
        later = reader.read(offset, RecordingPager::PageEntries);
        page.atStart = offset == 0;
        break;
    case 1: // before
        earlier = reader.readBefore(offset, RecordingPager::PageEntries);
        page.atStart = earlier.atEnd;
        // A page that reached the start is filled up with what follows.
        if (int(earlier.entries.size()) < RecordingPager::PageEntries)
            later = reader.read(offset, RecordingPager::PageEntries - int(earlier.entries.size()));
        else
            later.atEnd = offset >= reader.size();
        break;
    default: // around
        // Around takes at most half a page before the offset and fills the rest forward, so fewer
        // entries before it, near the start, give more after; focus keeps the offset for whoever
        // shows the page.
        earlier = reader.readBefore(offset, half);
        later = reader.read(offset, RecordingPager::PageEntries - int(earlier.entries.size()));
        page.atStart = earlier.atEnd;
        page.focus = offset;
        break;
    }
    // Either read failing discards both and returns only the error.
    if (earlier.failed || later.failed) {
        page.error = QStringLiteral("读取 %1 失败").arg(file);
        return page;
    }
    page.atEnd = later.atEnd;
    // Earlier entries come first, so the page stays in file order.
    page.entries = std::move(earlier.entries);
    page.entries.insert(page.entries.end(), std::make_move_iterator(later.entries.begin()),
                        std::make_move_iterator(later.entries.end()));
    return page;
}

} // namespace

RecordingPager::RecordingPager(QObject* parent)
    : QObject(parent)
{
}

void RecordingPager::from(const QString& folder, const QString& file, qint64 offset)
{
    start(Way::From, folder, file, offset);
}

void RecordingPager::before(const QString& folder, const QString& file, qint64 offset)
{
    start(Way::Before, folder, file, offset);
}

void RecordingPager::around(const QString& folder, const QString& file, qint64 offset)
{
    start(Way::Around, folder, file, offset);
}

void RecordingPager::start(Way way, const QString& folder, const QString& file, qint64 offset)
{
    // Each request bumps the generation; a page read for an older one is still computed on the
    // pool but dropped in finish, and m_reading stays true until the latest one arrives.
    const int generation = ++m_generation;
    m_reading = true;
    auto promise = resultOnOwnerThread<RecordingPage>(
        this, [this, generation](const RecordingPage& page) { finish(generation, page); });
    // The lambda carries copies of the folder and file and an int for the way, which readPage's
    // switch reads as 0 from, 1 before, anything else around.
    QThreadPool::globalInstance()->start([promise, way = int(way), folder, file, offset] {
        promise->start();
        promise->addResult(readPage(way, folder, file, offset));
        promise->finish();
    });
}

void RecordingPager::finish(int generation, const RecordingPage& page)
{
    if (generation != m_generation)
        return;
    m_reading = false;
    Q_EMIT read(page);
}

} // namespace vn
