/*
 * Runs timers against the fake clock: starting one stores an entry in the service's map, and
 * advance() fires the due entries on the caller's stack. The returned handle holds only the
 * service and an id, so the service must outlive its handles.
 */
#include "tests/support/fake_time.h"

#include <algorithm>

namespace qvtest {

class FakeTimerService::FakeTimer final : public base::Timer
{
public:
    FakeTimer(FakeTimerService& service, std::uint64_t id) : _service(service), _id(id) {}
    ~FakeTimer() override { cancel(); }
    // Erasing an absent id does nothing, so cancelling twice or after firing is harmless; ids are
    // not reused.
    void cancel() override { _service._timers.erase(_id); }
    [[nodiscard]] bool isActive() const override { return _service._timers.count(_id) > 0; }

private:
    FakeTimerService& _service;
    std::uint64_t _id;
};

std::unique_ptr<base::Timer> FakeTimerService::startOneShot(std::chrono::milliseconds delay,
                                                            std::function<void()> callback)
{
    const auto id = _nextId++;
    _timers[id] = Entry{_clock.nowMicros() + delay.count() * 1000, 0, std::move(callback)};
    return std::make_unique<FakeTimer>(*this, id);
}

std::unique_ptr<base::Timer> FakeTimerService::startPeriodic(std::chrono::milliseconds interval,
                                                             std::function<void()> callback)
{
    const auto id = _nextId++;
    // At least 1 ms, since a step of 0 would mark the entry as one-shot.
    const std::int64_t step = std::max<std::int64_t>(1, interval.count()) * 1000;
    _timers[id] = Entry{_clock.nowMicros() + step, step, std::move(callback)};
    return std::make_unique<FakeTimer>(*this, id);
}

void FakeTimerService::advance(std::chrono::milliseconds by)
{
    const std::int64_t end = _clock.nowMicros() + by.count() * 1000;
    for (;;) {
        auto next = _timers.end();
        for (auto it = _timers.begin(); it != _timers.end(); ++it) {
            // The strict comparison lets the lower id, started earlier, win a tie. The search
            // restarts after each callback because callbacks may add or cancel timers.
            if (it->second.dueMicros <= end && (next == _timers.end() || it->second.dueMicros < next->second.dueMicros)) {
                next = it;
            }
        }
        if (next == _timers.end()) {
            break;
        }
        // An overdue timer fires at the current time instead of turning the clock back.
        _clock.setMicros(std::max(_clock.nowMicros(), next->second.dueMicros));
        // Copied, and the entry rescheduled or erased before the call, because the callback may
        // cancel its own timer. With a 100 ms period, advance(250) fires at 100 and 200 and leaves
        // 50 ms to go.
        auto callback = next->second.callback;
        if (next->second.intervalMicros > 0) {
            next->second.dueMicros += next->second.intervalMicros;
        } else {
            _timers.erase(next);
        }
        callback();
    }
    _clock.setMicros(end);
}

int FakeTimerService::activeTimers() const
{
    return static_cast<int>(_timers.size());
}

std::optional<std::chrono::milliseconds> FakeTimerService::nextDueIn() const
{
    if (_timers.empty()) {
        return std::nullopt;
    }
    std::int64_t first = _timers.begin()->second.dueMicros;
    for (const auto& [id, entry] : _timers) {
        first = std::min(first, entry.dueMicros);
    }
    // Rounds toward zero, so 1500 µs gives 1 ms; an overdue timer can give a negative result.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(first - _clock.nowMicros()));
}

} // namespace qvtest
