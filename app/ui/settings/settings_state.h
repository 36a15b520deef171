#pragma once

#include "app/ui/change_pin_screen.h"
#include "app/ui/confirm_owner.h"
#include "app/ui/duress_pin_screen.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fenwold {
class UpdateCheck;
}
namespace tallowby {
class AppLogger;
}

namespace app {

class AppFlags;
class AppLocalizations;
class BackupStore;
class IpcClient;
class LocalApiService;
class MainShellReady;
class PasskeyChannel;
class ProfileScope;
class ProfileSwitch;
class RootScreens;
class SecureStore;

// The sections of the settings, in the list's order.
enum class SettingsSection
{
    interface,
    security,
    data,
    spelling,
    linkedApps,
    about,
};

[[nodiscard]] QList<SettingsSection> settingsSections();
[[nodiscard]] QString settingsSectionTitle(const AppLocalizations& texts, SettingsSection section);
// What a row or section does until the part of the application it opens is there.
void logNotBuiltYet(const char* what);
// Hides a widget that is rebuilt and deletes it once the
// event that rebuilt it (a tap on one of its own controls) has ended.
void retireWidget(QWidget* widget);

// What the settings stand on.
struct SettingsServices
{
    ConfirmOwnerServices owner;
    const ProfileScope& scope;
    ProfileSwitch& profileSwitch;
    PasskeyChannel& passkeys;
    // The duress PIN's first use derives the decoy's identity behind this step.
    DeriveIdentityStep deriveIdentity;
    // Where the seed phrase is read for showing it.
    SecureStore& secureStore;
    // A wipe marks the shell gone and restarts at the welcome or the lock screen.
    MainShellReady& shellReady;
    RootScreens& screens;
    // Revoking a companion client tells its open connections; none without the local interface.
    LocalApiService* localApi = nullptr;
    // None where this engine checks for no updates.
    fenwold::UpdateCheck* updateCheck = nullptr;
    // Set while a check started from the about rows shows its result; the shell's offer waits meanwhile.
    std::shared_ptr<bool> manualUpdateCheckRunning = std::make_shared<bool>(false);
    std::function<QFuture<void>(QWidget* context)> showUpdateOffer{};
    // The backup export of the log-out sheet; none: no backup button.
    std::function<QFuture<void>(QWidget* context)> exportBackup{};
    // The log's switch and its screen; none: no diagnostics group.
    std::function<tallowby::AppLogger*()> logger{};
    std::function<QWidget*(const AppLocalizations& texts)> logScreen{};
    // The profile beside the list (`inPane`) or in its sheet; none: the bar alone.
    std::function<QWidget*(bool inPane)> profile{};
    // The owner's picture on the profile row; none: the logo.
    std::function<QWidget*()> ownerAvatar{};
    // The data section's body; none: the section shows its bar alone.
    std::function<QWidget*()> dataScreen{};
    // Whether a backup is due, for the data row's dot; none: no dot.
    BackupStore* backups = nullptr;
};

// The quick taps on the version row: five, each at most 2 s after the one
// before, open the introduction.
class VersionTapCounter final
{
public:
    // True on the fifth quick tap; the count then starts again.
    [[nodiscard]] bool tap(std::int64_t nowMicros);
    [[nodiscard]] int count() const noexcept { return _count; }

private:
    int _count = 0;
    std::int64_t _lastMicros = 0;
};

// The list's choice: which section is selected and whether the profile is shown
// beside the list. Both survive a switch between the two layouts. UI thread only.
class SettingsScreenState final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] SettingsSection selected() const noexcept { return _selected; }
    [[nodiscard]] bool profileShown() const noexcept { return _profileShown; }
    [[nodiscard]] bool dataBadge() const noexcept { return _dataBadge; }

    // Side by side the section becomes the selected one; true when it is to be
    // pushed as a page instead (the narrow layout).
    [[nodiscard]] bool openSection(SettingsSection section, bool twoPane);
    // Side by side the profile shows in the right pane; true when it is to open in a sheet.
    [[nodiscard]] bool openProfile(bool twoPane);
    void setDataBadge(bool on);
    // The badge follows whether a backup is due: asked now and again on every change
    // of the data or of the cloud copy.
    void followDataBadge(AppFlags& flags, BackupStore& backups);
    // Asks again; only the newest answer applies.
    QFuture<void> refreshDataBadge();

    // The row marked selected in the list (none in the narrow layout).
    [[nodiscard]] bool profileRowSelected(bool twoPane) const { return twoPane && _profileShown; }
    [[nodiscard]] bool sectionRowSelected(SettingsSection section, bool twoPane) const
    {
        return twoPane && !_profileShown && _selected == section;
    }

signals:
    void changed();

private:
    SettingsSection _selected = SettingsSection::interface;
    bool _profileShown = false;
    bool _dataBadge = false;
    QPointer<BackupStore> _backups;
    int _badgeGeneration = 0;
};

// The values the section rows show, with what they read before the first load.
struct SettingsValues
{
    std::int64_t pinWipeThreshold = 5;
    std::int64_t relockSeconds = 0;
    bool biometrics = false;
    bool clipboardAutoDecrypt = false;
    bool contactsOnly = false;
    bool hasDecoy = false;
    bool passkeyProviderSupported = false;
    bool passkeyProviderDefault = false;
    bool spellAutocorrect = true;
    QStringList spellWords;
};

// A wipe threshold of 0 or less allows unlimited wrong PINs: whether `next`
// allows more than `current`, which the owner must confirm.
[[nodiscard]] bool wipeThresholdLoosens(std::int64_t current, std::int64_t next);
// Never (below 0) is longer than any delay: whether `next` locks later than `current`.
[[nodiscard]] bool relockLoosens(std::int64_t current, std::int64_t next);

// The values of one section page and the changes of its rows. Every change that
// loosens the lock asks the owner through `confirm` first; a refusal changes
// nothing. UI thread only.
class SettingsSectionState final : public QObject
{
    Q_OBJECT

public:
    // Asks the owner; true when confirmed.
    using ConfirmOwner = std::function<QFuture<bool>()>;

    SettingsSectionState(SettingsServices services, QObject* parent = nullptr);

    [[nodiscard]] const SettingsValues& values() const noexcept { return _values; }
    [[nodiscard]] bool loaded() const noexcept { return _loaded; }
    [[nodiscard]] bool inDecoy() const;
    [[nodiscard]] const SettingsServices& services() const noexcept { return _s; }

    // Reads every value; they are applied together once all are read, and a
    // failing read keeps the previous ones. A stored flag change reloads by itself.
    QFuture<void> load();

    // The answer of the threshold picker: stores it and resets the failed PIN count.
    QFuture<void> chooseWipeThreshold(std::int64_t value, ConfirmOwner confirm);
    QFuture<void> chooseRelockSeconds(std::int64_t value, ConfirmOwner confirm);
    void setClipboardAutoDecrypt(bool on);
    void setContactsOnly(bool on);
    // On only after the platform's prompt, run through `runPrompt`: false when the
    // device cannot check (the switch stays off); failures reach the caller.
    QFuture<bool> setBiometrics(bool on, const QString& reason);
    // Removes the decoy profile (its keys, folders and preferences), the main one untouched.
    QFuture<void> disableDuressPin();

    void setSpellAutocorrect(bool on);
    // Every stored word equal to it in lower case goes.
    void removeSpellWord(const QString& word);

    // None until read; read again whenever the pairings change.
    [[nodiscard]] const std::optional<QList<IpcClient>>& ipcClients() const noexcept { return _ipcClients; }
    QFuture<void> loadIpcClients();
    // Forgets the client's pairing, then detaches its open connections.
    QFuture<void> revokeIpcClient(const QString& token);

    [[nodiscard]] VersionTapCounter& versionTaps() noexcept { return _versionTaps; }

signals:
    void changed();

private:
    [[nodiscard]] QFuture<bool> confirmed(bool needed, const ConfirmOwner& confirm);

    SettingsServices _s;
    SettingsValues _values;
    bool _loaded = false;
    int _generation = 0;
    std::optional<QList<IpcClient>> _ipcClients;
    int _clientsGeneration = 0;
    bool _watchingClients = false;
    VersionTapCounter _versionTaps;
};

} // namespace app
