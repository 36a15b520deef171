#pragma once

#include "app/services/scoped_prefs.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace app {

// Whether both profiles share a key or each keeps its own (see ScopedPrefs).
enum class PrefScope
{
    global,
    profile,
};

// A key the application only removes or tests for presence: its value is never read.
struct LegacyValue
{};

// The default of a key that reads as empty or as nothing when absent.
struct NoDefault
{
};

// What a key of value type T reads as when absent, in a form a constant can hold.
template<typename T>
struct PrefAbsent
{
    using type = T;
};
template<>
struct PrefAbsent<QString>
{
    using type = QStringView;
};
// A list reads as empty, an optional value as nothing: neither needs a default.
template<>
struct PrefAbsent<QStringList>
{
    using type = NoDefault;
};
template<typename T>
struct PrefAbsent<std::optional<T>>
{
    using type = NoDefault;
};

// One preference: its stored name, its scope, and its value read when absent.
// The type names the value the store holds: bool, std::int64_t, double, QString,
// QStringList, or std::optional of one of them where absent reads as nothing.
template<typename T>
struct PrefKey
{
    using Value = T;
    QStringView name;
    PrefScope scope;
    typename PrefAbsent<T>::type absent{};
};

// The value type of a key, for the table's description.
enum class PrefType
{
    boolean,
    integer,
    real,
    string,
    stringList,
    legacy,
};

// One row of the table: what a key is, without its C++ type.
struct PrefKeyInfo
{
    QStringView name;
    PrefScope scope;
    PrefType type;
    // The value read when absent; null for nothing.
    QVariant absent;
};

// Every key of the application flags, each declared once with its scope and
// what it reads as when absent.
namespace prefkeys {

// Global keys.
inline constexpr PrefKey<bool> biometricsEnabled{u"biometrics_enabled", PrefScope::global, false};
inline constexpr PrefKey<bool> allowScreenshots{u"allow_screenshots", PrefScope::global, false};
inline constexpr PrefKey<double> textScale{u"text_scale", PrefScope::global, 1.0};
inline constexpr PrefKey<double> chatTextScale{u"chat_text_scale", PrefScope::global, 1.0};
inline constexpr PrefKey<bool> chatTextScaleOn{u"chat_text_scale_on", PrefScope::global, false};
inline constexpr PrefKey<QStringList> spellCustomWords{u"spell_custom_words", PrefScope::global};
inline constexpr PrefKey<bool> spellAutocorrect{u"spell_autocorrect", PrefScope::global, true};
inline constexpr PrefKey<std::int64_t> pinFailedCount{u"pin_failed_count", PrefScope::global, 0};
inline constexpr PrefKey<std::optional<QString>> uiTabV5{u"ui_tab_v5", PrefScope::global};
inline constexpr PrefKey<std::optional<std::int64_t>> uiTabV4{u"ui_tab_v4", PrefScope::global};
inline constexpr PrefKey<std::optional<std::int64_t>> uiTabV3{u"ui_tab_v3", PrefScope::global};
inline constexpr PrefKey<std::optional<std::int64_t>> uiTab{u"ui_tab", PrefScope::global};
inline constexpr PrefKey<LegacyValue> chatListWidth{u"chat_list_width", PrefScope::global};

// Per-profile keys.
inline constexpr PrefKey<bool> onboarded{u"onboarded", PrefScope::profile, false};
inline constexpr PrefKey<std::optional<QString>> displayName{u"display_name", PrefScope::profile};
inline constexpr PrefKey<QString> themeMode{u"theme_mode", PrefScope::profile, u"system"};
inline constexpr PrefKey<std::optional<QString>> appLocale{u"app_locale", PrefScope::profile};
inline constexpr PrefKey<std::int64_t> pinWipeThreshold{u"pin_wipe_threshold", PrefScope::profile, 5};
inline constexpr PrefKey<std::int64_t> relockSeconds{u"relock_seconds", PrefScope::profile, 0};
inline constexpr PrefKey<bool> clipboardAutoDecrypt{u"clipboard_auto_decrypt", PrefScope::profile, true};
inline constexpr PrefKey<bool> clipboardAutoDecryptAsked{u"clipboard_auto_decrypt_asked", PrefScope::profile, false};
inline constexpr PrefKey<bool> contactsOnlyIntake{u"contacts_only_intake", PrefScope::profile, false};
inline constexpr PrefKey<bool> skipEncryptFileConfirm{u"skip_encrypt_file_confirm", PrefScope::profile, false};
inline constexpr PrefKey<std::optional<QString>> composerActionMode{u"composer_action_mode", PrefScope::profile};
inline constexpr PrefKey<QStringList> recipientPickerMru{u"recipient_picker_mru", PrefScope::profile};
inline constexpr PrefKey<std::int64_t> handoffManualCount{u"handoff_manual_count", PrefScope::profile, 0};
inline constexpr PrefKey<bool> parlunePromoDismissed{u"parlune_promo_dismissed", PrefScope::profile, false};
inline constexpr PrefKey<bool> linkParluneOfferAsked{u"link_parlune_offer_asked", PrefScope::profile, false};
inline constexpr PrefKey<bool> parluneOfferEligible{u"parlune_offer_eligible", PrefScope::profile, false};
inline constexpr PrefKey<bool> parluneOfferArmed{u"parlune_offer_armed", PrefScope::profile, false};
inline constexpr PrefKey<bool> passkeyProviderOfferAsked{u"passkey_provider_offer_asked", PrefScope::profile, false};
inline constexpr PrefKey<bool> nameOfferAsked{u"name_offer_asked", PrefScope::profile, false};
inline constexpr PrefKey<std::int64_t> typomendPromoLastOffer{u"typomend_promo_last_offer", PrefScope::profile, 0};
inline constexpr PrefKey<bool> vaultCardCompact{u"vault_card_compact", PrefScope::profile, true};
inline constexpr PrefKey<std::optional<QString>> vaultSectionKind{u"vault_section_kind_v1", PrefScope::profile};
inline constexpr PrefKey<QStringList> vaultPathIds{u"vault_path_ids_v1", PrefScope::profile};
inline constexpr PrefKey<QStringList> vaultTotpRecents{u"vault_totp_recents_v1", PrefScope::profile};
inline constexpr PrefKey<std::optional<QString>> vaultNotesFolderId{u"vault_notes_folder_id", PrefScope::profile};
inline constexpr PrefKey<bool> archiveMigrated{u"archive_migrated_v1", PrefScope::profile, false};
inline constexpr PrefKey<bool> notesChatMigrated{u"notes_chat_migrated_v1", PrefScope::profile, false};
inline constexpr PrefKey<bool> vaultHomeKindsMigrated{u"vault_home_kinds_migrated_v1", PrefScope::profile, false};
inline constexpr PrefKey<LegacyValue> vaultTabSeen{u"vault_tab_seen_v1", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> alias{u"alias", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> offerBackupRestore{u"offer_backup_restore", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> clearAfterEncrypt{u"clear_after_encrypt", PrefScope::profile};

// Backups, per profile. Times are milliseconds since the epoch.
inline constexpr PrefKey<bool> backupRestoreOfferPending{u"backup_restore_offer_pending", PrefScope::profile, false};
inline constexpr PrefKey<std::optional<std::int64_t>> lastBackupAt{u"last_backup_at", PrefScope::profile};
inline constexpr PrefKey<bool> backupSealed{u"backup_sealed", PrefScope::profile, false};
inline constexpr PrefKey<bool> backupRefreshOffered{u"backup_refresh_offered", PrefScope::profile, false};
inline constexpr PrefKey<std::int64_t> backupChangeCount{u"backup_change_count", PrefScope::profile, 0};
inline constexpr PrefKey<std::optional<QString>> backupDir{u"backup_dir", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> backupDirBookmark{u"backup_dir_bookmark", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> backupDirLabel{u"backup_dir_label", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> autoBackupEnabled{u"auto_backup_enabled", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> autoBackupError{u"auto_backup_error", PrefScope::profile};
inline constexpr PrefKey<LegacyValue> lastBackupDurationMs{u"last_backup_duration_ms", PrefScope::profile};

// The cloud copy, per profile. The address reads as the built-in endpoint when
// absent; the two indexes are JSON objects in a string.
inline constexpr PrefKey<bool> cloudCopyEnabled{u"cloud_copy_enabled", PrefScope::profile, false};
inline constexpr PrefKey<std::optional<QString>> cloudCopyUrl{u"cloud_copy_url", PrefScope::profile};
inline constexpr PrefKey<std::optional<std::int64_t>> cloudCopyLastSync{u"cloud_copy_last_sync", PrefScope::profile};
inline constexpr PrefKey<std::optional<QString>> cloudCopyLastError{u"cloud_copy_last_error", PrefScope::profile};
inline constexpr PrefKey<std::optional<QString>> cloudCopyKnownEtags{u"cloud_copy_known_etags", PrefScope::profile};
inline constexpr PrefKey<bool> cloudCopyOfferArmed{u"cloud_copy_offer_armed", PrefScope::profile, false};
inline constexpr PrefKey<std::optional<QString>> cloudCopyMode{u"cloud_copy_mode", PrefScope::profile};
inline constexpr PrefKey<std::optional<QString>> cloudCopySealedIndex{u"cloud_copy_sealed_index", PrefScope::profile};
inline constexpr PrefKey<bool> cloudCopySealedVerified{u"cloud_copy_sealed_verified", PrefScope::profile, false};
inline constexpr PrefKey<std::optional<QString>> cloudCopySealedError{u"cloud_copy_sealed_error", PrefScope::profile};
inline constexpr PrefKey<bool> cloudCopyLegacyRetiring{u"cloud_copy_legacy_retiring", PrefScope::profile, false};
inline constexpr PrefKey<bool> cloudCopyLegacyOffered{u"cloud_copy_legacy_offered", PrefScope::profile, false};
inline constexpr PrefKey<bool> cloudCopyLegacyPresent{u"cloud_copy_legacy_present", PrefScope::profile, false};
inline constexpr PrefKey<bool> cloudCopyLegacyNotice{u"cloud_copy_legacy_notice", PrefScope::profile, false};

} // namespace prefkeys

// Every key above, in the order of its declaration.
[[nodiscard]] const std::vector<PrefKeyInfo>& allPrefKeys();

// The value of `key` as `prefs` maps it; what the key reads as when absent. A
// stored value of another type is base::FormatError.
template<typename T>
[[nodiscard]] T readPref(const ScopedPrefs& prefs, const PrefKey<T>& key)
{
    const QString name = key.name.toString();
    if constexpr (std::is_same_v<T, bool>) {
        return prefs.getBool(name).value_or(key.absent);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return prefs.getInt(name).value_or(key.absent);
    } else if constexpr (std::is_same_v<T, double>) {
        return prefs.getDouble(name).value_or(key.absent);
    } else if constexpr (std::is_same_v<T, QString>) {
        return prefs.getString(name).value_or(key.absent.toString());
    } else if constexpr (std::is_same_v<T, QStringList>) {
        return prefs.getStringList(name).value_or(QStringList());
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        return prefs.getString(name);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        return prefs.getInt(name);
    } else {
        static_assert(std::is_same_v<T, void>, "a legacy key is never read");
    }
}

// Stores `value` under `key` as `prefs` maps it; nothing for an optional key removes it.
template<typename T>
void writePref(const ScopedPrefs& prefs, const PrefKey<T>& key, const T& value)
{
    const QString name = key.name.toString();
    if constexpr (std::is_same_v<T, bool>) {
        prefs.setBool(name, value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        prefs.setInt(name, value);
    } else if constexpr (std::is_same_v<T, double>) {
        prefs.setDouble(name, value);
    } else if constexpr (std::is_same_v<T, QString>) {
        prefs.setString(name, value);
    } else if constexpr (std::is_same_v<T, QStringList>) {
        prefs.setStringList(name, value);
    } else if constexpr (std::is_same_v<T, std::optional<QString>> || std::is_same_v<T, std::optional<std::int64_t>>) {
        if (!value) {
            prefs.remove(name);
        } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
            prefs.setString(name, *value);
        } else {
            prefs.setInt(name, *value);
        }
    } else {
        static_assert(std::is_same_v<T, void>, "a legacy key is never written");
    }
}

template<typename T>
void removePref(const ScopedPrefs& prefs, const PrefKey<T>& key)
{
    prefs.remove(key.name.toString());
}

template<typename T>
[[nodiscard]] bool hasPref(const ScopedPrefs& prefs, const PrefKey<T>& key)
{
    return prefs.containsKey(key.name.toString());
}

} // namespace app
