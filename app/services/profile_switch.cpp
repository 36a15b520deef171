/*
 * Runs the operations that must touch several stores of a profile in a fixed order: telling
 * whether it is onboarded, switching slots, and wiping one slot or both. Each long operation is a
 * chain of futures in which a failing step skips the rest. A wipe writes its marker, empties the
 * slots one after another, repairs the running state through afterWipe(), which may call
 * activate(), and only then removes the marker. finishPendingWipe() reads a marker left behind and
 * enters the same wipe again.
 */
#include "app/services/profile_switch.h"

#include "app/services/archive_store.h"
#include "app/services/backup_store.h"
#include "app/services/chat_store.h"
#include "app/services/passkey_service.h"
#include "app/services/vault_store.h"
#include "app/utils/app_log.h"

#include "base/errors.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"

#include <exception>

namespace app {

namespace {

const QString kFinishingWipe = QStringLiteral("Finishing a wipe that did not end: ");
const QString kMarkerNotSaved = QStringLiteral("The wipe marker could not be saved");

} // namespace

// The lambdas hold references to the three stores, so the stores must outlive every copy of the
// returned hooks.
ProfileStoreHooks profileStoreHooks(ArchiveStore& archive, ChatStore& chats, VaultStore& vault)
{
    ProfileStoreHooks hooks;
    hooks.resetArchive = [&archive] { archive.resetForProfileSwitch(); };
    hooks.wipeArchive = [&archive](ProfileSlot slot) { return archive.wipeAll(slot); };
    hooks.bumpChatRevision = [&chats] { chats.revision().bump(); };
    hooks.bumpVaultRevision = [&vault] { vault.revision().bump(); };
    return hooks;
}

ProfileSwitch::ProfileSwitch(ProfileScope& scope, AppFlags& flags, SecureStore& store, MediaPreviewCache& previews,
                             MainShellReady& shellReady, QString appSupportDir, ProfileStoreHooks hooks,
                             SecureStore::StatusMarker statusMarker, QObject* parent)
    : QObject(parent), _scope(scope), _flags(flags), _store(store), _previews(previews), _shellReady(shellReady),
      _appSupportDir(std::move(appSupportDir)), _hooks(std::move(hooks)), _statusMarker(std::move(statusMarker))
{}

// The stored flag answers at once; only without it is the secure store asked for a key pair. An
// identity found that way sets the flag, so later calls take the short path.
QFuture<bool> ProfileSwitch::isOnboarded()
{
    if (_flags.onboarded()) {
        return QtFuture::makeReadyFuture(true);
    }
    return _store.hasKeyPair()
        .then(base::continuationContext(),
              base::whileAlive(this,
                               [this](bool hasIdentity) -> QFuture<bool> {
                                   if (!hasIdentity) {
                                       return QtFuture::makeReadyFuture(false);
                                   }
                                   // An identity from an older version that never stored the flag.
                                   _flags.setOnboarded();
                                   // The old biometrics setting is carried over only when it was
                                   // on; otherwise the flag is left as it is.
                                   return _store.biometricsEnabledLegacy().then(
                                       base::continuationContext(),
                                       base::whileAlive(this, [this](bool legacyBiometrics) {
                                           if (legacyBiometrics) {
                                               _flags.setBiometricsEnabled(true);
                                           }
                                           return true;
                                       }));
                               }))
        .unwrap();
}

// The slot changes first, because the resets and revision bumps that follow make stores and
// listeners read again, and they must then find the new slot. The steps up to the flush run before
// this function returns; the rest follows in continuations.
QFuture<void> ProfileSwitch::activate(ProfileSlot slot)
{
    try {
        _scope.setActive(slot);
        if (_hooks.resetArchive) {
            _hooks.resetArchive();
        }
        _store.resetForProfileSwitch();
        if (_hooks.bumpChatRevision) {
            _hooks.bumpChatRevision();
        }
        if (_hooks.bumpVaultRevision) {
            _hooks.bumpVaultRevision();
        }
        _previews.clearSession();
        _shellReady.set(false);
    } catch (...) {
        // Errors of the synchronous steps reach the caller through the future, just as those of
        // the later steps do.
        return base::failedFuture<void>(std::current_exception());
    }
    // The switch is on disk before it goes on: a start after a crash opens this profile.
    QFuture<void> written = _scope.preferences().flush();
    // Started without waiting for the flush. The chain below waits for the flush and then for
    // this, so the identity is looked up after both have succeeded.
    QFuture<void> reset = _hooks.resetLocalApi ? _hooks.resetLocalApi() : base::readyFuture();
    // A continuation that returns a future gives a future of a future. unwrap() flattens it, so
    // that the next step waits for the inner work to end and not merely for its start.
    return written.then(base::continuationContext(), [reset] { return reset; })
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this] { return _store.hasKeyPair(); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this](bool identity) {
                  // Reports whether the slot now active has an identity, which is why it comes
                  // after the switch and the key pair lookup.
                  if (_statusMarker) {
                      _statusMarker(identity);
                  }
              }));
}

QFuture<void> ProfileSwitch::wipe(std::optional<ProfileSlot> slot)
{
    try {
        // Another wipe that did not end in this run is not to be forgotten when
        // this one removes the marker: both are done, as the wipe of both.
        const std::optional<QString> pending = pendingWipe();
        // For example, with "main" pending and a call for decoy the names differ, so the slot is
        // dropped, the marker becomes "all" and both are wiped. A pending "all" widens a call for
        // one slot in the same way. When the pending name equals the slot, as in a resumed wipe,
        // the slot stands.
        if (slot && pending && *pending != profileSlotName(*slot)) {
            slot.reset();
        }
        writeMarker(slot ? profileSlotName(*slot) : kWipeAllSlots.toString());
    } catch (...) {
        return base::failedFuture<void>(std::current_exception());
    }
    const QList<ProfileSlot> targets =
        slot ? QList<ProfileSlot>{*slot} : QList<ProfileSlot>{kProfileSlots.begin(), kProfileSlots.end()};
    // The marker is on disk before anything goes, so that a wipe cut short is
    // finished at the next start.
    return markerWritten()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, targets, slot] { return wipeSlots(targets, !slot); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this, slot] { return afterWipe(slot); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this, [this] {
                  // Reached only when every earlier step succeeded, so a failure leaves the marker
                  // standing. The removal is flushed as well, since a marker still on disk would
                  // start the wipe again.
                  _scope.preferences().remove(kWipePendingKey.toString());
                  return markerWritten();
              }))
        .unwrap();
}

// Works through the list by recursion: each call takes the first slot, empties its secure storage,
// backups, archive and flags in that order, then passes on the rest. {main, decoy} becomes
// {decoy}, then the empty list, which ends the chain. The slots are therefore never wiped at the
// same time.
QFuture<void> ProfileSwitch::wipeSlots(QList<ProfileSlot> targets, bool all)
{
    if (targets.isEmpty()) {
        return base::readyFuture();
    }
    const ProfileSlot slot = targets.takeFirst();
    return _store.storageFor(slot)
        .deleteAll()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, slot] { return BackupStore::wipe(_appSupportDir, slot); }))
        .unwrap()
        .then(base::continuationContext(),
              base::whileAlive(this, [this, slot] { return _hooks.wipeArchive ? _hooks.wipeArchive(slot) : base::readyFuture(); }))
        .unwrap()
        .then(base::continuationContext(), base::whileAlive(this,
                                                            [this, slot, targets, all] {
                                                                // `all` stays the same through the recursion, so in
                                                                // a wipe of both the flags are cleared with true for
                                                                // main and again for decoy.
                                                                _flags.clear(all, slot);
                                                                return wipeSlots(targets, all);
                                                            }))
        .unwrap();
}

// Brings the running application in line with what was deleted. It runs while the marker still
// stands, so a failure here also leaves the wipe to be finished at the next start.
QFuture<void> ProfileSwitch::afterWipe(std::optional<ProfileSlot> slot)
{
    _store.clearAvatarCache();
    _previews.clearSession();
    // A wipe of the slot not in use ends here, for instance decoy wiped while main is active.
    // Without a slot both were wiped, so the active one is always concerned.
    if (slot && *slot != _scope.current()) {
        return base::readyFuture();
    }
    forgetPasskeySites();
    if (_scope.current() == ProfileSlot::main) {
        if (_statusMarker) {
            // No lookup is needed: the storage of the active slot has just been deleted, so there
            // is no identity to report.
            _statusMarker(false);
        }
        return base::readyFuture();
    }
    // The decoy wiped itself: back to the main profile, whose identity the marker then tells.
    return activate(ProfileSlot::main);
}

QFuture<bool> ProfileSwitch::finishPendingWipe()
{
    const std::optional<QString> marker = pendingWipe();
    if (!marker) {
        return QtFuture::makeReadyFuture(false);
    }
    appLog(LogLabel::security, kFinishingWipe + *marker);
    // Anything but a slot's name finishes the wipe of both.
    return wipe(profileSlotFromName(*marker)).then(base::continuationContext(), [] { return true; });
}

// No value means that no wipe is pending. Only a format error is turned into an answer; other
// errors go on to the caller.
std::optional<QString> ProfileSwitch::pendingWipe() const
{
    try {
        return _scope.preferences().getString(kWipePendingKey.toString());
    } catch (const base::FormatError&) {
        return kWipeAllSlots.toString(); // unreadable: the wider wipe is the one that cannot leave a half
    }
}

void ProfileSwitch::writeMarker(const QString& value)
{
    _scope.preferences().setString(kWipePendingKey.toString(), value);
}

// Serves both the writing and the removal of the marker, so a failed flush gives the same message
// in either case. Errors of other types pass through unchanged.
QFuture<void> ProfileSwitch::markerWritten()
{
    return _scope.preferences().flush().onFailed(base::continuationContext(), [](const base::StorageError&) {
        throw base::StorageError(kMarkerNotSaved);
    });
}

} // namespace app
