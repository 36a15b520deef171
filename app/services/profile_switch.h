#pragma once

#include "app/services/app_flags.h"
#include "app/services/main_shell_ready.h"
#include "app/services/media_preview_cache.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"

#include "base/preference_store.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace app {

class ArchiveStore;
class ChatStore;
class VaultStore;

// Global preference that stands while a wipe runs: "main", "decoy" or "all".
inline constexpr QStringView kWipePendingKey = u"wipe_pending_v1";
inline constexpr QStringView kWipeAllSlots = u"all";

// What the switch and the wipe reach in the stores built over the secure store.
// A store that is not part of the application leaves its member empty.
struct ProfileStoreHooks
{
    // The archive forgets its root and keys and cancels its pending writes.
    std::function<void()> resetArchive;
    // Deletes the slot's archive folder; swallows its own errors.
    std::function<QFuture<void>(ProfileSlot slot)> wipeArchive;
    // +1 on the chat store's and the vault store's revisions.
    std::function<void()> bumpChatRevision;
    std::function<void()> bumpVaultRevision;
    // Restarts a bound local API server so that it serves the new slot's pairings.
    std::function<QFuture<void>()> resetLocalApi;
};

// The hooks over the application's archive, chat store and vault store (no local
// API: that member stays empty).
[[nodiscard]] ProfileStoreHooks profileStoreHooks(ArchiveStore& archive, ChatStore& chats, VaultStore& vault);

// The operations that reach across all of a profile's stores: the onboarded test,
// the full switch between the two slots, and the wipe of one slot or of both.
//
// A wipe writes a marker before its first step and removes it after its last; a
// start that finds the marker (a crash, a failing step) finishes that wipe first,
// so that no half-wiped profile passes for another state.
class ProfileSwitch final : public QObject
{
    Q_OBJECT

public:
    ProfileSwitch(ProfileScope& scope, AppFlags& flags, SecureStore& store, MediaPreviewCache& previews,
                  MainShellReady& shellReady, QString appSupportDir, ProfileStoreHooks hooks,
                  SecureStore::StatusMarker statusMarker, QObject* parent = nullptr);

    // Whether the active profile finished onboarding; a profile of an older
    // version with an identity is marked onboarded here.
    [[nodiscard]] QFuture<bool> isOnboarded();
    // Makes the slot active and resets every store for it (also when it already is).
    [[nodiscard]] QFuture<void> activate(ProfileSlot slot);
    // The given slot, or main and then decoy with the global preferences. The
    // first failing step stops it; the marker then stays for the next start.
    [[nodiscard]] QFuture<void> wipe(std::optional<ProfileSlot> slot = std::nullopt);
    // First thing at start: finishes a wipe that did not end. Completes with
    // whether there was one.
    [[nodiscard]] QFuture<bool> finishPendingWipe();

private:
    [[nodiscard]] QFuture<void> wipeSlots(QList<ProfileSlot> targets, bool all);
    [[nodiscard]] QFuture<void> afterWipe(std::optional<ProfileSlot> slot);
    [[nodiscard]] std::optional<QString> pendingWipe() const;
    void writeMarker(const QString& value);
    // The preferences written, the wipe marker with them; fails as the marker not saved.
    [[nodiscard]] QFuture<void> markerWritten();

    ProfileScope& _scope;
    AppFlags& _flags;
    SecureStore& _store;
    MediaPreviewCache& _previews;
    MainShellReady& _shellReady;
    QString _appSupportDir;
    ProfileStoreHooks _hooks;
    SecureStore::StatusMarker _statusMarker;
};

} // namespace app
