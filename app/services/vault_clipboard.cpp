/*
 * Holds the folders and records picked for cutting or copying and carries out the paste through
 * the vault store. A paste handles the folders first and then the records, one store operation at
 * a time, and each step reads the store's current list instead of relying on what was there when
 * the items were picked. A move rewrites only the parent or folder of the picked items, while a
 * copy creates new ids for a whole folder tree. The clipboard is emptied after a paste, except
 * when a move was refused.
 */
#include "app/services/vault_clipboard.h"

#include "app/models/vault_kind_spec.h"
#include "app/services/chat_store.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <QHash>

namespace app {

namespace {

// Runs `step` for each item in order, each after the previous one has completed.
template <typename T>
QFuture<void> inOrder(QObject* context, QList<T> items, std::function<QFuture<void>(const T&)> step)
{
    // Each call takes the first item off its own copy of the list and continues with the rest from
    // the continuation of that step. An empty list ends the chain, and for an empty input it gives
    // a finished future without calling the step.
    if (items.isEmpty()) {
        return base::readyFuture();
    }
    const T first = items.takeFirst();
    return step(first)
        .then(base::continuationContext(),
              base::whileAlive(context, [context, items, step] { return inOrder(context, items, step); }))
        .unwrap();
}

} // namespace

VaultClipboard::VaultClipboard(VaultStore& store, CopyBlob copyBlob, const base::Clock& clock, QObject* parent)
    : QObject(parent), _store(store), _copyBlob(std::move(copyBlob)), _clock(clock)
{}

void VaultClipboard::set(bool cut, const QStringList& folderIds, const QStringList& recordIds)
{
    // An empty selection is ignored, so it neither replaces what the clipboard holds nor emits
    // changed().
    if (folderIds.isEmpty() && recordIds.isEmpty()) {
        return;
    }
    _item = VaultClipboardItem{cut, folderIds, recordIds};
    emit changed();
}

void VaultClipboard::clear()
{
    // The signal is sent only when there was something to drop, so clearing twice notifies once.
    if (_item) {
        _item.reset();
        emit changed();
    }
}

bool VaultClipboard::blocksMoveInto(const QList<VaultFolder>& folders, const QStringList& folderIds,
                                    const std::optional<QString>& target)
{
    // No target means the top level, which lies inside no folder, so a move there is always
    // allowed.
    if (!target) {
        return false;
    }
    for (const QString& id : folderIds) {
        // Moving a folder into its own subtree would make it its own ancestor and cut the branch
        // off from the top level. If A contains B, moving A into B is blocked because the tree of
        // A lists B.
        if (vaultFolderTreeIds(folders, id).contains(*target)) {
            return true;
        }
    }
    return false;
}

bool VaultClipboard::blocksPasteInto(const QList<VaultFolder>& folders, const std::optional<QString>& target) const
{
    // Only a cut can be blocked. Copying a folder into its own subtree is allowed, as
    // copyFolderTree() fixes the set of folders before it writes.
    return _item && _item->cut && blocksMoveInto(folders, _item->folderIds, target);
}

QFuture<void> VaultClipboard::pasteInto(const std::optional<QString>& target)
{
    if (!_item) {
        return base::readyFuture();
    }
    // A copy, since the clipboard may be changed or cleared while the paste is still running.
    const VaultClipboardItem item = *_item;
    if (item.cut) {
        return moveItems(item.folderIds, item.recordIds, target)
            .then(base::continuationContext(), base::whileAlive(this, [this](bool moved) {
                      // A refused move leaves the clipboard as it was, so the user can paste the
                      // same items somewhere else.
                      if (moved) {
                          clear();
                      }
                  }));
    }
    return pasteAll(item.folderIds, item.recordIds, false, target)
        .then(base::continuationContext(), base::whileAlive(this, [this] { clear(); }));
}

QFuture<bool> VaultClipboard::moveItems(const QStringList& folderIds, const QStringList& recordIds,
                                        const std::optional<QString>& target)
{
    return _store.folders()
        .then(
            base::continuationContext(),
            base::whileAlive(this,
                             [this, folderIds, recordIds, target](const QList<VaultFolder>& folders) -> QFuture<bool> {
                                 // Checked for all folders before the first write: if one of them
                                 // is blocked, nothing moves, neither the other folders nor the
                                 // records, and the answer is false.
                                 if (blocksMoveInto(folders, folderIds, target)) {
                                     return QtFuture::makeReadyFuture(false);
                                 }
                                 return pasteAll(folderIds, recordIds, true, target)
                                     .then(base::continuationContext(), base::whileAlive(this, [] { return true; }));
                             }))
        .unwrap();
}

QFuture<void> VaultClipboard::pasteAll(const QStringList& folderIds, const QStringList& recordIds, bool move,
                                       const std::optional<QString>& target)
{
    return inOrder<QString>(this, folderIds,
                            [this, move, target](const QString& id) { return pasteFolder(id, move, target); })
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, recordIds, move, target] {
                                   // The records start only after the last folder is done, so the
                                   // two groups do not write to the store at the same time.
                                   return inOrder<QString>(this, recordIds, [this, move, target](const QString& id) {
                                       return pasteRecord(id, move, target);
                                   });
                               }))
        .unwrap();
}

QFuture<void> VaultClipboard::pasteRecord(const QString& recordId, bool move, const std::optional<QString>& target)
{
    return _store.records()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, recordId, move, target](const QList<VaultRecord>& records) -> QFuture<void> {
                                   const auto it =
                                       std::find_if(records.cbegin(), records.cend(),
                                                    [&recordId](const VaultRecord& r) { return r.id() == recordId; });
                                   // A record deleted since it was picked is passed over, and the
                                   // paste goes on with the next one.
                                   if (it == records.cend()) {
                                       return base::readyFuture();
                                   }
                                   if (!move) {
                                       return copyRecord(*it, target, now());
                                   }
                                   // A record that is already in the target is not written, so its
                                   // updatedAt stays as it was.
                                   if (it->folder() == target) {
                                       return base::readyFuture();
                                   }
                                   VaultRecord::Changes changes;
                                   // The outer optional says that the folder changes, the inner
                                   // one to what. Without the two levels, a move to the top level,
                                   // where the target is empty, would look like no change.
                                   changes.folder = std::optional<std::optional<QString>>(target);
                                   changes.updatedAt = now();
                                   return _store.upsert(it->copyWith(changes));
                               }))
        .unwrap();
}

QFuture<void> VaultClipboard::pasteFolder(const QString& folderId, bool move, const std::optional<QString>& target)
{
    return _store.folders()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, folderId, move, target](const QList<VaultFolder>& folders) -> QFuture<void> {
                                   const auto it =
                                       std::find_if(folders.cbegin(), folders.cend(),
                                                    [&folderId](const VaultFolder& f) { return f.id() == folderId; });
                                   if (it == folders.cend()) {
                                       return base::readyFuture();
                                   }
                                   if (!move) {
                                       return copyFolderTree(folders, folderId, target);
                                   }
                                   // Already in place, so there is nothing to write, as with
                                   // records.
                                   if (it->parent() == target) {
                                       return base::readyFuture();
                                   }
                                   // Subfolders and records point to this folder by its id, which
                                   // stays the same, so changing this one parent moves the whole
                                   // tree.
                                   VaultFolder::Changes changes;
                                   changes.parent = std::optional<std::optional<QString>>(target);
                                   return _store.upsertFolder(it->copyWith(now(), changes));
                               }))
        .unwrap();
}

QFuture<void> VaultClipboard::copyFolderTree(const QList<VaultFolder>& folders, const QString& folderId,
                                             const std::optional<QString>& target)
{
    // The tree as it stands before anything is written: a copy into its own
    // subtree does not copy itself again.
    const QStringList tree = vaultFolderTreeIds(folders, folderId);
    // Maps each old folder id to the id of its copy. It serves both to pick the folders and
    // records that belong to the tree and to translate their links.
    QHash<QString, QString> newIds;
    for (const QString& id : tree) {
        newIds.insert(id, ChatStore::newId(_clock));
    }
    // One time for the entire copy, so its folders and records all carry the same creation and
    // update time.
    const QDateTime time = now();
    QList<VaultFolder> copies;
    for (const VaultFolder& f : folders) {
        if (!newIds.contains(f.id())) {
            continue;
        }
        // Only the root of the copy goes to the target; the other folders follow their parent's
        // new id. If A contains B and is copied into T as A2, then A2 gets the parent T and B2
        // gets A2. The map is complete by now, so the order of the folders in the list does not
        // matter.
        const std::optional<QString> parent =
            f.id() == folderId ? target : std::optional<QString>(newIds.value(f.parent().value_or(QString())));
        copies << VaultFolder(VaultFolder::Init{newIds.value(f.id()), f.name(), parent, time, time});
    }
    // The folders are written before the records are read and copied, so each copied record finds
    // its new folder in the store.
    return inOrder<VaultFolder>(this, copies, [this](const VaultFolder& copy) { return _store.upsertFolder(copy); })
        .then(base::continuationContext(), base::whileAlive(this, [this] { return _store.records(); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this, newIds, time](const QList<VaultRecord>& records) {
                                   QList<VaultRecord> inTree;
                                   for (const VaultRecord& r : records) {
                                       // The keys are the old ids, so records in the new folders
                                       // do not match and are not copied a second time.
                                       if (r.folder() && newIds.contains(*r.folder())) {
                                           inTree << r;
                                       }
                                   }
                                   return inOrder<VaultRecord>(
                                       this, inTree, [this, newIds, time](const VaultRecord& r) {
                                           return copyRecord(r, newIds.value(*r.folder()), time);
                                       });
                               }))
        .unwrap();
}

QFuture<void> VaultClipboard::copyRecord(const VaultRecord& record, const std::optional<QString>& folder,
                                         const QDateTime& time)
{
    // The copy shares no id with the original, and its blob, if it has one, is duplicated under
    // the new id. Deleting one of the two then leaves the other's file alone.
    const QString newId = ChatStore::newId(_clock);
    VaultRecord::Init init;
    init.id = newId;
    init.kind = record.kind();
    init.title = record.title();
    init.fields = record.fields();
    init.tags = record.tags();
    init.folder = folder;
    init.createdAt = time;
    init.updatedAt = time;
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    // A blob is copied only for file kinds, and only when a copy function was supplied; otherwise
    // the new record is stored alone.
    const bool withBlob = spec && spec->isFile && _copyBlob;
    // The record is stored first and the blob follows. The old id is captured by value because the
    // record is a reference that may be gone by then.
    return _store.upsert(VaultRecord(init))
        .then(base::continuationContext(),
              base::whileAlive(this, [this, withBlob, oldId = record.id(),
                                      newId] { return withBlob ? _copyBlob(oldId, newId) : base::readyFuture(); }))
        .unwrap();
}

QDateTime VaultClipboard::now() const
{
    // The clock counts microseconds and QDateTime takes milliseconds; the division drops the
    // remainder, so 5999 becomes 5.
    return QDateTime::fromMSecsSinceEpoch(_clock.nowMicros() / 1000);
}

} // namespace app
