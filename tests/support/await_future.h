#pragma once

#include "base/errors.h"

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>

// Waiting for a future in a test: the event loop runs (continuations on the test's
// thread need it) until the future is finished; no clock is involved.
namespace qvtest {

template<typename T>
QFuture<T> settled(QFuture<T> future)
{
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished()) {
            loop.exec();
        }
    }
    return future;
}

// The result, or the future's failure thrown.
template<typename T>
T await(QFuture<T> future)
{
    return settled(future).result();
}

inline void await(QFuture<void> future)
{
    settled(future).waitForFinished();
}

// The message of the base::Error a future ends with, or "no failure".
template<typename T>
QString failureOf(QFuture<T> future)
{
    try {
        settled(future).waitForFinished();
    } catch (const base::Error& e) {
        return e.message();
    }
    return QStringLiteral("no failure");
}

// Whether a finished future ended with its outcome, neither failed nor cancelled.
template<typename T>
bool succeeded(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (...) {
        return false;
    }
    return !future.isCanceled();
}

} // namespace qvtest
