/*
 * Measures the archive folder and deletes single entries from it. A report is built in a chain:
 * the vault records are read, a worker walks the folder, the messages of each peer with sealed
 * files are loaded, and the last step matches files to records and messages. The steps pass their
 * results through one shared state, and only the walk runs in the worker. A file that finds no
 * owner becomes an orphan, and an entry's kind later decides which store carries out its deletion.
 */
#include "app/services/storage_report.h"

#include "app/models/vault_kind_spec.h"
#include "app/services/app_flags.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <memory>

namespace app {
namespace {

// One sealed file as the walk saw it: the absolute path serves for deletion, the bare name for
// finding the owner.
struct FoundFile
{
    QString path;
    QString name;
    std::int64_t size = 0;
};

// What the worker finds, before the stores say who owns which file.
struct ArchiveWalk
{
    std::int64_t serviceBytes = 0;
    std::int64_t vaultOtherBytes = 0;
    std::int64_t chatOtherBytes = 0;
    QList<FoundFile> blobs;                    // sealed files in the vault files folder
    QMap<QString, QList<FoundFile>> peerFiles; // peer folder -> its sealed files
};

// Hidden entries are listed too, so that dot files count towards the totals.
constexpr QDir::Filters kEntries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// The name is lowercased first, so a suffix written in capitals is still recognised.
bool isSealedFile(const QString& name)
{
    return name.toLower().endsWith(kSealedFileSuffix);
}

// Sorts the files by where they lie: directly in the root they are service files, under the
// storage folder they belong to the vault, and every other folder is taken for a peer's, with its
// name as the peer. It works on its two path arguments alone and touches no store, which is what
// lets it run in a worker.
ArchiveWalk walkArchive(const QString& root, const QString& vaultFilesDir)
{
    ArchiveWalk walk;
    const QString blobsDir = QDir::cleanPath(vaultFilesDir);
    for (const QFileInfo& item : QDir(root).entryInfoList(kEntries, QDir::Name)) {
        // Links are skipped here and in both inner loops, so a target is not counted through its
        // link and the walk does not leave the archive that way.
        if (item.isSymLink()) {
            continue;
        }
        if (item.isFile()) {
            walk.serviceBytes += item.size();
        } else if (item.isDir() && item.fileName() == kStorageFolder) {
            // The storage folder is walked to its full depth, unlike the peer folders below, where
            // only the direct files are listed.
            QDirIterator it(item.absoluteFilePath(), QDir::Files | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo file = it.fileInfo();
                if (file.isSymLink()) {
                    continue;
                }
                // Only a sealed file lying directly in the vault files folder can be matched to a
                // record. A sealed file elsewhere in the storage folder just adds to the vault's
                // other bytes and can never be reported as an orphan. The paths are compared as
                // text, hence the cleaning on both sides.
                if (isSealedFile(file.fileName()) && QDir::cleanPath(file.absolutePath()) == blobsDir) {
                    walk.blobs.append({file.absoluteFilePath(), file.fileName(), file.size()});
                } else {
                    walk.vaultOtherBytes += file.size();
                }
            }
        } else if (item.isDir()) {
            const QString peer = item.fileName();
            for (const QFileInfo& file : QDir(item.absoluteFilePath()).entryInfoList(kEntries, QDir::Name)) {
                if (!file.isFile() || file.isSymLink()) {
                    continue;
                }
                if (isSealedFile(file.fileName())) {
                    // The peer's key appears with its first sealed file, so a peer folder without
                    // any costs no loading of messages later.
                    walk.peerFiles[peer].append({file.absoluteFilePath(), file.fileName(), file.size()});
                } else {
                    walk.chatOtherBytes += file.size();
                }
            }
        }
    }
    return walk;
}

// Picks the name to show: the "name" field, then the title, then the file name. A field of blanks
// alone counts as missing, so "  " with the title "Scan" gives "Scan"; a field that is used keeps
// its surrounding blanks.
QString recordName(const VaultRecord& record, const QString& fileName)
{
    const QString name = record.fields().value(QStringLiteral("name"));
    if (!name.trimmed().isEmpty()) {
        return name;
    }
    return record.title().isEmpty() ? fileName : record.title();
}

} // namespace

// Keeps the order of the entries, so the orphans of a built report also come largest first.
QList<StorageEntry> StorageReport::orphans() const
{
    QList<StorageEntry> found;
    for (const StorageEntry& e : entries) {
        if (e.kind == StorageEntryKind::orphan) {
            found.append(e);
        }
    }
    return found;
}

StorageReporter::StorageReporter(Dependencies dependencies, QObject* parent)
    : QObject(parent), _deps(std::move(dependencies))
{}

void StorageReporter::log(const QString& line) const
{
    _deps.log(line);
}

QFuture<StorageReport> StorageReporter::buildStorageReport()
{
    QString root;
    QString vaultFilesDir;
    // Both paths are fetched before anything asynchronous starts, and the later steps work on
    // these copies. Only ArchiveStateError turns into an empty report here.
    try {
        root = _deps.archive.root();
        if (!QFileInfo(root).isDir()) {
            return QtFuture::makeReadyFuture(StorageReport{});
        }
        vaultFilesDir = _deps.archive.vaultFilesDir();
    } catch (const ArchiveStateError&) {
        return QtFuture::makeReadyFuture(StorageReport{});
    }
    // Carries results from one continuation to the next. The steps run one after another and the
    // worker does not touch it, so it needs no lock.
    struct State
    {
        QHash<QString, VaultRecord> fileRecords;
        ArchiveWalk walk;
        QStringList peers;
    };
    auto state = std::make_shared<State>();
    return _deps.vault.records()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [state, root, vaultFilesDir](const QList<VaultRecord>& records) {
                                   for (const VaultRecord& r : records) {
                                       const VaultKindSpec* spec = vaultKindSpec(r.kind());
                                       // Only records of file kinds can own a blob. A blob whose
                                       // id belongs to a record of another kind is therefore
                                       // reported as an orphan.
                                       if (spec && spec->isFile) {
                                           state->fileRecords.insert(r.id(), r);
                                       }
                                   }
                                   // The worker gets copies of the two paths and not the reporter,
                                   // which may be destroyed while the walk is running.
                                   return base::runInWorker(
                                       [root, vaultFilesDir]() { return walkArchive(root, vaultFilesDir); });
                               }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, state](const ArchiveWalk& walk) {
                                                                state->walk = walk;
                                                                // Fixes the order of the peers. The loads are
                                                                // started in this order and whenAll() keeps it, so
                                                                // the last step can pair peers[i] with loaded[i].
                                                                // With no peers, whenAll() finishes at once with an
                                                                // empty list.
                                                                state->peers = walk.peerFiles.keys();
                                                                QList<QFuture<QList<ChatMessage>>> loads;
                                                                for (const QString& peer : state->peers) {
                                                                    loads.append(_deps.chats.messages(peer));
                                                                }
                                                                return QtFuture::whenAll(loads.begin(), loads.end());
                                                            }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this, [state](const QList<QFuture<QList<ChatMessage>>>& loaded) {
                  StorageReport report;
                  // The totals start from the bytes that get no entry of their own, and the loops
                  // below add each sealed file to exactly one of them. With 100 other vault bytes,
                  // a 30-byte blob that has a record and a 20-byte one without, vaultBytes ends at
                  // 130 and orphanBytes at 20.
                  report.serviceBytes = state->walk.serviceBytes;
                  report.vaultBytes = state->walk.vaultOtherBytes;
                  report.chatBytes = state->walk.chatOtherBytes;
                  for (const FoundFile& blob : state->walk.blobs) {
                      // A blob is named after its record's id plus a four-character ending, so
                      // cutting four characters gives the key for the lookup.
                      const QString recordId = blob.name.chopped(4);
                      const auto record = state->fileRecords.constFind(recordId);
                      StorageEntry entry{.size = blob.size, .file = blob.path, .recordId = recordId};
                      if (record == state->fileRecords.constEnd()) {
                          entry.kind = StorageEntryKind::orphan;
                          entry.name = blob.name;
                          report.orphanBytes += blob.size;
                      } else {
                          entry.kind = StorageEntryKind::vaultFile;
                          entry.name = recordName(*record, blob.name);
                          entry.folderId = record->folder();
                          report.vaultBytes += blob.size;
                      }
                      report.entries.append(entry);
                  }
                  for (qsizetype i = 0; i < state->peers.size(); ++i) {
                      const QString& peer = state->peers[i];
                      const QList<ChatMessage> messages = loaded[i].result(); // a failed load fails the report
                      for (const FoundFile& file : state->walk.peerFiles.value(peer)) {
                          // Only this peer's messages are searched, so a file that is mentioned
                          // solely in another peer's conversation counts as an orphan here.
                          const auto owner =
                              std::find_if(messages.cbegin(), messages.cend(),
                                           [&file](const ChatMessage& m) { return m.qvfName() == file.name; });
                          StorageEntry entry{.size = file.size, .file = file.path, .peer = peer};
                          if (owner == messages.cend()) {
                              entry.kind = StorageEntryKind::orphan;
                              entry.name = file.name;
                              report.orphanBytes += file.size;
                          } else {
                              entry.kind = StorageEntryKind::chatFile;
                              entry.messageId = owner->id();
                              entry.name = owner->fileName().value_or(file.name);
                              report.chatBytes += file.size;
                          }
                          report.entries.append(entry);
                      }
                  }
                  // Equal sizes keep the walk's order, so the list does not jump between reloads.
                  std::stable_sort(report.entries.begin(), report.entries.end(),
                                   [](const StorageEntry& a, const StorageEntry& b) { return a.size > b.size; });
                  return report;
              }));
}

QFuture<void> StorageReporter::deleteStorageEntry(const StorageEntry& entry)
{
    switch (entry.kind) {
    case StorageEntryKind::orphan:
        // The worker hands back the error text, empty on success. A file that is already gone
        // counts as success, so deleting the same orphan twice does no harm.
        return base::runInWorker([file = entry.file]() -> QString {
                   QFile f(file);
                   if (f.exists() && !f.remove()) {
                       return f.errorString();
                   }
                   return {};
               })
            .then(base::continuationContext(), base::whileAlive(this, [this](const QString& failure) {
                      if (!failure.isEmpty()) {
                          log(kOrphanDeleteFailed + failure);
                      }
                      // Runs after a failed removal as well: the failure is only logged, and the
                      // returned future still completes normally.
                      _deps.archive.markStatsDirty();
                      _deps.flags.bumpBackupChange();
                  }));
    case StorageEntryKind::vaultFile: {
        const QString recordId = entry.recordId.value_or(QString());
        // The records are read again because the entry comes from an earlier report and its record
        // may have been deleted since.
        return _deps.vault.records()
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, recordId](const QList<VaultRecord>& records) {
                                       for (const VaultRecord& r : records) {
                                           if (r.id() == recordId) {
                                               return _deps.vault.deleteWithBlob(r);
                                           }
                                       }
                                       return _deps.archive.deleteVaultFile(recordId).then(
                                           base::continuationContext(),
                                           base::whileAlive(this, [this]() { _deps.flags.bumpBackupChange(); }));
                                   }))
            .unwrap();
    }
    case StorageEntryKind::chatFile:
        // The entry must carry its peer and message id, as those built by the report do; a missing
        // one is passed on as an empty string.
        return _deps.chats.deleteMessages(entry.peer.value_or(QString()), {entry.messageId.value_or(QString())});
    }
    return QtFuture::makeReadyFuture();
}

} // namespace app
