/*
 * Checks what base::whileAlive() does to a QFuture continuation whose owner may be destroyed
 * before the answer comes. A QPromise held by the test decides when that is, so the owner can be
 * made to go first or to outlive the work. The ending of a chain is then compared as a value or as
 * the text of its failure.
 */
#include "base/guarded_continuation.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>
#include <QThread>

#include <memory>

class GuardedContinuationTest : public QObject
{
    Q_OBJECT

private slots:
    // The owner goes while the work is still out: the continuation is dropped
    // and the chain ends as failed, never in an assertion or a promise that
    // never settles.
    void anOwnerGoneBeforeTheAnswerFailsTheChain()
    {
        QPromise<int> promise;
        QFuture<int> later = promise.future();
        promise.start();
        auto owner = std::make_unique<QObject>();
        bool ran = false;
        QFuture<int> chained = later.then(base::continuationContext(), base::whileAlive(owner.get(), [&ran](int v) {
                                              ran = true;
                                              return v + 1;
                                          }));
        // chained fails, so the first step here is skipped and the failure reaches onFailed().
        // That handler is guarded by the same owner, so it does not run either, and handled fails
        // too.
        QFuture<void> handled =
            chained.then([](int) {}).onFailed(base::continuationContext(), base::whileAlive(owner.get(), [] {}));
        // The owner has to go before the promise finishes; afterwards the continuation could
        // already have run with the owner alive.
        owner.reset();
        promise.addResult(1);
        promise.finish();
        QCOMPARE(qvtest::failureOf(chained), QString::fromLatin1(base::kOwnerGoneMessage));
        QCOMPARE(qvtest::failureOf(handled), QString::fromLatin1(base::kOwnerGoneMessage));
        QVERIFY(!ran);
    }

    // A living owner gets the value, or the failure as a QFuture, on the UI thread.
    void aLivingOwnerGetsTheAnswer()
    {
        QPromise<int> promise;
        QFuture<int> later = promise.future();
        promise.start();
        QObject owner;
        QThread* ranOn = nullptr;
        QFuture<int> chained = later.then(base::continuationContext(), base::whileAlive(&owner, [&ranOn](int v) {
                                              ranOn = QThread::currentThread();
                                              return v + 1;
                                          }));
        promise.addResult(1);
        promise.finish();
        QCOMPARE(qvtest::await(chained), 2);
        QCOMPARE(ranOn, QThread::currentThread());

        QFuture<int> failing = QtFuture::makeExceptionalFuture<int>(base::StorageError(QStringLiteral("disk")));
        // Taking QFuture<int> instead of int lets the continuation run for a failed future too;
        // one that takes the value would be skipped and the failure passed on to seen.
        QFuture<QString> seen =
            failing.then(base::continuationContext(), base::whileAlive(&owner, [](QFuture<int> done) {
                             return qvtest::failureOf(done);
                         }));
        QCOMPARE(qvtest::await(seen), QStringLiteral("disk"));
    }
};

QV_TEST_CLASS(GuardedContinuationTest)
#include "guarded_continuation_test.moc"
