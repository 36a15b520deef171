#pragma once

#include "tests/support/captured_log.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QtGlobal>

#include <functional>

namespace qvtest {

// The debug lines written while it lives (the log's capture is not installed in
// these tests).
using DebugLines = CapturedLog;

// Runs the event loop until the future is done (real network and worker events,
// never a clock); false when it is not done within the safety limit.
template <typename T> [[nodiscard]] bool waitFor(const QFuture<T>& future, int limitMs = 20000)
{
    return QTest::qWaitFor([&future]() { return future.isFinished(); }, limitMs);
}

} // namespace qvtest
