/*
 * Holds the active profile slot in memory and mirrors it in one global preference, where a missing
 * key stands for main. At start load() takes the slot from that preference without bumping the
 * revision; later setActive() changes, writes and bumps, while adopt() changes and bumps but
 * writes nothing. The free functions turn a slot into its name, key prefix or text, and a name
 * back into a slot.
 */
#include "app/services/profile_scope.h"

#include "base/preference_store.h"

namespace app {

namespace {

const QString kMainName = QStringLiteral("main");
const QString kDecoyName = QStringLiteral("decoy");
const QString kDecoyPrefix = QStringLiteral("decoy/");
const QString kTextPrefix = QStringLiteral("ProfileSlot.");
const QString kSaveFailed = QStringLiteral("The active profile could not be saved: ");

} // namespace

QString profileSlotName(ProfileSlot slot)
{
    return slot == ProfileSlot::decoy ? kDecoyName : kMainName;
}

QString profileSlotPrefix(ProfileSlot slot)
{
    return slot == ProfileSlot::decoy ? kDecoyPrefix : QString();
}

QString profileSlotText(ProfileSlot slot)
{
    return kTextPrefix + profileSlotName(slot);
}

std::optional<ProfileSlot> profileSlotFromName(QStringView name)
{
    for (const ProfileSlot slot : kProfileSlots) {
        if (name == profileSlotName(slot)) {
            return slot;
        }
    }
    return std::nullopt;
}

ProfileScope::ProfileScope(base::PreferenceStore& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences)
{
}

void ProfileScope::load()
{
    const std::optional<QString> stored = _preferences.getString(kActiveProfileKey.toString());
    // An absent value never equals the name, so both nothing stored and unknown text give main.
    _current = stored == kDecoyName ? ProfileSlot::decoy : ProfileSlot::main;
}

void ProfileScope::setActive(ProfileSlot slot)
{
    _current = slot;
    const QString key = kActiveProfileKey.toString();
    const bool saved = slot == ProfileSlot::main ? _preferences.remove(key) : _preferences.setString(key, kDecoyName);
    _revision.bump();
    // Checked last: by the time the caller sees the error, the slot and the revision have already
    // changed.
    if (!saved) {
        throw base::StorageError(kSaveFailed + _preferences.lastWriteError());
    }
}

void ProfileScope::adopt(ProfileSlot slot)
{
    _current = slot;
    _revision.bump();
}

} // namespace app
