/*
 * The typed preference constants are turned into one table of uniform rows, so that keys can be
 * walked without knowing their C++ types. The value type of each key selects its row's type and
 * default at compile time. The table is built on the first request and shared afterwards. It is
 * kept by hand: a constant added to the header is missing from it until it gets a row here.
 */
#include "app/services/pref_keys.h"

namespace app {

namespace {

template<typename T> PrefKeyInfo describe(const PrefKey<T>& key)
{
    // The row starts as legacy with a null default, which is already right for LegacyValue. Any
    // other value type needs its own branch below, or its keys would be listed as legacy without a
    // compile error.
    PrefKeyInfo info{key.name, key.scope, PrefType::legacy, QVariant()};
    if constexpr (std::is_same_v<T, bool>) {
        info.type = PrefType::boolean;
        info.absent = key.absent;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        info.type = PrefType::integer;
        // std::int64_t and qint64 can be different C++ types of the same size, so the conversion
        // makes the variant hold the same type on every platform.
        info.absent = QVariant::fromValue(qint64(key.absent));
    } else if constexpr (std::is_same_v<T, double>) {
        info.type = PrefType::real;
        info.absent = key.absent;
    } else if constexpr (std::is_same_v<T, QString>) {
        info.type = PrefType::string;
        // The constant holds only a view, so the variant is given a QString of its own.
        info.absent = key.absent.toString();
    } else if constexpr (std::is_same_v<T, QStringList>) {
        info.type = PrefType::stringList;
        // An empty list is a real default, unlike the null variant that stands for nothing.
        info.absent = QStringList();
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        // An optional string has the same type as a plain one, and only the null default tells
        // them apart: displayName keeps null, while themeMode gets "system".
        info.type = PrefType::string;
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        // Likewise uiTab keeps null, while relockSeconds, also an integer, gets 0.
        info.type = PrefType::integer;
    }
    return info;
}

} // namespace

const std::vector<PrefKeyInfo>& allPrefKeys()
{
    using namespace prefkeys;
    // A static local is initialised once, even when threads race for the first call, and the
    // returned reference stays valid until the program's static objects are destroyed. Rows follow
    // the order of declaration in the header, so a new key belongs at the matching place.
    static const std::vector<PrefKeyInfo> keys = {
        describe(biometricsEnabled),
        describe(allowScreenshots),
        describe(textScale),
        describe(chatTextScale),
        describe(chatTextScaleOn),
        describe(spellCustomWords),
        describe(spellAutocorrect),
        describe(pinFailedCount),
        describe(uiTabV5),
        describe(uiTabV4),
        describe(uiTabV3),
        describe(uiTab),
        describe(chatListWidth),
        describe(onboarded),
        describe(displayName),
        describe(themeMode),
        describe(appLocale),
        describe(pinWipeThreshold),
        describe(relockSeconds),
        describe(clipboardAutoDecrypt),
        describe(clipboardAutoDecryptAsked),
        describe(contactsOnlyIntake),
        describe(skipEncryptFileConfirm),
        describe(composerActionMode),
        describe(recipientPickerMru),
        describe(handoffManualCount),
        describe(parlunePromoDismissed),
        describe(linkParluneOfferAsked),
        describe(parluneOfferEligible),
        describe(parluneOfferArmed),
        describe(passkeyProviderOfferAsked),
        describe(nameOfferAsked),
        describe(typomendPromoLastOffer),
        describe(vaultCardCompact),
        describe(vaultSectionKind),
        describe(vaultPathIds),
        describe(vaultTotpRecents),
        describe(vaultNotesFolderId),
        describe(archiveMigrated),
        describe(notesChatMigrated),
        describe(vaultHomeKindsMigrated),
        describe(vaultTabSeen),
        describe(alias),
        describe(offerBackupRestore),
        describe(clearAfterEncrypt),
        describe(backupRestoreOfferPending),
        describe(lastBackupAt),
        describe(backupSealed),
        describe(backupRefreshOffered),
        describe(backupChangeCount),
        describe(backupDir),
        describe(backupDirBookmark),
        describe(backupDirLabel),
        describe(autoBackupEnabled),
        describe(autoBackupError),
        describe(lastBackupDurationMs),
        describe(cloudCopyEnabled),
        describe(cloudCopyUrl),
        describe(cloudCopyLastSync),
        describe(cloudCopyLastError),
        describe(cloudCopyKnownEtags),
        describe(cloudCopyOfferArmed),
        describe(cloudCopyMode),
        describe(cloudCopySealedIndex),
        describe(cloudCopySealedVerified),
        describe(cloudCopySealedError),
        describe(cloudCopyLegacyRetiring),
        describe(cloudCopyLegacyOffered),
        describe(cloudCopyLegacyPresent),
        describe(cloudCopyLegacyNotice),
    };
    return keys;
}

} // namespace app
