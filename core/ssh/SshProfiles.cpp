#include "core/ssh/SshProfiles.h"

#include "platform/BoundedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>

#include <sys/stat.h>

namespace vn {

namespace {

// The starting file and at most 12 levels of nested includes.
constexpr int DepthLimit = 13;

// The files an Include word names: those of its folder whose names match
// its last path component, as the client's own glob matches them on this
// system: with letter case, and a leading dot only when the pattern spells
// it (an editor's hidden swap file is no configuration). Readable ones
// only, sorted by name.
QStringList includeMatches(const QDir& folder, const QString& namePattern)
{
    QDir::Filters filters = QDir::Files | QDir::Readable | QDir::CaseSensitive;
    if (namePattern.startsWith(QLatin1Char('.')))
        filters |= QDir::Hidden;
    return folder.entryList(QStringList{namePattern}, filters, QDir::Name);
}

// Enough to tell one list of names from another.
QByteArray digestOfNames(const QStringList& names)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& name : names) {
        digest.addData(name.toUtf8());
        digest.addData(QByteArrayView("\0", 1));
    }
    return digest.result();
}

qint64 nanoseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
}

// One walk over the configuration and its includes: it collects the
// aliases, feeds the digest and notes what it looked at, as far as each is
// asked for, within the bounds of one reading.
class Walk {
public:
    QStringList* aliases = nullptr;
    QSet<QString>* visited = nullptr;
    QCryptographicHash* digest = nullptr;
    SshConfigSnapshot* record = nullptr;
    SshConfigLimits limits;
    const std::atomic<bool>* cancel = nullptr;
    bool cut = false;

    void file(const QString& path, int depth);

private:
    // One of its own per walk: walks run on more than one thread.
    const QRegularExpression keyword{QStringLiteral("^(Host|Include)\\s+(.+)$"),
                                     QRegularExpression::CaseInsensitiveOption};
    bool stopped() const { return cut || (cancel && cancel->load(std::memory_order_relaxed)); }
    void include(const QString& directory, const QStringList& words, int depth);

    int files = 0;
    qint64 bytes = 0;
    int patterns = 0;
};

void Walk::file(const QString& path, int depth)
{
    if (depth == DepthLimit || stopped())
        return;
    qint64 size = -1;
    if (record) {
        record->files.push_back(SshConfigSnapshot::FileStamp::of(path));
        size = record->files.back().size;
    }
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) {
        if (digest) {
            digest->addData(QDir::cleanPath(info.absoluteFilePath()).toUtf8());
            digest->addData(QByteArrayView("missing"));
        }
        return;
    }
    if (visited->contains(canonical))
        return;
    visited->insert(canonical);

    // However many files the includes name, and however large each is up to
    // its own cap, one reading takes in so much and no more.
    if (size < 0)
        size = info.size();
    if (++files > limits.files || bytes + std::min(size, ConfigurationFileCap) > limits.bytes) {
        cut = true;
        return;
    }

    // A FIFO, a device or a huge file in the configuration's place is passed
    // over like an unreadable one.
    BoundedRead file = readBounded(canonical, ConfigurationFileCap);
    if (!file.ok()) {
        if (digest) {
            digest->addData(canonical.toUtf8());
            digest->addData(QByteArrayView("unreadable"));
        }
        return;
    }
    bytes += file.bytes.size();
    // Line ends as a text-mode read gives them.
    const QByteArray contents = file.bytes.replace("\r\n", "\n");
    if (digest) {
        digest->addData(canonical.toUtf8());
        digest->addData(contents);
    }

    const QString directory = QFileInfo(canonical).absolutePath();
    const QStringList lines = QString::fromUtf8(contents).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        if (stopped())
            return;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = keyword.match(line);
        if (!match.hasMatch())
            continue;
        QString value = match.captured(2);
        const qsizetype comment = value.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            value.truncate(comment);
        const QStringList words = QProcess::splitCommand(value.trimmed());

        if (match.captured(1).compare(QStringLiteral("Host"), Qt::CaseInsensitive) == 0) {
            for (const QString& word : words) {
                if (word.isEmpty() || word.startsWith(QLatin1Char('!')) || word.contains(QLatin1Char('*'))
                    || word.contains(QLatin1Char('?')) || word.startsWith(QLatin1Char('-')))
                    continue;
                if (aliases && !aliases->contains(word))
                    aliases->append(word);
            }
            continue;
        }
        include(directory, words, depth);
    }
}

void Walk::include(const QString& directory, const QStringList& words, int depth)
{
    for (QString word : words) {
        if (stopped())
            return;
        if (++patterns > limits.patterns) {
            cut = true;
            return;
        }
        if (word.startsWith(QStringLiteral("~/")))
            word = QDir::homePath() + word.mid(1);
        if (QDir::isRelativePath(word))
            word = QDir(directory).filePath(word);
        const QFileInfo pattern(word);
        const QDir folder(pattern.path());
        const QString namePattern = pattern.fileName();
        const QStringList matched = includeMatches(folder, namePattern);
        if (record)
            record->listings.push_back({pattern.path(), namePattern, digestOfNames(matched)});
        if (digest) {
            digest->addData(word.toUtf8());
            for (const QString& name : matched)
                digest->addData(name.toUtf8());
        }
        for (const QString& name : matched)
            file(folder.absoluteFilePath(name), depth + 1);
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
    for (const Listing& listing : listings) {
        if (cancelled() || digestOfNames(includeMatches(QDir(listing.folder), listing.pattern)) != listing.matches)
            return false;
    }
    return true;
}

QString SshProfiles::defaultPath()
{
    return QDir::home().filePath(QStringLiteral(".ssh/config"));
}

void SshProfiles::collectConfig(const QString& path, QStringList* aliases, QSet<QString>& visited,
                                QCryptographicHash* digest, int depth)
{
    Walk walk;
    walk.aliases = aliases;
    walk.visited = &visited;
    walk.digest = digest;
    walk.file(path, depth);
}

SshConfigSnapshot SshProfiles::read(const QString& path, const SshConfigLimits& limits, const std::atomic<bool>* cancel)
{
    SshConfigSnapshot snapshot;
    snapshot.path = path.isEmpty() ? defaultPath() : path;
    snapshot.home = QDir::homePath();
    QSet<QString> visited;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    Walk walk;
    walk.aliases = &snapshot.aliases;
    walk.visited = &visited;
    walk.digest = &digest;
    walk.record = &snapshot;
    walk.limits = limits;
    walk.cancel = cancel;
    walk.file(snapshot.path, 0);
    snapshot.fingerprint = QString::fromLatin1(digest.result().toHex());
    snapshot.cut = walk.cut;
    return snapshot;
}

QStringList SshProfiles::aliases(const QString& path)
{
    QStringList list;
    QSet<QString> visited;
    collectConfig(path.isEmpty() ? defaultPath() : path, &list, visited, nullptr, 0);
    return list;
}

QString SshProfiles::fingerprint(const QString& path)
{
    QSet<QString> visited;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    collectConfig(path.isEmpty() ? defaultPath() : path, nullptr, visited, &digest, 0);
    return QString::fromLatin1(digest.result().toHex());
}

} // namespace vn
