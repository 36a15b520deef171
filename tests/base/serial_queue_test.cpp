/*
 * Drives base::SerialQueue from the test thread with jobs that return plain values, nothing at
 * all, or futures that settle later. Each test hands callables to run(), keeps the futures it gets
 * back, and turns the event loop with QTRY_VERIFY until they finish. The futures show how a job
 * ended, while captured locals such as a counter or a list of steps show when it ran. Jobs capture
 * those locals by reference, so a test waits for its jobs before it returns.
 */
#include "base/serial_queue.h"
#include "base/errors.h"
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QTest>

class SerialQueueTest : public QObject
{
    Q_OBJECT

private slots:
    // Two read-change-write jobs whose first awaits a timer: without the queue the
    // second would read the old value and one increment would be lost.
    void overlappingChangesAreAllKept()
    {
        base::SerialQueue queue;
        int stored = 0;
        QList<QFuture<void>> done;
        for (int i = 0; i < 5; ++i) {
            done.append(queue.run([&stored]() {
                // The old value is read when the job starts and used a turn later. If all five
                // jobs overlapped, each would read 0 and write 1, leaving 1 instead of 5.
                const int read = stored;
                QPromise<void> promise;
                QFuture<void> f = promise.future();
                // The queued call shares ownership, so the promise outlives the job's return. A
                // QPromise destroyed before finish() cancels its future.
                auto shared = std::make_shared<QPromise<void>>(std::move(promise));
                shared->start();
                // Finished on a later turn, so that the jobs would overlap if the queue let them.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [shared, read, &stored]() {
                        stored = read + 1;
                        shared->finish();
                    },
                    Qt::QueuedConnection);
                return f;
            }));
        }
        // The queued calls run on this thread, so the wait has to turn the event loop. Blocking in
        // waitForFinished() here would keep them from running.
        for (auto& f : done) {
            QTRY_VERIFY(f.isFinished());
        }
        QCOMPARE(stored, 5);
        QVERIFY(queue.isIdle());
    }

    void nestedCallRunsInline()
    {
        base::SerialQueue queue;
        QStringList order;
        bool innerFinishedInline = false;
        auto outer = queue.run([&]() {
            order << QStringLiteral("outer-start");
            // Queued behind the outer job, this call could not start until the outer one ended,
            // while the outer one waits in inner.result(): a deadlock.
            auto inner = queue.run([&]() {
                order << QStringLiteral("inner");
                return 7;
            });
            // Read before result(), which blocks and would hide whether the inner job had already
            // finished.
            innerFinishedInline = inner.isFinished();
            order << QStringLiteral("outer-end");
            return inner.result();
        });
        QTRY_VERIFY(outer.isFinished());
        QCOMPARE(outer.result(), 7);
        QVERIFY(innerFinishedInline);
        QCOMPARE(order, QStringList({QStringLiteral("outer-start"), QStringLiteral("inner"), QStringLiteral("outer-end")}));
    }

    void failingJobFailsItsFutureAndTheQueueGoesOn()
    {
        base::SerialQueue queue;
        auto bad = queue.run([]() -> int { throw base::StorageError(QStringLiteral("disk")); });
        auto good = queue.run([]() { return 2; });
        // Waiting for the second job is enough: it stands behind the failing one, whose future has
        // settled by then.
        QTRY_VERIFY(good.isFinished());
        QCOMPARE(good.result(), 2);
        QVERIFY_THROWS_EXCEPTION(base::StorageError, bad.waitForFinished());
    }

    // However a job ends badly, only its own future fails, with the job's own
    // failure type, and the jobs behind it run.
    void aJobThatEndsBadlyFailsOnlyItself_data()
    {
        // The number picks the branch of the switch in the test. Endings 2 and 3 carry no
        // exception of their own, so the message expected there is the one the queue supplies.
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("failure");
        QTest::newRow("throws") << 0 << QStringLiteral("disk");
        QTest::newRow("returns a failed future") << 1 << QStringLiteral("disk");
        QTest::newRow("its promise is dropped unfinished") << 2 << QStringLiteral("The job ended without an outcome");
        QTest::newRow("its future is cancelled") << 3 << QStringLiteral("The job ended without an outcome");
    }

    void aJobThatEndsBadlyFailsOnlyItself()
    {
        QFETCH(int, ending);
        QFETCH(QString, failure);
        base::SerialQueue queue;
        auto before = queue.run([]() { return 1; });
        auto bad = queue.run([ending]() -> QFuture<int> {
            switch (ending) {
            case 0:
                throw base::StorageError(QStringLiteral("disk"));
            case 1:
                return QtFuture::makeExceptionalFuture<int>(base::StorageError(QStringLiteral("disk")));
            case 2: {
                QPromise<int> dropped;
                dropped.start();
                // The future is taken first, then the promise is destroyed on return. Started but
                // never finished, it leaves that future cancelled.
                return dropped.future();
            }
            default: {
                QPromise<int> promise;
                QFuture<int> f = promise.future();
                promise.start();
                // Cancelled before finish(), the future ends with neither a result nor an
                // exception.
                f.cancel();
                promise.finish();
                return f;
            }
            }
        });
        auto after = queue.run([]() { return 3; });
        QTRY_VERIFY_WITH_TIMEOUT(after.isFinished(), 5000);
        QCOMPARE(before.result(), 1);
        QCOMPARE(after.result(), 3);
        QVERIFY(bad.isFinished());
        QString failed;
        try {
            // A future that is merely cancelled throws nothing here, so `failed` would stay empty
            // and the comparison below would fail.
            bad.waitForFinished();
        } catch (const base::Error& e) {
            failed = e.message();
        }
        QCOMPARE(failed, failure);
        QTRY_VERIFY_WITH_TIMEOUT(queue.isIdle(), 5000);
    }

    void manySynchronousJobsDoNotRecurse()
    {
        base::SerialQueue queue;
        int count = 0;
        QFuture<void> last;
        // Queue many jobs behind a pending one so they all run from one drain.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        queue.run([gate]() { return gate->future(); });
        for (int i = 0; i < 100000; ++i) {
            last = queue.run([&count]() { ++count; });
        }
        // Until this point the gate's job holds the others back. Starting each job from inside the
        // one before would now nest 100000 calls and exhaust the stack.
        gate->finish();
        QTRY_VERIFY(last.isFinished());
        QCOMPARE(count, 100000);
    }
};

QV_TEST_CLASS(SerialQueueTest)
#include "serial_queue_test.moc"
