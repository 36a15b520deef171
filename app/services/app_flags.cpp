#include "app/services/app_flags.h"

#include "app/models/stored_time.h"

#include <algorithm>

namespace app {

namespace {

// Global keys.
constexpr QStringView kBiometricsEnabled = u"biometrics_enabled";
constexpr QStringView kAllowScreenshots = u"allow_screenshots";
constexpr QStringView kTextScale = u"text_scale";
constexpr QStringView kChatTextScale = u"chat_text_scale";
constexpr QStringView kChatTextScaleOn = u"chat_text_scale_on";
constexpr QStringView kSpellCustomWords = u"spell_custom_words";
constexpr QStringView kSpellAutocorrect = u"spell_autocorrect";
constexpr QStringView kPinFailedCount = u"pin_failed_count";
constexpr QStringView kUiTab = u"ui_tab";
constexpr QStringView kUiTabV3 = u"ui_tab_v3";
constexpr QStringView kUiTabV4 = u"ui_tab_v4";
constexpr QStringView kUiTabV5 = u"ui_tab_v5";
constexpr QStringView kChatListWidth = u"chat_list_width";

// Per-profile keys.
constexpr QStringView kOnboarded = u"onboarded";
constexpr QStringView kDisplayName = u"display_name";
constexpr QStringView kAlias = u"alias";
constexpr QStringView kThemeMode = u"theme_mode";
constexpr QStringView kAppLocale = u"app_locale";
constexpr QStringView kPinWipeThreshold = u"pin_wipe_threshold";
constexpr QStringView kRelockSeconds = u"relock_seconds";
constexpr QStringView kClipboardAutoDecrypt = u"clipboard_auto_decrypt";
constexpr QStringView kClipboardAutoDecryptAsked = u"clipboard_auto_decrypt_asked";
constexpr QStringView kContactsOnlyIntake = u"contacts_only_intake";
constexpr QStringView kSkipEncryptFileConfirm = u"skip_encrypt_file_confirm";
constexpr QStringView kComposerActionMode = u"composer_action_mode";
constexpr QStringView kRecipientPickerMru = u"recipient_picker_mru";
constexpr QStringView kHandoffManualCount = u"handoff_manual_count";
constexpr QStringView kParlunePromoDismissed = u"parlune_promo_dismissed";
constexpr QStringView kLinkParluneOfferAsked = u"link_parlune_offer_asked";
constexpr QStringView kParluneOfferEligible = u"parlune_offer_eligible";
constexpr QStringView kParluneOfferArmed = u"parlune_offer_armed";
constexpr QStringView kPasskeyProviderOfferAsked = u"passkey_provider_offer_asked";
constexpr QStringView kNameOfferAsked = u"name_offer_asked";
constexpr QStringView kTypomendPromoLastOffer = u"typomend_promo_last_offer";
constexpr QStringView kVaultCardCompact = u"vault_card_compact";
constexpr QStringView kVaultSectionKind = u"vault_section_kind_v1";
constexpr QStringView kVaultPathIds = u"vault_path_ids_v1";
constexpr QStringView kVaultTotpRecents = u"vault_totp_recents_v1";
constexpr QStringView kVaultNotesFolderId = u"vault_notes_folder_id";
constexpr QStringView kArchiveMigrated = u"archive_migrated_v1";
constexpr QStringView kNotesChatMigrated = u"notes_chat_migrated_v1";
constexpr QStringView kVaultHomeKindsMigrated = u"vault_home_kinds_migrated_v1";
constexpr QStringView kVaultTabSeen = u"vault_tab_seen_v1";
constexpr QStringView kOfferBackupRestore = u"offer_backup_restore";
constexpr QStringView kClearAfterEncrypt = u"clear_after_encrypt";

// Backups and the cloud copy, per profile.
constexpr QStringView kBackupRestoreOfferPending = u"backup_restore_offer_pending";
constexpr QStringView kLastBackupAt = u"last_backup_at";
constexpr QStringView kBackupSealed = u"backup_sealed";
constexpr QStringView kBackupRefreshOffered = u"backup_refresh_offered";
constexpr QStringView kBackupChangeCount = u"backup_change_count";
constexpr QStringView kBackupDir = u"backup_dir";
constexpr QStringView kBackupDirBookmark = u"backup_dir_bookmark";
constexpr QStringView kBackupDirLabel = u"backup_dir_label";
constexpr QStringView kAutoBackupEnabled = u"auto_backup_enabled";
constexpr QStringView kAutoBackupError = u"auto_backup_error";
constexpr QStringView kLastBackupDurationMs = u"last_backup_duration_ms";
constexpr QStringView kCloudCopyEnabled = u"cloud_copy_enabled";
constexpr QStringView kCloudCopyUrl = u"cloud_copy_url";
constexpr QStringView kCloudCopyLastSync = u"cloud_copy_last_sync";
constexpr QStringView kCloudCopyLastError = u"cloud_copy_last_error";
constexpr QStringView kCloudCopyKnownEtags = u"cloud_copy_known_etags";
constexpr QStringView kCloudCopyOfferArmed = u"cloud_copy_offer_armed";
constexpr QStringView kCloudCopyMode = u"cloud_copy_mode";
constexpr QStringView kCloudCopySealedIndex = u"cloud_copy_sealed_index";
constexpr QStringView kCloudCopySealedVerified = u"cloud_copy_sealed_verified";
constexpr QStringView kCloudCopySealedError = u"cloud_copy_sealed_error";
constexpr QStringView kCloudCopyLegacyRetiring = u"cloud_copy_legacy_retiring";
constexpr QStringView kCloudCopyLegacyOffered = u"cloud_copy_legacy_offered";
constexpr QStringView kCloudCopyLegacyPresent = u"cloud_copy_legacy_present";
constexpr QStringView kCloudCopyLegacyNotice = u"cloud_copy_legacy_notice";

// The backup and cloud-copy keys in the order a wipe removes them.
constexpr QStringView kBackupAndCloudKeys[] = {
    kBackupRestoreOfferPending, kLastBackupAt,        kBackupSealed,           kBackupRefreshOffered,
    kBackupChangeCount,         kBackupDir,           kBackupDirBookmark,      kBackupDirLabel,
    kAutoBackupEnabled,         kAutoBackupError,     kLastBackupDurationMs,   kCloudCopyEnabled,
    kCloudCopyUrl,              kCloudCopyLastSync,   kCloudCopyLastError,     kCloudCopyKnownEtags,
    kCloudCopyOfferArmed,       kCloudCopyMode,       kCloudCopySealedIndex,   kCloudCopySealedVerified,
    kCloudCopySealedError,      kCloudCopyLegacyRetiring, kCloudCopyLegacyOffered, kCloudCopyLegacyPresent,
    kCloudCopyLegacyNotice,
};

// What a sync reset removes, in order.
constexpr QStringView kSyncStateKeys[] = {
    kCloudCopyLastSync,       kCloudCopyLastError,      kCloudCopyMode,           kCloudCopySealedIndex,
    kCloudCopySealedVerified, kCloudCopySealedError,    kCloudCopyLegacyRetiring, kCloudCopyLegacyOffered,
    kCloudCopyLegacyPresent,  kCloudCopyLegacyNotice,
};

const QString kDefaultThemeMode = QStringLiteral("system");
constexpr std::int64_t kDefaultPinWipeThreshold = 5;
constexpr std::int64_t kLegacyRelockSeconds = 10;
constexpr std::int64_t kRelockSecondsForLegacy = 30;
constexpr qsizetype kRecipientMruLimit = 20;
constexpr qsizetype kTotpRecentsLimit = 50;
const QString kBadSealedIndex = QStringLiteral("cloud_copy_sealed_index: expected an object of two-string arrays");

QString key(QStringView view)
{
    return view.toString();
}

// The tab of a legacy index: "ui_tab_v4" knew four tabs, the older keys two.
std::optional<ShellTab> legacyTab(QStringView k, std::int64_t index)
{
    if (k == kUiTabV4) {
        switch (index) {
        case 0:
            return ShellTab::profile;
        case 1:
            return ShellTab::chats;
        case 2:
            return ShellTab::vault;
        case 3:
            return ShellTab::settings;
        default:
            return std::nullopt;
        }
    }
    switch (index) {
    case 0:
        return ShellTab::profile;
    case 1:
        return ShellTab::chats;
    default:
        return ShellTab::settings;
    }
}

} // namespace

AppFlags::AppFlags(ProfileScope& scope, base::PreferenceStore& store, const base::Clock& clock,
                   QString builtInStorageEndpoint, QObject* parent)
    : QObject(parent), _scope(scope), _store(store), _clock(clock),
      _builtInStorageEndpoint(std::move(builtInStorageEndpoint))
{
}

ScopedPrefs AppFlags::prefs(std::optional<ProfileSlot> slot) const
{
    return ScopedPrefs(slot.value_or(_scope.current()), _store);
}

bool AppFlags::boolOr(QStringView k, bool fallback) const
{
    return prefs().getBool(key(k)).value_or(fallback);
}

std::int64_t AppFlags::intOr(QStringView k, std::int64_t fallback) const
{
    return prefs().getInt(key(k)).value_or(fallback);
}

std::optional<QString> AppFlags::nonEmptyString(QStringView k) const
{
    std::optional<QString> value = prefs().getString(key(k));
    if (value && value->isEmpty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<QDateTime> AppFlags::timeOf(QStringView k) const
{
    const std::optional<std::int64_t> ms = prefs().getInt(key(k));
    if (!ms) {
        return std::nullopt;
    }
    const QByteArray member = key(k).toLatin1();
    return localTimeFromMs(*ms, member.constData());
}

void AppFlags::setFlag(QStringView k, bool value)
{
    prefs().setBool(key(k), value);
}

void AppFlags::removeKey(QStringView k)
{
    prefs().remove(key(k));
}

// ---------------------------------------------------------------- global

bool AppFlags::biometricsEnabled() const
{
    return boolOr(kBiometricsEnabled, false);
}

void AppFlags::setBiometricsEnabled(bool value)
{
    setFlag(kBiometricsEnabled, value);
}

bool AppFlags::allowScreenshots() const
{
    return boolOr(kAllowScreenshots, false);
}

double AppFlags::textScale() const
{
    return prefs().getDouble(key(kTextScale)).value_or(1.0);
}

void AppFlags::setTextScale(double value)
{
    prefs().setDouble(key(kTextScale), value);
}

double AppFlags::chatTextScale() const
{
    return prefs().getDouble(key(kChatTextScale)).value_or(1.0);
}

void AppFlags::setChatTextScale(double value)
{
    prefs().setDouble(key(kChatTextScale), value);
}

bool AppFlags::chatTextScaleOn() const
{
    return boolOr(kChatTextScaleOn, false);
}

void AppFlags::setChatTextScaleOn(bool value)
{
    setFlag(kChatTextScaleOn, value);
}

QStringList AppFlags::spellCustomWords()
{
    _spellCustomWordsCached = prefs().getStringList(key(kSpellCustomWords)).value_or(QStringList());
    return _spellCustomWordsCached;
}

void AppFlags::addSpellCustomWord(const QString& word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    QStringList words = prefs().getStringList(key(kSpellCustomWords)).value_or(QStringList());
    if (words.contains(trimmed, Qt::CaseInsensitive)) {
        return;
    }
    words.append(trimmed);
    prefs().setStringList(key(kSpellCustomWords), words);
    _spellCustomWordsCached = words;
}

void AppFlags::removeSpellCustomWord(const QString& word)
{
    QStringList words = prefs().getStringList(key(kSpellCustomWords)).value_or(QStringList());
    words.removeIf([&word](const QString& stored) { return stored.compare(word, Qt::CaseInsensitive) == 0; });
    prefs().setStringList(key(kSpellCustomWords), words);
    _spellCustomWordsCached = words;
}

bool AppFlags::spellAutocorrect()
{
    _spellAutocorrectCached = boolOr(kSpellAutocorrect, true);
    return _spellAutocorrectCached;
}

void AppFlags::setSpellAutocorrect(bool value)
{
    setFlag(kSpellAutocorrect, value);
    _spellAutocorrectCached = value;
}

std::int64_t AppFlags::pinFailedCount() const
{
    return intOr(kPinFailedCount, 0);
}

void AppFlags::setPinFailedCount(std::int64_t count)
{
    prefs().setInt(key(kPinFailedCount), count);
}

std::optional<ShellTab> AppFlags::uiTab()
{
    const ScopedPrefs p = prefs();
    if (const std::optional<QString> name = p.getString(key(kUiTabV5))) {
        return shellTabFromName(*name);
    }
    std::optional<ShellTab> derived;
    for (const QStringView legacy : {kUiTabV4, kUiTabV3, kUiTab}) {
        if (const std::optional<std::int64_t> index = p.getInt(key(legacy))) {
            derived = legacyTab(legacy, *index);
            if (derived) {
                break;
            }
        }
    }
    const bool anyLegacy = p.containsKey(key(kUiTabV4)) || p.containsKey(key(kUiTabV3)) ||
                           p.containsKey(key(kUiTab)) || p.containsKey(key(kVaultTabSeen));
    if (anyLegacy) {
        if (derived) {
            p.setString(key(kUiTabV5), shellTabName(*derived));
        }
        for (const QStringView legacy : {kUiTabV4, kUiTabV3, kUiTab, kVaultTabSeen}) {
            p.remove(key(legacy));
        }
    }
    return derived;
}

void AppFlags::setUiTab(ShellTab tab)
{
    prefs().setString(key(kUiTabV5), shellTabName(tab));
}

// ---------------------------------------------------------------- per profile

bool AppFlags::onboarded(std::optional<ProfileSlot> slot) const
{
    return prefs(slot).getBool(key(kOnboarded)).value_or(false);
}

void AppFlags::setOnboarded(std::optional<ProfileSlot> slot)
{
    prefs(slot).setBool(key(kOnboarded), true);
}

std::optional<QString> AppFlags::displayName() const
{
    const std::optional<QString> stored = prefs().getString(key(kDisplayName));
    if (!stored || stored->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return stored->trimmed();
}

void AppFlags::setDisplayName(const std::optional<QString>& name)
{
    const QString trimmed = name.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        removeKey(kDisplayName);
    } else {
        prefs().setString(key(kDisplayName), trimmed);
    }
    _profileRevision.bump();
}

QString AppFlags::themeModeKey() const
{
    return prefs().getString(key(kThemeMode)).value_or(kDefaultThemeMode);
}

void AppFlags::setThemeModeKey(const QString& value)
{
    prefs().setString(key(kThemeMode), value);
}

std::optional<QString> AppFlags::localeCode() const
{
    return nonEmptyString(kAppLocale);
}

void AppFlags::setLocaleCode(const std::optional<QString>& code)
{
    if (!code || code->isEmpty()) {
        removeKey(kAppLocale);
    } else {
        prefs().setString(key(kAppLocale), *code);
    }
}

std::int64_t AppFlags::pinWipeThreshold(std::optional<ProfileSlot> slot) const
{
    return prefs(slot).getInt(key(kPinWipeThreshold)).value_or(kDefaultPinWipeThreshold);
}

void AppFlags::setPinWipeThreshold(std::int64_t value)
{
    prefs().setInt(key(kPinWipeThreshold), value);
}

std::int64_t AppFlags::relockSeconds() const
{
    const std::int64_t stored = intOr(kRelockSeconds, 0);
    // An earlier version offered 10 s, which the settings no longer list.
    return stored == kLegacyRelockSeconds ? kRelockSecondsForLegacy : stored;
}

void AppFlags::setRelockSeconds(std::int64_t value)
{
    prefs().setInt(key(kRelockSeconds), value);
}

bool AppFlags::clipboardAutoDecrypt() const
{
    return boolOr(kClipboardAutoDecrypt, true);
}

void AppFlags::setClipboardAutoDecrypt(bool value)
{
    setFlag(kClipboardAutoDecrypt, value);
    _flagsRevision.bump();
}

void AppFlags::setClipboardAutoDecryptAsked()
{
    setFlag(kClipboardAutoDecryptAsked, true);
}

bool AppFlags::contactsOnlyIntake() const
{
    return boolOr(kContactsOnlyIntake, false);
}

void AppFlags::setContactsOnlyIntake(bool value)
{
    setFlag(kContactsOnlyIntake, value);
    _flagsRevision.bump();
}

bool AppFlags::skipEncryptFileConfirm() const
{
    return boolOr(kSkipEncryptFileConfirm, false);
}

void AppFlags::setSkipEncryptFileConfirm()
{
    setFlag(kSkipEncryptFileConfirm, true);
}

std::optional<QString> AppFlags::composerActionMode() const
{
    return prefs().getString(key(kComposerActionMode));
}

void AppFlags::setComposerActionMode(const QString& name)
{
    prefs().setString(key(kComposerActionMode), name);
}

QStringList AppFlags::recipientMru() const
{
    return prefs().getStringList(key(kRecipientPickerMru)).value_or(QStringList());
}

void AppFlags::bumpRecipientMru(const QString& address)
{
    QStringList list = recipientMru();
    list.removeOne(address);
    list.prepend(address);
    prefs().setStringList(key(kRecipientPickerMru), list.mid(0, kRecipientMruLimit));
}

std::int64_t AppFlags::handoffManualCount() const
{
    return intOr(kHandoffManualCount, 0);
}

void AppFlags::bumpHandoffManualCount()
{
    prefs().setInt(key(kHandoffManualCount), handoffManualCount() + 1);
}

bool AppFlags::parlunePromoDismissed() const
{
    return boolOr(kParlunePromoDismissed, false);
}

void AppFlags::setParlunePromoDismissed()
{
    setFlag(kParlunePromoDismissed, true);
}

bool AppFlags::linkParluneOfferAsked() const
{
    return boolOr(kLinkParluneOfferAsked, false);
}

void AppFlags::setLinkParluneOfferAsked()
{
    setFlag(kLinkParluneOfferAsked, true);
}

bool AppFlags::parluneOfferEligible() const
{
    return boolOr(kParluneOfferEligible, false);
}

void AppFlags::setParluneOfferEligible()
{
    setFlag(kParluneOfferEligible, true);
}

bool AppFlags::parluneOfferArmed() const
{
    return boolOr(kParluneOfferArmed, false);
}

void AppFlags::setParluneOfferArmed(bool value)
{
    setFlag(kParluneOfferArmed, value);
}

bool AppFlags::passkeyProviderOfferAsked() const
{
    return boolOr(kPasskeyProviderOfferAsked, false);
}

void AppFlags::setPasskeyProviderOfferAsked()
{
    setFlag(kPasskeyProviderOfferAsked, true);
}

bool AppFlags::nameOfferAsked() const
{
    return boolOr(kNameOfferAsked, false);
}

void AppFlags::setNameOfferAsked()
{
    setFlag(kNameOfferAsked, true);
}

std::int64_t AppFlags::typomendLastOffer() const
{
    return intOr(kTypomendPromoLastOffer, 0);
}

void AppFlags::setTypomendLastOffer(std::int64_t timeMs)
{
    prefs().setInt(key(kTypomendPromoLastOffer), timeMs);
}

bool AppFlags::vaultCardCompact() const
{
    return boolOr(kVaultCardCompact, true);
}

void AppFlags::setVaultCardCompact(bool value)
{
    setFlag(kVaultCardCompact, value);
}

std::optional<QString> AppFlags::vaultSectionKind() const
{
    return prefs().getString(key(kVaultSectionKind));
}

void AppFlags::setVaultSectionKind(const std::optional<QString>& kind)
{
    if (kind) {
        prefs().setString(key(kVaultSectionKind), *kind);
    } else {
        removeKey(kVaultSectionKind);
    }
}

QStringList AppFlags::vaultPathIds() const
{
    return prefs().getStringList(key(kVaultPathIds)).value_or(QStringList());
}

void AppFlags::setVaultPathIds(const QStringList& ids)
{
    if (ids.isEmpty()) {
        removeKey(kVaultPathIds);
    } else {
        prefs().setStringList(key(kVaultPathIds), ids);
    }
}

OrderedMap<std::int64_t> AppFlags::vaultTotpRecents() const
{
    OrderedMap<std::int64_t> recents;
    for (const QString& entry : prefs().getStringList(key(kVaultTotpRecents)).value_or(QStringList())) {
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0) {
            continue;
        }
        bool ok = false;
        const std::int64_t time = entry.mid(colon + 1).toLongLong(&ok);
        if (ok) {
            recents.insert(entry.left(colon), time);
        }
    }
    return recents;
}

void AppFlags::setVaultTotpRecents(const OrderedMap<std::int64_t>& lastUse)
{
    QList<OrderedMap<std::int64_t>::Entry> entries = lastUse.entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList stored;
    for (const auto& [id, time] : entries.mid(0, kTotpRecentsLimit)) {
        stored.append(id + QLatin1Char(':') + QString::number(time));
    }
    prefs().setStringList(key(kVaultTotpRecents), stored);
}

std::optional<QString> AppFlags::vaultNotesFolderId() const
{
    return prefs().getString(key(kVaultNotesFolderId));
}

void AppFlags::setVaultNotesFolderId(const std::optional<QString>& id)
{
    if (id) {
        prefs().setString(key(kVaultNotesFolderId), *id);
    } else {
        removeKey(kVaultNotesFolderId);
    }
}

bool AppFlags::archiveMigrated() const
{
    return boolOr(kArchiveMigrated, false);
}

void AppFlags::setArchiveMigrated()
{
    setFlag(kArchiveMigrated, true);
}

bool AppFlags::notesChatMigrated() const
{
    return boolOr(kNotesChatMigrated, false);
}

void AppFlags::setNotesChatMigrated()
{
    setFlag(kNotesChatMigrated, true);
}

bool AppFlags::vaultHomeKindsMigrated() const
{
    return boolOr(kVaultHomeKindsMigrated, false);
}

void AppFlags::setVaultHomeKindsMigrated()
{
    setFlag(kVaultHomeKindsMigrated, true);
}

base::Json AppFlags::backupSettings() const
{
    base::Json settings = base::Json::object();
    settings["themeMode"] = base::toJson(themeModeKey());
    const std::optional<QString> locale = localeCode();
    settings["locale"] = locale ? base::toJson(*locale) : base::Json();
    const std::optional<QString> name = displayName();
    settings["displayName"] = name ? base::toJson(*name) : base::Json();
    settings["pinWipeThreshold"] = pinWipeThreshold();
    settings["relockSeconds"] = relockSeconds();
    return settings;
}

void AppFlags::copyProfileSettingsTo()
{
    const ScopedPrefs source = prefs();
    const ScopedPrefs decoy = prefs(ProfileSlot::decoy);
    for (const QStringView k : {kThemeMode, kAppLocale}) {
        if (const std::optional<QString> value = source.getString(key(k))) {
            decoy.setString(key(k), *value);
        }
    }
    for (const QStringView k : {kPinWipeThreshold, kRelockSeconds}) {
        if (const std::optional<std::int64_t> value = source.getInt(key(k))) {
            decoy.setInt(key(k), *value);
        }
    }
    for (const QStringView k : {kArchiveMigrated, kNotesChatMigrated, kVaultHomeKindsMigrated}) {
        decoy.setBool(key(k), true);
    }
}

void AppFlags::clear(bool all, ProfileSlot slot)
{
    const ScopedPrefs p = prefs(slot);
    if (all) {
        for (const QStringView k : {kBiometricsEnabled, kPinFailedCount, kUiTab, kUiTabV3, kUiTabV4, kUiTabV5,
                                    kChatListWidth}) {
            p.remove(key(k));
        }
        p.remove(key(kSpellCustomWords));
        _spellCustomWordsCached.clear();
        p.remove(key(kSpellAutocorrect));
        _spellAutocorrectCached = true;
        for (const QStringView k : {kTextScale, kChatTextScale, kChatTextScaleOn, kVaultCardCompact,
                                    kAllowScreenshots}) {
            p.remove(key(k));
        }
    }
    for (const QStringView k : {kOnboarded, kDisplayName, kAlias, kThemeMode, kAppLocale, kPinWipeThreshold,
                                kRelockSeconds, kVaultTabSeen, kVaultPathIds, kVaultSectionKind, kVaultTotpRecents,
                                kNotesChatMigrated, kVaultNotesFolderId}) {
        p.remove(key(k));
    }
    for (const QStringView k : kBackupAndCloudKeys) {
        p.remove(key(k));
    }
    for (const QStringView k :
         {kClipboardAutoDecrypt, kClipboardAutoDecryptAsked, kArchiveMigrated, kComposerActionMode,
          kSkipEncryptFileConfirm, kRecipientPickerMru, kNameOfferAsked, kTypomendPromoLastOffer, kHandoffManualCount,
          kParlunePromoDismissed, kLinkParluneOfferAsked, kParluneOfferEligible, kParluneOfferArmed,
          kOfferBackupRestore, kClearAfterEncrypt}) {
        p.remove(key(k));
    }
}

// ---------------------------------------------------------------- backups

bool AppFlags::restoreOfferPending() const
{
    return boolOr(kBackupRestoreOfferPending, false);
}

void AppFlags::setRestoreOfferPending(bool value)
{
    setFlag(kBackupRestoreOfferPending, value);
}

std::optional<QDateTime> AppFlags::lastBackupAt() const
{
    return timeOf(kLastBackupAt);
}

std::int64_t AppFlags::backupChangeCount() const
{
    return intOr(kBackupChangeCount, 0);
}

void AppFlags::setBackupRefreshOffered()
{
    setFlag(kBackupRefreshOffered, true);
}

void AppFlags::bumpBackupChange()
{
    prefs().setInt(key(kBackupChangeCount), backupChangeCount() + 1);
    _backupRevision.bump();
}

void AppFlags::markBackupTaken()
{
    const ScopedPrefs p = prefs();
    p.setInt(key(kLastBackupAt), _clock.nowMs());
    p.setInt(key(kBackupChangeCount), 0);
    p.setBool(key(kBackupSealed), true);
    _backupRevision.bump();
}

bool AppFlags::backupRefreshOfferDue() const
{
    return prefs().containsKey(key(kLastBackupAt)) && !boolOr(kBackupSealed, false) &&
           !boolOr(kBackupRefreshOffered, false);
}

void AppFlags::dropLegacyBackupDir()
{
    const ScopedPrefs p = prefs();
    for (const QStringView k : {kAutoBackupEnabled, kAutoBackupError, kLastBackupDurationMs}) {
        p.remove(key(k));
    }
    if (p.getString(key(kBackupDir)).value_or(QString()).trimmed().isEmpty()) {
        return;
    }
    for (const QStringView k : {kBackupDir, kBackupDirBookmark, kBackupDirLabel}) {
        p.remove(key(k));
    }
    if (!cloudCopyDecided()) {
        setCloudCopyOfferArmed(true);
    }
    _backupRevision.bump();
    _flagsRevision.bump();
}

// ---------------------------------------------------------------- the cloud copy

bool AppFlags::cloudCopyEnabled() const
{
    return boolOr(kCloudCopyEnabled, false);
}

bool AppFlags::cloudCopyDecided() const
{
    return prefs().containsKey(key(kCloudCopyEnabled));
}

void AppFlags::setCloudCopyEnabled(bool value)
{
    setFlag(kCloudCopyEnabled, value);
    _cloudCopyRevision.bump();
}

QString AppFlags::cloudCopyUrl() const
{
    QString url = prefs().getString(key(kCloudCopyUrl)).value_or(QString()).trimmed();
    if (url.isEmpty()) {
        url = _builtInStorageEndpoint;
    }
    if (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

void AppFlags::setCloudCopyUrl(const QString& url)
{
    const QString before = cloudCopyUrl();
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed == _builtInStorageEndpoint) {
        removeKey(kCloudCopyUrl);
    } else {
        prefs().setString(key(kCloudCopyUrl), trimmed);
    }
    if (cloudCopyUrl() == before) {
        _cloudCopyRevision.bump();
    } else {
        resetCloudCopySyncState();
    }
}

std::optional<QDateTime> AppFlags::cloudCopyLastSync() const
{
    return timeOf(kCloudCopyLastSync);
}

std::optional<QString> AppFlags::cloudCopyLastError() const
{
    return nonEmptyString(kCloudCopyLastError);
}

void AppFlags::markCloudCopySync(const std::optional<QString>& error)
{
    if (error) {
        prefs().setString(key(kCloudCopyLastError), *error);
    } else {
        prefs().setInt(key(kCloudCopyLastSync), _clock.nowMs());
        removeKey(kCloudCopyLastError);
    }
    _cloudCopyRevision.bump();
}

void AppFlags::resetCloudCopySyncState()
{
    const ScopedPrefs p = prefs();
    for (const QStringView k : kSyncStateKeys) {
        p.remove(key(k));
    }
    _cloudCopyRevision.bump();
}

OrderedMap<QString> AppFlags::cloudCopyKnownEtags() const
{
    const QString stored = prefs().getString(key(kCloudCopyKnownEtags)).value_or(QString());
    OrderedMap<QString> etags;
    if (stored.isEmpty()) {
        return etags;
    }
    const std::optional<base::Json> parsed = base::tryParseJsonBounded(stored.toUtf8());
    if (!parsed || !parsed->is_object()) {
        return etags;
    }
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (!it->is_string()) {
            return {};
        }
        etags.insert(base::toQString(it.key()), base::toQString(it->get_ref<const std::string&>()));
    }
    return etags;
}

void AppFlags::setCloudCopyKnownEtags(const OrderedMap<QString>& etags)
{
    base::Json object = base::Json::object();
    for (const auto& [path, etag] : etags) {
        object[path.toStdString()] = base::toJson(etag);
    }
    prefs().setString(key(kCloudCopyKnownEtags), base::dumpJsonString(object));
}

bool AppFlags::cloudCopyOfferArmed() const
{
    return boolOr(kCloudCopyOfferArmed, false);
}

void AppFlags::setCloudCopyOfferArmed(bool value)
{
    setFlag(kCloudCopyOfferArmed, value);
}

std::optional<CloudCopyMode> AppFlags::cloudCopyMode() const
{
    const std::optional<QString> name = prefs().getString(key(kCloudCopyMode));
    return name ? cloudCopyModeFromName(*name) : std::nullopt;
}

void AppFlags::setCloudCopyMode(CloudCopyMode mode)
{
    prefs().setString(key(kCloudCopyMode), cloudCopyModeName(mode));
    _cloudCopyRevision.bump();
}

OrderedMap<SealedIndexEntry> AppFlags::cloudCopySealedIndex() const
{
    OrderedMap<SealedIndexEntry> index;
    const std::optional<QString> stored = prefs().getString(key(kCloudCopySealedIndex));
    if (!stored) {
        return index;
    }
    const QByteArray utf8 = stored->toUtf8();
    const base::Json parsed = base::parseJson(utf8, key(kCloudCopySealedIndex));
    if (!parsed.is_object()) {
        throw base::FormatError(kBadSealedIndex);
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        const base::Json& pair = *it;
        if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) {
            throw base::FormatError(kBadSealedIndex);
        }
        index.insert(base::toQString(it.key()), {base::toQString(pair[0].get_ref<const std::string&>()),
                                                 base::toQString(pair[1].get_ref<const std::string&>())});
    }
    return index;
}

void AppFlags::setCloudCopySealedIndex(const OrderedMap<SealedIndexEntry>& index)
{
    base::Json object = base::Json::object();
    for (const auto& [name, entry] : index) {
        object[name.toStdString()] = base::Json::array({base::toJson(entry.etag), base::toJson(entry.fingerprint)});
    }
    prefs().setString(key(kCloudCopySealedIndex), base::dumpJsonString(object));
}

bool AppFlags::cloudCopySealedVerified() const
{
    return boolOr(kCloudCopySealedVerified, false);
}

void AppFlags::setCloudCopySealedVerified()
{
    if (cloudCopySealedVerified()) {
        return;
    }
    setFlag(kCloudCopySealedVerified, true);
    _cloudCopyRevision.bump();
}

std::optional<QString> AppFlags::cloudCopySealedError() const
{
    return nonEmptyString(kCloudCopySealedError);
}

void AppFlags::setCloudCopySealedError(const std::optional<QString>& error)
{
    if (error) {
        prefs().setString(key(kCloudCopySealedError), *error);
    } else {
        removeKey(kCloudCopySealedError);
    }
}

bool AppFlags::cloudCopyLegacyRetiring() const
{
    return boolOr(kCloudCopyLegacyRetiring, false);
}

void AppFlags::setCloudCopyLegacyRetiring(bool value)
{
    setFlag(kCloudCopyLegacyRetiring, value);
}

void AppFlags::setCloudCopyLegacyOffered()
{
    setFlag(kCloudCopyLegacyOffered, true);
}

bool AppFlags::cloudCopyLegacyPresent() const
{
    return boolOr(kCloudCopyLegacyPresent, false);
}

void AppFlags::setCloudCopyLegacyPresent(bool value)
{
    if (cloudCopyLegacyPresent() == value) {
        return;
    }
    setFlag(kCloudCopyLegacyPresent, value);
    setFlag(kCloudCopyLegacyNotice, value);
    _cloudCopyRevision.bump();
}

bool AppFlags::cloudCopyLegacyOfferDue() const
{
    return cloudCopyEnabled() && prefs().getString(key(kCloudCopyMode)) == cloudCopyModeName(CloudCopyMode::dual) &&
           cloudCopySealedVerified() && !cloudCopyLegacyRetiring() && !boolOr(kCloudCopyLegacyOffered, false);
}

bool AppFlags::takeCloudCopyLegacyNotice()
{
    if (!boolOr(kCloudCopyLegacyNotice, false)) {
        return false;
    }
    setFlag(kCloudCopyLegacyNotice, false);
    return true;
}

} // namespace app
