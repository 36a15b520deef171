/*
 * Brings the local archive folder and the copies under two storage ids into step, one run at a
 * time. A run makes a working folder, pulls and merges the legacy side and then the sealed side
 * against one scan of the archive, exports the archive again if something changed, and pushes from
 * a second scan. A `Side` carries client, layout, listing and transfer lists from step to step,
 * while the digest cache and the export and rerun flags outlive the run. Data changes that arrive
 * during a run only set those flags, and the end of the run starts the next one. The rest deletes
 * or probes both ids and turns failures into log and user text.
 */
#include "app/services/cloud_sync_service.h"

#include "app/crypto/backup_keys.h"
#include "app/crypto/envelope.h"
#include "app/generated/app_localizations.h"
#include "app/services/app_flags.h"
#include "app/services/archive_ledger.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/backup_import.h"
#include "app/services/file_digest.h"
#include "app/services/passkey_seed.h"
#include "app/services/secure_store.h"
#include "app/services/zip_directory.h"

#include "base/future_coroutine.h"
#include "base/futures.h"
#include "base/isolate_task.h"
#include "mosswick/src/files/file_helpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace app {

namespace {

const QString kProgressSeparator = QStringLiteral(" / ");
const QString kPullPrefix = QStringLiteral("pull_");

// One regular file of a listing, before its digest.
struct FoundFile
{
    QString relativePath;
    QString absolutePath;
    LocalFile stat;
};

QList<FoundFile> listRegularFiles(const QString& folder)
{
    QList<FoundFile> found;
    // The trailing slash makes the test below match whole folder names: with "/data/arc/" a file
    // in "/data/arc2" is not taken for one inside.
    const QString prefix = QDir(folder).absolutePath() + QLatin1Char('/');
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info
        {};
        // lstat describes a link itself, not its target, so links fail the regular-file test.
        // Folders are dropped here too, as is a file that vanished after it was listed.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        QString relative = QFileInfo(path).absoluteFilePath();
        if (!relative.startsWith(prefix)) {
            continue;
        }
        relative = relative.mid(prefix.size()).replace(u'\\', u'/');
        if (relative.endsWith(u".tmp") || relative.endsWith(u".part")) {
            continue;
        }
        LocalFile file;
        file.size = info.st_size;
        // Whole milliseconds since the epoch: 12 s and 345,678,901 ns give 12345. The nanosecond
        // part is also kept in full below, so two writes within one millisecond can still be told
        // apart.
        file.modifiedMs = std::int64_t(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        file.modifiedNs = info.st_mtim.tv_nsec;
        file.inode = info.st_ino;
        found.append({relative, path, file});
    }
    return found;
}

// Compares the file stamps only. The digest is left out because the scan asks this before the
// fresh entry has one, to decide whether the cached digest may be reused.
bool sameFile(const LocalFile& a, const LocalFile& b)
{
    return a.size == b.size && a.modifiedMs == b.modifiedMs && a.modifiedNs == b.modifiedNs && a.inode == b.inode;
}

QString countText(qsizetype done, qsizetype total)
{
    return QString::number(done) + kProgressSeparator + QString::number(total);
}

// For the log: paths a and b give "2 [a, b]", no paths give "0 []".
QString pathList(const QStringList& paths)
{
    return QString::number(paths.size()) + QStringLiteral(" [") + paths.join(QStringLiteral(", ")) +
           QLatin1Char(']');
}

// Joins the merge results of the two sides of a run. A side that pulled nothing leaves the other's
// result unchanged, so the outcome is empty only if neither pulled. Counts add up, flags are true
// if either is, and the first read error is the one kept.
std::optional<BackupMergeResult> merged(const std::optional<BackupMergeResult>& a,
                                        const std::optional<BackupMergeResult>& b)
{
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    BackupMergeResult r = *a;
    r.added += b->added;
    r.deleted += b->deleted;
    r.messagesAdded += b->messagesAdded;
    r.updated += b->updated;
    r.vaultAdded += b->vaultAdded;
    r.vaultUpdated += b->vaultUpdated;
    r.changed = r.changed || b->changed;
    r.hasVaultData = r.hasVaultData || b->hasVaultData;
    r.items += b->items;
    if (!r.vaultReadError) {
        r.vaultReadError = b->vaultReadError;
    }
    return r;
}

// The largest archive document or ledger that the comparison below opens.
constexpr qint64 kMaxComparedBytes = 512LL * 1024 * 1024;

// Empty when the file does not open or is over the limit, which differs from an existing file of
// zero bytes. The size is tested before reading, so an oversized file is not loaded into memory.
std::optional<QByteArray> readBounded(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxComparedBytes) {
        return std::nullopt;
    }
    return file.readAll();
}

// An opened archive document as its members, each collection as its sorted elements
// (two devices may hold the same contacts or records in another order). The settings
// are left out: the merge does not read them, and each device keeps its own.
QStringList documentContent(const base::Json& document)
{
    // Each member becomes one string, so two documents can be compared as lists:
    // {"contacts":[2,1]} gives "contacts:1" and "2" joined by a line break, the same as for [1,2].
    // Only this level is sorted; an array nested inside an element keeps its order. Repeated
    // elements stay, so their number counts too.
    QStringList members;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.key() == kArchiveSettingsMember) {
            continue;
        }
        QStringList elements;
        if (it->is_array()) {
            for (const base::Json& element : *it) {
                elements << base::dumpJsonString(element);
            }
        } else if (it->is_object()) {
            for (auto member = it->begin(); member != it->end(); ++member) {
                elements << QString::fromStdString(member.key()) + u'=' + base::dumpJsonString(member.value());
            }
        } else {
            elements << base::dumpJsonString(*it);
        }
        elements.sort();
        members << QString::fromStdString(it.key()) + u':' + elements.join(u'\n');
    }
    members.sort();
    return members;
}

// Whether the local archive file holds what a pulled one holds and nothing more, as
// far as a merge reads it. A file that is missing or does not open counts as holding
// more, so that it is pushed. Blocks: call it in a worker.
bool holdsSameContent(const IdentityKeys& keys, const QString& relativePath, const QString& pulledFile,
                      const QString& localFile)
{
    if (relativePath.endsWith(kSealedFileSuffix)) {
        return true; // a sealed file's name stands for its content
    }
    const std::optional<QByteArray> pulled = readBounded(pulledFile);
    const std::optional<QByteArray> local = readBounded(localFile);
    if (!pulled || !local) {
        return false;
    }
    // Equal bytes settle it without any decoding or decryption. Unequal bytes prove nothing yet
    // for the two formats below; for other files they lead to false.
    if (*pulled == *local) {
        return true;
    }
    // Text that does not decode, decrypt or parse on either side ends in the false below, so a
    // damaged file counts as different and does not fail the run.
    try {
        // A ledger is compared as a sorted list of its entries, so the same entries in another
        // order are equal.
        if (QFileInfo(relativePath).fileName() == kLedgerFileName) {
            QStringList a = splitLedgerText(decodeUtf8Strict(*pulled, kLedgerFileName));
            QStringList b = splitLedgerText(decodeUtf8Strict(*local, kLedgerFileName));
            a.sort();
            b.sort();
            return a == b;
        }
        if (relativePath.endsWith(u".qv1e")) {
            const auto open = [&keys, &relativePath](const QByteArray& bytes) {
                const EnvelopeContent content = decryptEnvelope(decodeUtf8Strict(bytes, relativePath), keys);
                return documentContent(base::parseJson(content.text.toUtf8(), relativePath));
            };
            return open(*pulled) == open(*local);
        }
    } catch (...) {
    }
    return false;
}

} // namespace

// The six X are replaced by random characters, so runs sharing one `tempDir` get separate folders.
// Throws when the folder cannot be made. The caller owns the folder and has to remove it.
QString createCloudWorkingFolder(const QString& tempDir, QStringView prefix)
{
    if (tempDir.isEmpty()) {
        return mosswick::createAppTempDir(prefix.toString());
    }
    QDir().mkpath(tempDir);
    QTemporaryDir dir(QDir(tempDir).filePath(prefix.toString() + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        throw base::FileSystemError(QStringLiteral("cannot create a working folder: ") + dir.errorString());
    }
    // Without this the folder would be deleted when `dir` goes out of scope at the return, before
    // the caller could use it.
    dir.setAutoRemove(false);
    return dir.path();
}

namespace {

// The outcome of the removal is not looked at, so files left behind do not turn a finished run
// into a failed one.
QFuture<void> removeFolder(const QString& folder)
{
    return base::runInWorker([folder]() { QDir(folder).removeRecursively(); });
}

} // namespace

// One storage id's side of a run.
struct CloudSyncService::Side
{
    // Null until `steps` has opened the client; `run` closes whichever clients exist, however the
    // run ended.
    std::shared_ptr<jessamor::CloudStore> store;
    std::unique_ptr<CloudCopyLayout> layout;
    // The listing taken before this side's pull and push. It is not refreshed after uploads, which
    // is why `verify` lists again.
    RemoteMap remote;
    // Paths for the closing log line: `got` holds object paths on the server, `put` relative paths
    // in the archive folder.
    QStringList got;
    QStringList put;
};

// The steps of one run, as one coroutine over the service.
struct CloudSyncRun
{
    using Side = CloudSyncService::Side;

    // Fetches the objects the layout has not seen, packs them into a zip and feeds that through
    // the archive reader into the merge. Objects are marked seen only after the merge has
    // succeeded; a failure before that leaves them unmarked. Returns no result when there was
    // nothing new, which `merged` and the export test in `steps` tell apart from a merge without
    // changes.
    static base::Async<std::optional<BackupMergeResult>> pull(CloudSyncService* self, Side* side,
                                                              LocalFileMap local, QString tempDir)
    {
        const QList<jessamor::CloudObject> unseen = side->layout->unseen(side->remote, local);
        if (unseen.isEmpty()) {
            co_return std::nullopt;
        }
        const QString label = side->layout->label();
        const QString folder = QDir(tempDir).filePath(kPullPrefix + label);
        QDir().mkpath(folder);
        self->setProgress(countText(0, unseen.size()));
        for (qsizetype i = 0; i < unseen.size(); ++i) {
            // Objects are fetched one after another into the same folder, and the first failure
            // ends the pull before anything is merged.
            co_await base::awaitWhileAlive(self, side->layout->fetch(*side->store, unseen[i], folder));
            self->setProgress(countText(i + 1, unseen.size()));
        }
        const QString zip = QDir(tempDir).filePath(kPullPrefix + label + QStringLiteral(".zip"));
        co_await base::awaitWhileAlive(self, zipDirectory(folder, zip));
        const ArchiveZipData data = co_await base::awaitWhileAlive(self, self->_s.archive.readZip(zip));
        const BackupPayload payload = BackupPayload::fromZip(data);
        const BackupMergeResult result =
            co_await base::awaitWhileAlive(self, mergeBackupPayload(self->_s.merge, payload, true));
        QSet<QString> sameAsLocal; // object paths whose local file holds just what they hold
        // Comparing makes sense only if the merge left the stores as they were. After a change
        // `steps` exports the archive again, so the local files scanned here are out of date
        // anyway.
        if (!result.changed) {
            QList<std::pair<QString, QString>> placed; // object path, relative path
            for (const jessamor::CloudObject& object : unseen) {
                // An object without a local file at its path has nothing to be compared with and
                // falls to the plain `markSeen` below.
                if (const QString path = side->layout->fetchedPath(object); local.find(path)) {
                    placed.append({object.path, path});
                }
            }
            const IdentityKeys keys = co_await base::awaitWhileAlive(self, self->_s.merge.secureStore.loadKeyPair());
            // Reading and decrypting block, so they go to a worker. The lambda holds copies,
            // including the archive root read here beforehand, and touches no state of the
            // service.
            QFuture<QSet<QString>> comparing = base::runInWorker(
                [keys, placed, folder, root = self->_s.archive.root()]() {
                    QSet<QString> same;
                    for (const auto& [name, path] : placed) {
                        if (holdsSameContent(keys, path, QDir(folder).filePath(path), QDir(root).filePath(path))) {
                            same.insert(name);
                        }
                    }
                    return same;
                });
            sameAsLocal = co_await base::awaitWhileAlive(self, comparing);
        }
        // A file with the same content is recorded together with its local state. Any other is
        // recorded as seen alone, so that a local file holding more than the pulled one still gets
        // pushed.
        for (const jessamor::CloudObject& object : unseen) {
            if (sameAsLocal.contains(object.path)) {
                side->layout->markSeenAsLocal(object, local);
            } else {
                side->layout->markSeen(object);
            }
            side->got.append(object.path);
        }
        self->log(kCloudSyncTag + label + QStringLiteral(" pulled ") + QString::number(unseen.size()) +
                  QStringLiteral(": +") + QString::number(result.messagesAdded) + QStringLiteral(" msg, contacts +") +
                  QString::number(result.added) + QStringLiteral("/~") + QString::number(result.updated) +
                  QStringLiteral(", vault +") + QString::number(result.vaultAdded) + QStringLiteral("/~") +
                  QString::number(result.vaultUpdated) + QStringLiteral(", deleted ") +
                  QString::number(result.deleted));
        co_return result;
    }

    // Uploads the files that differ from this side's listing, one at a time. Pruning and saving
    // come last, so a failed upload skips both and the layout's state is not saved here.
    static base::Async<void> push(CloudSyncService* self, Side* side, QString folder, LocalFileMap local)
    {
        QList<std::pair<QString, LocalFile>> changed;
        for (const auto& [path, file] : local) {
            if (side->layout->differs(path, file.sha256, side->remote)) {
                changed.append({path, file});
            }
        }
        self->setProgress(changed.isEmpty() ? QString() : countText(0, changed.size()));
        // Files with the suffix ".qvf" go last, and within each group the smaller go first: a.qvf
        // of 10 bytes, b of 900 and c of 50 are sent as c, b, a.qvf. An interrupted push has then
        // already sent the small documents. Equal sizes keep the order of the map.
        std::stable_sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) {
            const bool aSealed = a.first.endsWith(u".qvf");
            const bool bSealed = b.first.endsWith(u".qvf");
            if (aSealed != bSealed) {
                return !aSealed;
            }
            return a.second.size < b.second.size;
        });
        for (qsizetype i = 0; i < changed.size(); ++i) {
            const auto& [path, file] = changed[i];
            co_await base::awaitWhileAlive(
                self, side->layout->put(*side->store, path, QDir(folder).filePath(path), file.sha256));
            // Added only once the upload has finished.
            side->put.append(path);
            self->setProgress(countText(i + 1, changed.size()));
        }
        side->layout->prune(side->remote, local);
        side->layout->save();
    }

    // Checks the sealed copy on the server against the files just pushed. A negative answer is no
    // failure: the verified flag stays unset and the next dual run checks again.
    static base::Async<void> verify(CloudSyncService* self, Side* side, QString folder, LocalFileMap local)
    {
        const QList<jessamor::CloudObject> listing = co_await base::awaitWhileAlive(self, side->store->list());
        // Valid only for the sealed side, whose layout `steps` creates as this type; passing the
        // legacy side would be undefined behaviour.
        auto* layout = static_cast<SealedCopyLayout*>(side->layout.get());
        // The progress callback is handed to the layout and may be called after the service is
        // gone, hence a guarded pointer in place of `self`.
        QPointer<CloudSyncService> guard(self);
        QFuture<bool> verifying = layout->verify(*side->store, remoteMapOf(listing), local, folder,
                                                 [guard](qsizetype done, qsizetype total) {
                                                     if (guard) {
                                                         guard->setProgress(countText(done, total));
                                                     }
                                                 });
        const bool ok = co_await base::awaitWhileAlive(self, verifying);
        self->log(kCloudSyncTag + QStringLiteral("sealed copy verify: ") +
                  (ok ? QStringLiteral("ok") : QStringLiteral("not yet")));
        if (ok) {
            self->_s.flags.cloudCopy().setSealedVerified();
        }
    }

    static base::Async<void> steps(CloudSyncService* self, Side* legacy, Side* sealed, QString tempDir,
                                   std::shared_ptr<CloudSyncResult> result)
    {
        AppFlags& flags = self->_s.flags;
        const std::int64_t startedMs = self->_s.clock.nowMs();
        const QString url = flags.cloudCopy().url();
        legacy->layout = std::make_unique<PlainCopyLayout>(&flags);
        legacy->layout->load();
        legacy->store = co_await base::awaitWhileAlive(
            self, openCloudStore(self->storeServices(), url, CloudCopyKind::legacy));
        // Taken and cleared before the first scan, so a change that arrives during the run sets it
        // again for the next one. If this run fails, `run` sets it back.
        const bool exportNeeded = self->_exportNeeded;
        self->_exportNeeded = false;
        const QString root = self->_s.archive.root();
        const LocalFileMap scanned = co_await base::awaitWhileAlive(self, self->scanLocal(root));

        try {
            legacy->remote = remoteMapOf(co_await base::awaitWhileAlive(self, legacy->store->list()));
        } catch (...) {
            // This one failure counts as an empty legacy listing, which the choice of mode below
            // turns into sealed. Other failures end the run.
            if (!jessamor::isIdsLimit(std::current_exception())) {
                throw;
            }
        }
        // An empty legacy listing gives sealed whatever was stored. Otherwise the stored mode
        // holds, and without one it is dual: three legacy objects on a first run mean both copies
        // are written, none means only the sealed one.
        const CloudCopyMode mode =
            legacy->remote.isEmpty() ? CloudCopyMode::sealed : flags.cloudCopy().mode().value_or(CloudCopyMode::dual);
        if (flags.cloudCopy().mode() != mode) {
            flags.cloudCopy().setMode(mode);
        }
        const bool retiring = flags.cloudCopy().legacyRetiring();
        // While retiring, the legacy copy is still pulled but no longer pushed, and a sealed
        // failure ends the run. The deletion further down depends on that.
        const bool dual = mode == CloudCopyMode::dual && !retiring;

        std::optional<BackupMergeResult> pulled;
        if (!legacy->remote.isEmpty()) {
            pulled = co_await base::awaitWhileAlive(self, pull(self, legacy, scanned, tempDir).future);
        }
        // In dual mode `push` saves this layout later; here no legacy push follows, so what the
        // pull marked as seen is saved now.
        if (!dual) {
            legacy->layout->save();
        }
        if (mode == CloudCopyMode::sealed && !retiring) {
            flags.cloudCopy().setLegacyPresent(!legacy->remote.isEmpty());
        }

        const base::SecretBytes seed = co_await base::awaitWhileAlive(self, self->_s.seed.seed());
        auto keys = std::make_shared<const BackupKeys>(deriveBackupKeys(seed));
        sealed->layout = std::make_unique<SealedCopyLayout>(keys, tempDir, &flags);
        sealed->layout->load();
        sealed->store = co_await base::awaitWhileAlive(
            self, openCloudStore(self->storeServices(), url, CloudCopyKind::sealed));

        // In dual mode a sealed failure is kept here and does not end the run, so the legacy copy
        // is still updated and the error is only stored. Without dual the sealed copy is the only
        // one written and its failure is thrown. Cancellation always ends the run.
        std::exception_ptr sealedFailure;
        try {
            sealed->remote = remoteMapOf(co_await base::awaitWhileAlive(self, sealed->store->list()));
            pulled = merged(pulled, co_await base::awaitWhileAlive(self, pull(self, sealed, scanned, tempDir).future));
        } catch (const base::CancelledError&) {
            throw;
        } catch (...) {
            if (!dual) {
                throw;
            }
            sealedFailure = std::current_exception();
            self->log(kCloudSyncTag + QStringLiteral("sealed pull failed: ") + cloudFailureForLog(sealedFailure));
        }

        // The archive folder itself serves when nothing was pending and no merge changed the
        // stores; otherwise the pushes take the folder that the export returns.
        QString folder = root;
        if (exportNeeded || (pulled && pulled->changed)) {
            folder = co_await base::awaitWhileAlive(self, self->_s.archiveStartup.prepareExport());
        }
        // Scanned again because pulls and export may have changed the files, and the digests given
        // to the pushes have to describe what is uploaded. Unchanged files take their digest from
        // the cache.
        const LocalFileMap local = co_await base::awaitWhileAlive(self, self->scanLocal(folder));
        if (dual) {
            co_await base::awaitWhileAlive(self, push(self, legacy, folder, local).future);
        }
        // After a failed sealed pull nothing is pushed there: its listing may be missing, or hold
        // objects that were not merged yet.
        if (!sealedFailure) {
            try {
                co_await base::awaitWhileAlive(self, push(self, sealed, folder, local).future);
                if (dual && !flags.cloudCopy().sealedVerified()) {
                    co_await base::awaitWhileAlive(self, verify(self, sealed, folder, local).future);
                }
            } catch (const base::CancelledError&) {
                throw;
            } catch (...) {
                if (!dual) {
                    throw;
                }
                sealedFailure = std::current_exception();
                self->log(kCloudSyncTag + QStringLiteral("sealed push failed: ") + cloudFailureForLog(sealedFailure));
            }
        }
        // A run without a sealed failure clears the error that an earlier run stored.
        flags.cloudCopy().setSealedError(
            sealedFailure ? std::optional<QString>(jessamor::describeCloudError(sealedFailure)) : std::nullopt);

        // Reached only after the sealed pull and push succeeded, since while retiring their
        // failures are thrown. The retiring flag is cleared after the deletion, so a failed
        // deletion leaves it set and a later run tries again.
        if (retiring) {
            if (!legacy->remote.isEmpty()) {
                co_await base::awaitWhileAlive(self, legacy->store->deleteAll());
                self->log(kCloudSyncTag + QStringLiteral("legacy copy deleted"));
            }
            static_cast<PlainCopyLayout*>(legacy->layout.get())->forget();
            legacy->layout->save();
            flags.cloudCopy().setLegacyRetiring(false);
            flags.cloudCopy().setLegacyPresent(false);
            flags.cloudCopy().setMode(CloudCopyMode::sealed);
        }

        // Set only at the end of a successful run, so after a failure `onAppBackgrounded` is not
        // held back by it.
        self->_lastSyncEndMs = self->_s.clock.nowMs();
        flags.cloudCopy().markSync();
        self->log(kCloudSyncTag + QStringLiteral("ok: ") + legacy->layout->label() + QStringLiteral(" got ") +
                  pathList(legacy->got) + QStringLiteral(", put ") + pathList(legacy->put) + QStringLiteral("; ") +
                  sealed->layout->label() + QStringLiteral(" got ") + pathList(sealed->got) +
                  QStringLiteral(", put ") + pathList(sealed->put) + QStringLiteral(", ") +
                  QString::number(self->_s.clock.nowMs() - startedMs) + QStringLiteral("ms"));
        *result = CloudSyncResult{nullptr, pulled, true};
    }

    // Runs `steps` and cleans up however it ended. A failure of the steps comes back in the
    // result's `error`; only a failure to create the working folder is thrown. The result is
    // shared with `steps`, which fills it as its last act.
    static base::Async<CloudSyncResult> run(CloudSyncService* self)
    {
        QPointer<CloudSyncService> guard(self);
        QString tempDir;
        try {
            QFuture<QString> creating = base::runInWorker(
                [dir = self->_s.tempDir]() { return createCloudWorkingFolder(dir, kCloudSyncTempPrefix); });
            tempDir = co_await base::awaitWhileAlive(self, creating);
        } catch (...) {
            if (guard) {
                guard->setSyncing(false);
            }
            throw;
        }
        Side legacy;
        Side sealed;
        // Raw pointers into this coroutine's frame, for the destructor to reach the layouts. They
        // are cleared below, before the two sides are destroyed.
        self->_runSides = {&legacy, &sealed};
        auto result = std::make_shared<CloudSyncResult>();
        std::exception_ptr failure;
        try {
            co_await base::awaitWhileAlive(self, steps(self, &legacy, &sealed, tempDir, result).future);
        } catch (...) {
            failure = std::current_exception();
        }
        if (guard) {
            guard->_runSides.clear();
        }
        for (Side* side : {&legacy, &sealed}) {
            if (side->store) {
                side->store->close();
            }
        }
        // Awaited without tying it to the service, so the folder is removed even if the service
        // has gone. That is also why `guard` is tested again right after it.
        co_await base::awaitFuture(removeFolder(tempDir));
        if (!guard) {
            co_return CloudSyncResult{failure, std::nullopt, true};
        }
        if (failure) {
            self->log(kCloudSyncTag + QStringLiteral("failed: ") + cloudFailureForLog(failure));
            // `steps` cleared this at its start; without setting it again the next run could push
            // without exporting pending changes.
            self->_exportNeeded = true;
            self->_s.flags.cloudCopy().markSync(jessamor::describeCloudError(failure));
            *result = CloudSyncResult{failure, std::nullopt, true};
        }
        self->setProgress(QString());
        // Has to come before the restart below, because `sync` returns at once while the flag is
        // set.
        self->setSyncing(false);
        if (self->_rerun) {
            self->_rerun = false;
            self->start();
        }
        co_return *result;
    }
};

CloudSyncService::CloudSyncService(CloudSyncServices services, QObject* parent)
    : QObject(parent), _s(std::move(services))
{}

// A run may outlive the service, and its layouts hold a pointer to the flags, so they are told to
// let go. A side that the run has not reached yet has no layout.
CloudSyncService::~CloudSyncService()
{
    for (Side* side : std::as_const(_runSides)) {
        if (side->layout) {
            side->layout->detach();
        }
    }
}

void CloudSyncService::log(const QString& line) const
{
    _s.debugLog(line);
}

void CloudSyncService::setProgress(const QString& text)
{
    if (_progress == text) {
        return;
    }
    _progress = text;
    emit progressChanged(_progress);
}

void CloudSyncService::setSyncing(bool value)
{
    if (_syncing == value) {
        return;
    }
    _syncing = value;
    emit syncingChanged(value);
}

void CloudSyncService::start()
{
    // The connection is made once; a second one would call `onChanged` twice for each change.
    if (!_started) {
        _started = true;
        connect(&_s.flags.backupRevision(), &Revision::changed, this, [this]() { onChanged(); });
    }
    QPointer<CloudSyncService> self(this);
    // Catches what `run` throws; failures inside the steps are already logged there and arrive as
    // a normal result.
    sync().onFailed([self](const std::exception& e) {
        if (self) {
            self->log(kCloudSyncTag + QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
        }
        return CloudSyncResult{};
    });
}

void CloudSyncService::onChanged()
{
    // Several changes during one run collapse into a single further run, as both flags only
    // remember that something changed.
    _exportNeeded = true;
    if (_syncing) {
        _rerun = true;
    } else {
        start();
    }
}

QFuture<CloudSyncResult> CloudSyncService::sync()
{
    // A call during a run is not queued here; it gets a result with `ran` false. Callers that need
    // a later run set `_rerun` themselves.
    if (_syncing || !_s.flags.cloudCopy().enabled() || _s.flags.cloudCopy().url().isEmpty()) {
        return base::readyFuture(CloudSyncResult{});
    }
    setSyncing(true);
    setProgress(QString());
    // The run starting now scans the files afresh, so requests made before it are covered.
    _rerun = false;
    return CloudSyncRun::run(this).future;
}

void CloudSyncService::onAppBackgrounded()
{
    // Measured from the end of the last successful run: 29,999 ms later nothing happens, at 30,000
    // ms a run starts. Before the first success there is no limit.
    if (_lastSyncEndMs && _s.clock.nowMs() - *_lastSyncEndMs < kBackgroundSyncGapMs) {
        return;
    }
    start();
}

QFuture<CloudSyncResult> CloudSyncService::retireLegacyCopy()
{
    // Set before the test for a run under way, so the request is kept in the flags even when
    // `sync` does nothing.
    _s.flags.cloudCopy().setLegacyRetiring(true);
    if (_syncing) {
        _rerun = true;
        return base::readyFuture(CloudSyncResult{});
    }
    return sync();
}

namespace {

// The first failure stops it: if the legacy copy cannot be deleted, the sealed one is left
// untouched. Each client is closed before the next is opened.
base::Async<void> deleteCopies(CloudSyncService* self, QString url)
{
    static constexpr std::array<CloudCopyKind, 2> kinds{CloudCopyKind::legacy, CloudCopyKind::sealed};
    for (const CloudCopyKind kind : kinds) {
        const std::shared_ptr<jessamor::CloudStore> store =
            co_await base::awaitWhileAlive(self, openCloudStore(self->storeServices(), url, kind));
        try {
            co_await base::awaitWhileAlive(self, store->deleteAll());
        } catch (...) {
            store->close();
            throw;
        }
        store->close();
    }
}

base::Async<void> probeServer(CloudStoreServices services, QObject* owner, QString url)
{
    static constexpr std::array<CloudCopyKind, 2> kinds{CloudCopyKind::sealed, CloudCopyKind::legacy};
    for (const CloudCopyKind kind : kinds) {
        const std::shared_ptr<jessamor::CloudStore> store =
            co_await base::awaitWhileAlive(owner, openCloudStore(services, url, kind));
        try {
            (void)co_await base::awaitWhileAlive(owner, store->list());
        } catch (...) {
            store->close();
            // Only the sealed id may answer with the ids limit; for the legacy id the same answer
            // fails the probe.
            if (kind != CloudCopyKind::sealed || !jessamor::isIdsLimit(std::current_exception())) {
                throw;
            }
        }
        store->close();
    }
}

} // namespace

QFuture<void> CloudSyncService::deleteAll()
{
    QPointer<CloudSyncService> self(this);
    // The continuation is skipped when the deletion fails, so the cache and the etags are emptied
    // only after both copies are gone.
    return deleteCopies(this, _s.flags.cloudCopy().url()).future.then(QtFuture::Launch::Sync, [self]() {
        if (self) {
            self->_digestCache.clear();
            self->_s.flags.cloudCopy().setKnownEtags({});
        }
    });
}

QFuture<void> CloudSyncService::probe(const QString& baseUrl)
{
    return probeServer(storeServices(), this, baseUrl).future;
}

QFuture<LocalFileMap> CloudSyncService::scanLocal(const QString& folder)
{
    struct Scan
    {
        static base::Async<LocalFileMap> go(CloudSyncService* self, QString folder)
        {
            QFuture<QList<FoundFile>> listing = base::runInWorker([folder]() { return listRegularFiles(folder); });
            const QList<FoundFile> found = co_await base::awaitWhileAlive(self, listing);
            LocalFileMap map;
            QSet<QString> seen;
            for (const FoundFile& f : found) {
                LocalFile file = f.stat;
                const auto cached = self->_digestCache.constFind(f.relativePath);
                // An unchanged stamp reuses the digest and spares reading the file. The cache is
                // keyed by relative path, so the same path scanned in another folder matches only
                // if size, times and inode agree as well.
                if (cached != self->_digestCache.constEnd() && sameFile(*cached, file)) {
                    file.sha256 = cached->sha256;
                } else {
                    file.sha256 = co_await base::awaitWhileAlive(self, fileSha256(f.absolutePath));
                    ++self->_filesHashed;
                }
                self->_digestCache.insert(f.relativePath, file);
                map.insert(f.relativePath, file);
                seen.insert(f.relativePath);
            }
            // Drops entries for paths that this scan did not find, so the cache does not grow with
            // deleted files.
            for (auto it = self->_digestCache.begin(); it != self->_digestCache.end();) {
                it = seen.contains(it.key()) ? std::next(it) : self->_digestCache.erase(it);
            }
            co_return map;
        }
    };
    return Scan::go(this, folder).future;
}

QString cloudFailureForLog(const std::exception_ptr& failure)
{
    QString type = QStringLiteral("unknown");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        int status = 0;
        // The demangled name is allocated with malloc and has to be released with free. If
        // demangling fails the raw type name is used, and for exceptions not derived from
        // std::exception the type stays "unknown".
        char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        type = QString::fromUtf8(status == 0 && name ? name : typeid(e).name());
        std::free(name);
    } catch (...) {
    }
    return jessamor::describeCloudError(failure) + QLatin1Char('\n') + type;
}

namespace {

// Known codes get a translated text; for any other code the full error text is shown as it is.
QString userTextOf(const AppLocalizations& texts, const QString& code, const QString& text)
{
    if (code == u"ids-limit") {
        return texts.cloudCopyErrorIdsLimit();
    }
    if (code == u"quota") {
        return texts.cloudCopyErrorQuota();
    }
    if (code == u"too-large") {
        return texts.cloudCopyErrorTooLarge();
    }
    if (code == kBadObjectCode) {
        return texts.cloudCopyErrorBadObject();
    }
    if (code == kVerifyFailedCode) {
        return texts.cloudCopyErrorVerify();
    }
    return text;
}

// The code is what stands before the first ": ", so "quota: disk full" gives "quota". A text
// without that separator is taken whole, which lets a bare code match too.
QString codeOf(const QString& text)
{
    const qsizetype at = text.indexOf(QStringLiteral(": "));
    return at < 0 ? text : text.left(at);
}

} // namespace

QString cloudErrorForUser(const AppLocalizations& texts, const std::exception_ptr& failure)
{
    const QString text = jessamor::describeCloudError(failure);
    try {
        // A storage exception carries its code itself; for other failures the code is read from
        // the start of the description.
        std::rethrow_exception(failure);
    } catch (const jessamor::CloudStoreException& e) {
        return userTextOf(texts, e.error(), text);
    } catch (...) {
    }
    return userTextOf(texts, codeOf(text), text);
}

QString cloudErrorForUser(const AppLocalizations& texts, const QString& storedError)
{
    // A stored error is only text, without the exception's type, so the code can come only from
    // its beginning.
    return userTextOf(texts, codeOf(storedError), storedError);
}

} // namespace app
