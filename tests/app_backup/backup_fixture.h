/*
 * Sets up one profile's stores for the backup tests and offers small helpers over them. The base
 * graph is built first, then the constructor body adds the startup object and the backup store,
 * saves alice's identity if asked, and waits for init, so a test starts with an archive that is
 * already up. The helpers work on those same stores.
 */
#pragma once

#include "app/crypto/backup_keys.h"
#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/backup_merge.h"
#include "app/services/backup_store.h"
#include "app/services/chat_store.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "tests/app/archive_test_support.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/state_fixture.h"
#include "tests/support/store_graph.h"

#include <memory>

namespace qvtest {

// One profile's real stores over a fresh folder, its phrase stored, its archive
// started as the application starts it.
struct BackupFixture : qvtest::StoreGraph
{
    app::IdentityKeys alice = qvtest::alice();
    app::IdentityKeys bob = qvtest::bob();
    // Members declared here are destroyed before those of the base, so the startup and the backup
    // store go before the stores they were given.
    std::unique_ptr<app::ArchiveStartup> startup;
    std::unique_ptr<app::BackupStore> backups;

    // The contacts as the application hands them to "meta.qv1e"; no settings.
    explicit BackupFixture(bool withPhrase = true)
        : qvtest::StoreGraph([this]() {
              // The callback is handed over before the base exists, so f.store must be looked up
              // when it runs, not when it is created.
              return f.store->loadContacts().then([](const QList<app::Contact>& contacts) {
                  app::ArchiveMetaInputs inputs;
                  inputs.contacts = contacts;
                  return inputs;
              });
          })
    {
        startup = std::make_unique<app::ArchiveStartup>(app::ArchiveStartup::Dependencies{
            .archive = *archive,
            .chats = *chats,
            .vault = *vault,
            .notes = *notes,
            .secureStore = *f.store,
            .flags = f.flags,
            .scope = f.scope,
            .appSupportDir = support(),
            .clock = f.clock,
            .timers = timers,
            .debugLog = quiet,
        });
        backups = std::make_unique<app::BackupStore>(app::BackupStore::Dependencies{
            .archive = *startup,
            .flags = f.flags,
            .secureStore = *f.store,
            .passkeys = *passkeys,
            .chats = *chats,
            .clock = f.clock,
        });
        // With false nothing is saved, yet init still gets alice's keys.
        if (withPhrase) {
            await(f.store->saveIdentity(alice, base::SecretBytes(QByteArrayView("alpha beta gamma"))));
        }
        await(startup->init(alice));
    }

    // Runs before any member is destroyed, so queued archive work ends while the stores still
    // exist.
    ~BackupFixture() { qvtest::settle(archive->queue()); }

    [[nodiscard]] QString path(const char* name) const { return f.dir.filePath(QString::fromUtf8(name)); }

    [[nodiscard]] base::SecretBytes backupKey() { return app::deriveBackupKeys(await(passkeys->seed())).backupKey(); }

    void haveMessage()
    {
        // Filed under bob's address, the sender's; no contact is saved with it.
        const app::ChatMessage m = qvtest::textMessage(bob, alice, QStringLiteral("hello"), 5000, false);
        (void)await(chats->importMerge(app::OrderedMap<QList<app::ChatMessage>>{{bob.address(), {m}}}));
    }
};

} // namespace qvtest
