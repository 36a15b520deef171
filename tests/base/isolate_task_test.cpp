/*
 * Runs small tasks on worker threads and checks what comes back to the calling thread: a result,
 * progress numbers in order, or an error. runIsolateTask() gives the task its argument and a
 * progress function, and a std::runtime_error from the task arrives wrapped as
 * IsolateTaskException; runInWorker() lets a StorageError through with its type. waitFor() keeps
 * the test thread's events running meanwhile, so that progress can be delivered there.
 */
#include "base/isolate_task.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <atomic>
#include <stdexcept>

namespace {

// Spins the event loop until the future is finished, where QFuture::waitForFinished() would block
// it. On a timeout the macro returns from this helper alone, so the caller goes on to its next
// line.
template<typename T>
void waitFor(const QFuture<T>& f)
{
    QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000);
}

} // namespace

class IsolateTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void resultWithoutProgress()
    {
        int calls = 0;
        auto f = base::runIsolateTask<int>([](int x, const base::TaskProgress&) { return x * 2; }, 21,
                                           [&calls](std::int64_t) { ++calls; });
        waitFor(f);
        QCOMPARE(f.result(), 42);
        QCOMPARE(calls, 0);
    }

    void failureArrivesAsIsolateTaskException()
    {
        auto f = base::runIsolateTask<int>(
            [](int, const base::TaskProgress&) -> int { throw std::runtime_error("boom"); }, 0);
        waitFor(f);
        try {
            // Finished already, so this does not wait; it is called to rethrow the stored
            // exception.
            f.waitForFinished();
            QFAIL("expected a failure");
        } catch (const base::IsolateTaskException& e) {
            QCOMPARE(e.toString(), QStringLiteral("IsolateTaskException: boom"));
        }
    }

    void progressArrivesInOrderBeforeTheResult()
    {
        QList<std::int64_t> seen;
        bool resultSeenBeforeProgress = false;
        auto f = base::runIsolateTask<QString>(
            [](QString s, const base::TaskProgress& progress) -> QString {
                for (int i = 1; i <= 3; ++i) {
                    progress(i);
                }
                return s + QStringLiteral("!");
            },
            QStringLiteral("done"), [&](std::int64_t n) { seen.append(n); });
        // Attached without a context, so it runs in whichever thread finishes the future, or at
        // once if that has already happened. It records whether the three numbers were in by then.
        f.then([&](const QString&) { resultSeenBeforeProgress = seen.size() != 3; });
        waitFor(f);
        QCOMPARE(f.result(), QStringLiteral("done!"));
        QCOMPARE(seen, (QList<std::int64_t>{1, 2, 3}));
        QVERIFY(!resultSeenBeforeProgress);
    }

    // A throwing progress callback ends the call with its own error; the worker is
    // stopped at its next check and its later messages are ignored.
    void throwingProgressEndsTheCallAndStopsTheWorker()
    {
        // Shared with the task because the call can end while the worker is still running.
        auto stoppedEarly = std::make_shared<std::atomic<bool>>(false);
        int calls = 0;
        auto f = base::runIsolateTask<int>(
            [stoppedEarly](int, const base::TaskProgress& progress) {
                // With 50 microseconds of sleep per round the loop lasts at least 5 seconds, which
                // leaves time for the stop to reach the worker, yet it ends by itself if the stop
                // never comes.
                for (int i = 0; i < 100000; ++i) {
                    try {
                        progress(i);
                    } catch (const base::CancelledError&) {
                        stoppedEarly->store(true);
                        throw;
                    }
                    QThread::usleep(50);
                }
                return 1;
            },
            0, [&calls](std::int64_t) {
                ++calls;
                throw base::InvalidArgumentError(QStringLiteral("stop"));
            });
        waitFor(f);
        QVERIFY_THROWS_EXCEPTION(base::InvalidArgumentError, f.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(stoppedEarly->load(), 20000);
        // Lets progress messages still queued for this thread arrive; one that was not ignored
        // would raise calls to 2.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void severalCallsRunAtOnce()
    {
        QList<QFuture<int>> calls;
        for (int i = 0; i < 8; ++i) {
            // Started before the first wait, so the calls can overlap; comparing with i + 1 shows
            // that no future got another's answer.
            calls.append(base::runIsolateTask<int>([](int x, const base::TaskProgress&) { return x + 1; }, i));
        }
        for (int i = 0; i < 8; ++i) {
            waitFor(calls[i]);
            QCOMPARE(calls[i].result(), i + 1);
        }
    }

    void workerKeepsErrorTypes()
    {
        auto f = base::runInWorker([]() -> int { throw base::StorageError(QStringLiteral("x")); });
        QVERIFY_THROWS_EXCEPTION(base::StorageError, f.waitForFinished());
    }
};

QV_TEST_CLASS(IsolateTaskTest)
#include "isolate_task_test.moc"
