/*
 * Keeps SSH secrets per host, each encrypted by UserSecretStore and stored as base64 in a JSON
 * object. The file name is the SHA-256 of the lower-cased host, and each key is the SHA-256 of the
 * entry, so neither name appears on disk. write() and remove() hold a lock file beside the host's
 * file for their whole read-modify-write and replace the file through WholeFile. read() takes no
 * lock. Every failure goes through fail() with a message for the user.
 */
#include "core/ssh/SshCredentialCache.h"

#include "core/Fail.h"
#include "platform/UserFolders.h"
#include "platform/UserSecretStore.h"
#include "platform/WholeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace vn {

namespace {

// Hex of the SHA-256 of the UTF-8 text; it names the files and the keys inside them.
QString hash(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Extra input to encrypt and decrypt: the lower-cased host's hash followed by the entry as given,
// so host case does not change it.
QByteArray entropyOf(const QString& host, const QString& entry)
{
    return (hash(host.toLower()) + entry).toUtf8();
}

// A missing file reads as an empty cache. Content that is not a JSON object also gives an empty
// object, which the next write then replaces.
QJsonObject readCache(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取 SSH 密码缓存"));
    return QJsonDocument::fromJson(file.readAll()).object();
}

void saveCache(const QString& path, const QJsonObject& object)
{
    WholeFile file(path);
    if (!file.open())
        fail(QStringLiteral("无法写入 SSH 密码缓存"));
    // Owner only before the first byte: the secrets never sit in a file others can read.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) || !file.commit())
        fail(QStringLiteral("无法保存 SSH 密码缓存"));
}

// The host file's lock, held for one read-modify-write.
class CacheLock {
public:
    // Waits at most 500 ms for the lock, then fails; QLockFile gives the lock back when this
    // object is destroyed.
    explicit CacheLock(const QString& path)
        : m_lock(path + QStringLiteral(".lock"))
    {
        if (!m_lock.tryLock(500))
            fail(QStringLiteral("SSH 密码缓存正在使用，请重试"));
    }

private:
    QLockFile m_lock;
};

} // namespace

QString SshCredentialCache::directory()
{
    return userDataFolder() + QStringLiteral("/Varnelle/ssh");
}

// "Example" and "example" map to the same file, since the host is lower-cased before hashing.
QString SshCredentialCache::cachePath(const QString& directory, const QString& host)
{
    return QDir(directory).filePath(hash(host.toLower()) + QStringLiteral(".json"));
}

// Returns empty when the file or the entry is absent. The decrypted bytes are zeroed once they
// have been copied into the string.
QString SshCredentialCache::read(const QString& directory, const QString& host, const QString& entry)
{
    const QJsonObject cache = readCache(cachePath(directory, host));
    const QString value = cache.value(hash(entry)).toString();
    if (value.isEmpty())
        return {};
    QByteArray plain = UserSecretStore().decrypt(QByteArray::fromBase64(value.toLatin1()),
                                                 entropyOf(host, entry));
    const QString secret = QString::fromUtf8(plain);
    plain.fill('\0');
    return secret;
}

// Encrypts before touching the disk, so a refused encryption leaves the cache as it was. The lock
// is taken before the read, so two writers cannot drop each other's entries.
void SshCredentialCache::write(const QString& directory, const QString& host, const QString& entry,
                               const QString& secret)
{
    QByteArray plain = secret.toUtf8();
    const QByteArray blob = UserSecretStore().encrypt(plain, entropyOf(host, entry));
    plain.fill('\0');
    if (blob.isEmpty())
        fail(QStringLiteral("系统无法加密 SSH 密码，密码未保存"));
    if (!QDir().mkpath(directory))
        fail(QStringLiteral("无法创建 SSH 密码缓存目录"));
    const QString path = cachePath(directory, host);
    CacheLock lock(path);
    QJsonObject cache = readCache(path);
    cache.insert(hash(entry), QString::fromLatin1(blob.toBase64()));
    saveCache(path, cache);
}

// An empty entry deletes the host's whole file. A host with no file is left alone, and no lock is
// taken for it.
void SshCredentialCache::remove(const QString& directory, const QString& host, const QString& entry)
{
    const QString path = cachePath(directory, host);
    if (!QFile::exists(path))
        return;
    CacheLock lock(path);
    if (entry.isEmpty()) {
        if (!QFile::remove(path))
            fail(QStringLiteral("无法清除 SSH 密码缓存"));
        return;
    }
    QJsonObject cache = readCache(path);
    cache.remove(hash(entry));
    saveCache(path, cache);
}

} // namespace vn
