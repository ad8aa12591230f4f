/*
 * Seals and opens byte arrays with XChaCha20-Poly1305 under a per-user key kept in one file in the
 * store's key folder. encrypt() loads the key or, when that fails, creates it; decrypt() only
 * loads it, so without a key file every blob stays unreadable. A blob is one version byte, a
 * random nonce, then the ciphertext with its tag. The caller's entropy is the associated data, so
 * a blob opens only with the same entropy. Each call reads the key afresh into a Key that wipes
 * itself when the call returns.
 */
#include "platform/UserSecretStore.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn {

namespace {

// First byte of every blob; decrypt() refuses a blob that starts with any other value.
constexpr char BlobVersion = 1;
constexpr std::size_t KeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t NonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The key bytes, wiped when they go out of scope.
struct Key {
    std::array<unsigned char, KeySize> bytes{};
    // sodium_memzero is used so the wipe is not dropped by the compiler, even though the bytes are
    // never read again.
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Carries all `size` bytes through `step` (::read or ::write), again after
// an interrupted call; false at an error, or where the file ends first.
template <typename Step, typename Byte>
bool whole(Step step, int fd, Byte* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(fd, bytes + done, size - done);
        // Only an interrupted call retries; any other negative return, and a return of 0 (end of
        // file on read), stop the loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, unsigned char* buffer, std::size_t size)
{
    // A longer file is not a key of ours.
    unsigned char extra;
    // For the 32-byte key, the first 32 bytes must arrive and the next read must report end of
    // file; a 33-byte file fails here, as does a 31-byte one in whole().
    return whole(::read, fd, buffer, size) && ::read(fd, &extra, 1) == 0;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    return whole(::write, fd, data, size);
}

bool loadKey(const QByteArray& path, Key& key)
{
    // O_NOFOLLOW makes open fail when the key's name is a symbolic link, so the key is never read
    // through one.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    // The key counts only when it is a regular file, owned by the effective user and exactly
    // key-sized; a failed fstat also fails.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
              && readExactly(fd, key.bytes.data(), key.bytes.size());
    // A key file that others could read is narrowed back to the user.
    if (ok && (info.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return ok;
}

// Makes the key once: written to a private temporary file, then linked under
// its name, so two processes racing to make it end up sharing one key.
bool createKey(const QString& directory, const QByteArray& path, Key& key)
{
    if (!QDir().mkpath(directory))
        return false;
    const QByteArray dir = QFile::encodeName(directory);
    ::chmod(dir.constData(), S_IRWXU);
    QByteArray temp = dir + "/.key-XXXXXX";
    // mkostemp fills in the XXXXXX with a unique name and creates the file exclusively, beside the
    // final name so the link below stays on one file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, key.bytes.data(), key.bytes.size())
              && ::fsync(fd) == 0;
    ::close(fd);
    // EEXIST means another process linked its key first; the key just made is then replaced by
    // reading that one. The temporary name is removed in every case.
    if (ok && ::link(temp.constData(), path.constData()) != 0)
        ok = errno == EEXIST && loadKey(path, key);
    ::unlink(temp.constData());
    return ok;
}

} // namespace

UserSecretStore::UserSecretStore()
    : UserSecretStore(defaultKeyDirectory())
{
}

UserSecretStore::UserSecretStore(const QString& keyDirectory)
    : m_keyDirectory(keyDirectory)
{
}

QString UserSecretStore::defaultKeyDirectory()
{
    // Follows userDataFolder(), so an absolute XDG_DATA_HOME moves the key folder.
    return userDataFolder() + QStringLiteral("/Varnelle/keys");
}

QString UserSecretStore::keyPath() const
{
    return m_keyDirectory + QStringLiteral("/user-secret.key");
}

QByteArray UserSecretStore::encrypt(const QByteArray& data, const QByteArray& entropy,
                                    QString* error) const
{
    const auto refuse = [error](const QString& text) {
        if (error)
            *error = text;
        return QByteArray();
    };
    // sodium_init returns 1 when already initialised, which is not below zero, so calling it on
    // every use is harmless.
    if (sodium_init() < 0)
        return refuse(QStringLiteral("加密库无法初始化"));
    Key key;
    const QByteArray path = QFile::encodeName(keyPath());
    // createKey runs only when loading fails; one error text covers both failures.
    if (!loadKey(path, key) && !createKey(m_keyDirectory, path, key))
        return refuse(QStringLiteral("无法读取或创建用户密钥文件"));

    // Sized as 1 + 24 nonce bytes + data + 16 tag bytes; an empty `data` still gives a 41-byte
    // blob.
    QByteArray blob(static_cast<qsizetype>(1 + NonceSize + data.size() + TagSize), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = BlobVersion;
    randombytes_buf(out + 1, NonceSize);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + 1 + NonceSize, &sealed, reinterpret_cast<const unsigned char*>(data.constData()),
        static_cast<unsigned long long>(data.size()),
        reinterpret_cast<const unsigned char*>(entropy.constData()),
        static_cast<unsigned long long>(entropy.size()), nullptr, out + 1, key.bytes.data());
    // sealed comes back as data.size() + TagSize, so the resize keeps the length already
    // allocated.
    blob.resize(static_cast<qsizetype>(1 + NonceSize + sealed));
    return blob;
}

QByteArray UserSecretStore::decrypt(const QByteArray& blob, const QByteArray& entropy) const
{
    if (sodium_init() < 0)
        return {};
    // Anything shorter than 41 bytes cannot hold a tag; it and a wrong version byte are refused
    // before the key file is touched.
    if (blob.size() < static_cast<qsizetype>(1 + NonceSize + TagSize) || blob.at(0) != BlobVersion)
        return {};
    Key key;
    if (!loadKey(QFile::encodeName(keyPath()), key))
        return {};
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    // Everything after version and nonce goes to the cipher: a 51-byte blob gives 26 sealed bytes
    // and 10 plain ones.
    const auto sealedSize = static_cast<unsigned long long>(blob.size()) - 1 - NonceSize;
    QByteArray plain(static_cast<qsizetype>(sealedSize - TagSize), Qt::Uninitialized);
    unsigned long long opened = 0;
    // Fails when the tag does not match: a different key, different entropy or any changed byte.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, in + 1 + NonceSize,
            sealedSize, reinterpret_cast<const unsigned char*>(entropy.constData()),
            static_cast<unsigned long long>(entropy.size()), in + 1, key.bytes.data())
        != 0) {
        // Whatever the cipher left in the buffer is wiped before it is released.
        sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
        return {};
    }
    plain.resize(static_cast<qsizetype>(opened));
    return plain;
}

} // namespace vn
