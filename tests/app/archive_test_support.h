#pragma once

// Shared by the zip and archive tests: waiting for a future on the event loop and
// the failure of a future as "<type>: <message>".

#include "base/errors.h"

#include <QCoreApplication>
#include <QFuture>
#include <QString>

#include <exception>

namespace archivetest {

// Runs the event loop until `future` is finished (workers post their results to it).
template<typename T>
void waitFor(const QFuture<T>& future)
{
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
}

template<typename T>
T await(QFuture<T> future)
{
    waitFor(future);
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// "(no failure)" or the failure's type and message.
template<typename T>
QString failureOf(QFuture<T> future)
{
    waitFor(future);
    try {
        future.waitForFinished();
        return QStringLiteral("(no failure)");
    } catch (const base::FileSystemError& e) {
        return QStringLiteral("FileSystemError: ") + e.message();
    } catch (const base::FormatError& e) {
        return QStringLiteral("FormatError: ") + e.message();
    } catch (const base::Error& e) {
        return QStringLiteral("Error: ") + e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("exception: ") + QString::fromUtf8(e.what());
    }
}

} // namespace archivetest
