/*
 * Finds a recording's parts and reads their items ahead on a thread of its own. findParts links
 * parts through the headers of the folder's files: each follower names the part before it. run
 * then reads items in batches and passes them to deliver, which queues them under m_mutex and
 * calls `wake` once until the owner takes them. take empties the queue and wakes the reader for
 * more. seek bumps a generation, so a batch read for the old position is dropped in deliver.
 */
#include "core/PlaybackReader.h"

#include "core/PlaybackFile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <set>

#include <pthread.h>

namespace vn {

namespace {

// The weight of a queued item against AheadBytes: its own size plus the bytes of its record, so
// even items with no bytes count.
qint64 itemCost(const PlaybackItem& item)
{
    return qint64(sizeof(PlaybackItem)) + item.record.bytes.size();
}

// Of the parts that name `previous` as theirs, the one that came first.
struct Follower {
    QString name;
    recording::Header header;
};

} // namespace

std::optional<std::vector<PlaybackPart>> PlaybackReader::findParts(const QString& recPath, QString* why,
                                                                   const std::atomic<bool>* stop)
{
    PlaybackFile first;
    if (!first.open(recPath, why))
        return std::nullopt;
    std::vector<PlaybackPart> parts{{recPath, first.header(), first.firstTime(), first.lastTime()}};

    // Who follows whom, from the headers of the folder's other parts of the
    // same connection. A part's name is the writer's to choose (a template,
    // a number), so the headers are what links them.
    const QFileInfo given(recPath);
    const QDir folder = given.absoluteDir();
    const QStringList names = folder.entryList({QStringLiteral("*") + QLatin1String(recording::RecSuffix)},
                                               QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    // Keyed by the name of the part a header says comes before it. Several candidates may name the
    // same one, and the sort below picks among them.
    std::map<QString, std::vector<Follower>> followers;
    int scanned = 0;
    for (const QString& name : names) {
        if (stop && stop->load())
            return std::nullopt;
        // The given part is not counted, so MaxScanned other files have their headers read; later
        // names are passed over unread.
        if (name == given.fileName() || ++scanned > MaxScanned)
            continue;
        std::optional<recording::Header> header = PlaybackFile::readHeader(folder.filePath(name), nullptr);
        if (header && !header->previous.isEmpty() && header->key == first.header().key)
            followers[header->previous].push_back({name, std::move(*header)});
    }
    // Names already in the chain: a header that points back into it ends the walk instead of
    // looping.
    std::set<QString> taken{given.fileName()};
    for (QString current = given.fileName();;) {
        const auto found = followers.find(current);
        if (found == followers.end())
            break;
        std::vector<Follower>& next = found->second;
        std::sort(next.begin(), next.end(), [](const Follower& a, const Follower& b) {
            // The lowest part number wins, then the name. Example: two followers with part 3 and
            // part 2 give the part-2 one.
            return a.header.part != b.header.part ? a.header.part < b.header.part : a.name < b.name;
        });
        const Follower& chosen = next.front();
        if (!taken.insert(chosen.name).second)
            break;
        PlaybackFile part;
        const QString path = folder.filePath(chosen.name);
        // A follower that cannot be opened ends the chain there, and the parts found so far are
        // still returned.
        if (!part.open(path, nullptr))
            break;
        parts.push_back({path, part.header(), part.firstTime(), part.lastTime()});
        current = chosen.name;
    }
    return parts;
}

PlaybackReader::PlaybackReader(const QString& recPath, std::function<void()> wake)
    : m_wake(std::move(wake))
{
    // Started in the body, after every member is initialised, because run uses them all.
    m_thread = std::thread([this, recPath] {
        ::pthread_setname_np(::pthread_self(), "PlaybackReader");
        run(recPath);
    });
}

PlaybackReader::~PlaybackReader()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so a reader about to wait sees it in its predicate and does not
        // sleep through the notify.
        m_stop = true;
    }
    m_wakeReader.notify_one();
    m_thread.join();
}

bool PlaybackReader::ready() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_ready;
}

QString PlaybackReader::failure() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

std::vector<PlaybackPart> PlaybackReader::parts() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_parts;
}

void PlaybackReader::take(std::deque<PlaybackItem>& into)
{
    bool roomMade = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared so that the next deliver calls `wake` again; until then the reader queues
        // without posting more wakes.
        m_wakePosted = false;
        roomMade = !m_items.empty();
        for (PlaybackItem& item : m_items)
            into.push_back(std::move(item));
        m_items.clear();
        m_itemBytes = 0;
    }
    if (roomMade)
        m_wakeReader.notify_one();
}

qsizetype PlaybackReader::waiting() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return qsizetype(m_items.size());
}

void PlaybackReader::seek(qint64 utcMs)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_seekTo = utcMs;
        // A batch the reader is reading now carries the old generation, and deliver drops it.
        ++m_generation;
        m_items.clear();
        m_itemBytes = 0;
    }
    m_wakeReader.notify_one();
}

void PlaybackReader::deliver(std::vector<PlaybackItem>& items, quint64 generation)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (generation == m_generation) {
            for (PlaybackItem& item : items) {
                m_itemBytes += itemCost(item);
                m_items.push_back(std::move(item));
            }
            // At most one wake is outstanding until take clears m_wakePosted.
            wake = !m_wakePosted && !m_items.empty();
            m_wakePosted = m_wakePosted || wake;
        }
    }
    items.clear();
    if (wake)
        m_wake();
}

void PlaybackReader::run(QString recPath)
{
    QString why;
    std::optional<std::vector<PlaybackPart>> found = findParts(recPath, &why, &m_stop);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The destructor runs while the folder is searched; nothing is published then.
        if (m_stop)
            return;
        m_ready = true;
        if (found)
            m_parts = *found;
        else
            m_failure = why;
        // Counted as the outstanding wake, so a batch delivered before the owner takes does not
        // post a second one.
        m_wakePosted = true;
    }
    m_wake();
    if (!found)
        return;
    const std::vector<PlaybackPart> parts = std::move(*found);

    PlaybackFile file;
    std::size_t part = parts.size();
    bool ended = false;
    qint64 skipped = 0;
    std::vector<PlaybackItem> batch;
    // One turn at a part's end may add two items, the sum of skipped lines and then a Part or End
    // item.
    batch.reserve(BatchItems + 2);

    // Opens part `index` at its start, or says why it could not be.
    const auto openPart = [&](std::size_t index) {
        part = index;
        skipped = 0;
        QString cause;
        if (file.open(parts[index].path, &cause))
            return true;
        PlaybackItem failed;
        failed.kind = PlaybackItem::Kind::Failed;
        failed.part = int(index);
        failed.message = cause;
        batch.push_back(std::move(failed));
        ended = true;
        return false;
    };
    // The part's skipped lines are summed up as it ends.
    const auto sumUp = [&] {
        // A single broken line was already reported with its cause, so only a count above one gets
        // a sum.
        if (skipped <= 1)
            return;
        PlaybackItem sum;
        sum.kind = PlaybackItem::Kind::Skipped;
        sum.part = int(part);
        sum.count = skipped;
        batch.push_back(std::move(sum));
    };

    quint64 generation = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        generation = m_generation;
    }
    // With a seek already asked for, the loop's seek branch opens the part instead.
    if (!m_seekTo)
        openPart(0);

    for (;;) {
        std::optional<qint64> seekTo;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wakeReader.wait(lock, [&] {
                // Sleeps until it is stopped or moved, or until there is room and the last part
                // has not ended; once ended, only a seek or stop wakes it.
                return m_stop || m_seekTo
                    || (!ended && m_itemBytes < AheadBytes && qsizetype(m_items.size()) < AheadItems);
            });
            if (m_stop)
                return;
            seekTo = m_seekTo;
            m_seekTo.reset();
            generation = m_generation;
        }
        batch.clear();
        if (seekTo) {
            // The part that holds the time: the last one that began by then.
            std::size_t index = 0;
            // Parts with no records (firstMs -1) never qualify. Example: firsts 100, 500, -1, 900
            // and a seek to 600 give index 1; a time before all of them gives 0.
            for (std::size_t k = 0; k < parts.size(); ++k) {
                if (parts[k].firstMs >= 0 && parts[k].firstMs <= *seekTo)
                    index = k;
            }
            // Reading resumes after an End or Failed, because the seek reopens a part.
            ended = false;
            if (openPart(index))
                file.seek(file.offsetOfTime(*seekTo));
            deliver(batch, generation);
            continue;
        }

        qint64 bytes = 0;
        // Stops after BatchBytes of record bytes or BatchItems items, so the stop and seek checks
        // come round often.
        while (!ended && bytes < BatchBytes && int(batch.size()) < BatchItems) {
            PlaybackItem item;
            QString cause;
            const PlaybackFile::Read read = file.next(item.record, &cause);
            if (read == PlaybackFile::Read::Record) {
                bytes += item.record.bytes.size();
                batch.push_back(std::move(item));
            } else if (read == PlaybackFile::Read::Broken) {
                // The first broken line of a part is said with its cause and
                // place; the count of all of them when the part ends.
                if (++skipped == 1) {
                    item.kind = PlaybackItem::Kind::Skipped;
                    item.part = int(part);
                    item.message = cause;
                    item.offset = file.lineOffset();
                    item.count = 1;
                    batch.push_back(std::move(item));
                }
            } else if (read == PlaybackFile::Read::Failed) {
                item.kind = PlaybackItem::Kind::Failed;
                item.part = int(part);
                item.message = cause;
                batch.push_back(std::move(item));
                ended = true;
            } else {
                // Summed before openPart, which changes `part` and resets `skipped`. A next part
                // that fails to open leaves a Failed item instead of Part.
                sumUp();
                if (part + 1 < parts.size()) {
                    if (openPart(part + 1)) {
                        item.kind = PlaybackItem::Kind::Part;
                        item.part = int(part);
                        batch.push_back(std::move(item));
                    }
                } else {
                    item.kind = PlaybackItem::Kind::End;
                    item.part = int(part);
                    batch.push_back(std::move(item));
                    ended = true;
                }
            }
        }
        deliver(batch, generation);
    }
}

} // namespace vn
