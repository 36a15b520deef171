#pragma once

#include "base/errors.h"

#include <QCoreApplication>
#include <QException>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace base {

namespace detail {

template<typename>
struct IsFuture : std::false_type
{
};
template<typename T>
struct IsFuture<QFuture<T>> : std::true_type
{
    using ValueType = T;
};

inline constexpr char kJobCancelledMessage[] = "The job ended without an outcome";

// Moves the outcome of `done` (its result or its failure) into `promise` and finishes it.
// A job whose future was cancelled without a failure (its promise dropped unfinished)
// fails with CancelledError.
template<typename T>
void settle(QPromise<T>& promise, QFuture<T>& done)
{
    try {
        done.waitForFinished(); // rethrows a failure
        if (done.isCanceled()) {
            throw CancelledError(QString::fromLatin1(kJobCancelledMessage));
        }
        if constexpr (!std::is_void_v<T>) {
            promise.addResult(done.result());
        }
    } catch (const QException& e) {
        promise.setException(e);
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

// Runs a plain function now and wraps its outcome in a finished future.
template<typename R, typename F>
QFuture<R> finishedFutureOf(F& job)
{
    QPromise<R> promise;
    QFuture<R> future = promise.future();
    promise.start();
    try {
        if constexpr (std::is_void_v<R>) {
            job();
        } else {
            promise.addResult(job());
        }
    } catch (const QException& e) {
        promise.setException(e);
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return future;
}

} // namespace detail

// Runs jobs one after another on the thread that owns the queue, so that a whole
// read-change-write of stored data is one job and two overlapping changes never
// lose one. A job is a function returning a value or a QFuture of one; the next
// job starts only when the previous job's future has finished. A call to run()
// made while a job is executing on this queue (a nested call from inside the job)
// runs inline instead of queuing behind itself. A failing job fails its own
// future and the queue goes on; so does a job whose future is cancelled (it
// fails with CancelledError).
class SerialQueue final
{
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template<typename F>
    auto run(F&& job)
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (detail::IsFuture<R>::value) {
            using T = typename detail::IsFuture<R>::ValueType;
            return runFuture<T>(std::function<QFuture<T>()>(std::forward<F>(job)));
        } else {
            return runFuture<R>(std::function<QFuture<R>()>(
                [job = std::forward<F>(job)]() mutable { return detail::finishedFutureOf<R>(job); }));
        }
    }

    [[nodiscard]] bool isInsideJob() const noexcept { return _insideJob > 0; }
    [[nodiscard]] bool isIdle() const noexcept { return !_busy && _pending.empty(); }

private:
    template<typename T>
    QFuture<T> runFuture(std::function<QFuture<T>()> job);
    template<typename T>
    QFuture<T> startJob(const std::function<QFuture<T>()>& job);

    void enqueue(std::function<void()> start);
    void startNext();

    std::deque<std::function<void()>> _pending;
    bool _busy = false;
    bool _starting = false;
    int _insideJob = 0;
    std::unique_ptr<QObject> _context; // continuations run on the owner's thread
};

template<typename T>
QFuture<T> SerialQueue::startJob(const std::function<QFuture<T>()>& job)
{
    ++_insideJob;
    QFuture<T> f;
    try {
        f = job();
    } catch (...) {
        QPromise<T> p;
        f = p.future();
        p.start();
        p.setException(std::current_exception());
        p.finish();
    }
    --_insideJob;
    return f;
}

template<typename T>
QFuture<T> SerialQueue::runFuture(std::function<QFuture<T>()> job)
{
    if (_insideJob > 0) {
        return startJob<T>(job);
    }
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> result = promise->future();
    enqueue([this, job = std::move(job), promise]() {
        promise->start();
        QFuture<T> f = startJob<T>(job);
        // On the application object: a job that ends after its queue went must not
        // meet a destroyed context (Qt asserts).
        QPointer<QObject> alive(_context.get());
        auto finished = [this, promise, alive](QFuture<T> done) {
            // The queue is free before the outcome is told: a continuation that runs
            // inside settle() and waits for a new job of this queue must not wait
            // behind the job that just ended. The outcome is told also when the
            // queue went meanwhile.
            if (alive) {
                _busy = false;
            }
            detail::settle(*promise, done);
            if (alive) {
                startNext();
            }
        };
        // A cancelled future skips then(): without onCanceled the queue would wait
        // for it for ever.
        f.then(QCoreApplication::instance(), finished).onCanceled(QCoreApplication::instance(), [finished, f]() {
            finished(f);
        });
    });
    return result;
}

} // namespace base
