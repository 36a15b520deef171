#pragma once

#include "app/ui/confirm_owner.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class MainShellReady;
class ProfileScope;
class ProfileSwitch;
class RootScreens;

// What erasing the current profile reaches.
struct ProfileWipeServices
{
    ConfirmOwnerServices owner;
    const ProfileScope& scope;
    ProfileSwitch& profileSwitch;
    MainShellReady& shellReady;
    RootScreens& screens;
    // The backup export the log-out sheet offers first; none: no backup button.
    std::function<QFuture<void>(QWidget* context)> exportBackup;
};

// Asks, then erases the current profile behind the owner check.
QFuture<void> confirmDeleteAccount(QWidget* context, ProfileWipeServices services);

// After the owner check (titled `title`): the decoy erases only itself and
// returns to the main profile's lock screen; the main profile erases both
// profiles with the global preferences and returns to the welcome screen. A wipe
// that fails shows why and restarts the same way; the next start finishes it.
QFuture<void> wipeProfileAndRestart(QWidget* context, ProfileWipeServices services, const QString& title);

// The log-out sheet: true for its wipe action (also Enter), nothing when closed.
QFuture<std::optional<bool>> showLogOutSheet(QWidget* context, std::function<QFuture<void>(QWidget*)> exportBackup);

// The sheet, the question whether to go on without a backup, then the wipe.
QFuture<void> logOut(QWidget* context, ProfileWipeServices services);

} // namespace app
