#include "core/ssh/SshProfiles.h"

#include "platform/BoundedFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn {

namespace {

// The starting file and at most 12 levels of nested includes.
constexpr int DepthLimit = 13;

// The files an Include word names: those of its folder whose names match
// its last path component, as the client's own glob matches them on this
// system: with letter case, and a leading dot only when the pattern spells
// it (an editor's hidden swap file is no configuration). Readable regular
// files only (a link to one counts), sorted by name. Every entry of the
// folder looked at counts against `entriesLeft`, matched or not: a folder
// of a hundred thousand files costs its listing whatever the pattern; when
// they run out the listing stops there and says it was cut.
struct Matches {
    QStringList names;
    bool cut = false;
};

Matches includeMatches(const QString& folder, const QString& namePattern, qint64& entriesLeft)
{
    Matches found;
    const QByteArray pattern = QFile::encodeName(namePattern);
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    DIR* listing = ::opendir(native.constData());
    if (!listing)
        return found;
    const int folderFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (entriesLeft <= 0) {
            found.cut = true;
            found.names.clear();
            break;
        }
        --entriesLeft;
        if (::fnmatch(pattern.constData(), entry->d_name, FNM_PERIOD) != 0)
            continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)
            || ::faccessat(folderFd, entry->d_name, R_OK, AT_EACCESS) != 0)
            continue;
        found.names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
    std::sort(found.names.begin(), found.names.end());
    return found;
}

// Enough to tell one list of names from another.
QByteArray digestOfNames(const Matches& matches)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& name : matches.names) {
        digest.addData(name.toUtf8());
        digest.addData(QByteArrayView("\0", 1));
    }
    return digest.result();
}

qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
}

// The value of a "Host" or "Include" line (keyword in any letter case,
// then blanks), or a null string for any other line.
QString valueOf(const QString& line, bool& host)
{
    qsizetype blank = 0;
    while (blank < line.size() && !line.at(blank).isSpace())
        ++blank;
    if (blank == line.size())
        return {};
    const QStringView keyword = QStringView(line).left(blank);
    host = keyword.compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0;
    if (!host && keyword.compare(QLatin1String("Include"), Qt::CaseInsensitive) != 0)
        return {};
    QString value = line.mid(blank).trimmed();
    const qsizetype comment = value.indexOf(QLatin1Char('#'));
    if (comment >= 0)
        value.truncate(comment);
    return value.trimmed();
}

// One walk over the configuration and its includes: it collects the
// aliases, feeds the digest and notes what it looked at, within the bounds
// of one reading; at the first bound met it stops.
class Walk {
public:
    Walk(SshConfigSnapshot& into, const SshConfigLimits& bounds, const std::atomic<bool>* cancelled)
        : record(into)
        , limits(bounds)
        , cancel(cancelled)
        , entriesLeft(bounds.entries)
    {
    }

    void file(const QString& path, int depth);
    QByteArray digest() { return hash.result(); }

private:
    bool stopped() const
    {
        return record.cutBy != SshConfigSnapshot::Bound::None || (cancel && cancel->load(std::memory_order_relaxed));
    }
    void stopAt(SshConfigSnapshot::Bound bound)
    {
        record.cutBy = bound;
        record.cut = true;
    }
    void hostLine(const QString& value);
    void include(const QString& directory, const QString& value, int depth);

    SshConfigSnapshot& record;
    const SshConfigLimits limits;
    const std::atomic<bool>* cancel;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    QSet<QString> visited;
    // Beside the list, which keeps the order: a configuration of forty
    // thousand aliases is not forty thousand searches of the list.
    QSet<QString> listed;
    int files = 0;
    qint64 bytes = 0;
    int patterns = 0;
    qint64 entriesLeft;
};

void Walk::file(const QString& path, int depth)
{
    if (depth == DepthLimit || stopped())
        return;
    record.files.push_back(SshConfigSnapshot::FileStamp::of(path));
    qint64 size = record.files.back().size;
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) {
        hash.addData(QDir::cleanPath(info.absoluteFilePath()).toUtf8());
        hash.addData(QByteArrayView("missing"));
        return;
    }
    if (visited.contains(canonical))
        return;
    visited.insert(canonical);

    // However many files the includes name, and however large each is up to
    // its own cap, one reading takes in so much and no more.
    if (++files > limits.files) {
        stopAt(SshConfigSnapshot::Bound::Files);
        return;
    }
    if (bytes + std::min(size, ConfigurationFileCap) > limits.bytes) {
        stopAt(SshConfigSnapshot::Bound::Bytes);
        return;
    }

    // A FIFO, a device or a huge file in the configuration's place is passed
    // over like an unreadable one.
    BoundedRead file = readBounded(canonical, ConfigurationFileCap);
    if (!file.ok()) {
        hash.addData(canonical.toUtf8());
        hash.addData(QByteArrayView("unreadable"));
        return;
    }
    bytes += file.bytes.size();
    // Line ends as a text-mode read gives them.
    const QByteArray contents = file.bytes.replace("\r\n", "\n");
    hash.addData(canonical.toUtf8());
    hash.addData(contents);

    const QString directory = QFileInfo(canonical).absolutePath();
    const QStringList lines = QString::fromUtf8(contents).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        if (stopped())
            return;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        bool host = false;
        const QString value = valueOf(line, host);
        if (value.isNull())
            continue;
        if (host)
            hostLine(value);
        else
            include(directory, value, depth);
    }
}

void Walk::hostLine(const QString& value)
{
    const QStringList words = QProcess::splitCommand(value);
    for (const QString& word : words) {
        if (word.isEmpty() || word.startsWith(QLatin1Char('!')) || word.contains(QLatin1Char('*'))
            || word.contains(QLatin1Char('?')) || word.startsWith(QLatin1Char('-')) || listed.contains(word))
            continue;
        if (record.aliases.size() >= limits.aliases) {
            stopAt(SshConfigSnapshot::Bound::Aliases);
            return;
        }
        listed.insert(word);
        record.aliases.append(word);
    }
}

void Walk::include(const QString& directory, const QString& value, int depth)
{
    const QStringList words = QProcess::splitCommand(value);
    for (QString word : words) {
        if (stopped())
            return;
        if (++patterns > limits.patterns) {
            stopAt(SshConfigSnapshot::Bound::Patterns);
            return;
        }
        if (word.startsWith(QStringLiteral("~/")))
            word = QDir::homePath() + word.mid(1);
        if (QDir::isRelativePath(word))
            word = QDir(directory).filePath(word);
        const QFileInfo pattern(word);
        const QString folder = pattern.path();
        const QString namePattern = pattern.fileName();
        const Matches matched = includeMatches(folder, namePattern, entriesLeft);
        record.listings.push_back({folder, namePattern, digestOfNames(matched), matched.cut});
        if (matched.cut) {
            stopAt(SshConfigSnapshot::Bound::Entries);
            return;
        }
        hash.addData(word.toUtf8());
        for (const QString& name : matched.names)
            hash.addData(name.toUtf8());
        const QDir inFolder(folder);
        for (const QString& name : matched.names)
            file(inFolder.filePath(name), depth + 1);
    }
}

} // namespace

SshConfigSnapshot::FileStamp SshConfigSnapshot::FileStamp::of(const QString& path)
{
    FileStamp stamp;
    stamp.path = path;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        stamp.error = errno;
        return stamp;
    }
    stamp.device = quint64(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.mode = quint32(info.st_mode);
    stamp.size = qint64(info.st_size);
    stamp.modifiedNs = nanoseconds(info.st_mtim);
    // Moved with every write, rename, chmod and chown, and no program can
    // set it back: a file rewritten within the same size and time is told
    // by this.
    stamp.changedNs = nanoseconds(info.st_ctim);
    return stamp;
}

bool SshConfigSnapshot::unchanged(const QString& configuration, const std::atomic<bool>* cancel) const
{
    if (configuration != path || QDir::homePath() != home)
        return false;
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    for (const FileStamp& stamp : files) {
        if (cancelled() || !(FileStamp::of(stamp.path) == stamp))
            return false;
    }
    // The listings again, within what the reading could look through: a
    // look costs no more than the reading did.
    qint64 entriesLeft = entries;
    for (const Listing& listing : listings) {
        if (cancelled())
            return false;
        const Matches now = includeMatches(listing.folder, listing.pattern, entriesLeft);
        if (now.cut != listing.cut || digestOfNames(now) != listing.matches)
            return false;
    }
    return true;
}

QString SshProfiles::defaultPath()
{
    return QDir::home().filePath(QStringLiteral(".ssh/config"));
}

SshConfigSnapshot SshProfiles::read(const QString& path, const SshConfigLimits& limits, const std::atomic<bool>* cancel)
{
    SshConfigSnapshot snapshot;
    snapshot.path = path.isEmpty() ? defaultPath() : path;
    snapshot.home = QDir::homePath();
    snapshot.entries = limits.entries;
    Walk walk(snapshot, limits, cancel);
    walk.file(snapshot.path, 0);
    snapshot.fingerprint = QString::fromLatin1(walk.digest().toHex());
    return snapshot;
}

} // namespace vn
