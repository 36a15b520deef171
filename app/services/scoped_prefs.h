#pragma once

#include "app/services/profile_scope.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace base {
class PreferenceStore;
}

namespace app {

// The preference keys that both profiles share: never prefixed.
inline constexpr std::array<QStringView, 15> kGlobalPreferenceKeys{
    u"active_profile", u"ios_keychain_device_only_v1", u"biometrics_enabled", u"allow_screenshots",
    u"text_scale",     u"chat_text_scale",             u"chat_text_scale_on", u"spell_custom_words",
    u"spell_autocorrect", u"pin_failed_count",         u"ui_tab",             u"ui_tab_v3",
    u"ui_tab_v4",      u"ui_tab_v5",                   u"chat_list_width",
};

[[nodiscard]] bool isGlobalPreferenceKey(QStringView key);

// The process's preference store as one profile slot sees it: every key is put
// behind the slot's prefix, except the global keys. Keeps its slot when the
// active slot changes later. Reads are synchronous against the store's memory;
// writes return once the store has saved the file.
class ScopedPrefs final
{
public:
    ScopedPrefs(ProfileSlot slot, base::PreferenceStore& store);

    [[nodiscard]] ProfileSlot slot() const noexcept { return _slot; }
    // The stored key of `key` for `slot`.
    [[nodiscard]] static QString mapKey(ProfileSlot slot, const QString& key);
    [[nodiscard]] QString mappedKey(const QString& key) const { return mapKey(_slot, key); }

    // The value, or nothing when the key is absent. A value of another type is an
    // error of the typed read: base::FormatError.
    [[nodiscard]] std::optional<QString> getString(const QString& key) const;
    [[nodiscard]] std::optional<bool> getBool(const QString& key) const;
    [[nodiscard]] std::optional<std::int64_t> getInt(const QString& key) const;
    [[nodiscard]] std::optional<double> getDouble(const QString& key) const;
    [[nodiscard]] std::optional<QStringList> getStringList(const QString& key) const;
    [[nodiscard]] bool containsKey(const QString& key) const;

    // Each changes the store's memory at once; the file is written behind (see
    // base::PreferenceStore), so none fails for the disk.
    void setString(const QString& key, const QString& value) const;
    void setBool(const QString& key, bool value) const;
    void setInt(const QString& key, std::int64_t value) const;
    void setDouble(const QString& key, double value) const;
    void setStringList(const QString& key, const QStringList& value) const;
    void remove(const QString& key) const;

    [[nodiscard]] base::PreferenceStore& store() const noexcept { return _store; }

private:
    template<typename T>
    std::optional<T> typed(const QString& key, std::optional<T> value) const;
    void saved(bool ok) const;

    ProfileSlot _slot;
    base::PreferenceStore& _store;
};

} // namespace app
