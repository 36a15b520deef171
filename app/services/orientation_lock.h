#pragma once

#include <type_traits>
#include <utility>

namespace app {

// Full-screen media previews wrap their work in this. A desktop window has no
// screen orientation to unlock, so the action simply runs; callers keep the
// wrapper so that the previews read the same on every platform.
class OrientationLock final
{
public:
    OrientationLock() = delete;

    // Runs `action` and gives back what it gives (a QFuture stays a QFuture, with
    // its result or failure untouched).
    template <typename Action> static std::invoke_result_t<Action&> unlockedWhile(Action&& action)
    {
        return std::forward<Action>(action)();
    }
};

} // namespace app
