/*
 * Checks how long a refresh keeps the controller busy. Fake time measures the minimum period,
 * while the waits let the futures complete on the real event loop. A run ends when both its action
 * and the minimum time are over.
 */
#include "mosswick/src/pull_to_title_controller.h"

#include "base/errors.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

class PullToTitleControllerTest final : public QObject
{
    Q_OBJECT

private slots:
    // A quick refresh stays busy for the minimum time; a second run meanwhile does nothing.
    void aQuickRefreshStaysBusyAndRunsOnce()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        mosswick::PullToTitleController pull(timers);
        pull.setValue({40, false});
        int runs = 0;
        QFuture<void> done = pull.run([&runs]() {
            ++runs;
            return QtFuture::makeReadyFuture();
        });
        // Starting the run clears the pull of 40 at once and sets busy.
        QCOMPARE(pull.value(), (mosswick::PullToTitleState{0, true}));
        QFuture<void> again = pull.run([&runs]() {
            ++runs;
            return QtFuture::makeReadyFuture();
        });
        // The second call gets a finished future straight away, and its action is never invoked.
        QVERIFY(again.isFinished());
        QCOMPARE(runs, 1);
        // The minimum is 600 ms: still busy at 599, free one millisecond later.
        timers.advance(599ms);
        QVERIFY(!done.isFinished());
        QVERIFY(pull.value().busy);
        timers.advance(1ms);
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 5000);
        QCOMPARE(pull.value(), mosswick::PullToTitleState{});
    }

    // A slow one ends with its action; a failing one after the minimum time, with its failure.
    void theActionDecidesTheEndAndItsFailurePasses()
    {
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        mosswick::PullToTitleController pull(timers);
        QPromise<void> work;
        work.start();
        QFuture<void> done = pull.run([&work]() { return work.future(); });
        timers.advance(1s);
        // One second is well past the minimum, so only the unfinished action holds the run open.
        QVERIFY(!done.isFinished());
        work.setException(std::make_exception_ptr(base::Error(QStringLiteral("offline"))));
        work.finish();
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 5000);
        QVERIFY(!pull.value().busy);
        // waitForFinished() throws the action's error again. Busy has been cleared all the same,
        // so a failure cannot block later refreshes.
        QVERIFY_THROWS_EXCEPTION(base::Error, done.waitForFinished());
    }
};

QV_TEST_CLASS(PullToTitleControllerTest)
#include "pull_to_title_controller_test.moc"
