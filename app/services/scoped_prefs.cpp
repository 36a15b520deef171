/*
 * Gives one profile slot its own view of a shared preference store by mapping each key before it
 * reaches the store. Typed reads pass through typed(), which tells an absent key from a value of
 * another type, and writes pass through saved(), which turns the store's false into an exception.
 * Nothing is cached here.
 */
#include "app/services/scoped_prefs.h"

#include "base/preference_store.h"

#include <algorithm>

namespace app {

namespace {

const QString kWrongType = QStringLiteral("A preference holds a value of another type: ");
const QString kNotSaved = QStringLiteral("Preferences could not be saved: ");

} // namespace

bool isGlobalPreferenceKey(QStringView key)
{
    return std::find(kGlobalPreferenceKeys.begin(), kGlobalPreferenceKeys.end(), key) != kGlobalPreferenceKeys.end();
}

ScopedPrefs::ScopedPrefs(ProfileSlot slot, base::PreferenceStore& store) : _slot(slot), _store(store) {}

QString ScopedPrefs::mapKey(ProfileSlot slot, const QString& key)
{
    // In the decoy slot "draft" becomes "decoy/draft", while "text_scale" is global and stays the
    // same in both slots.
    return isGlobalPreferenceKey(key) ? key : profileSlotPrefix(slot) + key;
}

template<typename T>
std::optional<T> ScopedPrefs::typed(const QString& key, std::optional<T> value) const
{
    // The typed getter gives nothing both for an absent key and for another type, so a second
    // lookup decides. An integer read through getString is present and therefore throws; an absent
    // key returns nothing. The error names the key without its prefix.
    if (!value && _store.containsKey(mappedKey(key))) {
        throw base::FormatError(kWrongType + key);
    }
    return value;
}

// Each setter and remove() hand their result here, so a caller learns of a failed write only by
// the exception.
void ScopedPrefs::saved(bool ok) const
{
    if (!ok) {
        throw base::StorageError(kNotSaved + _store.lastWriteError());
    }
}

std::optional<QString> ScopedPrefs::getString(const QString& key) const
{
    return typed(key, _store.getString(mappedKey(key)));
}

std::optional<bool> ScopedPrefs::getBool(const QString& key) const
{
    return typed(key, _store.getBool(mappedKey(key)));
}

std::optional<std::int64_t> ScopedPrefs::getInt(const QString& key) const
{
    return typed(key, _store.getInt(mappedKey(key)));
}

std::optional<double> ScopedPrefs::getDouble(const QString& key) const
{
    return typed(key, _store.getDouble(mappedKey(key)));
}

std::optional<QStringList> ScopedPrefs::getStringList(const QString& key) const
{
    return typed(key, _store.getStringList(mappedKey(key)));
}

bool ScopedPrefs::containsKey(const QString& key) const
{
    // True for a value of any type, so a typed getter can still throw for a key that this reports
    // as present.
    return _store.containsKey(mappedKey(key));
}

void ScopedPrefs::setString(const QString& key, const QString& value) const
{
    saved(_store.setString(mappedKey(key), value));
}

void ScopedPrefs::setBool(const QString& key, bool value) const
{
    saved(_store.setBool(mappedKey(key), value));
}

void ScopedPrefs::setInt(const QString& key, std::int64_t value) const
{
    saved(_store.setInt(mappedKey(key), value));
}

void ScopedPrefs::setDouble(const QString& key, double value) const
{
    saved(_store.setDouble(mappedKey(key), value));
}

void ScopedPrefs::setStringList(const QString& key, const QStringList& value) const
{
    saved(_store.setStringList(mappedKey(key), value));
}

void ScopedPrefs::remove(const QString& key) const
{
    saved(_store.remove(mappedKey(key)));
}

} // namespace app
