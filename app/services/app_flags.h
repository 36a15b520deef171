#pragma once

#include "app/models/ordered_map.h"
#include "app/services/cloud_copy_mode.h"
#include "app/services/profile_scope.h"
#include "app/services/revision.h"
#include "app/services/scoped_prefs.h"
#include "app/services/shell_tab.h"

#include "base/clock.h"
#include "base/json.h"
#include "base/preference_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace app {

// The storage service's own address, compiled in: an HTTPS base without a
// trailing "/".
inline constexpr QStringView kBuiltInStorageEndpoint = u"https://storage.quillvane.app";

// One object of the sealed cloud layout: the entity tag the server gave for the
// upload and the content fingerprint stored with it.
struct SealedIndexEntry
{
    QString etag;
    QString fingerprint;
    [[nodiscard]] bool operator==(const SealedIndexEntry&) const = default;
};

// The one typed entry point to the application's preferences: each operation
// picks its key, type, default and scope (per profile, unless the key is one of
// the global keys). Operations concern the slot active at the moment of the call,
// except where a slot is given. Getters answer the default for an absent key; a
// stored value of another type is base::FormatError; a setter changes the value
// in memory at once and bumps its revision. The file is written behind by the
// store, so a setter no longer throws for a disk failure: the store logs it,
// tries again with the next change, and reports a failure left at close.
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

    [[nodiscard]] Revision& profileRevision() noexcept { return _profileRevision; }
    [[nodiscard]] Revision& flagsRevision() noexcept { return _flagsRevision; }
    [[nodiscard]] Revision& backupRevision() noexcept { return _backupRevision; }
    [[nodiscard]] Revision& cloudCopyRevision() noexcept { return _cloudCopyRevision; }

    // For the conversation screen, which tests words synchronously: the values as
    // last read or written.
    [[nodiscard]] const QStringList& spellCustomWordsCached() const noexcept { return _spellCustomWordsCached; }
    [[nodiscard]] bool spellAutocorrectCached() const noexcept { return _spellAutocorrectCached; }

    // -- Global

    [[nodiscard]] bool biometricsEnabled() const;
    void setBiometricsEnabled(bool value);
    [[nodiscard]] bool allowScreenshots() const;
    [[nodiscard]] double textScale() const;
    void setTextScale(double value);
    [[nodiscard]] double chatTextScale() const;
    void setChatTextScale(double value);
    [[nodiscard]] bool chatTextScaleOn() const;
    void setChatTextScaleOn(bool value);
    [[nodiscard]] QStringList spellCustomWords();
    // Appends the trimmed word unless it is empty or stored already in any letter case.
    void addSpellCustomWord(const QString& word);
    // Removes every entry equal to the word ignoring case; writes the list even when unchanged.
    void removeSpellCustomWord(const QString& word);
    [[nodiscard]] bool spellAutocorrect();
    void setSpellAutocorrect(bool value);
    [[nodiscard]] std::int64_t pinFailedCount() const;
    void setPinFailedCount(std::int64_t count);
    // The last shell tab, moving the legacy tab indexes over to "ui_tab_v5" once.
    [[nodiscard]] std::optional<ShellTab> uiTab();
    void setUiTab(ShellTab tab);

    // -- Per profile

    [[nodiscard]] bool onboarded(std::optional<ProfileSlot> slot = std::nullopt) const;
    void setOnboarded(std::optional<ProfileSlot> slot = std::nullopt);
    // Trimmed; nothing when absent or blank.
    [[nodiscard]] std::optional<QString> displayName() const;
    // Stores the trimmed name, or removes the key for nothing or blank; bumps profileRevision.
    void setDisplayName(const std::optional<QString>& name);
    [[nodiscard]] QString themeModeKey() const;
    void setThemeModeKey(const QString& value);
    [[nodiscard]] std::optional<QString> localeCode() const;
    void setLocaleCode(const std::optional<QString>& code);
    [[nodiscard]] std::int64_t pinWipeThreshold(std::optional<ProfileSlot> slot = std::nullopt) const;
    void setPinWipeThreshold(std::int64_t value);
    // A stored 10 reads as 30.
    [[nodiscard]] std::int64_t relockSeconds() const;
    void setRelockSeconds(std::int64_t value);
    [[nodiscard]] bool clipboardAutoDecrypt() const;
    void setClipboardAutoDecrypt(bool value);
    void setClipboardAutoDecryptAsked();
    [[nodiscard]] bool contactsOnlyIntake() const;
    void setContactsOnlyIntake(bool value);
    [[nodiscard]] bool skipEncryptFileConfirm() const;
    void setSkipEncryptFileConfirm();
    [[nodiscard]] std::optional<QString> composerActionMode() const;
    void setComposerActionMode(const QString& name);
    [[nodiscard]] QStringList recipientMru() const;
    // Moves the address to the front; at most 20 are kept.
    void bumpRecipientMru(const QString& address);
    [[nodiscard]] std::int64_t handoffManualCount() const;
    void bumpHandoffManualCount();
    [[nodiscard]] bool parlunePromoDismissed() const;
    void setParlunePromoDismissed();
    [[nodiscard]] bool linkParluneOfferAsked() const;
    void setLinkParluneOfferAsked();
    [[nodiscard]] bool parluneOfferEligible() const;
    void setParluneOfferEligible();
    [[nodiscard]] bool parluneOfferArmed() const;
    void setParluneOfferArmed(bool value);
    [[nodiscard]] bool passkeyProviderOfferAsked() const;
    void setPasskeyProviderOfferAsked();
    [[nodiscard]] bool nameOfferAsked() const;
    void setNameOfferAsked();
    [[nodiscard]] std::int64_t typomendLastOffer() const;
    void setTypomendLastOffer(std::int64_t timeMs);
    [[nodiscard]] bool vaultCardCompact() const;
    void setVaultCardCompact(bool value);
    [[nodiscard]] std::optional<QString> vaultSectionKind() const;
    void setVaultSectionKind(const std::optional<QString>& kind);
    [[nodiscard]] QStringList vaultPathIds() const;
    void setVaultPathIds(const QStringList& ids);
    // Record id → time of last use (ms). Entries that are no "<id>:<integer>" are skipped.
    [[nodiscard]] OrderedMap<std::int64_t> vaultTotpRecents() const;
    // Keeps the 50 newest.
    void setVaultTotpRecents(const OrderedMap<std::int64_t>& lastUse);
    [[nodiscard]] std::optional<QString> vaultNotesFolderId() const;
    void setVaultNotesFolderId(const std::optional<QString>& id);
    [[nodiscard]] bool archiveMigrated() const;
    void setArchiveMigrated();
    [[nodiscard]] bool notesChatMigrated() const;
    void setNotesChatMigrated();
    [[nodiscard]] bool vaultHomeKindsMigrated() const;
    void setVaultHomeKindsMigrated();

    // "themeMode", "locale", "displayName", "pinWipeThreshold", "relockSeconds" of
    // the active slot, in this order; an absent locale or name is null.
    [[nodiscard]] base::Json backupSettings() const;
    // Into a new decoy profile: the theme, the locale, the wipe threshold and the
    // relock time where set, and the migration markers set, so that it runs none.
    void copyProfileSettingsTo();
    // Removes the slot's keys, and with `all` the global ones (the wipe).
    void clear(bool all, ProfileSlot slot);

    // -- Backups

    [[nodiscard]] bool restoreOfferPending() const;
    void setRestoreOfferPending(bool value);
    // Local time; base::FormatError for a stored number outside the date range.
    [[nodiscard]] std::optional<QDateTime> lastBackupAt() const;
    [[nodiscard]] std::int64_t backupChangeCount() const;
    void setBackupRefreshOffered();
    // One more change of user data: the count +1, then backupRevision.
    void bumpBackupChange();
    void markBackupTaken();
    [[nodiscard]] bool backupRefreshOfferDue() const;
    // Removes the legacy automatic-backup keys; a legacy backup folder arms the
    // cloud-copy offer instead.
    void dropLegacyBackupDir();

    // -- The cloud copy

    [[nodiscard]] bool cloudCopyEnabled() const;
    // Whether the switch was ever set.
    [[nodiscard]] bool cloudCopyDecided() const;
    void setCloudCopyEnabled(bool value);
    // The stored address trimmed, the built-in endpoint when absent or blank, one trailing "/" removed.
    [[nodiscard]] QString cloudCopyUrl() const;
    void setCloudCopyUrl(const QString& url);
    [[nodiscard]] std::optional<QDateTime> cloudCopyLastSync() const;
    [[nodiscard]] std::optional<QString> cloudCopyLastError() const;
    void markCloudCopySync(const std::optional<QString>& error = std::nullopt);
    void resetCloudCopySyncState();
    // Never fails: text that is no JSON object of strings reads as empty.
    [[nodiscard]] OrderedMap<QString> cloudCopyKnownEtags() const;
    void setCloudCopyKnownEtags(const OrderedMap<QString>& etags);
    [[nodiscard]] bool cloudCopyOfferArmed() const;
    void setCloudCopyOfferArmed(bool value);
    [[nodiscard]] std::optional<CloudCopyMode> cloudCopyMode() const;
    void setCloudCopyMode(CloudCopyMode mode);
    // base::FormatError for stored text that is no object of two-string arrays.
    [[nodiscard]] OrderedMap<SealedIndexEntry> cloudCopySealedIndex() const;
    void setCloudCopySealedIndex(const OrderedMap<SealedIndexEntry>& index);
    [[nodiscard]] bool cloudCopySealedVerified() const;
    void setCloudCopySealedVerified();
    [[nodiscard]] std::optional<QString> cloudCopySealedError() const;
    void setCloudCopySealedError(const std::optional<QString>& error);
    [[nodiscard]] bool cloudCopyLegacyRetiring() const;
    void setCloudCopyLegacyRetiring(bool value);
    void setCloudCopyLegacyOffered();
    [[nodiscard]] bool cloudCopyLegacyPresent() const;
    void setCloudCopyLegacyPresent(bool value);
    [[nodiscard]] bool cloudCopyLegacyOfferDue() const;
    // True once after the legacy copy's presence was raised.
    [[nodiscard]] bool takeCloudCopyLegacyNotice();

private:
    [[nodiscard]] bool boolOr(QStringView key, bool fallback) const;
    [[nodiscard]] std::int64_t intOr(QStringView key, std::int64_t fallback) const;
    [[nodiscard]] std::optional<QString> nonEmptyString(QStringView key) const;
    [[nodiscard]] std::optional<QDateTime> timeOf(QStringView key) const;
    void setFlag(QStringView key, bool value);
    void removeKey(QStringView key);

    ProfileScope& _scope;
    base::PreferenceStore& _store;
    const base::Clock& _clock;
    QString _builtInStorageEndpoint;
    Revision _profileRevision;
    Revision _flagsRevision;
    Revision _backupRevision;
    Revision _cloudCopyRevision;
    QStringList _spellCustomWordsCached;
    bool _spellAutocorrectCached = true;
};

} // namespace app
