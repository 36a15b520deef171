#pragma once

#include "app/crypto/identity_keys.h"
#include "app/crypto/sealed_stream.h"
#include "app/models/chat_message.h"
#include "app/models/contact.h"
#include "app/models/tombstone.h"
#include "app/models/vault_record.h"
#include "app/services/archive_io.h"
#include "app/services/archive_ledger.h"
#include "app/services/chat_store.h"
#include "app/services/profile_scope.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/serial_queue.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace base {
class Clock;
class Timer;
class TimerService;
} // namespace base

// The encrypted archive folder of a profile: per contact a ledger and the sealed
// files of the conversation, the sealed documents of contacts and settings, of the
// vault and of the tombstones, and the vault's file blobs. Every document is an
// envelope sealed to the profile's own address and every file a sealed file, so
// nothing in it opens without the profile's identity keys.
namespace app {

inline constexpr QLatin1String kArchiveFolder{"archive"};
inline constexpr QLatin1String kDecoyArchiveSuffix{"_decoy"};
inline constexpr QLatin1String kLegacyQvfFolder{"qvf"};
inline constexpr QLatin1String kStorageFolder{".storage"};
inline constexpr QLatin1String kVaultFilesFolder{"files"};
inline constexpr QLatin1String kMetaFileName{"meta.qv1e"};
inline constexpr QLatin1String kRecordsFileName{"records.qv1e"};
inline constexpr QLatin1String kTombstonesFileName{"tombstones.qv1e"};
inline constexpr QLatin1String kSealedFileSuffix{".qvf"};
inline constexpr QLatin1String kArchiveNotInitialized{"ArchiveStore not initialized"};

// Members of the archive's documents: "meta.qv1e" (settings, contacts, avatars),
// "records.qv1e" (folders, records) and "tombstones.qv1e" (items).
inline constexpr char kArchiveSettingsMember[] = "settings";
inline constexpr char kArchiveContactsMember[] = "contacts";
inline constexpr char kArchiveAvatarsMember[] = "avatars";
inline constexpr char kArchiveFoldersMember[] = "folders";
inline constexpr char kArchiveRecordsMember[] = "records";
inline constexpr char kArchiveItemsMember[] = "items";

// A path or a zip was asked of the store before it knew its folder or its keys.
QV_DECLARE_ERROR(ArchiveStateError, base::Error)
// "meta.qv1e" of a zip does not open with this profile's keys: another identity's archive.
QV_DECLARE_ERROR(ArchiveWrongProfileException, base::Error)

struct ArchiveStats
{
    std::int64_t chats = 0;
    std::int64_t messages = 0;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::optional<std::int64_t> smallestQvfBytes;
    std::optional<std::int64_t> largestQvfBytes;
    [[nodiscard]] bool operator==(const ArchiveStats&) const = default;
};

// What "meta.qv1e" is made of, as the secure store and the flags hold it.
struct ArchiveMetaInputs
{
    base::Json settings = base::Json::object(); // the backup settings map
    QList<Contact> contacts;                    // in the secure store's order
    QHash<QString, QByteArray> avatars;         // address -> image, where one is stored
};
using ArchiveMetaLoader = std::function<QFuture<ArchiveMetaInputs>()>;

// The plain data of a zip with the archive's layout.
struct ArchiveZipData
{
    std::optional<base::Json> settings;
    QList<Contact> contacts;
    QMap<QString, QByteArray> avatars;
    QMap<QString, QList<ChatMessage>> chats;
    QMap<QString, QList<base::Json>> ledgerLines;
    TombstoneSet tombstones;
    QList<VaultFolder> vaultFolders;
    QList<VaultRecord> vaultRecords;
    std::optional<QString> vaultReadError;
};

using ArchiveProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Who owns what: the store, its folder and keys, the meta debounce and the queue
// belong to the thread it was made on (the UI thread); the path queries run there.
// The ledger, document, tombstone and statistics jobs read, decode, change, encode
// and write on the process's storage thread, one at a time, over a copy of the
// folder, the keys and the time taken when their turn comes and over caches that
// the jobs own, so a store that goes meanwhile is never touched by them. Vault
// blobs are sealed and copied in a worker. Outcomes come back on the caller's thread.
class ArchiveStore final : public QObject
{
    Q_OBJECT

public:
    // The archive lives in `appSupportDir`; `metaLoader` gives what "meta.qv1e" is made of.
    ArchiveStore(QString appSupportDir, const base::Clock& clock, base::TimerService& timers,
                 ArchiveMetaLoader metaLoader, QObject* parent = nullptr);
    ~ArchiveStore() override;

    // "archive" in the application-support folder, "archive_decoy" for the decoy profile.
    [[nodiscard]] static QString rootFor(const QString& appSupportDir, ProfileSlot slot);

    // Takes the folder of `slot` and its keys: the store is ready from here on.
    // (The start of the store with its migrations and listeners builds on this.)
    void open(ProfileSlot slot, const IdentityKeys& keys);
    // Cancels the debounce, forgets the folder, the keys and the tombstones, and
    // leaves the statistics to be rescanned.
    void resetForProfileSwitch();
    [[nodiscard]] bool isReady() const noexcept { return _root.has_value() && _keys.has_value(); }

    // Paths; the folders are created. Throw ArchiveStateError "ArchiveStore not
    // initialized" before `open`, and base::InvalidArgumentError for a peer that is
    // not a lower-case address or a name that is not a plain file name.
    [[nodiscard]] QString root() const;
    [[nodiscard]] QString storageDir() const;
    [[nodiscard]] QString vaultFilesDir() const;
    [[nodiscard]] QString peerDir(const QString& peer) const;
    [[nodiscard]] QString vaultFile(const QString& recordId) const;
    [[nodiscard]] QString resolveQvf(const QString& peer, const QString& fileName) const;
    [[nodiscard]] QString newQvfName() const;

    // The ledger's lines as JSON objects (missing file: none).
    [[nodiscard]] QFuture<QList<base::Json>> readLedger(const QString& peer);

    // Ledger, document and tombstone writes: nothing before `open`; failures are
    // logged and leave what was written before. Only an append also fails its
    // future: it completes once its lines are synced to the disk.
    QFuture<void> appendMessages(const QString& peer, const QList<ChatMessage>& messages, bool dedupe = false);
    QFuture<void> appendMessage(const QString& peer, const ChatMessage& message);
    QFuture<void> updateMessageFlags(const QString& peer, const QHash<QString, MessageFlags>& flags);
    QFuture<void> removeMessages(const QString& peer, const QList<ChatMessage>& messages, bool tombstone = true);
    QFuture<void> deletePeer(const QString& peer);
    void scheduleMetaWrite();
    QFuture<void> writeMeta();
    [[nodiscard]] QFuture<TombstoneSet> tombstones();
    QFuture<void> addTombstones(const QList<Tombstone>& tombstones);
    // True when the ledger was rewritten.
    QFuture<bool> canonicalizeLedger(const QString& peer, const QList<base::Json>& incoming,
                                     const TombstoneSet& tombstones);

    // Vault blobs; failures reach the caller. `cancelled` is read by the sealing
    // worker after every chunk (it must be safe to call from any thread): true stops
    // the sealing there with base::CancelledError, leaving no blob behind.
    QFuture<void> saveVaultFile(const QString& source, const QString& displayName, const QString& recordId,
                                const ProgressCallback& onProgress = {}, std::function<bool()> cancelled = {});
    // The sealed file must be sealed by this profile.
    QFuture<void> adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move);
    QFuture<void> copyVaultFile(const QString& fromRecordId, const QString& toRecordId);
    QFuture<void> deleteVaultFile(const QString& recordId);

    void markStatsDirty() noexcept;
    [[nodiscard]] QFuture<ArchiveStats> stats();

    // Deletes a profile's whole archive (and for the main profile the legacy folder).
    QFuture<void> wipeAll(ProfileSlot slot);

    // Reads a zip with the archive's layout into this profile's archive (readArchiveZip).
    [[nodiscard]] QFuture<ArchiveZipData> readZip(const QString& zipPath, const ArchiveProgress& onProgress = {});

    // Tests stand a failing device in front of the files written.
    void setWriteFaultHook(WriteFaultHook hook) { _writeFault = std::move(hook); }
    [[nodiscard]] base::SerialQueue& queue() noexcept { return _queue; }

private:
    friend QFuture<ArchiveZipData> readArchiveZip(ArchiveStore& archive, const QString& zipPath,
                                                  const ArchiveProgress& onProgress);
    struct JobState;
    class Job;

    // Runs `work(job)` as one job of the queue on the storage thread, over a Job
    // taken from the store when the job's turn comes.
    template <typename F> auto enqueue(F work);
    [[nodiscard]] base::Json openDocument(QByteArrayView bytes, const QString& what) const;
    [[nodiscard]] const IdentityKeys& keys() const;

    QString _appSupportDir;
    const base::Clock& _clock;
    base::TimerService& _timers;
    ArchiveMetaLoader _metaLoader;
    std::optional<ProfileSlot> _slot;
    std::optional<QString> _root;
    std::optional<IdentityKeys> _keys;
    std::unique_ptr<base::Timer> _metaTimer;
    // The caches of the tombstones and the statistics: owned by the running job on
    // the storage thread. A profile switch gives the jobs after it a fresh one.
    std::shared_ptr<JobState> _jobState;
    std::uint64_t _generation = 0; // grows at every reset; stale answers are dropped
    WriteFaultHook _writeFault;
    base::SerialQueue _queue;
};

} // namespace app
