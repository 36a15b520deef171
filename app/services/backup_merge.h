#pragma once

#include "app/models/chat_message.h"
#include "app/models/contact.h"
#include "app/models/ordered_map.h"
#include "app/models/tombstone.h"
#include "app/models/vault_record.h"
#include "base/clock.h"
#include "base/json.h"

#include <QByteArray>
#include <QFuture>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

// Folding a backup, or a pull from the cloud copy, into the stores of the current
// profile. Nothing is replaced wholesale: what the payload does not mention stays,
// deletions arrive only as tombstones, and merging the same payload again changes
// nothing.
namespace app {

class ArchiveStore;
class ChatStore;
class SecureStore;
class VaultNotes;
class VaultStore;
struct ArchiveZipData;

inline constexpr QLatin1String kBackupMergeTag{"[backupMerge] "};

// The content of a backup or of a cloud pull.
struct BackupPayload
{
    QList<Contact> contacts;
    OrderedMap<QList<ChatMessage>> chats;       // peer address -> messages
    std::optional<base::Json> settings;         // applied by the import, not by the merge
    QList<VaultRecord> records;
    QList<VaultFolder> folders;
    OrderedMap<QList<base::Json>> ledgerLines{}; // peer address -> lines of its "messages.ndjson"
    OrderedMap<QByteArray> avatars{};           // address -> image bytes
    std::optional<QString> vaultReadError{};    // why the vault records were unreadable
    TombstoneSet tombstones{};

    [[nodiscard]] static BackupPayload fromZip(const ArchiveZipData& zip);
};

enum class SyncChange
{
    added,
    updated,
    deleted,
};

// One conversation partner touched by the merge.
struct PeerMergeItem
{
    SyncChange change = SyncChange::updated;
    QString peer;
    std::optional<Contact> contact;
    int messages = 0; // added
    int deleted = 0;  // removed by tombstones
    [[nodiscard]] bool operator==(const PeerMergeItem&) const = default;
};

struct VaultMergeItem
{
    SyncChange change;
    VaultRecord record;
    [[nodiscard]] bool operator==(const VaultMergeItem&) const = default;
};

using BackupMergeItem = std::variant<PeerMergeItem, VaultMergeItem>;

struct BackupMergeResult
{
    int added = 0;           // contacts added
    bool changed = false;    // newer tombstones, contacts, messages, ledgers, vault records or notes
    int deleted = 0;         // messages, contacts and vault records removed by tombstones
    bool hasVaultData = false;
    QList<BackupMergeItem> items; // peers in order of creation, then vault deletions, additions, updates
    int messagesAdded = 0;
    int updated = 0;         // contacts updated
    int vaultAdded = 0;      // records added and notes made from messages to oneself
    std::optional<QString> vaultReadError;
    int vaultUpdated = 0;
};

// The stores the merge folds into, all of the current profile.
struct BackupMergeStores
{
    SecureStore& secureStore;
    ChatStore& chats;
    VaultStore& vault;
    VaultNotes& notes;
    ArchiveStore& archive;
    const base::Clock& clock;                          // times the steps
    std::function<void(const QString& line)> debugLog; // the steps' timings
};

// Runs on the UI thread as one sequence of store operations; the callers run one
// merge at a time. Fails at once without identity keys (StoreStateError) or before
// the archive is opened (ArchiveStateError); any later store failure ends the merge
// with that failure, the steps before it staying done.
[[nodiscard]] QFuture<BackupMergeResult> mergeBackupPayload(const BackupMergeStores& stores,
                                                            const BackupPayload& payload,
                                                            bool canonicalizeLedgers = false);

} // namespace app
