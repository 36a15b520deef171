#pragma once

#include "app/services/archive_startup.h"
#include "app/services/archive_store.h"
#include "app/services/backup_merge.h"
#include "app/services/chat_store.h"
#include "app/services/incoming_intake.h"
#include "app/services/passkey_seed.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "tests/support/fake_time.h"
#include "tests/support/state_fixture.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

namespace qvtest {

// One profile's real stores over a fresh folder, wired as the application wires
// them: the archive in "support" with its mirror, the conversations, the vault,
// the notes and the passkey seed, over the profile services of `f`. The archive
// is not opened.
struct StoreGraph
{
    using DebugLog = std::function<void(const QString& line)>;

    StateFixture f;
    FakeTimerService timers{f.clock};
    std::unique_ptr<app::ArchiveStore> archive;
    std::unique_ptr<app::ArchiveMirror> mirror;
    std::unique_ptr<app::ChatStore> chats;
    std::unique_ptr<app::VaultStore> vault;
    std::unique_ptr<app::VaultNotes> notes;
    std::unique_ptr<app::PasskeySeed> passkeys;

    // "meta.qv1e" is made of what `metaLoader` gives: by default no contacts and
    // no settings. The notes' debug lines go to `notesLog`.
    explicit StoreGraph(app::ArchiveMetaLoader metaLoader = noMeta, DebugLog notesLog = quiet)
        : _metaLoader(std::move(metaLoader)), _notesLog(std::move(notesLog))
    {
        build();
    }
    StoreGraph(const StoreGraph&) = delete;
    StoreGraph& operator=(const StoreGraph&) = delete;

    // The stores made again over the same folders and profile services, as after
    // a restart; whatever stands over them goes first.
    void restart()
    {
        passkeys.reset();
        notes.reset();
        vault.reset();
        chats.reset();
        mirror.reset();
        archive.reset();
        build();
    }

    // The stores a backup or a cloud pull folds into, timed by the fake clock.
    [[nodiscard]] app::BackupMergeStores mergeStores(DebugLog debugLog = quiet)
    {
        return {.secureStore = *f.store,
                .chats = *chats,
                .vault = *vault,
                .notes = *notes,
                .archive = *archive,
                .clock = f.clock,
                .debugLog = std::move(debugLog)};
    }

    // The stores the intake files into, with the companion's name query.
    [[nodiscard]] app::IntakeServices intakeServices(std::function<void(const QString& peer)> queryPeerName = {})
    {
        return {.secureStore = *f.store,
                .flags = f.flags,
                .chats = *chats,
                .vault = *vault,
                .notes = *notes,
                .passkeys = *passkeys,
                .archive = *archive,
                .clock = f.clock,
                .queryPeerName = std::move(queryPeerName)};
    }

    // The application-support folder that holds the archive.
    [[nodiscard]] QString support() const { return f.dir.filePath(QStringLiteral("support")); }

    static void quiet(const QString& /*line*/) {}
    static QFuture<app::ArchiveMetaInputs> noMeta() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); }

private:
    void build()
    {
        archive = std::make_unique<app::ArchiveStore>(support(), f.clock, timers, _metaLoader);
        mirror = std::make_unique<app::ArchiveMirror>(*archive);
        chats = std::make_unique<app::ChatStore>(f.scope, *f.storage, f.flags, *mirror, f.clock, quiet);
        vault = std::make_unique<app::VaultStore>(f.scope, *f.storage, f.flags, *mirror, f.clock, quiet, quiet);
        notes = std::make_unique<app::VaultNotes>(
            *vault, *mirror, *chats, f.flags, f.clock,
            []() { return QtFuture::makeReadyFuture(QStringLiteral("Notes")); }, _notesLog);
        passkeys = std::make_unique<app::PasskeySeed>(*f.store, f.scope);
    }

    app::ArchiveMetaLoader _metaLoader;
    DebugLog _notesLog;
};

} // namespace qvtest
