/*
 * Downloads both cloud copies into one working folder and zips the merged files. download() makes
 * the folder, runs steps() and then closes the stores and cleans up, whichever way steps() ended.
 * steps() places all sealed objects first and then adds the legacy files that are still absent on
 * disk, so the sealed copy wins where both hold a path.
 */
#include "app/services/cloud_restore.h"

#include "app/crypto/backup_keys.h"
#include "app/services/app_flags.h"
#include "app/services/backup_import.h"
#include "app/services/cloud_copy_layouts.h"
#include "app/services/cloud_sync_service.h"
#include "app/services/passkey_seed.h"
#include "app/services/zip_directory.h"

#include "base/future_coroutine.h"
#include "base/isolate_task.h"
#include "mosswick/src/files/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace app {

namespace {

const QString kArchiveFolder = QStringLiteral("archive");

// Lives in the frame of download() and is filled by steps() through a pointer, so stores opened
// before a failure can still be closed. After an early failure some or all members are null.
struct Restore
{
    std::shared_ptr<jessamor::CloudStore> sealedStore;
    std::shared_ptr<jessamor::CloudStore> legacyStore;
    std::unique_ptr<SealedCopyLayout> sealed;
    std::unique_ptr<PlainCopyLayout> legacy;
};

base::Async<std::optional<QString>> steps(CloudSyncService* sync, Restore* r, QString folder,
                                          CloudDownloadProgress progress)
{
    const CloudSyncServices& s = sync->services();
    const QString url = s.flags.cloudCopy().url();
    const base::SecretBytes seed = co_await base::awaitWhileAlive(sync, s.seed.seed());
    auto keys = std::make_shared<const BackupKeys>(deriveBackupKeys(seed));
    // The working folder serves as the scratch folder too, so containers left behind by a failed
    // fetch go away with it.
    r->sealed = std::make_unique<SealedCopyLayout>(keys, folder, nullptr);
    r->legacy = std::make_unique<PlainCopyLayout>(nullptr);
    r->sealedStore =
        co_await base::awaitWhileAlive(sync, openCloudStore(sync->storeServices(), url, CloudCopyKind::sealed));
    r->legacyStore =
        co_await base::awaitWhileAlive(sync, openCloudStore(sync->storeServices(), url, CloudCopyKind::legacy));

    QList<jessamor::CloudObject> sealedObjects;
    try {
        sealedObjects = co_await base::awaitWhileAlive(sync, r->sealedStore->list());
    } catch (...) {
        // This one kind of failure counts as an empty sealed copy, and the restore goes on with
        // the legacy one. Any other error ends it.
        if (!jessamor::isIdsLimit(std::current_exception())) {
            throw;
        }
    }
    QList<jessamor::CloudObject> legacyObjects;
    try {
        legacyObjects = co_await base::awaitWhileAlive(sync, r->legacyStore->list());
    } catch (...) {
        // Tolerated only when the sealed copy gave objects. With none, swallowing the error would
        // report an empty cloud instead of a failed download.
        if (sealedObjects.isEmpty() || !jessamor::isIdsLimit(std::current_exception())) {
            throw;
        }
    }
    if (sealedObjects.isEmpty() && legacyObjects.isEmpty()) {
        co_return std::nullopt;
    }

    const QString archive = QDir(folder).filePath(kArchiveFolder);
    QDir().mkpath(archive);
    // An upper bound for now, since a file held by both copies is counted twice until the sealed
    // names are known.
    qsizetype total = sealedObjects.size() + legacyObjects.size();
    qsizetype done = 0;
    progress(0, total);
    for (const jessamor::CloudObject& object : sealedObjects) {
        co_await base::awaitWhileAlive(sync, r->sealed->fetch(*r->sealedStore, object, archive));
        progress(++done, total);
    }
    QList<jessamor::CloudObject> missing;
    for (const jessamor::CloudObject& object : legacyObjects) {
        // Runs after all sealed files are placed, because their relative paths show only on disk.
        // The path is checked before it is used: "../x" would land outside the archive folder, so
        // such an object is skipped without an error.
        if (isSafeObjectPath(object.path) && !QFile::exists(QDir(archive).filePath(object.path))) {
            missing.append(object);
        }
    }
    // With 10 sealed and 12 legacy objects the total starts at 22; if 3 of the legacy ones are
    // missing on disk, it drops to 13.
    total = done + missing.size();
    for (const jessamor::CloudObject& object : missing) {
        co_await base::awaitWhileAlive(sync, r->legacy->fetch(*r->legacyStore, object, archive));
        progress(++done, total);
    }
    // Lies beside the archive folder, not in it, so the zip does not take itself in and survives
    // the removal below.
    const QString zip = QDir(folder).filePath(kCloudZipName);
    co_await base::awaitWhileAlive(sync, zipDirectory(archive, zip));
    QFuture<void> removing = base::runInWorker([archive]() { QDir(archive).removeRecursively(); });
    co_await base::awaitWhileAlive(sync, removing);
    co_return zip;
}

base::Async<std::optional<QString>> download(CloudSyncService* sync, CloudDownloadProgress progress)
{
    QFuture<QString> creating =
        base::runInWorker([dir = sync->services().tempDir]() { return createCloudWorkingFolder(dir, kCloudRestoreTempPrefix); });
    const QString folder = co_await base::awaitWhileAlive(sync, creating);
    Restore r;
    std::optional<QString> zip;
    // C++ allows no co_await inside a catch handler, so the failure is kept here and thrown again
    // after the cleanup.
    std::exception_ptr failure;
    try {
        // steps() writes through &r, so this frame must not go on before steps() has ended.
        zip = co_await base::awaitFuture(steps(sync, &r, folder, std::move(progress)).future);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const auto& store : {r.sealedStore, r.legacyStore}) {
        if (store) {
            store->close();
        }
    }
    // After a success the folder stays, because the returned zip lies in it; removing it is then
    // left to the caller.
    if (failure || !zip) {
        QFuture<void> removing = base::runInWorker([folder]() { QDir(folder).removeRecursively(); });
        co_await base::awaitFuture(removing);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return zip;
}

} // namespace

QFuture<std::optional<QString>> downloadCloudCopyAsZip(CloudSyncService& sync, CloudDownloadProgress progress)
{
    return download(&sync, std::move(progress)).future;
}

} // namespace app
