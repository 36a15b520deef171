#pragma once

#include "app/models/tombstone.h"
#include "app/models/vault_record.h"
#include "app/services/profile_scope.h"
#include "app/services/revision.h"
#include "app/services/scoped_secure_storage.h"
#include "app/services/stored_value_cache.h"
#include "base/clock.h"
#include "base/secure_storage.h"
#include "base/serial_queue.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>

// The vault's records and folders of the current profile.
namespace app {

class AppFlags;

inline constexpr QStringView kVaultRecordsKey = u"vault_records_v1";
inline constexpr QStringView kVaultFoldersKey = u"vault_folders_v1";
inline constexpr QStringView kTotpFolderName = u"TOTP";
inline constexpr QStringView kPasskeysFolderName = u"Passkeys";

// Where the store mirrors deletions and file blobs: the archive folder.
class VaultArchive
{
public:
    virtual ~VaultArchive();
    // Logged and swallowed by the archive, which records nothing before it is ready.
    virtual QFuture<void> addTombstones(const QList<Tombstone>& tombstones) = 0;
    // Failures reach the caller.
    virtual QFuture<void> deleteVaultFile(const QString& recordId) = 0;
    // Makes the sealed file the record's blob, moved or copied. Failures reach the caller.
    virtual QFuture<void> adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move) = 0;
};

struct VaultMergeResult
{
    QList<VaultRecord> added;
    QList<VaultRecord> updated;
};

// The root id and every folder id below it, in the order found (a cycle ends the walk).
[[nodiscard]] QStringList vaultFolderTreeIds(const QList<VaultFolder>& folders, const QString& rootId);
// The names from the top of the tree down to the folder; at most one more than there are folders.
[[nodiscard]] QStringList vaultFolderPathNames(const QHash<QString, VaultFolder>& byId,
                                               const std::optional<QString>& folderId);
// The longest prefix of `pathIds` that walks down from a root folder.
[[nodiscard]] QList<VaultFolder> vaultFoldersAlongPath(const QList<VaultFolder>& folders, const QStringList& pathIds);

// The one place where the vault's records and folders are held: two JSON lists in
// the secure storage, read and rewritten whole as they are stored. Every operation
// is one job of the store's queue; its reads and writes are transactions of the
// storage. What was read is kept only while the entry's file is unchanged, so a
// write by the passkey window's engine, a backup import or a profile switch is seen.
class VaultStore final : public QObject
{
    Q_OBJECT

public:
    using DebugLog = std::function<void(const QString& line)>;

    // `debugLog` defaults to the captured debug lines.
    VaultStore(ProfileScope& scope, base::SecureStorage& storage, AppFlags& flags, VaultArchive& archive,
               const base::Clock& clock, ScopedSecureStorage::GuardLog guardLog = {}, DebugLog debugLog = {},
               QObject* parent = nullptr);
    ~VaultStore() override;

    // Grows by 1 after every write of either list; the profile switch bumps it too.
    [[nodiscard]] Revision& revision() noexcept { return _revision; }

    // Moves records of root-only kinds out of the folders they name, and prunes.
    [[nodiscard]] QFuture<QList<VaultRecord>> records();
    [[nodiscard]] QFuture<QList<VaultFolder>> folders();
    QFuture<void> upsert(const VaultRecord& record);
    QFuture<void> upsertFolder(const VaultFolder& folder);
    // The operation the vault calls `delete`: removes the record, leaves a tombstone.
    QFuture<void> deleteRecord(const QString& recordId);
    QFuture<void> deleteWithBlob(const VaultRecord& record);
    QFuture<void> deleteBlobOf(const VaultRecord& record);
    QFuture<QList<VaultRecord>> deleteFolderTree(const QString& folderId);
    QFuture<void> setDefaultForKind(const QString& recordId, bool flag);
    QFuture<VaultMergeResult> importMerge(const std::optional<QList<VaultRecord>>& records,
                                          const std::optional<QList<VaultFolder>>& folders,
                                          const TombstoneSet& tombstones);
    QFuture<QList<VaultRecord>> applyRemoteDeletions(const QList<Tombstone>& tombstones);
    QFuture<void> migrateHomeKinds();

    // The lists as kept, with each record's stored text where known.
    struct RecordList
    {
        QList<VaultRecord> records;
        QList<QByteArray> encoded; // empty: not encoded yet
    };

private:
    class Tx;

    [[nodiscard]] ScopedSecureStorage scoped() const;
    template <typename F> auto transact(F job) -> QFuture<std::invoke_result_t<F&, Tx&>>;
    void debug(const QString& line) const;
    void logLocalDelete(const QList<VaultRecord>& records, int folderCount = 0) const;

    ProfileScope& _scope;
    base::SecureStorage& _storage;
    AppFlags& _flags;
    VaultArchive& _archive;
    const base::Clock& _clock;
    ScopedSecureStorage::GuardLog _guardLog;
    DebugLog _debugLog;
    Revision _revision;
    base::SerialQueue _queue;
    // Owned by the running transaction on the storage thread; the UI thread only
    // takes what a finished transaction reported (its writes, its debug lines).
    struct JobState
    {
        StoredValueCache<RecordList> recordCache;
        StoredValueCache<QList<VaultFolder>> folderCache;
        std::atomic<int> saves{0}; // list writes of the running transaction
        std::mutex linesMutex;
        QStringList debugLines; // written by the transaction, logged after it
        void debug(const QString& line);
        [[nodiscard]] QStringList takeDebugLines();
    };
    std::shared_ptr<JobState> _jobState = std::make_shared<JobState>();
};

// Merging folders from elsewhere (a backup, another device) into the local ones:
// an incoming folder is taken when it is new or newer than the local one, unless
// a tombstone at least as recent covers it. The whole list, in the local order
// with new folders after, or nothing when no folder was taken.
[[nodiscard]] std::optional<QList<VaultFolder>> mergeVaultFolders(const QList<VaultFolder>& local,
                                                                  const QList<VaultFolder>& incoming,
                                                                  const TombstoneSet& tombstones);

// Merging records the same way: a record is taken when it is new or newer, or,
// at the same time, for the field options the local one lacks; what a tombstone
// covers stays out. `merged`, the whole list when anything changed (else empty),
// keeps the stored text of each record left as it was; `entries` says, for the log, what became of each incoming record.
struct VaultRecordsMerge
{
    VaultStore::RecordList merged;
    VaultMergeResult result;
    QString entries;

    [[nodiscard]] bool changed() const noexcept { return !result.added.isEmpty() || !result.updated.isEmpty(); }
};
[[nodiscard]] VaultRecordsMerge mergeVaultRecords(const VaultStore::RecordList& local,
                                                  const QList<VaultRecord>& incoming,
                                                  const TombstoneSet& tombstones);

} // namespace app
