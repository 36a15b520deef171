/*
 * Keeps a profile's vault records and folders as two JSON lists in secure storage, and merges and
 * deletes them by edit time and tombstone. Each public operation on the lists is put on a queue
 * and runs inside a transaction object that reads a list, edits it and saves it. Saving also
 * restores the order and the rule that some kinds stay at the root. Every save is counted, and
 * after the transaction the count drives the revision and the backup mark. Local deletions store
 * tombstones first, so that a merge given them refuses older copies.
 */
#include "app/services/vault_store.h"

#include "app/models/stored_time.h"
#include "app/models/vault_kind_spec.h"
#include "app/services/app_flags.h"
#include "app/services/archive_ledger.h"
#include "app/services/store_transaction.h"
#include "base/guarded_continuation.h"
#include "base/storage_thread.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <map>
#include <numeric>

namespace app {

namespace {

const QString kRecordsWhat = QStringLiteral("the vault records");
const QString kFoldersWhat = QStringLiteral("the vault folders");
const QString kTotpKind = QStringLiteral("totp");
const QString kPasskeyKind = QStringLiteral("passkey");
constexpr QStringView kRecordSkipped = u"[VaultStore] record skipped: ";
constexpr QStringView kFolderSkipped = u"[VaultStore] folder skipped: ";
constexpr QStringView kLocalDelete = u"[VaultStore] local delete:";
constexpr QStringView kRemoteDeletions = u"[VaultStore] remote deletions: ";
constexpr QStringView kImportMerge = u"[VaultStore] importMerge in=";

// Totp and passkey records live outside any folder; upsert and saveAll both enforce this, so a
// change here alters what the next save rewrites.
bool isRootOnlyKind(const QString& kind)
{
    return kind == kTotpKind || kind == kPasskeyKind;
}

bool inStrayFolder(const VaultRecord& record)
{
    return isRootOnlyKind(record.kind()) && record.folder().has_value();
}

// Matched by place and exact name alone, so any root folder with one of the two names counts and
// may be pruned once unused.
bool isAutoFolder(const VaultFolder& folder)
{
    return !folder.parent() && (folder.name() == kTotpFolderName || folder.name() == kPasskeysFolderName);
}

QString errorText(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const base::Error*>(&e)) {
        return error->message();
    }
    return QString::fromUtf8(e.what());
}

base::Json parseList(const base::SecretBytes& stored, const QString& what)
{
    base::Json root = base::parseJson(stored.view(), what);
    if (!root.is_array()) {
        throw base::FormatError(what + QStringLiteral(" are not a list"));
    }
    return root;
}

// Gives text such as "a1/totp@1700". The log lines for deletions are built from this, so titles
// and field values stay out of them.
QString recordEntry(const VaultRecord& r)
{
    return r.id() + QLatin1Char('/') + r.kind() + QLatin1Char('@') + QString::number(storedMs(r.updatedAt()));
}

QString folderOrNull(const std::optional<QString>& folder)
{
    return folder.value_or(QStringLiteral("null"));
}

QString kindCounts(const QList<VaultRecord>& records)
{
    std::map<QString, int> counts;
    for (const VaultRecord& r : records) {
        ++counts[r.kind()];
    }
    QStringList parts;
    for (const auto& [kind, count] : counts) {
        parts << kind + QLatin1Char('=') + QString::number(count);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

VaultArchive::~VaultArchive() = default;

// -- Folder tree

QStringList vaultFolderTreeIds(const QList<VaultFolder>& folders, const QString& rootId)
{
    // Repeats whole passes until one adds nothing, because a child may stand before its parent.
    // With C under B under A, listed as C, B, and root A, the first pass finds B, the second finds
    // C and the third stops. The root id is in the result even when no such folder exists, and the
    // seen set makes a parent loop end.
    QStringList ids{rootId};
    QSet<QString> seen{rootId};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const VaultFolder& f : folders) {
            if (f.parent() && seen.contains(*f.parent()) && !seen.contains(f.id())) {
                seen.insert(f.id());
                ids.append(f.id());
                grew = true;
            }
        }
    }
    return ids;
}

QStringList vaultFolderPathNames(const QHash<QString, VaultFolder>& byId, const std::optional<QString>& folderId)
{
    // Climbs from the folder to the root and puts each name in front, so the outermost comes
    // first. An unknown id ends the climb with the names found so far.
    QStringList names;
    std::optional<QString> id = folderId;
    while (id) {
        const auto it = byId.constFind(*id);
        if (it == byId.constEnd()) {
            break;
        }
        const VaultFolder& folder = *it;
        names.prepend(folder.name());
        // Ends a parent loop: a real path cannot hold more names than there are folders. With two
        // folders pointing at each other it stops at the third name, and that repeated name stays
        // in the result.
        if (names.size() > byId.size()) {
            break;
        }
        id = folder.parent();
    }
    return names;
}

QList<VaultFolder> vaultFoldersAlongPath(const QList<VaultFolder>& folders, const QStringList& pathIds)
{
    QHash<QString, VaultFolder> byId;
    for (const VaultFolder& f : folders) {
        byId.insert(f.id(), f);
    }
    // Collects the longest leading part of the path that still holds. For the path a, b, c where b
    // no longer lies in a, the result is just a.
    QList<VaultFolder> out;
    for (const QString& id : pathIds) {
        const auto it = byId.constFind(id);
        if (it == byId.constEnd()) {
            break;
        }
        const std::optional<QString> expected = out.isEmpty() ? std::nullopt : std::optional(out.last().id());
        if (it->parent() != expected) {
            break;
        }
        out.append(*it);
    }
    return out;
}

namespace {

// Whether a tombstone at least as recent as `ms` covers the subject.
class TombstoneCover final
{
public:
    explicit TombstoneCover(const TombstoneSet& tombstones)
    {
        for (const Tombstone& t : tombstones.items()) {
            _deleted.insert(t.mergeKey(), t.at());
        }
    }
    [[nodiscard]] bool covers(TombstoneKind kind, const QString& id, std::int64_t ms) const
    {
        // A throwaway tombstone makes the lookup key the same way as the constructor does. Its
        // time of 0 is a filler, so the lookup works only as long as mergeKey leaves the time out.
        const QString key = Tombstone(kind, id, std::nullopt, 0).mergeKey();
        // At equal times the deletion wins: a tombstone at 500 covers an entry edited at 500 but
        // not one at 501. The contains test matters, as value gives 0 for a missing key and would
        // cover times of 0 or less.
        return _deleted.contains(key) && _deleted.value(key) >= ms;
    }

private:
    QHash<QString, std::int64_t> _deleted;
};

} // namespace

// Nothing returned means that no incoming folder was taken, so the caller can leave out the write.
// Tombstones are held against the incoming folders only; a local one is not removed here.
std::optional<QList<VaultFolder>> mergeVaultFolders(const QList<VaultFolder>& local, const QList<VaultFolder>& incoming,
                                                    const TombstoneSet& tombstones)
{
    const TombstoneCover cover(tombstones);
    OrderedMap<VaultFolder> byId;
    for (const VaultFolder& f : local) {
        byId.insert(f.id(), f);
    }
    bool taken = false;
    for (const VaultFolder& f : incoming) {
        if (cover.covers(TombstoneKind::folder, f.id(), storedMs(f.updatedAt()))) {
            continue;
        }
        const VaultFolder* mine = byId.find(f.id());
        // The later edit wins as a whole and a tie keeps the local folder: local 100 stays against
        // incoming 100 and yields to 101.
        if (!mine || storedMs(mine->updatedAt()) < storedMs(f.updatedAt())) {
            byId.insert(f.id(), f);
            taken = true;
        }
    }
    if (!taken) {
        return std::nullopt;
    }
    QList<VaultFolder> list;
    for (const auto& [id, f] : byId) {
        list.append(f);
    }
    return list;
}

// Works on copies and writes nothing itself. Beside each local record it carries that record's
// encoded text, and drops the text once the record changes, so that a stale text is not paired
// with new content. Incoming records are handled in turn, so an id sent twice is compared the
// second time with whatever the first one left.
VaultRecordsMerge mergeVaultRecords(const VaultStore::RecordList& local, const QList<VaultRecord>& incoming,
                                    const TombstoneSet& tombstones)
{
    const TombstoneCover cover(tombstones);
    OrderedMap<VaultRecord> byId;
    QHash<QString, QByteArray> encodedById;
    for (qsizetype i = 0; i < local.records.size(); ++i) {
        byId.insert(local.records[i].id(), local.records[i]);
        encodedById.insert(local.records[i].id(), local.encoded.value(i));
    }
    VaultRecordsMerge merge;
    VaultMergeResult& result = merge.result;
    QString& entries = merge.entries;
    for (const VaultRecord& r : incoming) {
        const std::int64_t m = storedMs(r.updatedAt());
        const QString at = r.id() + QLatin1Char('@') + QString::number(m);
        // Tested before the local lookup, so a deleted record does not return as a new one.
        if (cover.covers(TombstoneKind::record, r.id(), m)) {
            entries += QStringLiteral(" covered:") + r.id() + QLatin1Char('/') + r.kind() + QLatin1Char('@') +
                       QString::number(m);
            continue;
        }
        const VaultRecord* mine = byId.find(r.id());
        if (!mine) {
            byId.insert(r.id(), r);
            encodedById.remove(r.id());
            result.added.append(r);
            entries += QStringLiteral(" +") + at + QLatin1Char('/') + folderOrNull(r.folder());
            continue;
        }
        const std::int64_t localMs = storedMs(mine->updatedAt());
        if (localMs < m) {
            // Added to the log text before the insert, because mine points into byId and the old
            // folder could not be read afterwards.
            entries += QStringLiteral(" ~") + at + QLatin1Char('/') + folderOrNull(r.folder()) + QStringLiteral("(was ") +
                       QString::number(localMs) + QLatin1Char('/') + folderOrNull(mine->folder()) + QLatin1Char(')');
            byId.insert(r.id(), r);
            encodedById.remove(r.id());
            result.updated.append(r);
        } else if (localMs == m && mine->fieldOptions().isEmpty() && !r.fieldOptions().isEmpty()) {
            // At equal times the local record normally stays. The exception is a local one without
            // field options meeting an incoming one that has them: only the options are taken, the
            // other content stays local. In the opposite case the local options are kept.
            const VaultRecord copy = mine->copyWith({.fieldOptions = r.fieldOptions()});
            byId.insert(r.id(), copy);
            encodedById.remove(r.id());
            result.updated.append(copy);
            entries += QStringLiteral(" opts:") + at;
        }
    }
    // merged is filled only on a change and stays empty otherwise, so a caller must ask changed()
    // before storing it. Replaced records get an empty text here, since theirs was removed above.
    if (merge.changed()) {
        for (const auto& [id, r] : byId) {
            merge.merged.records.append(r);
            merge.merged.encoded.append(encodedById.value(id));
        }
    }
    return merge;
}

// -- One transaction of the storage

class VaultStore::Tx final
{
public:
    Tx(JobState& state, const ScopedSecureStorage& scoped, const ScopedSecureStorage::Session& session)
        : _state(state),
          _records(state.recordCache, scoped, session, kVaultRecordsKey.toString(),
                   [&state](const base::SecretBytes& stored) { return decodeRecords(state, stored); }),
          _folders(state.folderCache, scoped, session, kVaultFoldersKey.toString(),
                   [&state](const base::SecretBytes& stored) { return decodeFolders(state, stored); })
    {}
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    [[nodiscard]] const RecordList& records() { return _records.value(); }
    [[nodiscard]] RecordList& editRecords() { return _records.edit(); }
    [[nodiscard]] const QList<VaultFolder>& folders() { return _folders.value(); }
    [[nodiscard]] QList<VaultFolder>& editFolders() { return _folders.edit(); }

    // The stored list with the stray records repaired (and written) first.
    const RecordList& repairedRecords()
    {
        const QList<VaultRecord>& list = records().records;
        if (std::any_of(list.cbegin(), list.cend(), inStrayFolder)) {
            (void)editRecords();
            // saveAll does the actual repair: it moves each stray record to the root before
            // writing.
            saveAll();
            // Runs after the records have moved, since a stray record would still mark its folder
            // as used.
            pruneAutoFolders();
        }
        return records();
    }

    // Brings the list into its kept form and writes it: no stray folders, newest first, and one
    // text slot per record. Callers may leave the list unsorted or strays in place, but must keep
    // records and texts at matching indexes.
    void saveAll()
    {
        RecordList& list = editRecords();
        // Adds empty slots when there are fewer texts than records. An empty slot stands for a
        // record without a usable text.
        list.encoded.resize(list.records.size());
        for (qsizetype i = 0; i < list.records.size(); ++i) {
            if (inStrayFolder(list.records[i])) {
                // The empty optional is given explicitly to mean no folder. The old text would
                // still name the folder, so it has to go as well.
                list.records[i] = list.records[i].copyWith({.folder = std::optional<QString>()});
                list.encoded[i].clear();
            }
        }
        QList<std::int64_t> keys;
        keys.reserve(list.records.size());
        for (const VaultRecord& r : list.records) {
            keys.append(storedMs(r.updatedAt()));
        }
        if (!std::is_sorted(keys.cbegin(), keys.cend(), std::greater<>())) {
            // Sorts indexes instead of the records, so that both lists can be rebuilt in the same
            // order. Times 5, 9, 9 give the order 1, 2, 0; the stable sort keeps the two equal
            // ones as they were.
            QList<qsizetype> order(list.records.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] > keys[b]; });
            RecordList sorted;
            sorted.records.reserve(order.size());
            sorted.encoded.reserve(order.size());
            for (qsizetype i : order) {
                sorted.records.append(list.records[i]);
                sorted.encoded.append(list.encoded[i]);
            }
            list = std::move(sorted);
        }
        _records.save(encodeJsonList(list.records, list.encoded));
        // transact picks up this count after the job; without it neither the revision nor the
        // backup mark would move.
        ++_state.saves;
    }

    void saveFolders()
    {
        QList<VaultFolder>& list = editFolders();
        std::stable_sort(list.begin(), list.end(), [](const VaultFolder& a, const VaultFolder& b) {
            return a.name().toLower() < b.name().toLower();
        });
        QList<QByteArray> texts;
        _folders.save(encodeJsonList(list, texts));
        ++_state.saves;
    }

    void pruneAutoFolders()
    {
        // A folder is in use when a record lies in it or another folder has it as parent, so an
        // auto folder with an empty subfolder stays.
        QSet<QString> used;
        for (const VaultRecord& r : records().records) {
            if (r.folder()) {
                used.insert(*r.folder());
            }
        }
        for (const VaultFolder& f : folders()) {
            if (f.parent()) {
                used.insert(*f.parent());
            }
        }
        const auto unused = [&](const VaultFolder& f) { return isAutoFolder(f) && !used.contains(f.id()); };
        // Looks first and edits only on a hit, so a call with nothing to prune saves nothing and
        // steps no revision.
        if (std::any_of(folders().cbegin(), folders().cend(), unused)) {
            editFolders().removeIf(unused);
            saveFolders();
        }
    }

    // A debug line, logged on the UI thread once the transaction is over.
    void debug(const QString& line) { _state.debug(line); }

private:
    static RecordList decodeRecords(JobState& state, const base::SecretBytes& stored)
    {
        RecordList out;
        const base::Json list = parseList(stored, kRecordsWhat);
        out.records.reserve(static_cast<qsizetype>(list.size()));
        for (const base::Json& element : list) {
            // One unreadable element costs only itself: it is reported as a debug line and the
            // rest load. Errors of the list as a whole come from parseList, outside this try, and
            // fail the read.
            try {
                out.records.append(VaultRecord::fromJson(element));
            } catch (const std::exception& e) {
                state.debug(kRecordSkipped + errorText(e));
            }
        }
        out.encoded.resize(out.records.size());
        return out;
    }

    static QList<VaultFolder> decodeFolders(JobState& state, const base::SecretBytes& stored)
    {
        QList<VaultFolder> out;
        for (const base::Json& element : parseList(stored, kFoldersWhat)) {
            try {
                out.append(VaultFolder::fromJson(element));
            } catch (const std::exception& e) {
                state.debug(kFolderSkipped + errorText(e));
            }
        }
        return out;
    }

    JobState& _state;
    CachedEntry<RecordList> _records;
    CachedEntry<QList<VaultFolder>> _folders;
};

// -- The store

VaultStore::VaultStore(ProfileScope& scope, base::SecureStorage& storage, AppFlags& flags, VaultArchive& archive,
                       const base::Clock& clock, ScopedSecureStorage::GuardLog guardLog, DebugLog debugLog,
                       QObject* parent)
    : QObject(parent), _scope(scope), _storage(storage), _flags(flags), _archive(archive), _clock(clock),
      _guardLog(std::move(guardLog)), _debugLog(std::move(debugLog))
{}

VaultStore::~VaultStore()
{
    base::StorageThread::letGo(std::move(_jobState));
}

// Built anew for each transaction from the slot that is current at that moment, so a profile
// switch takes effect from the next transact on.
ScopedSecureStorage VaultStore::scoped() const
{
    return ScopedSecureStorage(_scope.current(), _storage, _guardLog);
}

void VaultStore::JobState::debug(const QString& line)
{
    const std::lock_guard lock(linesMutex);
    debugLines.append(line);
}

QStringList VaultStore::JobState::takeDebugLines()
{
    const std::lock_guard lock(linesMutex);
    return std::exchange(debugLines, {});
}

void VaultStore::debug(const QString& line) const
{
    if (_debugLog) {
        _debugLog(line);
    } else {
        qDebug().noquote() << line;
    }
}

// Runs the job on a Tx and hands back whatever it returns. The jobs capture values and not the
// store; what they want told outside goes through the job state, which the closing callback
// empties: first the debug lines, then the count of saves.
template <typename F> auto VaultStore::transact(F job) -> QFuture<std::invoke_result_t<F&, Tx&>>
{
    return app::transact<Tx>(*this, _jobState, scoped(), std::move(job), [this] {
        for (const QString& line : _jobState->takeDebugLines()) {
            debug(line);
        }
        // Each write is one step of the revision and one change for the backup,
        // also when the job failed after it.
        const int saves = _jobState->saves.exchange(0);
        // A job that saves both records and folders, as a folder deletion can, steps both counters
        // twice.
        for (int i = 0; i < saves; ++i) {
            _revision.bump();
            _flags.bumpBackupChange();
        }
    });
}

void VaultStore::logLocalDelete(const QList<VaultRecord>& records, int folderCount) const
{
    if (_scope.current() != ProfileSlot::main) {
        return;
    }
    QStringList entries;
    for (const VaultRecord& r : records) {
        entries << recordEntry(r);
    }
    QString line = kLocalDelete.toString();
    if (folderCount >= 1) {
        line += QStringLiteral(" folders=") + QString::number(folderCount);
    }
    line += QStringLiteral(" [") + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    debug(line);
}

// A read can write: stray records are repaired and saved before the list is returned, so this too
// may step the revision.
QFuture<QList<VaultRecord>> VaultStore::records()
{
    return _queue.run([this]() { return transact([](Tx& tx) { return tx.repairedRecords().records; }); });
}

QFuture<QList<VaultFolder>> VaultStore::folders()
{
    return _queue.run([this]() { return transact([](Tx& tx) { return tx.folders(); }); });
}

// Replaces by id without comparing times, so an older record given here overwrites a newer one.
QFuture<void> VaultStore::upsert(const VaultRecord& record)
{
    return _queue.run([this, record]() {
        return transact([record](Tx& tx) {
            (void)tx.repairedRecords();
            const VaultRecord stored = isRootOnlyKind(record.kind()) && record.folder()
                                           ? record.copyWith({.folder = std::optional<QString>()})
                                           : record;
            RecordList& list = tx.editRecords();
            list.encoded.resize(list.records.size());
            // Walks backwards so that a removal does not shift the entries still to be visited,
            // and takes the text out at the same index.
            for (qsizetype i = list.records.size() - 1; i >= 0; --i) {
                if (list.records[i].id() == stored.id()) {
                    list.records.removeAt(i);
                    list.encoded.removeAt(i);
                }
            }
            // Where a stable sort of the appended list would put it: after every
            // record that is not older.
            const std::int64_t ms = storedMs(stored.updatedAt());
            // Counts on the list being newest first. With times 9, 7, 7, 3 a new 7 goes to index
            // 3, behind the other sevens. If no record is older, it goes to the end.
            const auto at = std::find_if(list.records.cbegin(), list.records.cend(),
                                         [ms](const VaultRecord& r) { return storedMs(r.updatedAt()) < ms; });
            const qsizetype pos = at - list.records.cbegin();
            list.records.insert(pos, stored);
            list.encoded.insert(pos, QByteArray());
            tx.saveAll();
        });
    });
}

QFuture<void> VaultStore::upsertFolder(const VaultFolder& folder)
{
    return _queue.run([this, folder]() {
        return transact([folder](Tx& tx) {
            QList<VaultFolder>& list = tx.editFolders();
            list.removeIf([&](const VaultFolder& f) { return f.id() == folder.id(); });
            list.append(folder);
            tx.saveFolders();
        });
    });
}

// Three steps in one queued job: look for the record, store its tombstone, remove it. If storing
// the tombstone fails, the record stays. The reverse order could lose the record without a
// tombstone, and a later import could add it again from an older copy.
QFuture<void> VaultStore::deleteRecord(const QString& recordId)
{
    return _queue.run([this, recordId]() {
        return transact([recordId](Tx& tx) {
                   const QList<VaultRecord>& list = tx.repairedRecords().records;
                   return std::any_of(list.cbegin(), list.cend(),
                                      [&](const VaultRecord& r) { return r.id() == recordId; });
               })
            .then(base::continuationContext(),
                  base::whileAlive(
                      this,
                      [this, recordId](bool found) -> QFuture<void> {
                          // An unknown id ends quietly, without a tombstone or a removal.
                          if (!found) {
                              return QtFuture::makeReadyFuture();
                          }
                          return _archive.addTombstones({Tombstone::record(recordId, _clock.nowMs())})
                              .then(base::continuationContext(),
                                    base::whileAlive(this,
                                                     [this, recordId]() {
                                                         return transact([recordId](Tx& tx) {
                                                             QList<VaultRecord> removed;
                                                             RecordList& list = tx.editRecords();
                                                             list.encoded.resize(list.records.size());
                                                             for (qsizetype i = list.records.size() - 1; i >= 0; --i) {
                                                                 if (list.records[i].id() == recordId) {
                                                                     removed.prepend(list.records.takeAt(i));
                                                                     list.encoded.removeAt(i);
                                                                 }
                                                             }
                                                             tx.saveAll();
                                                             return removed;
                                                         });
                                                     }))
                              .unwrap()
                              .then(base::continuationContext(),
                                    base::whileAlive(
                                        this, [this](const QList<VaultRecord>& removed) { logLocalDelete(removed); }));
                      }))
            .unwrap();
    });
}

QFuture<void> VaultStore::deleteBlobOf(const VaultRecord& record)
{
    const VaultKindSpec* spec = vaultKindSpec(record.kind());
    if (!spec || !spec->isFile) {
        return QtFuture::makeReadyFuture();
    }
    return _archive.deleteVaultFile(record.id());
}

// The record goes first, so a failure halfway cannot leave a record whose file is already gone.
QFuture<void> VaultStore::deleteWithBlob(const VaultRecord& record)
{
    return deleteRecord(record.id())
        .then(base::continuationContext(), base::whileAlive(this, [this, record]() { return deleteBlobOf(record); }))
        .unwrap();
}

// A first transaction lists what will go, the archive stores a tombstone for each entry, and a
// second transaction removes them. File contents are not deleted here; the removed records are
// returned to the caller.
QFuture<QList<VaultRecord>> VaultStore::deleteFolderTree(const QString& folderId)
{
    return _queue.run([this, folderId]() {
        const std::int64_t now = _clock.nowMs();
        return transact([folderId, now](Tx& tx) {
                   const QStringList tree = vaultFolderTreeIds(tx.folders(), folderId);
                   const QSet<QString> inTree(tree.cbegin(), tree.cend());
                   QList<Tombstone> tombstones;
                   // The tree contains folderId itself, so a tombstone for it is written even when
                   // no such folder is stored.
                   for (const QString& id : tree) {
                       tombstones.append(Tombstone::folder(id, now));
                   }
                   // The repair comes first, so totp and passkey records found in the tree move to
                   // the root and are not deleted with it.
                   for (const VaultRecord& r : tx.repairedRecords().records) {
                       if (r.folder() && inTree.contains(*r.folder())) {
                           tombstones.append(Tombstone::record(r.id(), now));
                       }
                   }
                   return tombstones;
               })
            .then(base::continuationContext(),
                  base::whileAlive(
                      this, [this](const QList<Tombstone>& tombstones) { return _archive.addTombstones(tombstones); }))
            .unwrap()
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this, folderId]() {
                                       return transact([folderId](Tx& tx) {
                                           const QStringList tree = vaultFolderTreeIds(tx.folders(), folderId);
                                           const QSet<QString> inTree(tree.cbegin(), tree.cend());
                                           const auto inside = [&](const VaultRecord& r) {
                                               return r.folder() && inTree.contains(*r.folder());
                                           };
                                           QList<VaultRecord> removed;
                                           for (const VaultRecord& r : tx.records().records) {
                                               if (inside(r)) {
                                                   removed.append(r);
                                               }
                                           }
                                           // Each list is saved only when it loses something, so
                                           // deleting an empty folder costs one save and not two.
                                           if (!removed.isEmpty()) {
                                               RecordList& list = tx.editRecords();
                                               list.encoded.resize(list.records.size());
                                               for (qsizetype i = list.records.size() - 1; i >= 0; --i) {
                                                   if (inside(list.records[i])) {
                                                       list.records.removeAt(i);
                                                       list.encoded.removeAt(i);
                                                   }
                                               }
                                               tx.saveAll();
                                           }
                                           const qsizetype before = tx.folders().size();
                                           const qsizetype doomed = std::count_if(
                                               tx.folders().cbegin(), tx.folders().cend(),
                                               [&](const VaultFolder& f) { return inTree.contains(f.id()); });
                                           if (doomed > 0) {
                                               tx.editFolders().removeIf(
                                                   [&](const VaultFolder& f) { return inTree.contains(f.id()); });
                                               tx.saveFolders();
                                           }
                                           return std::pair{removed, static_cast<int>(before - tx.folders().size())};
                                       });
                                   }))
            .unwrap()
            .then(base::continuationContext(),
                  base::whileAlive(this, [this](const std::pair<QList<VaultRecord>, int>& outcome) {
                      if (!outcome.first.isEmpty() || outcome.second > 0) {
                          logLocalDelete(outcome.first, outcome.second);
                      }
                      return outcome.first;
                  }));
    });
}

// Leaves at most one marked record in the kind. With A marked and B given with true, A is cleared
// and B set; with false, every mark of that kind is cleared, also that of another record. An
// unknown id changes no mark.
QFuture<void> VaultStore::setDefaultForKind(const QString& recordId, bool flag)
{
    return _queue.run([this, recordId, flag]() {
        const QDateTime now = _clock.now();
        return transact([recordId, flag, now](Tx& tx) {
            const QList<VaultRecord>& list = tx.repairedRecords().records;
            const auto given =
                std::find_if(list.cbegin(), list.cend(), [&](const VaultRecord& r) { return r.id() == recordId; });
            if (given == list.cend()) {
                return;
            }
            // Copied, because given points into a list that the edits below change.
            const QString kind = given->kind();
            bool changed = false;
            for (qsizetype i = 0; i < tx.records().records.size(); ++i) {
                const VaultRecord& r = tx.records().records[i];
                if (r.kind() != kind) {
                    continue;
                }
                const bool target = r.id() == recordId ? flag : false;
                // Records whose mark already fits keep their time, so they do not look newer in a
                // merge.
                if (r.favorite() != target) {
                    RecordList& edit = tx.editRecords();
                    edit.encoded.resize(edit.records.size());
                    edit.records[i] = r.copyWith({.favorite = target, .updatedAt = now});
                    edit.encoded[i].clear();
                    changed = true;
                }
            }
            // Saved once after the loop: saveAll sorts by the new times, which would move records
            // under the running index.
            if (changed) {
                tx.saveAll();
            }
        });
    });
}

// An absent list leaves that side out of the merge. The result speaks of records alone, so folders
// may have been saved although it is empty.
QFuture<VaultMergeResult> VaultStore::importMerge(const std::optional<QList<VaultRecord>>& records,
                                                  const std::optional<QList<VaultFolder>>& folders,
                                                  const TombstoneSet& tombstones)
{
    return _queue.run([this, records, folders, tombstones]() {
        return transact([records, folders, tombstones](Tx& tx) {
            if (folders) {
                if (std::optional<QList<VaultFolder>> merged = mergeVaultFolders(tx.folders(), *folders, tombstones)) {
                    tx.editFolders() = std::move(*merged);
                    tx.saveFolders();
                }
            }
            if (!records) {
                return VaultMergeResult{};
            }
            const RecordList& local = tx.repairedRecords();
            VaultRecordsMerge merge = mergeVaultRecords(local, *records, tombstones);
            // Logged even when nothing changes, and built before the edit below, because local
            // refers to the stored list that is about to be replaced.
            tx.debug(kImportMerge + QString::number(records->size()) + QStringLiteral(" local=") +
                  QString::number(local.records.size()) + QStringLiteral(" kinds in[") + kindCounts(*records) +
                  QStringLiteral("] local[") + kindCounts(local.records) + QLatin1Char(']') + merge.entries);
            if (merge.changed()) {
                // Only merge.merged is moved out, so merge.result can still be returned. Incoming
                // records that break the root rule are put right by saveAll.
                tx.editRecords() = std::move(merge.merged);
                tx.saveAll();
            }
            return merge.result;
        });
    });
}

// Applies the given tombstones to the local lists without storing them. Records go first, then
// folders, and the blobs of removed file records follow after the transaction.
QFuture<QList<VaultRecord>> VaultStore::applyRemoteDeletions(const QList<Tombstone>& tombstones)
{
    return _queue.run([this, tombstones]() {
        return transact([tombstones](Tx& tx) {
                   QHash<QString, std::int64_t> recordTimes;
                   QHash<QString, std::int64_t> folderTimes;
                   for (const Tombstone& t : tombstones) {
                       if (t.kind() == TombstoneKind::record) {
                           recordTimes.insert(t.subject(), t.at());
                       } else if (t.kind() == TombstoneKind::folder) {
                           folderTimes.insert(t.subject(), t.at());
                       }
                   }
                   QList<VaultRecord> doomed;
                   if (!recordTimes.isEmpty()) {
                       const auto isDoomed = [&](const VaultRecord& r) {
                           return recordTimes.contains(r.id()) && recordTimes.value(r.id()) >= storedMs(r.updatedAt());
                       };
                       for (const VaultRecord& r : tx.repairedRecords().records) {
                           if (isDoomed(r)) {
                               doomed.append(r);
                           }
                       }
                       if (!doomed.isEmpty()) {
                           QStringList entries;
                           for (const VaultRecord& r : doomed) {
                               entries << recordEntry(r) + QStringLiteral("<=") +
                                              QString::number(recordTimes.value(r.id()));
                           }
                           tx.debug(kRemoteDeletions + QLatin1Char('[') + entries.join(QStringLiteral(", ")) +
                                 QLatin1Char(']'));
                           RecordList& list = tx.editRecords();
                           list.encoded.resize(list.records.size());
                           for (qsizetype i = list.records.size() - 1; i >= 0; --i) {
                               if (isDoomed(list.records[i])) {
                                   list.records.removeAt(i);
                                   list.encoded.removeAt(i);
                               }
                           }
                           tx.saveAll();
                       }
                   }
                   if (!folderTimes.isEmpty()) {
                       // Folders are removed without their contents: a record or subfolder in them
                       // goes only if it has a tombstone of its own.
                       const auto isDoomed = [&](const VaultFolder& f) {
                           return folderTimes.contains(f.id()) && folderTimes.value(f.id()) >= storedMs(f.updatedAt());
                       };
                       if (std::any_of(tx.folders().cbegin(), tx.folders().cend(), isDoomed)) {
                           tx.editFolders().removeIf(isDoomed);
                           tx.saveFolders();
                       }
                   }
                   return doomed;
               })
            .then(base::continuationContext(),
                  base::whileAlive(this,
                                   [this](const QList<VaultRecord>& doomed) {
                                       // The blob deletions are chained, each waiting for the one
                                       // before. A failure skips the rest and fails the returned
                                       // future, although the records are already gone.
                                       QFuture<void> blobs = QtFuture::makeReadyFuture();
                                       for (const VaultRecord& r : doomed) {
                                           blobs = blobs
                                                       .then(base::continuationContext(),
                                                             base::whileAlive(this,
                                                                              [this, r]() { return deleteBlobOf(r); }))
                                                       .unwrap();
                                       }
                                       return blobs.then([doomed]() { return doomed; });
                                   }))
            .unwrap();
    });
}

// Comes down to pruning: it saves folders only if an unused auto folder exists, and a second run
// right after finds nothing more to do.
QFuture<void> VaultStore::migrateHomeKinds()
{
    return _queue.run([this]() { return transact([](Tx& tx) { tx.pruneAutoFolders(); }); });
}

} // namespace app
