#pragma once

#include "base/errors.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

namespace base {

// A failure inside a background task, carried across as its text alone.
class IsolateTaskException : public Error
{
public:
    using Error::Error;
    [[nodiscard]] QString toString() const override { return QStringLiteral("IsolateTaskException: ") + message(); }
    void raise() const override { throw *this; }
    [[nodiscard]] IsolateTaskException* clone() const override { return new IsolateTaskException(*this); }
};

// What a task receives besides its argument: a progress function and a way to
// notice that the caller has stopped waiting. A long task checks between steps.
class TaskProgress final
{
public:
    using Sink = std::function<void(std::int64_t)>;
    TaskProgress(Sink sink, std::shared_ptr<std::atomic<bool>> cancelled)
        : _sink(std::move(sink)), _cancelled(std::move(cancelled))
    {
    }

    // Reports one whole number; throws CancelledError when the call was stopped.
    void operator()(std::int64_t value) const
    {
        throwIfCancelled();
        _sink(value);
    }
    [[nodiscard]] bool isCancelled() const noexcept { return _cancelled->load(std::memory_order_relaxed); }
    void throwIfCancelled() const
    {
        if (isCancelled()) {
            throw CancelledError(QStringLiteral("Task cancelled"));
        }
    }

private:
    Sink _sink;
    std::shared_ptr<std::atomic<bool>> _cancelled;
};

namespace detail {

// Lives on the caller's thread; every message of the worker is posted to it, so
// progress and completion arrive there in the order they were sent.
class TaskRelay final : public QObject
{
public:
    explicit TaskRelay(QThread* home) { moveToThread(home); }
};

QThreadPool& taskPool();
QString failureText(std::exception_ptr error);

} // namespace detail

// Runs `task(argument, progress)` in a background worker. The argument is copied
// in and the result copied out; `onProgress` runs on the caller's thread with
// each reported number, before the result. The returned future finishes with the
// result, with IsolateTaskException carrying the failure's text, or with the error
// that `onProgress` raised, which also stops the worker at its next check.
// The calling thread must run an event loop.
template<typename Result, typename Argument, typename Task>
QFuture<Result> runIsolateTask(Task task, Argument argument,
                               std::function<void(std::int64_t)> onProgress = nullptr)
{
    struct Call
    {
        QPromise<Result> promise;
        bool done = false;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
        std::function<void(std::int64_t)> onProgress;
        std::unique_ptr<detail::TaskRelay> relay;
    };
    auto call = std::make_shared<Call>();
    call->onProgress = std::move(onProgress);
    call->relay = std::make_unique<detail::TaskRelay>(QThread::currentThread());
    call->promise.start();
    QFuture<Result> future = call->promise.future();

    QPointer<QObject> relay = call->relay.get();
    auto finishWith = [](const std::shared_ptr<Call>& c, auto settle) {
        if (c->done) {
            return; // messages after completion are ignored
        }
        c->done = true;
        c->cancelled->store(true);
        settle(c->promise);
        c->promise.finish();
    };

    auto post = [relay](std::function<void()> message) {
        if (relay) {
            QMetaObject::invokeMethod(relay.data(), std::move(message), Qt::QueuedConnection);
        }
    };

    TaskProgress progress(
        [post, call, finishWith](std::int64_t value) {
            post([call, value, finishWith]() {
                if (call->done || !call->onProgress) {
                    return;
                }
                try {
                    call->onProgress(value);
                } catch (...) {
                    auto error = std::current_exception();
                    finishWith(call, [error](QPromise<Result>& p) { p.setException(error); });
                }
            });
        },
        call->cancelled);

    (void)QtConcurrent::run(&detail::taskPool(), [task = std::move(task), argument = std::move(argument), progress, post,
                                           call, finishWith]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                task(argument, progress);
                post([call, finishWith]() { finishWith(call, [](QPromise<Result>&) {}); });
            } else {
                Result result = task(argument, progress);
                post([call, finishWith, result = std::move(result)]() mutable {
                    finishWith(call, [&result](QPromise<Result>& p) { p.addResult(std::move(result)); });
                });
            }
        } catch (...) {
            QString text = detail::failureText(std::current_exception());
            post([call, finishWith, text]() {
                finishWith(call, [&text](QPromise<Result>& p) { p.setException(IsolateTaskException(text)); });
            });
        }
        // The relay goes away on its own thread once the last message is delivered.
        post([call]() { call->relay.release()->deleteLater(); });
    });
    return future;
}

// A one-shot computation in a worker, without progress. Failures keep their type
// when they derive from base::Error (QException).
template<typename F>
auto runInWorker(F&& job)
{
    return QtConcurrent::run(&detail::taskPool(), std::forward<F>(job));
}

} // namespace base
