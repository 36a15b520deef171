/*
 * Brings a storage data file back from its ".bak" neighbour when it has vanished, and renews that
 * neighbour after use. The read, write and remove templates restore first, then run the caller's
 * operation; a read or write is followed by a backup, while a remove drops the backup before the
 * operation. Failures to restore or to drop a backup are thrown and stop the operation, but
 * failures to make one are only logged. The state is the files on disk, so calls for one data file
 * must not overlap.
 */
#include "mosswick/src/files/secure_storage_file_guard.h"

#include "mosswick/src/files/file_helpers.h"

#include "base/errors.h"
#include "base/private_files.h"
#include "base/secure_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace mosswick {

namespace {

const QString kBackupSuffix = QStringLiteral(".bak");
const QString kBackupTemporarySuffix = QStringLiteral(".bak.tmp");
const QString kRestoreFailure = QStringLiteral("A secure-storage entry could not be restored from its backup");
const QString kDropFailure = QStringLiteral("A secure-storage backup could not be removed: ");

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Whether something stands at the path (a dangling link counts).
bool exists(const QString& path)
{
    struct stat info = {};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

QString missingReason(const QString& dataFile)
{
    return QStringLiteral("data file missing (") + QFileInfo(dataFile).fileName() + QLatin1Char(')');
}

} // namespace

SecureStorageFileGuard::SecureStorageFileGuard(Log log) : _log(std::move(log)) {}

QString SecureStorageFileGuard::backupPathOf(const QString& dataFile)
{
    return dataFile + kBackupSuffix;
}

void SecureStorageFileGuard::report(const QString& text) const noexcept
{
    if (_log) {
        try {
            _log(text);
        } catch (...) {
            // A log that fails must not fail the storage.
        }
    }
}

void SecureStorageFileGuard::restoreIfMissing(const QString& dataFile) const
{
    const QString backup = backupPathOf(dataFile);
    if (exists(dataFile) || !exists(backup)) {
        return;
    }
    try {
        // A copy through a temporary file and a rename: the backup itself stays.
        (void)copyFileTo(backup, dataFile, [this](const QString& text) { report(text); });
    } catch (const base::FileSystemError& e) {
        report(kGuardRestoreFailedLog + e.message() + QStringLiteral(" (after: ") + missingReason(dataFile) +
               QLatin1Char(')'));
        throw base::SecureStorageError(kRestoreFailure);
    }
    report(kGuardRestoredLog + missingReason(dataFile));
}

void SecureStorageFileGuard::restoreMissing(const QString& folder) const
{
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        // "key.bak" gives "key"; a bare ".bak" has no data file name, and a leftover "key.bak.tmp"
        // does not end in the suffix.
        if (name.endsWith(kBackupSuffix) && name.size() > kBackupSuffix.size()) {
            restoreIfMissing(dir.filePath(name.chopped(kBackupSuffix.size())));
        }
    }
}

void SecureStorageFileGuard::makeBackup(const QString& dataFile) const
{
    const QString temporary = dataFile + kBackupTemporarySuffix;
    const QByteArray nativeTemporary = nativePath(temporary);
    ::unlink(nativeTemporary.constData());
    // The link gets a temporary name because link refuses an existing one, and the old backup
    // stays until the rename replaces it. Both names share one file: the backup keeps the old
    // content only if a later write replaces the data file rather than changing it in place.
    if (::link(nativePath(dataFile).constData(), nativeTemporary.constData()) != 0) {
        const int error = errno;
        if (error == EPERM || error == EXDEV || error == EOPNOTSUPP || error == EMLINK) {
            // A file system without hard links gets a copy instead.
            (void)copyFileTo(dataFile, backupPathOf(dataFile), [this](const QString& text) { report(text); });
            return;
        }
        throw base::FileSystemError(QStringLiteral("Cannot link the backup: ") + base::systemErrorText(error));
    }
    // When the backup already links to this same file, rename reports success and does nothing, so
    // the temporary name stays until the next makeBackup or discardBackup unlinks it.
    if (::rename(nativeTemporary.constData(), nativePath(backupPathOf(dataFile)).constData()) != 0) {
        const int error = errno;
        ::unlink(nativeTemporary.constData());
        throw base::FileSystemError(QStringLiteral("Cannot put the backup in place: ") +
                                    base::systemErrorText(error));
    }
    base::syncFolder(QFileInfo(dataFile).absolutePath());
}

// Follows a read, which is not expected to change the entry, so an existing backup is kept and no
// new link is made.
void SecureStorageFileGuard::backupIfMissing(const QString& dataFile) const noexcept
{
    try {
        if (exists(dataFile) && !exists(backupPathOf(dataFile))) {
            makeBackup(dataFile);
        }
    } catch (const base::Error& e) {
        report(kGuardBackupFailedLog + e.message());
    } catch (const std::exception& e) {
        report(kGuardBackupFailedLog + QString::fromLocal8Bit(e.what()));
    }
}

void SecureStorageFileGuard::refreshBackup(const QString& dataFile) const noexcept
{
    try {
        // A write that left no data file keeps the backup: only a deliberate
        // delete drops it.
        if (exists(dataFile)) {
            makeBackup(dataFile);
        }
    } catch (const base::Error& e) {
        report(kGuardBackupFailedLog + e.message());
    } catch (const std::exception& e) {
        report(kGuardBackupFailedLog + QString::fromLocal8Bit(e.what()));
    }
}

// In a remove this runs before the data file goes: a stop between the two leaves an entry without
// a backup, whereas the other order would leave a backup that brings the deleted entry back.
void SecureStorageFileGuard::discardBackup(const QString& dataFile) const
{
    ::unlink(nativePath(dataFile + kBackupTemporarySuffix).constData());
    // ENOENT means there was no backup to drop, which counts as success.
    if (::unlink(nativePath(backupPathOf(dataFile)).constData()) != 0 && errno != ENOENT) {
        throw base::SecureStorageError(kDropFailure + base::systemErrorText(errno));
    }
}

} // namespace mosswick
