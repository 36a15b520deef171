#pragma once

#include "base/clock.h"
#include "runner/engine_window.h"
#include "runner/native_services.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace runner {

inline constexpr std::chrono::milliseconds kPasskeyIdlePeriod{90000};

// The passkey window and, in passkey mode, the idle life of the process: the
// provider's "open" message opens the window (one at most), its "close" message
// closes it, and in passkey mode a timer ends the loop once a tick finds no
// window and no pending request.
class PasskeyMode final
{
public:
    // Makes and creates the passkey window; nothing when that fails.
    using WindowFactory = std::function<std::unique_ptr<EngineWindow>()>;

    PasskeyMode(bool passkeyMode, PasskeyProvider& provider, base::TimerService& timers, WindowFactory createWindow,
                std::function<void()> leaveLoop);
    ~PasskeyMode();

    // At the start of passkey mode: the idle timer.
    void start();
    // kMsgPasskeyOpen or kMsgPasskeyClose; false for any other message.
    bool handleThreadMessage(std::uint32_t message);
    // At shutdown: the passkey window goes (which cancels a pending request).
    void shutdown();

    [[nodiscard]] EngineWindow* window() const noexcept { return _window.get(); }
    [[nodiscard]] bool isIdleTimerRunning() const noexcept { return _idleTimer != nullptr; }

private:
    void open();
    void close();
    void startIdleTimer();
    void onIdleTick();

    bool _passkeyMode;
    PasskeyProvider& _provider;
    base::TimerService& _timers;
    WindowFactory _createWindow;
    std::function<void()> _leaveLoop;
    std::unique_ptr<EngineWindow> _window;
    std::unique_ptr<base::Timer> _idleTimer;
};

} // namespace runner
