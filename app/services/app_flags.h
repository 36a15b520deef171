#pragma once

#include "app/models/ordered_map.h"
#include "app/services/cloud_copy_state.h"
#include "app/services/pref_keys.h"
#include "app/services/profile_scope.h"
#include "app/services/revision.h"
#include "app/services/scoped_prefs.h"
#include "app/services/shell_tab.h"

#include "base/clock.h"
#include "base/json_fwd.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace base {
class PreferenceStore;
}

namespace app {

// The one typed entry point to the application's preferences. Each key is
// declared once in app::prefkeys with its type, scope and default; `get` and
// `set` read and write any of them for the active slot or a given one. A getter
// answers the default for an absent key; a stored value of another type is
// base::FormatError; a setter changes the value in memory at once. The file is
// written behind by the store, so a setter never throws for a disk failure: the
// store logs it, tries again with the next change, and reports a failure left at
// close. The named operations below are those that do more than read or write
// one key, and thin names over `get` and `set` that the screens use. The cloud
// copy's state is a class of its own, `cloudCopy`.
//
// Preferences live in the process's store, in memory, and every operation here is
// one synchronous step on the UI thread: a read-change-write (a recent list, a
// count) cannot be interleaved with another change in the process.
class AppFlags final : public QObject
{
    Q_OBJECT

public:
    AppFlags(ProfileScope& scope, base::PreferenceStore& store, const base::Clock& clock,
             QString builtInStorageEndpoint = kBuiltInStorageEndpoint.toString(), QObject* parent = nullptr);

    // The preferences of `slot`, or of the active slot.
    [[nodiscard]] ScopedPrefs prefs(std::optional<ProfileSlot> slot = std::nullopt) const;

    template<typename T>
    [[nodiscard]] T get(const PrefKey<T>& key, std::optional<ProfileSlot> slot = std::nullopt) const
    {
        return readPref(prefs(slot), key);
    }
    template<typename T>
    void set(const PrefKey<T>& key, const std::type_identity_t<T>& value,
             std::optional<ProfileSlot> slot = std::nullopt)
    {
        writePref(prefs(slot), key, value);
    }

    [[nodiscard]] CloudCopyState& cloudCopy() noexcept { return _cloudCopy; }
    [[nodiscard]] const CloudCopyState& cloudCopy() const noexcept { return _cloudCopy; }

    [[nodiscard]] Revision& profileRevision() noexcept { return _profileRevision; }
    [[nodiscard]] Revision& flagsRevision() noexcept { return _flagsRevision; }
    [[nodiscard]] Revision& backupRevision() noexcept { return _backupRevision; }

    // For the conversation screen, which tests words synchronously: the values as
    // last read or written.
    [[nodiscard]] const QStringList& spellCustomWordsCached() const noexcept { return _spellCustomWordsCached; }
    [[nodiscard]] bool spellAutocorrectCached() const noexcept { return _spellAutocorrectCached; }

    // -- Global

    [[nodiscard]] bool biometricsEnabled() const { return get(prefkeys::biometricsEnabled); }
    void setBiometricsEnabled(bool value) { set(prefkeys::biometricsEnabled, value); }
    [[nodiscard]] bool allowScreenshots() const { return get(prefkeys::allowScreenshots); }
    [[nodiscard]] double textScale() const { return get(prefkeys::textScale); }
    void setTextScale(double value) { set(prefkeys::textScale, value); }
    [[nodiscard]] double chatTextScale() const { return get(prefkeys::chatTextScale); }
    void setChatTextScale(double value) { set(prefkeys::chatTextScale, value); }
    [[nodiscard]] bool chatTextScaleOn() const { return get(prefkeys::chatTextScaleOn); }
    void setChatTextScaleOn(bool value) { set(prefkeys::chatTextScaleOn, value); }
    // These refresh spellCustomWordsCached.
    [[nodiscard]] QStringList spellCustomWords();
    // Appends the trimmed word unless it is empty or stored already in any letter case.
    void addSpellCustomWord(const QString& word);
    // Removes every entry equal to the word ignoring case; writes the list even when unchanged.
    void removeSpellCustomWord(const QString& word);
    // These refresh spellAutocorrectCached.
    [[nodiscard]] bool spellAutocorrect();
    void setSpellAutocorrect(bool value);
    [[nodiscard]] std::int64_t pinFailedCount() const { return get(prefkeys::pinFailedCount); }
    void setPinFailedCount(std::int64_t count) { set(prefkeys::pinFailedCount, count); }
    // The last shell tab, moving the legacy tab indexes over to "ui_tab_v5" once.
    [[nodiscard]] std::optional<ShellTab> uiTab();
    void setUiTab(ShellTab tab);

    // -- Per profile

    [[nodiscard]] bool onboarded(std::optional<ProfileSlot> slot = std::nullopt) const
    {
        return get(prefkeys::onboarded, slot);
    }
    void setOnboarded(std::optional<ProfileSlot> slot = std::nullopt) { set(prefkeys::onboarded, true, slot); }
    // Trimmed; nothing when absent or blank.
    [[nodiscard]] std::optional<QString> displayName() const;
    // Stores the trimmed name, or removes the key for nothing or blank; bumps profileRevision.
    void setDisplayName(const std::optional<QString>& name);
    [[nodiscard]] QString themeModeKey() const { return get(prefkeys::themeMode); }
    void setThemeModeKey(const QString& value) { set(prefkeys::themeMode, value); }
    // Nothing when absent or empty; nothing or empty removes the key.
    [[nodiscard]] std::optional<QString> localeCode() const;
    void setLocaleCode(const std::optional<QString>& code);
    [[nodiscard]] std::int64_t pinWipeThreshold(std::optional<ProfileSlot> slot = std::nullopt) const
    {
        return get(prefkeys::pinWipeThreshold, slot);
    }
    void setPinWipeThreshold(std::int64_t value) { set(prefkeys::pinWipeThreshold, value); }
    // A stored 10 reads as 30.
    [[nodiscard]] std::int64_t relockSeconds() const;
    void setRelockSeconds(std::int64_t value) { set(prefkeys::relockSeconds, value); }
    [[nodiscard]] bool clipboardAutoDecrypt() const { return get(prefkeys::clipboardAutoDecrypt); }
    // Bumps flagsRevision.
    void setClipboardAutoDecrypt(bool value);
    void setClipboardAutoDecryptAsked() { set(prefkeys::clipboardAutoDecryptAsked, true); }
    [[nodiscard]] bool contactsOnlyIntake() const { return get(prefkeys::contactsOnlyIntake); }
    // Bumps flagsRevision.
    void setContactsOnlyIntake(bool value);
    [[nodiscard]] bool skipEncryptFileConfirm() const { return get(prefkeys::skipEncryptFileConfirm); }
    void setSkipEncryptFileConfirm() { set(prefkeys::skipEncryptFileConfirm, true); }
    [[nodiscard]] std::optional<QString> composerActionMode() const { return get(prefkeys::composerActionMode); }
    void setComposerActionMode(const QString& name) { set(prefkeys::composerActionMode, name); }
    [[nodiscard]] QStringList recipientMru() const { return get(prefkeys::recipientPickerMru); }
    // Moves the address to the front; at most 20 are kept.
    void bumpRecipientMru(const QString& address);
    [[nodiscard]] std::int64_t handoffManualCount() const { return get(prefkeys::handoffManualCount); }
    void bumpHandoffManualCount();
    [[nodiscard]] bool parlunePromoDismissed() const { return get(prefkeys::parlunePromoDismissed); }
    void setParlunePromoDismissed() { set(prefkeys::parlunePromoDismissed, true); }
    [[nodiscard]] bool linkParluneOfferAsked() const { return get(prefkeys::linkParluneOfferAsked); }
    void setLinkParluneOfferAsked() { set(prefkeys::linkParluneOfferAsked, true); }
    [[nodiscard]] bool parluneOfferEligible() const { return get(prefkeys::parluneOfferEligible); }
    void setParluneOfferEligible() { set(prefkeys::parluneOfferEligible, true); }
    [[nodiscard]] bool parluneOfferArmed() const { return get(prefkeys::parluneOfferArmed); }
    void setParluneOfferArmed(bool value) { set(prefkeys::parluneOfferArmed, value); }
    [[nodiscard]] bool passkeyProviderOfferAsked() const { return get(prefkeys::passkeyProviderOfferAsked); }
    void setPasskeyProviderOfferAsked() { set(prefkeys::passkeyProviderOfferAsked, true); }
    [[nodiscard]] bool nameOfferAsked() const { return get(prefkeys::nameOfferAsked); }
    void setNameOfferAsked() { set(prefkeys::nameOfferAsked, true); }
    [[nodiscard]] std::int64_t typomendLastOffer() const { return get(prefkeys::typomendPromoLastOffer); }
    void setTypomendLastOffer(std::int64_t timeMs) { set(prefkeys::typomendPromoLastOffer, timeMs); }
    [[nodiscard]] bool vaultCardCompact() const { return get(prefkeys::vaultCardCompact); }
    void setVaultCardCompact(bool value) { set(prefkeys::vaultCardCompact, value); }
    [[nodiscard]] std::optional<QString> vaultSectionKind() const { return get(prefkeys::vaultSectionKind); }
    void setVaultSectionKind(const std::optional<QString>& kind) { set(prefkeys::vaultSectionKind, kind); }
    [[nodiscard]] QStringList vaultPathIds() const { return get(prefkeys::vaultPathIds); }
    // An empty list removes the key.
    void setVaultPathIds(const QStringList& ids);
    // Record id → time of last use (ms). Entries that are no "<id>:<integer>" are skipped.
    [[nodiscard]] OrderedMap<std::int64_t> vaultTotpRecents() const;
    // Keeps the 50 newest.
    void setVaultTotpRecents(const OrderedMap<std::int64_t>& lastUse);
    [[nodiscard]] std::optional<QString> vaultNotesFolderId() const { return get(prefkeys::vaultNotesFolderId); }
    void setVaultNotesFolderId(const std::optional<QString>& id) { set(prefkeys::vaultNotesFolderId, id); }
    [[nodiscard]] bool archiveMigrated() const { return get(prefkeys::archiveMigrated); }
    void setArchiveMigrated() { set(prefkeys::archiveMigrated, true); }
    [[nodiscard]] bool notesChatMigrated() const { return get(prefkeys::notesChatMigrated); }
    void setNotesChatMigrated() { set(prefkeys::notesChatMigrated, true); }
    [[nodiscard]] bool vaultHomeKindsMigrated() const { return get(prefkeys::vaultHomeKindsMigrated); }
    void setVaultHomeKindsMigrated() { set(prefkeys::vaultHomeKindsMigrated, true); }

    // "themeMode", "locale", "displayName", "pinWipeThreshold", "relockSeconds" of
    // the active slot, in this order; an absent locale or name is null.
    [[nodiscard]] base::Json backupSettings() const;
    // Into a new decoy profile: the theme, the locale, the wipe threshold and the
    // relock time where set, and the migration markers set, so that it runs none.
    void copyProfileSettingsTo();
    // Removes the slot's keys, and with `all` the global ones (the wipe).
    void clear(bool all, ProfileSlot slot);

    // -- Backups

    [[nodiscard]] bool restoreOfferPending() const { return get(prefkeys::backupRestoreOfferPending); }
    void setRestoreOfferPending(bool value) { set(prefkeys::backupRestoreOfferPending, value); }
    // Local time; base::FormatError for a stored number outside the date range.
    [[nodiscard]] std::optional<QDateTime> lastBackupAt() const;
    [[nodiscard]] std::int64_t backupChangeCount() const { return get(prefkeys::backupChangeCount); }
    void setBackupRefreshOffered() { set(prefkeys::backupRefreshOffered, true); }
    // One more change of user data: the count +1, then backupRevision.
    void bumpBackupChange();
    void markBackupTaken();
    [[nodiscard]] bool backupRefreshOfferDue() const;
    // Removes the legacy automatic-backup keys; a legacy backup folder arms the
    // cloud-copy offer instead.
    void dropLegacyBackupDir();

private:
    ProfileScope& _scope;
    base::PreferenceStore& _store;
    const base::Clock& _clock;
    CloudCopyState _cloudCopy;
    Revision _profileRevision;
    Revision _flagsRevision;
    Revision _backupRevision;
    QStringList _spellCustomWordsCached;
    bool _spellAutocorrectCached = true;
};

} // namespace app
