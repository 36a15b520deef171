#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFuture>
#include <QTimer>

#include <chrono>

// Waiting in a test for an outcome rather than for a number of event-loop turns:
// work of other threads (storage, workers, sockets, the provider's thread) posts
// its results whenever the machine gets to it.
namespace qvtest {

// Long enough that only a test that is really broken runs into it on a loaded machine.
inline constexpr std::chrono::milliseconds kPatience{10'000};

// Runs the event loop until `condition` holds; false when it did not within `bound`.
template <typename Condition>
[[nodiscard]] bool waitUntil(Condition condition, std::chrono::milliseconds bound = kPatience)
{
    const QDeadlineTimer deadline(bound);
    // Wakes the blocking turn below when nothing is posted, so that the bound holds.
    QTimer wake;
    wake.start(std::chrono::milliseconds(10));
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop until `future` is finished, at most `bound`, and returns it.
template <typename T> QFuture<T> waitFor(QFuture<T> future, std::chrono::milliseconds bound = kPatience)
{
    [[maybe_unused]] const bool finished = waitUntil([&future]() { return future.isFinished(); }, bound);
    return future;
}

// Runs what is posted to this thread, and what that posts in turn, until nothing
// is left. Only for work that stays on this thread (an engine's bus, the fake
// timers), where it also shows that something did not happen; another thread's
// work may still be on its way when this returns, so that needs waitUntil.
inline void runUntilIdle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, int(kPatience.count()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace qvtest
