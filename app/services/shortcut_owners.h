#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace app {

// The screens that take over one of the application's chords (Ctrl+S, Ctrl+N)
// while they are open. The last registered owner wins, so a sheet opened above
// an editor takes the chord and hands it back when it closes. The main shell's
// keyboard handler asks trigger() first.
class ShortcutOwners final
{
    struct State;

public:
    using Callback = std::function<void()>;

    // An owner's place in the list. Destroying it (or calling release()) removes
    // the owner, which is what a screen does when it goes away. Outliving the
    // list is harmless.
    class Registration final
    {
    public:
        Registration() = default;
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        void release();
        [[nodiscard]] bool isActive() const noexcept { return _id != 0; }

    private:
        friend class ShortcutOwners;
        Registration(std::weak_ptr<State> state, std::uint64_t id) : _state(std::move(state)), _id(id) {}

        std::weak_ptr<State> _state;
        std::uint64_t _id = 0;
    };

    ShortcutOwners();
    ~ShortcutOwners();
    ShortcutOwners(const ShortcutOwners&) = delete;
    ShortcutOwners& operator=(const ShortcutOwners&) = delete;

    // Appends an owner.
    [[nodiscard]] Registration add(Callback callback);
    // Calls the most recently registered owner (without waiting for what it
    // starts) and answers true; false when there is none.
    bool trigger();
    [[nodiscard]] std::size_t size() const noexcept;

private:
    std::shared_ptr<State> _state;
};

} // namespace app
