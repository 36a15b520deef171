#include "base/storage_thread.h"
#include "base/errors.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

class StorageThreadTest : public QObject
{
    Q_OBJECT

private slots:
    // The job runs on the storage thread; its answer, and a continuation without
    // a context, come back on the caller's thread.
    void jobRunsThereAndAnswersHere()
    {
        base::StorageThread& storage = base::StorageThread::instance();
        QThread* ranOn = nullptr;
        QThread* answeredOn = nullptr;
        QFuture<int> done = storage.run([&ranOn]() {
                                       ranOn = QThread::currentThread();
                                       return 41;
                                   })
                                .then([&answeredOn](int v) {
                                    answeredOn = QThread::currentThread();
                                    return v + 1;
                                });
        QCOMPARE(qvtest::await(done), 42);
        QVERIFY(ranOn != nullptr);
        QVERIFY(ranOn != QThread::currentThread());
        QCOMPARE(answeredOn, QThread::currentThread());
        QVERIFY(!storage.isCurrent());
    }

    // Jobs run one at a time in the order given; a nested call runs inline.
    void jobsRunInOrderAndNestedCallsInline()
    {
        base::StorageThread& storage = base::StorageThread::instance();
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> queuedBehindItself{false};
        QList<int> order;
        QList<QFuture<void>> done;
        for (int i = 0; i < 20; ++i) {
            done.append(storage.run([&, i]() {
                if (running.fetch_add(1) != 0) {
                    overlapped = true;
                }
                QFuture<bool> inner = base::StorageThread::instance().run([]() { return true; });
                if (!inner.isFinished()) {
                    queuedBehindItself = true;
                }
                order.append(i);
                running.fetch_sub(1);
            }));
        }
        for (QFuture<void>& f : done) {
            qvtest::await(f);
        }
        QVERIFY(!overlapped);
        QVERIFY(!queuedBehindItself);
        QList<int> expected;
        for (int i = 0; i < 20; ++i) {
            expected.append(i);
        }
        QCOMPARE(order, expected);
    }

    // A job that throws fails its own future, with its type, and the next job runs.
    void aThrowingJobFailsOnlyItsOwnFuture()
    {
        base::StorageThread& storage = base::StorageThread::instance();
        QFuture<int> failing = storage.run([]() -> int { throw base::StorageError(QStringLiteral("disk full")); });
        QFuture<int> next = storage.run([]() { return 7; });
        QCOMPARE(qvtest::failureOf(failing), QStringLiteral("disk full"));
        QCOMPARE(qvtest::await(next), 7);
        bool typed = false;
        try {
            failing.waitForFinished();
        } catch (const base::StorageError&) {
            typed = true;
        }
        QVERIFY(typed);
    }

    // drain() returns once every job given before it has run.
    void drainWaitsForTheJobsGiven()
    {
        base::StorageThread& storage = base::StorageThread::instance();
        std::atomic<int> ran{0};
        for (int i = 0; i < 5; ++i) {
            (void)storage.run([&ran]() { ran.fetch_add(1); });
        }
        storage.drain();
        QCOMPARE(ran.load(), 5);
    }

    // What a store lets go of is freed on the storage thread, not the caller's.
    void whatIsLetGoIsFreedThere()
    {
        base::StorageThread& storage = base::StorageThread::instance();
        (void)qvtest::await(storage.run([]() { return 0; })); // started
        std::atomic<QThread*> freedOn{nullptr};
        base::StorageThread::letGo(
            std::shared_ptr<int>(new int(1), [&freedOn](int* value) {
                freedOn.store(QThread::currentThread());
                delete value;
            }));
        storage.drain();
        QVERIFY(freedOn.load() != nullptr);
        QVERIFY(freedOn.load() != QThread::currentThread());
    }
};

QV_TEST_CLASS(StorageThreadTest)
#include "storage_thread_test.moc"
