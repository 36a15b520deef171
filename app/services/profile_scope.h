#pragma once

#include "app/services/revision.h"

#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace base {
class PreferenceStore;
}

namespace app {

// Which of the two complete sets of user data a call concerns: the main profile,
// or the decoy profile that the duress PIN opens.
enum class ProfileSlot
{
    main,
    decoy,
};

inline constexpr std::array<ProfileSlot, 2> kProfileSlots{ProfileSlot::main, ProfileSlot::decoy};

// "main" or "decoy": how a slot is named outside (the passkey window's request).
[[nodiscard]] QString profileSlotName(ProfileSlot slot);
// What every per-profile key of the slot starts with: empty, or "decoy/".
[[nodiscard]] QString profileSlotPrefix(ProfileSlot slot);
// "ProfileSlot.main", "ProfileSlot.decoy".
[[nodiscard]] QString profileSlotText(ProfileSlot slot);
[[nodiscard]] std::optional<ProfileSlot> profileSlotFromName(QStringView name);

// The persisted choice of the active profile, a global preference.
inline constexpr QStringView kActiveProfileKey = u"active_profile";

// The active profile slot of one engine's application. Every store maps its keys
// for the slot active at the moment of a call; listeners of revision() reload
// when it changes. (The full switch that resets every store is built over
// setActive elsewhere.)
class ProfileScope final : public QObject
{
    Q_OBJECT

public:
    explicit ProfileScope(base::PreferenceStore& preferences, QObject* parent = nullptr);

    [[nodiscard]] ProfileSlot current() const noexcept { return _current; }
    [[nodiscard]] bool isDecoy() const noexcept { return _current == ProfileSlot::decoy; }
    // Grows by one on every setActive and adopt, also when the slot stays.
    [[nodiscard]] Revision& revision() noexcept { return _revision; }
    [[nodiscard]] base::PreferenceStore& preferences() const noexcept { return _preferences; }

    // Takes the persisted choice: decoy when "active_profile" is "decoy", otherwise
    // main. Leaves the revision alone. Runs once at start, before any store reads.
    void load();
    // Makes `slot` active and persists the choice (main removes the key), then
    // bumps the revision. Throws base::StorageError when the choice could not be
    // saved; the slot is active for this run all the same.
    void setActive(ProfileSlot slot);
    // Makes `slot` active for this engine only (the passkey window): nothing is
    // persisted and nothing reset.
    void adopt(ProfileSlot slot);

private:
    base::PreferenceStore& _preferences;
    ProfileSlot _current = ProfileSlot::main;
    Revision _revision;
};

} // namespace app
