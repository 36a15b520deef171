#pragma once

#include "base/serial_queue.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace base {

// The process's storage thread: one QThread with its own event loop, on which the
// disk and crypto work of stored data runs (preference writes behind the UI, and
// whatever else a store hands it), so that the UI thread never waits on a disk, a
// lock held by another process, or a seal.
//
// Who owns what: a job owns the values it was given (copies) while it runs on the
// storage thread and touches nothing else; its outcome is handed back on the
// thread that called run(), so continuations without a context run there, as
// they did when the work was done inline. A job that calls run() again (from the
// storage thread) runs inline. Jobs run one at a time, in the order they were
// given. The thread stops when the application object goes, after the jobs it
// already has; a job given after that runs inline on the caller's thread.
class StorageThread final
{
public:
    // The process's storage thread, started on first use.
    static StorageThread& instance();

    // Whether the calling thread is the storage thread.
    [[nodiscard]] bool isCurrent() const noexcept;

    // Runs `job()` on the storage thread. Completes, on the calling thread, with
    // the job's result or its failure (a job that throws fails only its own
    // future).
    template<typename F>
    auto run(F job) -> QFuture<std::invoke_result_t<F&>>;

    // Blocks until every job given so far has run. For the close path and tests;
    // never from the storage thread itself.
    void drain();

    // drain() on the process's storage thread if it was started and is not gone:
    // for destructors, which may run after it.
    static void drainIfStarted();

    // Lets go of `value` on the storage thread while it runs, else here: what the jobs
    // decoded there (a vault, a conversation) is freed there, without holding the
    // caller, when its store goes.
    static void letGo(std::shared_ptr<void> value);

    // With `inline_`, jobs given from now on run on the caller's thread, as they
    // did before the storage thread: for measurements that set the two side by side.
    void setRunsInline(bool inline_) noexcept { _runsInline.store(inline_); }

    StorageThread(const StorageThread&) = delete;
    StorageThread& operator=(const StorageThread&) = delete;

private:
    StorageThread();
    ~StorageThread();

    // Posts `work` to the storage thread's loop.
    void post(std::function<void()> work);
    // An object living on the calling thread that answers can be posted to, or
    // null when that thread has none (then the answer is given on the storage thread).
    [[nodiscard]] static QObject* answerContextOfCaller();
    void stop();
    [[nodiscard]] bool isRunning() const;

    QThread _thread;
    std::unique_ptr<QObject> _worker; // lives on the storage thread
    std::atomic<bool> _runsInline{false};
    static void stopAtApplicationEnd();
};

template<typename F>
auto StorageThread::run(F job) -> QFuture<std::invoke_result_t<F&>>
{
    using R = std::invoke_result_t<F&>;
    if (isCurrent() || !isRunning() || _runsInline.load()) {
        return detail::finishedFutureOf<R>(job);
    }
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QPointer<QObject> caller(answerContextOfCaller());
    const bool answerHere = caller.isNull();
    post([job = std::move(job), promise, caller, answerHere]() mutable {
        auto done = std::make_shared<QFuture<R>>(detail::finishedFutureOf<R>(job));
        if (answerHere) {
            detail::settle(*promise, *done);
            return;
        }
        if (caller) {
            QMetaObject::invokeMethod(
                caller.data(), [promise, done]() { detail::settle(*promise, *done); }, Qt::QueuedConnection);
        }
    });
    return future;
}

} // namespace base
