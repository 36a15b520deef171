#pragma once

#include "app/services/pin_guard.h"

#include "base/clock.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace app {

class LockState;

inline constexpr QStringView kFocusAfterGateFailedLine = u"[main] isFocused after gate failed: ";
// The check after leaving, and the pause between the focus questions after a prompt.
inline constexpr std::chrono::milliseconds kRelockCheckDelay{1000};
inline constexpr int kFocusRecheckAttempts = 3;

// Locks the application again after the user has left the window, once the
// relock delay of the current profile has passed: one second after leaving it
// decides, and a positive delay then runs a one-shot timer. Coming back cancels
// both. While a system prompt runs (the prompt gate's count above 0) leaving is
// ignored; when the last prompt ends, the window's focus is asked three times at
// one-second intervals and, still without focus, the relock path starts as if
// the user had just left. Holds no widgets: the root tells it of focus and
// lifecycle changes and pushes the lock screen it asks for.
class RelockController final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        LockState& lock;
        // The prompt gate's count of running prompts.
        std::function<int()> activePrompts;
        WindowFocus& window;
        base::TimerService& timers;
        // The current profile's delay in seconds: negative never, 0 at once.
        std::function<std::int64_t()> relockSeconds;
        std::function<QFuture<bool>()> hasPin;
        std::function<void()> clearPreviews;
        // Pushes the resume lock screen (nothing when one shows already); the
        // root view sets it once it has a navigator.
        std::function<void()> pushLock = {};
        // Where the failed focus question is written; the captured debug lines by default.
        std::function<void(const QString& line)> debugLog = {};
    };

    explicit RelockController(Parts parts, QObject* parent = nullptr);
    ~RelockController() override;

    // Window blur; the lifecycle states inactive, hidden and paused.
    void onAway();
    // Window focus; the lifecycle state resumed.
    void onBack();
    // The prompt gate's count returned to 0.
    void onGateReleased();
    void setPushLock(std::function<void()> pushLock) { _p.pushLock = std::move(pushLock); }

    [[nodiscard]] bool isAway() const noexcept { return _away; }
    [[nodiscard]] bool relockTimerRunning() const;

private:
    [[nodiscard]] QFuture<bool> scheduleRelock();
    void recheckAfterGate(int attempt);
    void debug(const QString& line) const;

    Parts _p;
    bool _away = false;
    // The one-second checks: never cancelled by coming back, only by the controller's end.
    std::vector<std::unique_ptr<base::Timer>> _checks;
    std::unique_ptr<base::Timer> _relockTimer;
    std::unique_ptr<base::Timer> _recheckTimer;
};

} // namespace app
