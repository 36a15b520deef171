#pragma once

#include <QFuture>
#include <QPromise>

#include <exception>
#include <utility>

// Futures that are finished when made: for a step that has its answer at once
// in a chain of continuations.
namespace base {

// A finished future of one value. (QtFuture::makeReadyFuture takes a list as
// many results, so it is not used for values.)
template <typename T> [[nodiscard]] QFuture<T> readyFuture(T value)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return future;
}

// A finished future without a value.
[[nodiscard]] inline QFuture<void> readyFuture()
{
    QPromise<void> promise;
    QFuture<void> future = promise.future();
    promise.start();
    promise.finish();
    return future;
}

// A finished future that carries `error`: awaiting it throws.
template <typename T> [[nodiscard]] QFuture<T> failedFuture(std::exception_ptr error)
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    promise.start();
    promise.setException(std::move(error));
    promise.finish();
    return future;
}

} // namespace base
