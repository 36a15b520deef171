#pragma once

#include "base/errors.h"
#include "base/guarded_continuation.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>

// Long chains of asynchronous steps on the UI thread, written as coroutines:
//
//   base::Async<int> Service::count() { const QList<X> xs = co_await base::awaitWhileAlive(this, list()); co_return xs.size(); }
//   QFuture<int> f = count().future;
//
// A coroutine runs on the UI thread up to its first wait and continues there when
// the awaited future finishes. Its failures end its future as failed. An awaited
// future that fails throws its failure at the co_await; one cancelled without a
// failure throws CancelledError. When the owner named at the co_await is gone by
// then, the coroutine goes on with CancelledError instead, touching nothing of it.
//
// g++ 12 frees the captures of a lambda written inside a co_await expression twice:
// make such a future a named local first, then co_await it.
namespace base {

template <typename T> struct Async;

namespace detail {

template <typename T> struct AsyncPromiseBase
{
    QPromise<T> promise;

    std::suspend_never initial_suspend()
    {
        promise.start();
        return {};
    }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception()
    {
        promise.setException(std::current_exception());
        promise.finish();
    }
};

} // namespace detail

// The result of a coroutine: its future, finished when the coroutine returns.
template <typename T> struct Async
{
    QFuture<T> future;

    struct promise_type : detail::AsyncPromiseBase<T>
    {
        Async get_return_object() { return Async{this->promise.future()}; }
        template <typename U> void return_value(U&& value)
        {
            this->promise.addResult(std::forward<U>(value));
            this->promise.finish();
        }
    };
};

template <> struct Async<void>
{
    QFuture<void> future;

    struct promise_type : detail::AsyncPromiseBase<void>
    {
        Async get_return_object() { return Async{this->promise.future()}; }
        void return_void() { this->promise.finish(); }
    };
};

// What `co_await` makes of a future; see awaitWhileAlive.
template <typename T> class FutureAwaiter final
{
public:
    FutureAwaiter(QPointer<QObject> owner, bool guarded, QFuture<T> future)
        : _owner(std::move(owner)), _guarded(guarded), _future(std::move(future))
    {}

    [[nodiscard]] bool await_ready() const { return _future.isFinished(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The watcher lives on the application object, so it outlives any owner.
        auto* watcher = new QFutureWatcher<T>(continuationContext());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, handle]() {
            watcher->deleteLater();
            handle.resume();
        });
        watcher->setFuture(_future);
    }

    T await_resume()
    {
        if (_guarded && !_owner) {
            throw CancelledError(QString::fromLatin1(kOwnerGoneMessage));
        }
        if (_future.isCanceled()) {
            _future.waitForFinished(); // throws the failure when there is one
            throw CancelledError(QStringLiteral("The awaited work was cancelled"));
        }
        if constexpr (std::is_void_v<T>) {
            _future.waitForFinished();
        } else {
            return _future.result();
        }
    }

private:
    QPointer<QObject> _owner;
    bool _guarded;
    QFuture<T> _future;
};

// `co_await awaitWhileAlive(this, future)`: the future's value, or its failure;
// CancelledError when `owner` is gone by the time it finished.
template <typename T> [[nodiscard]] FutureAwaiter<T> awaitWhileAlive(QObject* owner, QFuture<T> future)
{
    return FutureAwaiter<T>(QPointer<QObject>(owner), true, std::move(future));
}

// `co_await awaitFuture(future)`, for a coroutine that holds all it uses.
template <typename T> [[nodiscard]] FutureAwaiter<T> awaitFuture(QFuture<T> future)
{
    return FutureAwaiter<T>(QPointer<QObject>(), false, std::move(future));
}

} // namespace base
