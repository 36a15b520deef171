#pragma once

#include "base/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qvtest {

// A clock that moves only when told, and timers that fire as it moves.
class FakeClock final : public base::Clock
{
public:
    explicit FakeClock(std::int64_t startMicros = 1'700'000'000'000'000) : _micros(startMicros) {}
    [[nodiscard]] std::int64_t nowMicros() const override { return _micros; }
    void setMicros(std::int64_t micros) { _micros = micros; }
    void setMs(std::int64_t ms) { _micros = ms * 1000; }
    void advance(std::chrono::microseconds by) { _micros += by.count(); }

private:
    std::int64_t _micros;
};

class FakeTimerService final : public base::TimerService
{
public:
    explicit FakeTimerService(FakeClock& clock) : _clock(clock) {}

    [[nodiscard]] std::unique_ptr<base::Timer> startOneShot(std::chrono::milliseconds delay,
                                                            std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<base::Timer> startPeriodic(std::chrono::milliseconds interval,
                                                             std::function<void()> callback) override;

    // Moves the clock forward, firing every timer that falls due on the way, in
    // order of due time, each with the clock set to its due time.
    void advance(std::chrono::milliseconds by);
    [[nodiscard]] int activeTimers() const;
    // How long until the first timer falls due; nothing when none runs.
    [[nodiscard]] std::optional<std::chrono::milliseconds> nextDueIn() const;
    [[nodiscard]] FakeClock& clock() { return _clock; }

private:
    struct Entry
    {
        std::int64_t dueMicros;
        std::int64_t intervalMicros; // 0 for one-shot
        std::function<void()> callback;
    };
    class FakeTimer;
    friend class FakeTimer;

    FakeClock& _clock;
    std::map<std::uint64_t, Entry> _timers;
    std::uint64_t _nextId = 1;
};

} // namespace qvtest
