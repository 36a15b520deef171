/*
 * Reads and writes the preference keys of a profile, turning blank, outdated or badly formed
 * stored values into usable ones. Calls go through a ScopedPrefs built for the current profile
 * slot, or for a slot named by the caller. Some setters also bump a revision counter once the new
 * value is stored, and the two spelling preferences are mirrored in cached members. Old keys are
 * migrated when they are read or dropped on request, and a wipe works from the fixed key tables at
 * the top. Cloud-copy state lives in a member object that shares the same scope and store.
 */
#include "app/services/app_flags.h"

#include "app/models/stored_time.h"

#include "base/json.h"

#include <algorithm>

namespace app {

namespace {

namespace keys = prefkeys;

// The backup and cloud-copy keys in the order a wipe removes them.
constexpr QStringView kBackupAndCloudKeys[] = {
    keys::backupRestoreOfferPending.name,
    keys::lastBackupAt.name,
    keys::backupSealed.name,
    keys::backupRefreshOffered.name,
    keys::backupChangeCount.name,
    keys::backupDir.name,
    keys::backupDirBookmark.name,
    keys::backupDirLabel.name,
    keys::autoBackupEnabled.name,
    keys::autoBackupError.name,
    keys::lastBackupDurationMs.name,
    keys::cloudCopyEnabled.name,
    keys::cloudCopyUrl.name,
    keys::cloudCopyLastSync.name,
    keys::cloudCopyLastError.name,
    keys::cloudCopyKnownEtags.name,
    keys::cloudCopyOfferArmed.name,
    keys::cloudCopyMode.name,
    keys::cloudCopySealedIndex.name,
    keys::cloudCopySealedVerified.name,
    keys::cloudCopySealedError.name,
    keys::cloudCopyLegacyRetiring.name,
    keys::cloudCopyLegacyOffered.name,
    keys::cloudCopyLegacyPresent.name,
    keys::cloudCopyLegacyNotice.name,
};

// What a wipe of both profiles removes of the global keys, in order (the slot's
// "vault_card_compact" among them).
constexpr QStringView kWipeAllKeys[] = {
    keys::biometricsEnabled.name, keys::pinFailedCount.name,   keys::uiTab.name,         keys::uiTabV3.name,
    keys::uiTabV4.name,           keys::uiTabV5.name,          keys::chatListWidth.name, keys::spellCustomWords.name,
    keys::spellAutocorrect.name,  keys::textScale.name,        keys::chatTextScale.name, keys::chatTextScaleOn.name,
    keys::vaultCardCompact.name,  keys::allowScreenshots.name,
};

// What every wipe removes of the slot's keys: these, then the backup and
// cloud-copy keys, then the second list.
constexpr QStringView kWipeSlotKeys[] = {
    keys::onboarded.name,          keys::displayName.name,      keys::alias.name,
    keys::themeMode.name,          keys::appLocale.name,        keys::pinWipeThreshold.name,
    keys::relockSeconds.name,      keys::vaultTabSeen.name,     keys::vaultPathIds.name,
    keys::vaultSectionKind.name,   keys::vaultTotpRecents.name, keys::notesChatMigrated.name,
    keys::vaultNotesFolderId.name,
};
constexpr QStringView kWipeSlotKeysAfterBackups[] = {
    keys::clipboardAutoDecrypt.name,  keys::clipboardAutoDecryptAsked.name, keys::archiveMigrated.name,
    keys::composerActionMode.name,    keys::skipEncryptFileConfirm.name,    keys::recipientPickerMru.name,
    keys::nameOfferAsked.name,        keys::typomendPromoLastOffer.name,    keys::handoffManualCount.name,
    keys::parlunePromoDismissed.name, keys::linkParluneOfferAsked.name,     keys::parluneOfferEligible.name,
    keys::parluneOfferArmed.name,     keys::offerBackupRestore.name,        keys::clearAfterEncrypt.name,
};

// The legacy tab keys, newest first, and the marker that goes with them.
constexpr QStringView kLegacyTabKeys[] = {keys::uiTabV4.name, keys::uiTabV3.name, keys::uiTab.name,
                                          keys::vaultTabSeen.name};

// A stored 10 is read back as 30; see relockSeconds().
constexpr std::int64_t kLegacyRelockSeconds = 10;
constexpr std::int64_t kRelockSecondsForLegacy = 30;
// Both limits are applied when the lists are written, newest entries first, so the oldest fall
// off.
constexpr qsizetype kRecipientMruLimit = 20;
constexpr qsizetype kTotpRecentsLimit = 50;

// The tab of a legacy index: "ui_tab_v4" knew four tabs, the older keys two.
std::optional<ShellTab> legacyTab(QStringView k, std::int64_t index)
{
    // Only this key can yield nothing, for an index outside 0 to 3. Under the older keys 0 is the
    // profile tab, 1 is the chats tab and every other index becomes settings, so 2 means the vault
    // here but settings there.
    if (k == keys::uiTabV4.name) {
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

// Takes a short list written at the call; the template below takes the constant tables. Both
// remove the names in the order listed.
void removeAll(const ScopedPrefs& prefs, std::initializer_list<QStringView> names)
{
    for (const QStringView name : names) {
        prefs.remove(name.toString());
    }
}

template<std::size_t N>
void removeAll(const ScopedPrefs& prefs, const QStringView (&names)[N])
{
    for (const QStringView name : names) {
        prefs.remove(name.toString());
    }
}

} // namespace

// The cloud-copy object gets the same scope and store, so it works on the same preferences as this
// class.
AppFlags::AppFlags(ProfileScope& scope, base::PreferenceStore& store, const base::Clock& clock,
                   QString builtInStorageEndpoint, QObject* parent)
    : QObject(parent), _scope(scope), _store(store), _clock(clock),
      _cloudCopy(scope, store, clock, std::move(builtInStorageEndpoint))
{}

// The current slot is looked up on each call, so after a profile switch the next access uses the
// new profile. Hold the result only for the length of one operation.
ScopedPrefs AppFlags::prefs(std::optional<ProfileSlot> slot) const
{
    return ScopedPrefs(slot.value_or(_scope.current()), _store);
}

// ---------------------------------------------------------------- global

QStringList AppFlags::spellCustomWords()
{
    // Reading also refreshes the cached copy, which the add and remove methods keep equal to the
    // list they store.
    _spellCustomWordsCached = get(keys::spellCustomWords);
    return _spellCustomWordsCached;
}

void AppFlags::addSpellCustomWord(const QString& word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    QStringList words = get(keys::spellCustomWords);
    // Case is ignored, so adding "Hello" when "hello" is stored changes nothing and the first
    // spelling stays.
    if (words.contains(trimmed, Qt::CaseInsensitive)) {
        return;
    }
    words.append(trimmed);
    set(keys::spellCustomWords, words);
    _spellCustomWordsCached = words;
}

void AppFlags::removeSpellCustomWord(const QString& word)
{
    QStringList words = get(keys::spellCustomWords);
    // Removes each entry that matches apart from case. The word is not trimmed here, unlike when
    // adding.
    words.removeIf([&word](const QString& stored) { return stored.compare(word, Qt::CaseInsensitive) == 0; });
    set(keys::spellCustomWords, words);
    _spellCustomWordsCached = words;
}

bool AppFlags::spellAutocorrect()
{
    _spellAutocorrectCached = get(keys::spellAutocorrect);
    return _spellAutocorrectCached;
}

void AppFlags::setSpellAutocorrect(bool value)
{
    set(keys::spellAutocorrect, value);
    _spellAutocorrectCached = value;
}

// Reads the tab by name and, when that key is missing, migrates the older index keys. That makes
// this getter write: it stores the derived tab under the new key and removes the old ones, so the
// next call takes the short way.
std::optional<ShellTab> AppFlags::uiTab()
{
    const ScopedPrefs p = prefs();
    if (const std::optional<QString> name = readPref(p, keys::uiTabV5)) {
        return shellTabFromName(*name);
    }
    std::optional<ShellTab> derived;
    // Goes from the newest key to the oldest and stops at the first one that gives a tab. If
    // "ui_tab_v4" holds 9, which is no known tab, and the next key holds 1, the result is chats.
    for (const auto* legacy : {&keys::uiTabV4, &keys::uiTabV3, &keys::uiTab}) {
        if (const std::optional<std::int64_t> index = readPref(p, *legacy)) {
            derived = legacyTab(legacy->name, *index);
            if (derived) {
                break;
            }
        }
    }
    // Looks for presence rather than a usable value, so unreadable indexes and a marker left on
    // its own are cleaned up as well.
    const bool anyLegacy = std::any_of(std::begin(kLegacyTabKeys), std::end(kLegacyTabKeys),
                                       [&p](QStringView k) { return p.containsKey(k.toString()); });
    if (anyLegacy) {
        if (derived) {
            // Written before the old keys go, so an interruption in between does not lose the
            // choice.
            writePref(p, keys::uiTabV5, std::optional<QString>(shellTabName(*derived)));
        }
        removeAll(p, kLegacyTabKeys);
    }
    return derived;
}

void AppFlags::setUiTab(ShellTab tab)
{
    set(keys::uiTabV5, shellTabName(tab));
}

// ---------------------------------------------------------------- per profile

std::optional<QString> AppFlags::displayName() const
{
    // A name of blanks only counts as not set. Trimming on read covers stored values that were not
    // trimmed when written.
    const std::optional<QString> stored = get(keys::displayName);
    if (!stored || stored->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return stored->trimmed();
}

void AppFlags::setDisplayName(const std::optional<QString>& name)
{
    // No name and a blank name are both stored as nothing, so there is a single form of "not set".
    const QString trimmed = name.value_or(QString()).trimmed();
    set(keys::displayName, trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
    // Bumped after the write, so that whoever reacts to it reads the new name. It is bumped even
    // when the name did not change.
    _profileRevision.bump();
}

std::optional<QString> AppFlags::localeCode() const
{
    const std::optional<QString> code = get(keys::appLocale);
    // An empty code means the same as none, here and in the setter.
    return code && code->isEmpty() ? std::nullopt : code;
}

void AppFlags::setLocaleCode(const std::optional<QString>& code)
{
    set(keys::appLocale, code && code->isEmpty() ? std::nullopt : code);
}

std::int64_t AppFlags::relockSeconds() const
{
    // Only the returned value is adjusted; the stored 10 stays until a new value is set.
    const std::int64_t stored = get(keys::relockSeconds);
    // An earlier version offered 10 s, which the settings no longer list.
    return stored == kLegacyRelockSeconds ? kRelockSecondsForLegacy : stored;
}

void AppFlags::setClipboardAutoDecrypt(bool value)
{
    set(keys::clipboardAutoDecrypt, value);
    // Comes after the write, so a reader that reacts to the revision finds the new value.
    _flagsRevision.bump();
}

void AppFlags::setContactsOnlyIntake(bool value)
{
    set(keys::contactsOnlyIntake, value);
    _flagsRevision.bump();
}

void AppFlags::bumpRecipientMru(const QString& address)
{
    // Moves the address to the front: bumping c in a, b, c gives c, a, b. Removing it first keeps
    // it from appearing twice, and with 20 others stored the last one drops out.
    QStringList list = recipientMru();
    list.removeOne(address);
    list.prepend(address);
    set(keys::recipientPickerMru, list.mid(0, kRecipientMruLimit));
}

void AppFlags::bumpHandoffManualCount()
{
    set(keys::handoffManualCount, handoffManualCount() + 1);
}

void AppFlags::setVaultPathIds(const QStringList& ids)
{
    // An empty path is stored as a missing key, not as an empty list.
    if (ids.isEmpty()) {
        removePref(prefs(), keys::vaultPathIds);
    } else {
        set(keys::vaultPathIds, ids);
    }
}

// Rebuilds the map from entries of the form id, colon, time. Malformed entries are skipped one by
// one, so a single bad entry does not cost the rest.
OrderedMap<std::int64_t> AppFlags::vaultTotpRecents() const
{
    OrderedMap<std::int64_t> recents;
    for (const QString& entry : get(keys::vaultTotpRecents)) {
        // The split is at the last colon, so an id may contain colons: "a:b:1700" gives the id
        // "a:b" and the time 1700. The check below skips entries with no colon or with an empty
        // id.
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
    // Newest first, so the cut below drops the ones unused for longest. The stable sort keeps
    // entries with equal times in map order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList stored;
    for (const auto& [id, time] : entries.mid(0, kTotpRecentsLimit)) {
        stored.append(id + QLatin1Char(':') + QString::number(time));
    }
    set(keys::vaultTotpRecents, stored);
}

// Uses the getters, not the raw keys, so the backup holds cleaned values: a stored relock time of
// 10 goes out as 30. An unset locale or name still gets its member, with a default Json value.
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

// Copies settings of the current profile into the decoy slot. The values are copied raw, without
// the getters' adjustments, and a setting missing in the source leaves the decoy's own value
// alone.
void AppFlags::copyProfileSettingsTo()
{
    const ScopedPrefs source = prefs();
    const ScopedPrefs decoy = prefs(ProfileSlot::decoy);
    for (const QStringView k : {keys::themeMode.name, keys::appLocale.name}) {
        if (const std::optional<QString> value = source.getString(k.toString())) {
            decoy.setString(k.toString(), *value);
        }
    }
    for (const QStringView k : {keys::pinWipeThreshold.name, keys::relockSeconds.name}) {
        if (const std::optional<std::int64_t> value = source.getInt(k.toString())) {
            decoy.setInt(k.toString(), *value);
        }
    }
    // Marks these migrations as done for the decoy, whatever the source's markers say.
    for (const auto* marker : {&keys::archiveMigrated, &keys::notesChatMigrated, &keys::vaultHomeKindsMigrated}) {
        writePref(decoy, *marker, true);
    }
}

// Removes the listed keys of one slot and, with all set, the global ones too. Keys in none of the
// tables survive, so a new preference that a wipe should remove needs an entry in one of them.
void AppFlags::clear(bool all, ProfileSlot slot)
{
    const ScopedPrefs p = prefs(slot);
    if (all) {
        removeAll(p, kWipeAllKeys);
        // Removing keys bypasses the setters, so the cached copies are reset by hand; otherwise
        // the old words would still be served from memory.
        _spellCustomWordsCached.clear();
        _spellAutocorrectCached = true;
    }
    removeAll(p, kWipeSlotKeys);
    removeAll(p, kBackupAndCloudKeys);
    removeAll(p, kWipeSlotKeysAfterBackups);
}

// ---------------------------------------------------------------- backups

std::optional<QDateTime> AppFlags::lastBackupAt() const
{
    const std::optional<std::int64_t> ms = get(keys::lastBackupAt);
    if (!ms) {
        return std::nullopt;
    }
    // Kept in a named variable because the call below takes a plain character pointer into it.
    const QByteArray member = keys::lastBackupAt.name.toLatin1();
    return localTimeFromMs(*ms, member.constData());
}

// Counts a change since the last backup; markBackupTaken() sets the count back to zero.
void AppFlags::bumpBackupChange()
{
    set(keys::backupChangeCount, backupChangeCount() + 1);
    _backupRevision.bump();
}

// Records the time, clears the change count and marks the backup as sealed. The revision is bumped
// once, after all three writes, so a reader that reacts to it does not see a new time beside an
// old count.
void AppFlags::markBackupTaken()
{
    const ScopedPrefs p = prefs();
    writePref(p, keys::lastBackupAt, std::optional<std::int64_t>(_clock.nowMs()));
    writePref(p, keys::backupChangeCount, std::int64_t{0});
    writePref(p, keys::backupSealed, true);
    _backupRevision.bump();
}

bool AppFlags::backupRefreshOfferDue() const
{
    const ScopedPrefs p = prefs();
    // Due only when a backup time is stored, that backup is not marked sealed and the offer was
    // not made before. Taking a new backup sets the sealed mark and so ends it.
    return hasPref(p, keys::lastBackupAt) && !readPref(p, keys::backupSealed) &&
           !readPref(p, keys::backupRefreshOffered);
}

// Removes the settings of folder backups. The automatic-backup keys go in any case; the rest runs
// only if a folder was set. As that key is then removed, a repeated call stops at the check and
// does not arm the offer again.
void AppFlags::dropLegacyBackupDir()
{
    const ScopedPrefs p = prefs();
    removeAll(p, {keys::autoBackupEnabled.name, keys::autoBackupError.name, keys::lastBackupDurationMs.name});
    if (readPref(p, keys::backupDir).value_or(QString()).trimmed().isEmpty()) {
        return;
    }
    removeAll(p, {keys::backupDir.name, keys::backupDirBookmark.name, keys::backupDirLabel.name});
    // Someone who had a backup folder is offered the cloud copy instead, unless that choice has
    // already been made.
    if (!_cloudCopy.decided()) {
        _cloudCopy.setOfferArmed(true);
    }
    _backupRevision.bump();
    _flagsRevision.bump();
}

} // namespace app
