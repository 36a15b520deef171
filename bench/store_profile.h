/*
 * Seeds a profile by building the JSON of its records, folders and messages and writing each list
 * whole under its storage key, so seeding takes two or three writes whatever n is. The stores are
 * opened on that storage only afterwards and read once, which leaves them loaded. reopen replaces
 * them with stores that have read nothing, for measuring a first read. profileOf hands out one
 * shared profile per size, so a change made by one benchmark is seen by later ones of the same
 * size.
 */
#pragma once

// One profile's chat store and vault store over a secure storage of their own,
// seeded with n records and a conversation of n messages, for the benchmarks of
// the stores.
#include "app/models/chat_message.h"
#include "app/models/vault_record.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/profile_scope.h"
#include "app/services/scoped_secure_storage.h"
#include "app/services/vault_store.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "tests/support/await_future.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace benchstores {

// Keeps the key in memory, empty until the first writeKey. The storage holds this object and
// survives reopen, so new stores work with the same key as the old ones.
class FixedKey final : public base::SecureStorageKeySource
{
public:
    QFuture<std::optional<base::SecretBytes>> readKey() override { return QtFuture::makeReadyFuture(_key); }
    QFuture<void> writeKey(const base::SecretBytes& key) override
    {
        _key = key;
        return QtFuture::makeReadyFuture();
    }

private:
    std::optional<base::SecretBytes> _key;
};

// Implements both archive interfaces, so a single object serves the chat store and the vault
// store. Every call is dropped and reported done, which leaves only the stores' own work to
// measure.
class NullArchive final : public app::ChatArchive, public app::VaultArchive
{
public:
    QFuture<void> appendMessages(const QString&, const QList<app::ChatMessage>&, bool) override { return ready(); }
    QFuture<void> updateMessageFlags(const QString&, const QList<app::ChatMessage>&) override { return ready(); }
    QFuture<void> removeMessages(const QString&, const QList<app::ChatMessage>&, bool) override { return ready(); }
    QFuture<void> deletePeer(const QString&) override { return ready(); }
    QFuture<void> addTombstones(const QList<app::Tombstone>&) override { return ready(); }
    QFuture<void> deleteVaultFile(const QString&) override { return ready(); }
    QFuture<void> adoptVaultFile(const QString&, const QString&, bool) override { return ready(); }

private:
    static QFuture<void> ready() { return QtFuture::makeReadyFuture(); }
};

// Runs the event loop until `future` is finished. The loop sleeps while it has no
// events, as a window's does between the user's: a spinning loop would take the
// processor from the storage thread it waits for.
template <typename T> T await(QFuture<T> future)
{
    (void)qvtest::settled(future);
    if constexpr (std::is_void_v<T>) {
        // The future is already finished here; the call is made because it rethrows a stored
        // exception, as result() does in the other branch. Without it a failed write of the seed
        // would pass unnoticed.
        future.waitForFinished();
    } else {
        return future.result();
    }
}

inline const QString kPeer = QStringLiteral("qvpeer");

// The number after the 280 letters makes each armor, and so the hash taken from it, different:
// message 42 has the letters followed by 42.
inline QString armorOf(qint64 i)
{
    return QStringLiteral("-----BEGIN QV-----\n") + QString(280, QLatin1Char('A')) + QString::number(i) +
           QStringLiteral("\n-----END QV-----");
}

// One profile's stores over a storage seeded with `n` records and a conversation of `n` messages.
struct Profile
{
    // Declaration order matters: dir must exist before the paths taken from it, and the stores
    // stand below all they are built from, so they are destroyed first.
    QTemporaryDir dir;
    base::SystemClock clock;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, clock};
    base::SecureStorage storage{dir.filePath(QStringLiteral("secure")), std::make_shared<FixedKey>()};
    NullArchive archive;
    std::unique_ptr<app::VaultStore> vault;
    std::unique_ptr<app::ChatStore> chats;
    // The two lists as JSON, exactly as seeded; changes made through the stores later don't reach
    // them.
    QByteArray vaultValue;
    QByteArray chatValue;
    qint64 next = 0;

    // With `folders`, the records are spread over that many folders, ten at the top and the rest below them.
    explicit Profile(qint64 n, qint64 folders = 0)
    {
        // One reading of the clock serves all the dates below, so their distances are exact.
        const QDateTime now = clock.now();
        base::Json records = base::Json::array();
        for (qint64 i = 0; i < n; ++i) {
            std::optional<QString> folder;
            if (folders > 0) {
                // With 25 folders, record 27 goes into f2; with none, the record's folder stays
                // unset.
                folder = QStringLiteral("f") + QString::number(i % folders);
            }
            // Each record is 1 ms older by updatedAt than the one before, so r0 is the newest and
            // no two tie.
            records.push_back(
                app::VaultRecord({.id = QStringLiteral("r") + QString::number(i),
                                  .kind = QStringLiteral("login-password"),
                                  .title = QStringLiteral("Site ") + QString::number(i),
                                  .fields = {{QStringLiteral("login"), QStringLiteral("user@example.org")},
                                             {QStringLiteral("password"), QStringLiteral("pw-") + QString::number(i)}},
                                  .folder = folder,
                                  .createdAt = now,
                                  .updatedAt = now.addMSecs(-i)})
                    .toJson());
        }
        base::Json folderList = base::Json::array();
        for (qint64 i = 0; i < folders; ++i) {
            std::optional<QString> parent;
            // f0 to f9 have no parent; later ones hang under the folder of their last digit, f10
            // and f20 under f0, f25 under f5. The tree is therefore never deeper than two levels.
            if (i >= 10) {
                parent = QStringLiteral("f") + QString::number(i % 10);
            }
            folderList.push_back(app::VaultFolder({.id = QStringLiteral("f") + QString::number(i),
                                                   .name = QStringLiteral("Folder ") + QString::number(i),
                                                   .parent = parent,
                                                   .createdAt = now,
                                                   .updatedAt = now})
                                     .toJson());
        }
        base::Json messages = base::Json::array();
        for (qint64 i = 0; i < n; ++i) {
            // Times rise by 1 ms and end just before now: with n = 100, m0 lies 100 ms back and
            // m99 1 ms. Even numbers are outgoing, odd ones incoming.
            messages.push_back(app::ChatMessage({.id = QStringLiteral("m") + QString::number(i),
                                                 .text = QStringLiteral("message ") + QString::number(i),
                                                 .outgoing = i % 2 == 0,
                                                 .at = now.addMSecs(i - n),
                                                 .armored = armorOf(i),
                                                 .armorSha = app::ChatStore::armorSha(armorOf(i))})
                                   .toJson());
        }
        vaultValue = base::dumpJson(records);
        chatValue = base::dumpJson(messages);
        const app::ScopedSecureStorage scoped(app::ProfileSlot::main, storage, [](const QString&) {});
        // The values are written, and awaited, before any store exists, so no store can have read
        // the storage while it was still empty.
        await(scoped.write(app::kVaultRecordsKey.toString(), base::SecretBytes(vaultValue)));
        await(scoped.write(app::kChatMessagesKeyPrefix.toString() + kPeer, base::SecretBytes(chatValue)));
        if (folders > 0) {
            await(scoped.write(app::kVaultFoldersKey.toString(), base::SecretBytes(base::dumpJson(folderList))));
        }
        // Seeded ids end at n - 1, so this is the first number free for a new record or message.
        next = n;
        // The stores are null until this call. The two reads after it load them before the
        // constructor returns; a benchmark that wants unread stores calls reopen again.
        reopen();
        (void)await(vault->records());
        (void)await(chats->messages(kPeer));
    }

    // Each new store is made before the old one is destroyed by the assignment. References to the
    // old stores, and work still using them, must be finished with before the call; the stored
    // data is untouched.
    void reopen()
    {
        const auto quiet = [](const QString&) {};
        vault = std::make_unique<app::VaultStore>(scope, storage, flags, archive, clock, quiet, quiet);
        chats = std::make_unique<app::ChatStore>(scope, storage, flags, archive, clock, quiet);
    }

    // Only builds the record, with its id as title; the caller has to put it in the store.
    app::VaultRecord record(const QString& id)
    {
        const QDateTime now = clock.now();
        return app::VaultRecord({.id = id,
                                 .kind = QStringLiteral("login-password"),
                                 .title = id,
                                 .fields = {{QStringLiteral("login"), QStringLiteral("someone")}},
                                 .createdAt = now,
                                 .updatedAt = now});
    }
};

// The profile of `n` items, made on first use and kept for the rest of the run.
inline Profile& profileOf(qint64 n)
{
    static std::map<qint64, std::unique_ptr<Profile>> profiles;
    // Looking up a new size inserts a null slot, filled below. Should the constructor throw, the
    // slot stays null and the next call tries again. Profiles live on the heap, so returned
    // references survive later insertions.
    auto& slot = profiles[n];
    if (!slot) {
        slot = std::make_unique<Profile>(n);
    }
    return *slot;
}

} // namespace benchstores
