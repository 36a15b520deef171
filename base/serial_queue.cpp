#include "base/serial_queue.h"

namespace base {

SerialQueue::SerialQueue() : _context(std::make_unique<QObject>()) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::enqueue(std::function<void()> start)
{
    _pending.push_back(std::move(start));
    startNext();
}

void SerialQueue::startNext()
{
    // A job that finishes synchronously calls back in here; the loop below picks
    // up the next job instead of recursing once per queued job.
    if (_starting) {
        return;
    }
    _starting = true;
    while (!_busy && !_pending.empty()) {
        auto start = std::move(_pending.front());
        _pending.pop_front();
        _busy = true;
        start();
    }
    _starting = false;
}

} // namespace base
