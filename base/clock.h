#pragma once

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace base {

// The time of the system. Tests inject a fake.
class Clock
{
public:
    virtual ~Clock();
    // Microseconds since 1970-01-01T00:00:00Z.
    [[nodiscard]] virtual std::int64_t nowMicros() const = 0;
    // Floor of the microseconds divided by 1000, as every stored time is written.
    [[nodiscard]] std::int64_t nowMs() const;
    [[nodiscard]] QDateTime now() const; // local time
    [[nodiscard]] QDateTime nowUtc() const;
};

class SystemClock final : public Clock
{
public:
    [[nodiscard]] std::int64_t nowMicros() const override;
    static SystemClock& instance();
};

// Floor division of microseconds into milliseconds (also for negative times).
[[nodiscard]] constexpr std::int64_t microsToMs(std::int64_t micros)
{
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// A started timer. Destroying it cancels it.
class Timer
{
public:
    virtual ~Timer();
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

// Timers run their callbacks on the thread that started them. Tests inject a fake
// that fires them as its clock is advanced.
class TimerService
{
public:
    virtual ~TimerService();
    [[nodiscard]] virtual std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay,
                                                              std::function<void()> callback) = 0;
    [[nodiscard]] virtual std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds interval,
                                                               std::function<void()> callback) = 0;
};

// QTimer-backed timers on the calling thread's event loop.
class QtTimerService final : public TimerService
{
public:
    [[nodiscard]] std::unique_ptr<Timer> startOneShot(std::chrono::milliseconds delay,
                                                      std::function<void()> callback) override;
    [[nodiscard]] std::unique_ptr<Timer> startPeriodic(std::chrono::milliseconds interval,
                                                       std::function<void()> callback) override;
    static QtTimerService& instance();
};

} // namespace base
