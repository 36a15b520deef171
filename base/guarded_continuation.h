#pragma once

#include "base/errors.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

// Continuations of work that may outlive the object that started it.
//
// QFuture::then(context, f) in Qt 6.4 asserts (and in a release build silently
// drops the continuation, so the chain never ends) when `context` is destroyed
// before the future finishes: a service released while a worker hashes, or a
// storage job waits for the keyring, would take the process down. The
// application object outlives every service, so continuations run there, on the
// UI thread as before, and ask first whether their owner is still alive.
namespace base {

inline constexpr char kOwnerGoneMessage[] = "The owner of this work has gone";

// The context continuations of the UI thread run on: the application object.
[[nodiscard]] inline QObject* continuationContext()
{
    return QCoreApplication::instance();
}

namespace detail {

template <typename R, typename... Args>
auto whileAliveOf(QPointer<QObject> owner, std::function<R(Args...)> f)
{
    return [owner = std::move(owner), f = std::move(f)](Args... args) -> R {
        if (!owner) {
            throw CancelledError(QString::fromLatin1(kOwnerGoneMessage));
        }
        return f(std::forward<Args>(args)...);
    };
}

} // namespace detail

// `f` with the same parameters, run only while `owner` lives; afterwards it fails
// with CancelledError, which ends the chain as failed instead of never.
//   future.then(base::continuationContext(), base::whileAlive(this, [this](int v) { ... }))
template <typename F>
[[nodiscard]] auto whileAlive(QObject* owner, F f)
{
    return detail::whileAliveOf(QPointer<QObject>(owner), std::function(std::move(f)));
}

} // namespace base
