/*
 * Reads the system time in microseconds, derives the coarser forms from that one virtual reading,
 * and runs callbacks through QTimer. A clock that overrides nowMicros() therefore controls the
 * derived times too. A started timer belongs to the caller, who must keep the returned pointer for
 * as long as the callback is wanted.
 */
#include "base/clock.h"

#include <QTimer>

#include <chrono>

namespace base {

Clock::~Clock() = default;

std::int64_t Clock::nowMs() const
{
    // Rounds down, also before 1970: -1 microsecond becomes -1 ms, not 0.
    return microsToMs(nowMicros());
}

QDateTime Clock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMs());
}

QDateTime Clock::nowUtc() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
}

std::int64_t SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

Timer::~Timer() = default;
TimerService::~TimerService() = default;

namespace {

class QtTimer final : public Timer
{
public:
    QtTimer(std::chrono::milliseconds interval, bool singleShot, std::function<void()> callback)
        : _callback(std::move(callback))
    {
        _timer.setSingleShot(singleShot);
        _timer.setTimerType(Qt::PreciseTimer);
        // Capturing this is sound because _timer is a member: the connection ends with the object.
        QObject::connect(&_timer, &QTimer::timeout, [this]() {
            // Copy first: the callback may destroy this timer.
            auto callback = _callback;
            // No member may be used after this call.
            callback();
        });
        _timer.start(interval);
    }
    void cancel() override { _timer.stop(); }
    [[nodiscard]] bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
    std::function<void()> _callback;
};

} // namespace

std::unique_ptr<Timer> QtTimerService::startOneShot(std::chrono::milliseconds delay, std::function<void()> callback)
{
    // Even a zero delay fires from the event loop, not from within this call.
    return std::make_unique<QtTimer>(delay, true, std::move(callback));
}

std::unique_ptr<Timer> QtTimerService::startPeriodic(std::chrono::milliseconds interval,
                                                     std::function<void()> callback)
{
    return std::make_unique<QtTimer>(interval, false, std::move(callback));
}

QtTimerService& QtTimerService::instance()
{
    static QtTimerService service;
    return service;
}

} // namespace base
