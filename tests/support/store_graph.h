#pragma once

#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "tests/support/fake_time.h"
#include "tests/support/state_fixture.h"

#include <QFuture>
#include <QString>

#include <memory>

namespace qvtest {

// One profile's real stores over a fresh folder, wired as the application wires
// them: the archive in "support" with its mirror, the conversations, the vault
// and the notes, over the profile services of `f`. The archive is not opened.
struct StoreGraph
{
    StateFixture f;
    FakeTimerService timers{f.clock};
    std::unique_ptr<app::ArchiveStore> archive;
    std::unique_ptr<app::ArchiveMirror> mirror;
    std::unique_ptr<app::ChatStore> chats;
    std::unique_ptr<app::VaultStore> vault;
    std::unique_ptr<app::VaultNotes> notes;

    // "meta.qv1e" is made of what `metaLoader` gives: by default no contacts and no settings.
    explicit StoreGraph(app::ArchiveMetaLoader metaLoader = noMeta)
    {
        const auto quiet = [](const QString&) {};
        archive = std::make_unique<app::ArchiveStore>(support(), f.clock, timers, std::move(metaLoader));
        mirror = std::make_unique<app::ArchiveMirror>(*archive);
        chats = std::make_unique<app::ChatStore>(f.scope, *f.storage, f.flags, *mirror, f.clock, quiet);
        vault = std::make_unique<app::VaultStore>(f.scope, *f.storage, f.flags, *mirror, f.clock, quiet, quiet);
        notes = std::make_unique<app::VaultNotes>(
            *vault, *mirror, *chats, f.flags, f.clock,
            []() { return QtFuture::makeReadyFuture(QStringLiteral("Notes")); }, quiet);
    }
    StoreGraph(const StoreGraph&) = delete;
    StoreGraph& operator=(const StoreGraph&) = delete;

    // The application-support folder that holds the archive.
    [[nodiscard]] QString support() const { return f.dir.filePath(QStringLiteral("support")); }

    static QFuture<app::ArchiveMetaInputs> noMeta() { return QtFuture::makeReadyFuture(app::ArchiveMetaInputs{}); }
};

} // namespace qvtest
