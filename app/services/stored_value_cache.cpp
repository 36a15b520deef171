/*
 * Takes the stamp that tells whether an entry's file is still the one a cached value came from,
 * and joins encoded list elements into one JSON array. The size, time and first bytes are read
 * through a single descriptor, so they describe one file even if another is renamed over the path
 * meanwhile.
 */
#include "app/services/stored_value_cache.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

// Enough to cover the entry's header and the nonce of its sealed name.
constexpr qsizetype kHeadBytes = 64;

} // namespace

std::optional<StorageFileStamp> storageFileStamp(const ScopedSecureStorage& scoped, const QString& key)
{
    const QString name = scoped.mappedKey(key);
    // A call from inside a job of the storage runs inline.
    const QString path =
        scoped.storage().run([name](base::SecureStorage::Access& access) { return access.pathOf(name); }).result();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    StorageFileStamp stamp;
    struct stat st
    {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        stamp.inode = static_cast<std::uint64_t>(st.st_ino);
        stamp.size = static_cast<std::int64_t>(st.st_size);
        stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        stamp.head.resize(kHeadBytes);
        const ssize_t got = ::pread(fd, stamp.head.data(), static_cast<size_t>(kHeadBytes), 0);
        ok = got >= 0;
        // A file shorter than the buffer gives a shorter head: 40 bytes on disk leave 40 here,
        // with no padding.
        stamp.head.resize(ok ? static_cast<qsizetype>(got) : 0);
    }
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return stamp;
}

QByteArray joinJsonTexts(const QList<QByteArray>& texts)
{
    // Two brackets plus one comma per text: lengths 3 and 4 reserve 11 for the 10 bytes written.
    qsizetype total = 2;
    for (const QByteArray& text : texts) {
        total += text.size() + 1;
    }
    QByteArray out;
    out.reserve(total);
    out.append('[');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out.append(',');
        }
        out.append(texts[i]);
    }
    out.append(']');
    return out;
}

} // namespace app
