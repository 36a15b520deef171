/*
 * Chains futures that turn the archive folder into one sealed container and back, with the heavy
 * work done in workers. An export derives the key from the phrase seed, asks the archive for its
 * root, zips and encrypts in an isolate task, and then removes its temporary folder whether or not
 * that worked. Opening chooses between two decoders by the key material the job carries. The
 * reminder check looks at the preferences first and asks the stores only when those leave the
 * answer open. The steps of one export share a small state object, as the store itself keeps
 * nothing between calls.
 */
#include "app/services/backup_store.h"

#include "app/crypto/backup_keys.h"
#include "app/crypto/qvc.h"
#include "app/crypto/qvf.h"
#include "app/services/app_flags.h"
#include "app/services/archive_startup.h"
#include "app/services/chat_store.h"
#include "app/services/passkey_seed.h"
#include "app/services/secure_store.h"
#include "app/services/zip_directory.h"
#include "mosswick/src/files/file_helpers.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>

#include <memory>
#include <optional>

namespace app {
namespace {

// The container's "createdAt" is read on the UI thread and handed to the worker
// as a value, so the worker shares no clock with the caller.
class FixedClock final : public base::Clock
{
public:
    // The clock interface answers microseconds, so 1,500 ms are held as 1,500,000.
    explicit FixedClock(std::int64_t ms) : _micros(ms * 1000) {}
    [[nodiscard]] std::int64_t nowMicros() const override { return _micros; }

private:
    std::int64_t _micros;
};

// One job type serves both decoders: when `keys` is set the source is opened as a sealed file and
// `backupKey` is not read; when it is empty the source is opened as a backup with `backupKey`.
struct UnwrapJob
{
    QString source;
    QString target;
    base::SecretBytes backupKey;      // sealed backups
    std::optional<IdentityKeys> keys; // sealed files
};

// The decoders' failures keep their types (the import tells another seed from
// damage by them), so this runs as a plain worker rather than an isolate task;
// progress is posted back to `context`'s thread.
QFuture<void> runUnwrap(QObject* context, UnwrapJob job, const ProgressCallback& onProgress)
{
    QPointer<QObject> home(context);
    ProgressCallback report;
    // Without a callback `report` stays an empty function and is handed to the decoder like that.
    if (onProgress) {
        report = [home, onProgress](double fraction) {
            if (home) {
                // The queued call runs from the event loop of the thread `home` lives in, so
                // onProgress is not entered from the worker, and Qt drops the call if the object
                // is destroyed before delivery.
                QMetaObject::invokeMethod(
                    home.data(), [onProgress, fraction]() { onProgress(fraction); }, Qt::QueuedConnection);
            }
        };
    }
    // The worker owns the whole job, keys included, so it reads nothing from the store while it
    // runs.
    return base::runInWorker([job = std::move(job), report]() {
        if (job.keys) {
            (void)decryptQvf(job.source, job.target, *job.keys, report);
        } else {
            (void)decryptQvc(job.backupKey.view(), job.source, job.target, report);
        }
    });
}

} // namespace

namespace detail {

void buildBackup(const BackupJob& job)
{
    // The zip is the plaintext of the whole archive: the worker drops it itself,
    // also when nobody waits for the result any more.
    const QString zipPath = job.zipPath;
    // Set up before the zip is made, so a zip that fails halfway is removed too, as is one whose
    // encryption throws.
    const auto dropZip = qScopeGuard([&zipPath]() { QFile::remove(zipPath); });
    zipDirectorySync(job.archiveRoot, zipPath);
    encryptQvc(job.backupKey.view(), zipPath, job.name, job.targetPath, FixedClock(job.createdAtMs));
}

} // namespace detail

BackupStore::BackupStore(Dependencies dependencies, QObject* parent) : QObject(parent), _deps(std::move(dependencies))
{}

QFuture<void> BackupStore::writeTo(const QString& target, const QString& name)
{
    struct Export
    {
        std::optional<base::SecretBytes> backupKey;
        QString tempDir;
    };
    // Filled step by step: the first continuation sets the key, the second the folder, and the
    // last reads the folder, whose name is still empty when the seed or the archive failed.
    auto state = std::make_shared<Export>();
    return _deps.passkeys.seed()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, state](const base::SecretBytes& seed) {
                                                                // The key has to be put aside here, because the next
                                                                // continuation receives only the root path.
                                                                state->backupKey = deriveBackupKeys(seed).backupKey();
                                                                return _deps.archive.prepareExport();
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(
                  this,
                  [this, state, target, name](const QString& root) {
                      // The folder is made before the isolate task starts, so a failure here is
                      // not an IsolateTaskException and gets past the handler below unchanged.
                      state->tempDir = mosswick::createAppTempDir(kExportTempPrefix.toString());
                      // The fields are given by position and several are plain strings, so the
                      // order must stay that of the struct: root, zip, target, key, name, time.
                      detail::BackupJob job{root,   QDir(state->tempDir).filePath(kExportZipName.toString()),
                                            target, *state->backupKey,
                                            name,   _deps.clock.nowMs()};
                      return base::runIsolateTask<void>(
                          [](const detail::BackupJob& j, const base::TaskProgress&) { detail::buildBackup(j); },
                          std::move(job));
                  }))
        .unwrap()
        .onFailed(base::continuationContext(),
                  base::whileAlive(this,
                                   [target](const base::IsolateTaskException& error) {
                                       // Only a failure of the isolate task is caught here. With
                                       // the reason "disk full" and the target "/b/a.qvb" the text
                                       // becomes "backup failed: disk full (/b/a.qvb)".
                                       throw base::FileSystemError(kBackupFailedPrefix + error.message() +
                                                                   QStringLiteral(" (") + target + QLatin1Char(')'));
                                   }))
        .then(base::continuationContext(), base::whileAlive(this, [state](QFuture<void> done) {
                  // The folder of the zip goes in every outcome.
                  if (!state->tempDir.isEmpty()) {
                      // Reached after a failure as well, because this continuation takes the
                      // future itself and not its value. The check for an empty name is essential:
                      // a QDir with an empty path means the working directory, which would then be
                      // deleted.
                      QDir(state->tempDir).removeRecursively();
                  }
                  done.waitForFinished(); // passes the failure on
              }));
}

QFuture<void> BackupStore::unwrap(const QString& source, const QString& target, const ProgressCallback& onProgress,
                                  bool sealed)
{
    // Both ways end in runUnwrap and differ in where the key comes from: the phrase seed for a
    // backup, the stored key pair for a sealed file.
    if (sealed) {
        return _deps.passkeys.seed()
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, source, target, onProgress](const base::SecretBytes& seed) {
                                       // The empty braces leave `keys` unset, and that is what
                                       // selects the backup decoder.
                                       return runUnwrap(
                                           this, UnwrapJob{source, target, deriveBackupKeys(seed).backupKey(), {}},
                                           onProgress);
                                   }))
            .unwrap();
    }
    return _deps.secureStore.loadKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, source, target, onProgress](const IdentityKeys& keys) {
                                   return runUnwrap(this, UnwrapJob{source, target, {}, keys}, onProgress);
                               }))
        .unwrap();
}

QFuture<bool> BackupStore::needsAttention()
{
    // The order of the checks decides. An enabled cloud copy silences the reminder even with 5
    // changes counted; without it, one counted change is enough for a reminder; with none, a known
    // time of the last backup means no reminder, and only a profile without such a time is asked
    // for its data.
    if (_deps.flags.cloudCopy().enabled()) {
        return QtFuture::makeReadyFuture(false);
    }
    if (_deps.flags.backupChangeCount() > 0) {
        return QtFuture::makeReadyFuture(true);
    }
    if (!_deps.flags.lastBackupAt()) {
        return hasBackupableData();
    }
    return QtFuture::makeReadyFuture(false);
}

QFuture<bool> BackupStore::hasBackupableData()
{
    // The contacts are asked first, and the messages only when there are none.
    return _deps.secureStore.loadContacts()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this](const QList<Contact>& contacts) {
                                                                return contacts.isEmpty()
                                                                           ? _deps.chats.hasAnyMessages()
                                                                           : QtFuture::makeReadyFuture(true);
                                                            }))
        .unwrap();
}

QString BackupStore::backupsDirectory(const QString& appSupportDir, ProfileSlot slot)
{
    // For "/data" the result is "/data/backups", or "/data/backups_decoy" for the decoy. The two
    // folders lie side by side, so wiping one leaves the other alone.
    const QString name =
        kBackupsFolderName.toString() + (slot == ProfileSlot::decoy ? kDecoyFolderSuffix.toString() : QString());
    return QDir(appSupportDir).filePath(name);
}

QFuture<void> BackupStore::wipe(const QString& appSupportDir, ProfileSlot slot)
{
    const QString folder = backupsDirectory(appSupportDir, slot);
    // The path is worked out beforehand and captured by value, so the worker depends on no object.
    // A folder that does not exist is left as success.
    return base::runInWorker([folder]() {
        QDir dir(folder);
        if (dir.exists()) {
            dir.removeRecursively(); // what stays is gone with the next wipe
        }
    });
}

} // namespace app
