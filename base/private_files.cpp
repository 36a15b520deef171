/*
 * Creates folders and files that only their owner can open, puts finished writes on the disk and
 * tells which user is at the other end of a local socket. Folder requests end in
 * makePrivateFolder(), which creates first and then checks what stands at the path. The two ways
 * of writing a file share one order: data into a temporary file, sync, rename over the target,
 * sync of the folder. The syncs requested here go through syncNow() and one replaceable call
 * shared by the whole process.
 */
#include "base/private_files.h"

#include "base/crypto.h"
#include "base/encoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

const QString kRuntimeFolderName = QStringLiteral("quillvane");
const QString kRuntimeFallbackName = QStringLiteral("quillvane-runtime");
const QString kTemporaryInfix = QStringLiteral(".tmp.");
// Becomes twelve hex digits, the exact count that the pattern in isTemporarySiblingName() looks
// for, so the two change together.
constexpr qsizetype kTemporarySuffixBytes = 6;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void throwSystemError(const QString& what, int error)
{
    throw FileSystemError(what + QStringLiteral(": ") + systemErrorText(error));
}

// A write may take only part of the range: of 10 bytes with 4 accepted, `data` moves on by 4 and
// the loop goes round with 6 left. Empty input gives 0 without a system call.
int writeFully(int descriptor, QByteArrayView bytes) noexcept
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        left -= written;
    }
    return 0;
}

namespace {

// The checks of a private folder whose parent must already stand.
void makePrivateFolder(const QString& path)
{
    const QByteArray native = nativePath(path);
    // An existing entry is no error yet: creating without asking first leaves no gap between a
    // check and the mkdir, and the checks below judge whatever stands there.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        throwSystemError(QStringLiteral("Cannot create a private folder"), errno);
    }
    struct stat info = {};
    // lstat() describes a symbolic link itself instead of its target, so a link fails the folder
    // test below.
    if (::lstat(native.constData(), &info) != 0) {
        throwSystemError(QStringLiteral("Cannot read a private folder"), errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        throw FileSystemError(QStringLiteral("A private folder's path is not a folder"));
    }
    if (info.st_uid != ::geteuid()) {
        throw FileSystemError(QStringLiteral("A private folder belongs to another user"));
    }
    // Covers a folder that already existed with another mode, such as 0755, and one whose bits the
    // umask cut at creation. The mask 07777 also brings in the set-id and sticky bits.
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        throwSystemError(QStringLiteral("Cannot make a folder private"), errno);
    }
}

} // namespace

void ensurePrivateFolder(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw FileSystemError(QStringLiteral("Cannot create the parent of a private folder"));
    }
    makePrivateFolder(path);
}

QString privateTemporaryFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty()) {
        throw FileSystemError(QStringLiteral("No cache folder for the temporary folder"));
    }
    const QString folder = QDir(cache).filePath(QStringLiteral("tmp"));
    ensurePrivateFolder(folder);
    return folder;
}

QString runtimeFolder()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!base.isEmpty() && QDir::isAbsolutePath(base)) {
        // The login's folder: one that is missing is not made here with a
        // default mode.
        const QString folder = QDir(base).filePath(kRuntimeFolderName);
        makePrivateFolder(folder);
        return folder;
    }
    // The generic cache folder, not the application's: every process of the
    // user finds the same folder, whether or not it has named itself yet.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) {
        throw FileSystemError(QStringLiteral("No cache folder for the runtime folder"));
    }
    const QString folder = QDir(cache).filePath(kRuntimeFallbackName);
    ensurePrivateFolder(folder);
    return folder;
}

QString temporarySibling(const QString& path)
{
    return path + kTemporaryInfix + toHex(crypto::randomBytes(kTemporarySuffixBytes));
}

bool isTemporarySiblingName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("\\.tmp\\.[0-9a-f]{12}$"));
    return pattern.match(fileName).hasMatch();
}

namespace {

int systemSync(int descriptor)
{
    return ::fsync(descriptor) == 0 ? 0 : errno;
}

std::atomic<SyncCall> currentSyncCall{&systemSync};

int syncNow(int descriptor)
{
    int error = 0;
    // The call is loaded anew for each retry, so a replacement takes effect even in the middle of
    // the loop.
    do {
        error = currentSyncCall.load()(descriptor);
    } while (error == EINTR);
    return error;
}

// The errno of syncing the folder's entries, 0 when done or not possible there.
int syncFolderError(const QString& path)
{
    const int descriptor = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno;
    }
    const int error = syncNow(descriptor);
    ::close(descriptor);
    // Some file systems do not sync folders; their entries are as safe as they get.
    return error == EINVAL || error == EROFS || error == ENOTSUP ? 0 : error;
}

} // namespace

SyncCall replaceSyncCall(SyncCall call) noexcept
{
    return currentSyncCall.exchange(call != nullptr ? call : &systemSync);
}

void syncFile(int descriptor, const QString& path)
{
    if (const int error = syncNow(descriptor); error != 0) {
        throwSystemError(QStringLiteral("Cannot sync ") + path, error);
    }
}

void syncFolderEntries(const QString& path)
{
    if (const int error = syncFolderError(path); error != 0) {
        throwSystemError(QStringLiteral("Cannot sync the folder ") + path, error);
    }
}

void syncFolder(const QString& path) noexcept
{
    (void)syncFolderError(path);
}

void commitDurably(QSaveFile& file, bool syncFolderToo)
{
    const QString path = file.fileName();
    // `why` is already a finished string here: cancelWriting() sets an error text of its own, so
    // the reason has to be read before it.
    const auto fail = [&](const QString& why) {
        file.cancelWriting();
        throw FileSystemError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + why);
    };
    // Moves the bytes still in Qt's buffer to the descriptor; the sync that follows reaches only
    // what the kernel has been given.
    if (!file.flush()) {
        fail(file.errorString());
    }
    // QSaveFile syncs before its rename too, but ignores a failure there.
    if (const int error = syncNow(file.handle()); error != 0) {
        fail(systemErrorText(error));
    }
    if (!file.commit()) {
        throw FileSystemError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    }
    // The rename is done by now, so when this sync throws, the new contents already stand at the
    // path.
    if (syncFolderToo) {
        syncFolderEntries(QFileInfo(path).absolutePath());
    }
}

void writePrivateFile(const QString& path, QByteArrayView bytes)
{
    const QString temporary = temporarySibling(path);
    const QByteArray nativeTemporary = nativePath(temporary);
    // O_EXCL refuses a name already taken, even by a symbolic link, and the mode given at creation
    // leaves no moment with wider access.
    const int descriptor =
        ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        throwSystemError(QStringLiteral("Cannot create a temporary file"), errno);
    }
    // Takes the error as a value because close() and unlink() may overwrite errno.
    auto fail = [&](const QString& what, int error) {
        ::close(descriptor);
        ::unlink(nativeTemporary.constData());
        throwSystemError(what, error);
    };
    if (const int error = writeFully(descriptor, bytes); error != 0) {
        fail(QStringLiteral("Cannot write a file"), error);
    }
    // Synced before the rename; otherwise a crash could leave the final name on data that never
    // reached the disk.
    if (const int error = syncNow(descriptor); error != 0) {
        fail(QStringLiteral("Cannot flush a file"), error);
    }
    // Some file systems report a write error only at close. The descriptor must not be closed a
    // second time, hence no fail() here.
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        throwSystemError(QStringLiteral("Cannot close a file"), error);
    }
    if (::rename(nativeTemporary.constData(), nativePath(path).constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        throwSystemError(QStringLiteral("Cannot replace a file"), error);
    }
    syncFolderEntries(QFileInfo(path).absolutePath());
}

// The wide signed result keeps -1 apart from every real id: a 32-bit id of 4294967295 stays that
// number and does not turn into -1.
long long peerUserId(long long socketDescriptor) noexcept
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (socketDescriptor < 0 ||
        ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return -1;
    }
    return static_cast<long long>(credentials.uid);
}

bool isOwnUserPeer(long long socketDescriptor) noexcept
{
    // An unknown peer gives -1, which no effective user id equals after the widening, so it is
    // refused.
    return peerUserId(socketDescriptor) == static_cast<long long>(::geteuid());
}

} // namespace base
