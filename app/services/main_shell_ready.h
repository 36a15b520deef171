#pragma once

namespace app {

// Whether the main shell is up after an unlock. The local API refuses work while
// it is false; a profile switch and a wipe set it back to false.
class MainShellReady final
{
public:
    [[nodiscard]] bool value() const noexcept { return _ready; }
    void set(bool ready) noexcept { _ready = ready; }

private:
    bool _ready = false;
};

} // namespace app
