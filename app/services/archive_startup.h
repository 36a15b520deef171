#pragma once

#include "app/crypto/identity_keys.h"
#include "app/services/chat_store.h"
#include "app/services/vault_store.h"
#include "base/clock.h"

#include <QFuture>
#include <QLatin1String>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The start of a profile's archive: the listeners that keep its sealed documents
// current, the one-shot migrations of data kept before the archive existed, and
// the vault's sealed records document.
namespace app {

class AppFlags;
class ArchiveStore;
class ProfileScope;
class SecureStore;
class VaultNotes;

inline constexpr QLatin1String kInitFailedLine{"[ArchiveStore] init failed: "};
inline constexpr QLatin1String kRecordsWriteFailedLine{"[ArchiveStore] records write failed: "};
inline constexpr QLatin1String kNotesChatLine{"[ArchiveStore] notes chat -> vault: "};

// The archive as the chat and vault stores see it.
class ArchiveMirror final : public ChatArchive, public VaultArchive
{
public:
    explicit ArchiveMirror(ArchiveStore& archive);
    QFuture<void> appendMessages(const QString& peer, const QList<ChatMessage>& messages, bool dedupe) override;
    QFuture<void> updateMessageFlags(const QString& peer, const QList<ChatMessage>& messages) override;
    QFuture<void> removeMessages(const QString& peer, const QList<ChatMessage>& messages, bool tombstone) override;
    QFuture<void> deletePeer(const QString& peer) override;
    QFuture<void> addTombstones(const QList<Tombstone>& tombstones) override;
    QFuture<void> deleteVaultFile(const QString& recordId) override;
    QFuture<void> adoptVaultFile(const QString& recordId, const QString& sealedFile, bool move) override;

private:
    ArchiveStore& _archive;
};

class ArchiveStartup final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        ArchiveStore& archive;
        ChatStore& chats;
        VaultStore& vault;
        VaultNotes& notes;
        SecureStore& secureStore;
        AppFlags& flags;
        ProfileScope& scope;
        QString appSupportDir; // holds the legacy folder "qvf"
        const base::Clock& clock;
        base::TimerService& timers;
        std::function<void(const QString& line)> debugLog; // the start's progress lines
    };

    explicit ArchiveStartup(Dependencies dependencies, QObject* parent = nullptr);
    ~ArchiveStartup() override;

    // Starts the archive for the current profile and runs its pending migrations,
    // each once: a migration's flag is set only after it returned. A failure is
    // logged and ends the start; the failed step runs again at the next start.
    QFuture<void> init(const IdentityKeys& keys);
    // Restarts the 2-second debounce of "records.qv1e"; nothing before the archive is ready.
    void scheduleRecordsWrite();
    // Writes "records.qv1e" now; failures are logged.
    QFuture<void> writeVaultRecords();
    // Both sealed documents now; answers the root.
    QFuture<QString> prepareExport();
    // The profile switch: cancels the records debounce and resets the archive.
    void resetForProfileSwitch();

private:
    QFuture<void> migrate();
    QFuture<void> migrateNotesChat(const IdentityKeys& keys);
    void debug(const QString& line) const;

    Dependencies _deps;
    std::optional<IdentityKeys> _keys;
    std::unique_ptr<base::Timer> _recordsTimer;
    bool _listening = false;
};

} // namespace app
