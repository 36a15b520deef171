/*
 * Keeps callbacks in the order they were added and runs the newest one on trigger(). Each
 * Registration holds an id and a weak pointer to the shared State, so it can erase its own entry
 * from any position, not just the last. There is no lock, so calls must not overlap across
 * threads.
 */
#include "app/services/shortcut_owners.h"

#include <algorithm>
#include <utility>

namespace app {

struct ShortcutOwners::State
{
    struct Owner
    {
        std::uint64_t id;
        Callback callback;
    };
    std::vector<Owner> owners;
    // Starts at 1 because id 0 marks a Registration that holds nothing.
    std::uint64_t nextId = 1;
};

ShortcutOwners::Registration::~Registration()
{
    release();
}

// The source's id becomes 0, so its destructor does not erase the owner that has just moved here.
ShortcutOwners::Registration::Registration(Registration&& other) noexcept
    : _state(std::move(other._state)), _id(std::exchange(other._id, 0))
{}

ShortcutOwners::Registration& ShortcutOwners::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        // The owner held so far must leave the list first; once its id is overwritten, nothing
        // could remove it.
        release();
        _state = std::move(other._state);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

void ShortcutOwners::Registration::release()
{
    if (_id == 0) {
        return;
    }
    if (const auto state = _state.lock()) {
        auto& owners = state->owners;
        const auto it =
            std::find_if(owners.begin(), owners.end(), [this](const State::Owner& o) { return o.id == _id; });
        if (it != owners.end()) {
            owners.erase(it);
        }
    }
    _state.reset();
    _id = 0;
}

ShortcutOwners::ShortcutOwners() : _state(std::make_shared<State>())
{}

ShortcutOwners::~ShortcutOwners() = default;

ShortcutOwners::Registration ShortcutOwners::add(Callback callback)
{
    const std::uint64_t id = _state->nextId++;
    _state->owners.push_back({id, std::move(callback)});
    return Registration(_state, id);
}

bool ShortcutOwners::trigger()
{
    if (_state->owners.empty()) {
        return false;
    }
    // A copy: the owner may remove itself (or register another) while it runs.
    const Callback callback = _state->owners.back().callback;
    // An empty callback still counts as an owner: nothing runs, yet the answer is true.
    if (callback) {
        callback();
    }
    return true;
}

std::size_t ShortcutOwners::size() const noexcept
{
    return _state->owners.size();
}

} // namespace app
