#include "app/services/vault_store.h"

#include "app/models/stored_time.h"
#include "app/models/vault_kind_spec.h"
#include "app/services/app_flags.h"
#include "app/services/archive_ledger.h"
#include "base/guarded_continuation.h"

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

bool isRootOnlyKind(const QString& kind)
{
    return kind == kTotpKind || kind == kPasskeyKind;
}

bool inStrayFolder(const VaultRecord& record)
{
    return isRootOnlyKind(record.kind()) && record.folder().has_value();
}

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
    QStringList names;
    std::optional<QString> id = folderId;
    while (id) {
        const auto it = byId.constFind(*id);
        if (it == byId.constEnd()) {
            break;
        }
        const VaultFolder& folder = *it;
        names.prepend(folder.name());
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

// -- One transaction of the storage

class VaultStore::Tx final
{
public:
    Tx(VaultStore& store, const ScopedSecureStorage& scoped, const ScopedSecureStorage::Session& session)
        : _store(store), _scoped(scoped), _session(session)
    {}
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;

    // What was only read goes back to the cache; what changed without a write is dropped.
    ~Tx()
    {
        if (_records && !_recordsDirty) {
            _store._recordCache.put(_scoped.mappedKey(kVaultRecordsKey.toString()), _recordsStamp,
                                    std::move(*_records));
        }
        if (_folders && !_foldersDirty) {
            _store._folderCache.put(_scoped.mappedKey(kVaultFoldersKey.toString()), _foldersStamp,
                                    std::move(*_folders));
        }
    }

    [[nodiscard]] const RecordList& records() { return loadRecords(); }
    [[nodiscard]] RecordList& editRecords()
    {
        _recordsDirty = true;
        return loadRecords();
    }
    [[nodiscard]] const QList<VaultFolder>& folders() { return loadFolders(); }
    [[nodiscard]] QList<VaultFolder>& editFolders()
    {
        _foldersDirty = true;
        return loadFolders();
    }

    // The stored list with the stray records repaired (and written) first.
    const RecordList& repairedRecords()
    {
        const QList<VaultRecord>& list = records().records;
        if (std::any_of(list.cbegin(), list.cend(), inStrayFolder)) {
            (void)editRecords();
            saveAll();
            pruneAutoFolders();
        }
        return records();
    }

    void saveAll()
    {
        RecordList& list = editRecords();
        list.encoded.resize(list.records.size());
        for (qsizetype i = 0; i < list.records.size(); ++i) {
            if (inStrayFolder(list.records[i])) {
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
        const QString key = kVaultRecordsKey.toString();
        _session.write(key, encodeJsonList(list.records, list.encoded));
        _recordsStamp = storageFileStamp(_scoped, key);
        _recordsDirty = false;
        ++_store._saves;
    }

    void saveFolders()
    {
        QList<VaultFolder>& list = editFolders();
        std::stable_sort(list.begin(), list.end(), [](const VaultFolder& a, const VaultFolder& b) {
            return a.name().toLower() < b.name().toLower();
        });
        const QString key = kVaultFoldersKey.toString();
        QList<QByteArray> texts;
        _session.write(key, encodeJsonList(list, texts));
        _foldersStamp = storageFileStamp(_scoped, key);
        _foldersDirty = false;
        ++_store._saves;
    }

    void pruneAutoFolders()
    {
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
        if (std::any_of(folders().cbegin(), folders().cend(), unused)) {
            editFolders().removeIf(unused);
            saveFolders();
        }
    }

private:
    RecordList& loadRecords()
    {
        if (!_records) {
            const QString key = kVaultRecordsKey.toString();
            _recordsStamp = storageFileStamp(_scoped, key);
            _records = _store._recordCache.take(_scoped.mappedKey(key), _recordsStamp);
            if (!_records) {
                _records.emplace();
                if (const std::optional<base::SecretBytes> stored = _session.read(key)) {
                    const base::Json list = parseList(*stored, kRecordsWhat);
                    _records->records.reserve(static_cast<qsizetype>(list.size()));
                    for (const base::Json& element : list) {
                        try {
                            _records->records.append(VaultRecord::fromJson(element));
                        } catch (const std::exception& e) {
                            _store.debug(kRecordSkipped + errorText(e));
                        }
                    }
                    _records->encoded.resize(_records->records.size());
                }
            }
        }
        return *_records;
    }

    QList<VaultFolder>& loadFolders()
    {
        if (!_folders) {
            const QString key = kVaultFoldersKey.toString();
            _foldersStamp = storageFileStamp(_scoped, key);
            _folders = _store._folderCache.take(_scoped.mappedKey(key), _foldersStamp);
            if (!_folders) {
                _folders.emplace();
                if (const std::optional<base::SecretBytes> stored = _session.read(key)) {
                    for (const base::Json& element : parseList(*stored, kFoldersWhat)) {
                        try {
                            _folders->append(VaultFolder::fromJson(element));
                        } catch (const std::exception& e) {
                            _store.debug(kFolderSkipped + errorText(e));
                        }
                    }
                }
            }
        }
        return *_folders;
    }

    VaultStore& _store;
    const ScopedSecureStorage& _scoped;
    const ScopedSecureStorage::Session& _session;
    std::optional<RecordList> _records;
    std::optional<StorageFileStamp> _recordsStamp;
    bool _recordsDirty = false;
    std::optional<QList<VaultFolder>> _folders;
    std::optional<StorageFileStamp> _foldersStamp;
    bool _foldersDirty = false;
};

// -- The store

VaultStore::VaultStore(ProfileScope& scope, base::SecureStorage& storage, AppFlags& flags, VaultArchive& archive,
                       const base::Clock& clock, ScopedSecureStorage::GuardLog guardLog, DebugLog debugLog,
                       QObject* parent)
    : QObject(parent), _scope(scope), _storage(storage), _flags(flags), _archive(archive), _clock(clock),
      _guardLog(std::move(guardLog)), _debugLog(std::move(debugLog))
{}

VaultStore::~VaultStore() = default;

ScopedSecureStorage VaultStore::scoped() const
{
    return ScopedSecureStorage(_scope.current(), _storage, _guardLog);
}

void VaultStore::debug(const QString& line) const
{
    if (_debugLog) {
        _debugLog(line);
    } else {
        qDebug().noquote() << line;
    }
}

template <typename F> auto VaultStore::transact(F job) -> QFuture<std::invoke_result_t<F&, Tx&>>
{
    using R = std::invoke_result_t<F&, Tx&>;
    const ScopedSecureStorage sc = scoped();
    return sc
        .transaction([this, sc, job = std::move(job)](ScopedSecureStorage::Session& session) mutable -> R {
            Tx tx(*this, sc, session);
            return job(tx);
        })
        .then(base::continuationContext(), base::whileAlive(this, [this](QFuture<R> done) -> R {
                  // Each write is one step of the revision and one change for the backup,
                  // also when the job failed after it.
                  const int saves = std::exchange(_saves, 0);
                  for (int i = 0; i < saves; ++i) {
                      _revision.bump();
                      _flags.bumpBackupChange();
                  }
                  if constexpr (std::is_void_v<R>) {
                      done.waitForFinished();
                  } else {
                      return done.result();
                  }
              }));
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

QFuture<QList<VaultRecord>> VaultStore::records()
{
    return _queue.run([this]() { return transact([](Tx& tx) { return tx.repairedRecords().records; }); });
}

QFuture<QList<VaultFolder>> VaultStore::folders()
{
    return _queue.run([this]() { return transact([](Tx& tx) { return tx.folders(); }); });
}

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
            for (qsizetype i = list.records.size() - 1; i >= 0; --i) {
                if (list.records[i].id() == stored.id()) {
                    list.records.removeAt(i);
                    list.encoded.removeAt(i);
                }
            }
            // Where a stable sort of the appended list would put it: after every
            // record that is not older.
            const std::int64_t ms = storedMs(stored.updatedAt());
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

QFuture<void> VaultStore::deleteWithBlob(const VaultRecord& record)
{
    return deleteRecord(record.id())
        .then(base::continuationContext(), base::whileAlive(this, [this, record]() { return deleteBlobOf(record); }))
        .unwrap();
}

QFuture<QList<VaultRecord>> VaultStore::deleteFolderTree(const QString& folderId)
{
    return _queue.run([this, folderId]() {
        const std::int64_t now = _clock.nowMs();
        return transact([folderId, now](Tx& tx) {
                   const QStringList tree = vaultFolderTreeIds(tx.folders(), folderId);
                   const QSet<QString> inTree(tree.cbegin(), tree.cend());
                   QList<Tombstone> tombstones;
                   for (const QString& id : tree) {
                       tombstones.append(Tombstone::folder(id, now));
                   }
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
            const QString kind = given->kind();
            bool changed = false;
            for (qsizetype i = 0; i < tx.records().records.size(); ++i) {
                const VaultRecord& r = tx.records().records[i];
                if (r.kind() != kind) {
                    continue;
                }
                const bool target = r.id() == recordId ? flag : false;
                if (r.favorite() != target) {
                    RecordList& edit = tx.editRecords();
                    edit.encoded.resize(edit.records.size());
                    edit.records[i] = r.copyWith({.favorite = target, .updatedAt = now});
                    edit.encoded[i].clear();
                    changed = true;
                }
            }
            if (changed) {
                tx.saveAll();
            }
        });
    });
}

QFuture<VaultMergeResult> VaultStore::importMerge(const std::optional<QList<VaultRecord>>& records,
                                                  const std::optional<QList<VaultFolder>>& folders,
                                                  const TombstoneSet& tombstones)
{
    return _queue.run([this, records, folders, tombstones]() {
        return transact([this, records, folders, tombstones](Tx& tx) {
            QHash<QString, std::int64_t> deleted;
            for (const Tombstone& t : tombstones.items()) {
                deleted.insert(t.mergeKey(), t.at());
            }
            const auto covered = [&](TombstoneKind kind, const QString& id, std::int64_t ms) {
                const QString key = Tombstone(kind, id, std::nullopt, 0).mergeKey();
                return deleted.contains(key) && deleted.value(key) >= ms;
            };
            if (folders) {
                OrderedMap<VaultFolder> byId;
                for (const VaultFolder& f : tx.folders()) {
                    byId.insert(f.id(), f);
                }
                bool taken = false;
                for (const VaultFolder& f : *folders) {
                    if (covered(TombstoneKind::folder, f.id(), storedMs(f.updatedAt()))) {
                        continue;
                    }
                    const VaultFolder* local = byId.find(f.id());
                    if (!local || storedMs(local->updatedAt()) < storedMs(f.updatedAt())) {
                        byId.insert(f.id(), f);
                        taken = true;
                    }
                }
                if (taken) {
                    QList<VaultFolder>& list = tx.editFolders();
                    list.clear();
                    for (const auto& [id, f] : byId) {
                        list.append(f);
                    }
                    tx.saveFolders();
                }
            }
            VaultMergeResult result;
            if (!records) {
                return result;
            }
            const RecordList& local = tx.repairedRecords();
            OrderedMap<VaultRecord> byId;
            QHash<QString, QByteArray> encodedById;
            for (qsizetype i = 0; i < local.records.size(); ++i) {
                byId.insert(local.records[i].id(), local.records[i]);
                encodedById.insert(local.records[i].id(), local.encoded.value(i));
            }
            QString entries;
            for (const VaultRecord& r : *records) {
                const std::int64_t m = storedMs(r.updatedAt());
                const QString at = r.id() + QLatin1Char('@') + QString::number(m);
                if (covered(TombstoneKind::record, r.id(), m)) {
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
                    entries += QStringLiteral(" ~") + at + QLatin1Char('/') + folderOrNull(r.folder()) +
                               QStringLiteral("(was ") + QString::number(localMs) + QLatin1Char('/') +
                               folderOrNull(mine->folder()) + QLatin1Char(')');
                    byId.insert(r.id(), r);
                    encodedById.remove(r.id());
                    result.updated.append(r);
                } else if (localMs == m && mine->fieldOptions().isEmpty() && !r.fieldOptions().isEmpty()) {
                    const VaultRecord copy = mine->copyWith({.fieldOptions = r.fieldOptions()});
                    byId.insert(r.id(), copy);
                    encodedById.remove(r.id());
                    result.updated.append(copy);
                    entries += QStringLiteral(" opts:") + at;
                }
            }
            debug(kImportMerge + QString::number(records->size()) + QStringLiteral(" local=") +
                  QString::number(local.records.size()) + QStringLiteral(" kinds in[") + kindCounts(*records) +
                  QStringLiteral("] local[") + kindCounts(local.records) + QLatin1Char(']') + entries);
            if (!result.added.isEmpty() || !result.updated.isEmpty()) {
                RecordList& list = tx.editRecords();
                list.records.clear();
                list.encoded.clear();
                for (const auto& [id, r] : byId) {
                    list.records.append(r);
                    list.encoded.append(encodedById.value(id));
                }
                tx.saveAll();
            }
            return result;
        });
    });
}

QFuture<QList<VaultRecord>> VaultStore::applyRemoteDeletions(const QList<Tombstone>& tombstones)
{
    return _queue.run([this, tombstones]() {
        return transact([this, tombstones](Tx& tx) {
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
                           debug(kRemoteDeletions + QLatin1Char('[') + entries.join(QStringLiteral(", ")) +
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

QFuture<void> VaultStore::migrateHomeKinds()
{
    return _queue.run([this]() { return transact([](Tx& tx) { tx.pruneAutoFolders(); }); });
}

} // namespace app
