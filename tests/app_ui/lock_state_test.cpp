/*
 * Drives app::LockState without any window. Presences raise and lower a visible count, and that
 * count decides when waiters complete and whether a guarded flow may show its prompt. runFlow
 * gives a builder the cancel function and publishes the context it returns as flowContext(), until
 * that function is called or the lock is released. A test has to keep its presence handle in a
 * variable for as long as it needs the lock up, since destroying the handle lowers the count.
 */
#include "app/ui/lock_state.h"

#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Passed to runFlow as the builder. The cancel function is moved into onCancel, so a test ends the
// running flow by calling the one it finds in flowContext().
app::LockFlowContext pairingPrompt(std::function<void()> cancel)
{
    app::LockFlowContext context;
    context.kind = app::LockFlowKind::pairing;
    context.title = u"Pair?"_s;
    context.onCancel = std::move(cancel);
    return context;
}

} // namespace

class LockStateTest final : public QObject
{
    Q_OBJECT

private slots:
    void aGuardedOperationWhileUnlockedAnswersFalseWithoutItsPrompt()
    {
        app::LockState lock;
        bool built = false;
        QFuture<bool> answer = lock.runFlow([&built](std::function<void()> cancel) {
            built = true;
            return pairingPrompt(std::move(cancel));
        });
        QVERIFY(answer.isFinished());
        QCOMPARE(answer.result(), false);
        QVERIFY(!built);
        QVERIFY(!lock.flowContext());
    }

    // Cancelling leaves the lock as it was and its prompt gone; unlocking while a
    // prompt shows answers false.
    void aGuardedOperationEndsByCancelOrUnlock()
    {
        app::LockState lock;
        auto presence = lock.present(false);
        QCOMPARE(lock.visibleCount(), 1);

        QFuture<bool> cancelled = lock.runFlow(pairingPrompt);
        QVERIFY(lock.flowContext());
        QCOMPARE(lock.flowContext()->kind, app::LockFlowKind::pairing);
        // Cancelling answers true and unlocking, further down, answers false, so the result tells
        // the two endings apart.
        lock.flowContext()->onCancel();
        QCOMPARE(qvtest::await(cancelled), true);
        QVERIFY(!lock.flowContext());
        QCOMPARE(lock.visibleCount(), 1);

        QFuture<bool> unlocked = lock.runFlow(pairingPrompt);
        // Copied before the release, because flowContext() is null afterwards and its onCancel
        // could no longer be reached.
        const std::function<void()> laterCancel = lock.flowContext()->onCancel;
        presence->release();
        QCOMPARE(qvtest::await(unlocked), false);
        QVERIFY(!lock.flowContext());
        laterCancel(); // a prompt kept after its flow ended does nothing
        QCOMPARE(unlocked.result(), false);
    }

    void anOperationClearsOnlyItsOwnPrompt()
    {
        app::LockState lock;
        auto presence = lock.present(false);
        QFuture<bool> first = lock.runFlow(pairingPrompt);
        const std::function<void()> cancelFirst = lock.flowContext()->onCancel;
        // The site login puts its own prompt in directly.
        app::LockFlowContext signIn;
        signIn.kind = app::LockFlowKind::signIn;
        auto other = std::make_shared<const app::LockFlowContext>(signIn);
        lock.setFlowContext(other);
        cancelFirst();
        QCOMPARE(qvtest::await(first), true);
        // Compares the shared pointers, so an equal context built anew would not pass.
        QCOMPARE(lock.flowContext(), other);
    }

    // Each screen is counted once, however often it is released; the relock's own
    // count is taken back by the silent screen it pushes.
    void presencesCountOnceAndTheNewestIsCurrent()
    {
        app::LockState lock;
        int olderAttempts = 0;
        int newerAttempts = 0;
        auto older = lock.present(false, [&]() {
            ++olderAttempts;
            return QtFuture::makeReadyFuture();
        });
        // One count for the older screen, one ahead and one for the newer, less the one taken
        // back, gives 2. If the early count stayed, the lock would remain visible after both
        // screens had gone.
        lock.countAhead();
        auto newer = lock.present(true, [&]() {
            ++newerAttempts;
            return QtFuture::makeReadyFuture();
        });
        QCOMPARE(lock.visibleCount(), 2);
        QVERIFY(lock.tryBiometricsNow().has_value());
        QCOMPARE(newerAttempts, 1);

        // Two releases and the destruction together take off one: 2 becomes 1.
        older->release();
        older->release();
        older.reset();
        QCOMPARE(lock.visibleCount(), 1);
        QVERIFY(lock.tryBiometricsNow().has_value()); // the older one did not clear the newer
        QCOMPARE(newerAttempts, 2);
        newer.reset();
        QCOMPARE(lock.visibleCount(), 0);
        // With no presence left there is no attempt to start, so the answer is empty instead of a
        // future.
        QVERIFY(!lock.tryBiometricsNow().has_value());
        QCOMPARE(olderAttempts, 0);
    }

    void waitersCompleteWhenTheCountCrosses()
    {
        app::LockState lock;
        // At a count of 0 this wait is over at once, while the visible one needs the step from 0
        // to 1.
        QVERIFY(lock.waitUntilUnlocked().isFinished());
        QFuture<void> visible = lock.waitUntilVisible();
        QVERIFY(!visible.isFinished());
        auto presence = lock.present(false);
        QVERIFY(visible.isFinished());
        QFuture<void> unlocked = lock.waitUntilUnlocked();
        QVERIFY(!unlocked.isFinished());
        presence.reset();
        QVERIFY(unlocked.isFinished());
    }

    // A caller that asks right after the user came back sees the lock that the
    // pending decision pushes; the release of that lock clears the decision.
    void lockedAfterVerdictWaitsForThePendingDecision()
    {
        app::LockState lock;
        QPromise<bool> decision;
        decision.start();
        lock.setPendingRelockVerdict(decision.future());
        QFuture<bool> locked = lock.lockedAfterVerdict();
        QVERIFY(!locked.isFinished());
        // The count ahead and the silent presence net to 1, so resetting the single handle below
        // unlocks.
        lock.countAhead();
        auto presence = lock.present(true);
        decision.addResult(true);
        decision.finish();
        QCOMPARE(qvtest::await(locked), true);

        presence.reset();
        QVERIFY(!lock.pendingRelockVerdict().has_value());
        QCOMPARE(qvtest::await(lock.lockedAfterVerdict()), false);
    }

    void holdNeverGoesBelowZero()
    {
        app::LockState lock;
        // The count stays at 0 here, then goes 1, 2, 1. Without the floor it would run -1, 0, 1, 0
        // and the last check would see 0.
        lock.lowerHoldBiometrics();
        QCOMPARE(lock.holdBiometrics(), 0);
        lock.raiseHoldBiometrics();
        lock.raiseHoldBiometrics();
        lock.lowerHoldBiometrics();
        QCOMPARE(lock.holdBiometrics(), 1);
    }

    void kindsHaveTheirTextForm()
    {
        QCOMPARE(app::lockFlowKindText(app::LockFlowKind::pairing), u"LockFlowKind.pairing"_s);
        QCOMPARE(app::lockFlowKindText(app::LockFlowKind::fileDrop), u"LockFlowKind.fileDrop"_s);
        QCOMPARE(app::lockFlowKindText(app::LockFlowKind::signIn), u"LockFlowKind.signIn"_s);
        QCOMPARE(app::lockFlowKindText(app::LockFlowKind::dataRequest), u"LockFlowKind.dataRequest"_s);
    }
};

// The moc include below supplies the meta-object of a Q_OBJECT class declared in a source file;
// QTest finds the private slots through it.
QV_TEST_CLASS(LockStateTest)
#include "lock_state_test.moc"
