/*
 * Checks when leaving the application leads to the lock, on a fake clock that moves only when a
 * test advances it. The tests report leaving, coming back and the end of a system prompt to the
 * controller, then step time to just before and just after a limit. The controller reads its
 * settings through callbacks into the Relock fixture, so a test sets the fields before the event
 * that uses them. The results are read from the fixture's counters, its log lines and the lock
 * state.
 */
#include "app/ui/relock_controller.h"

#include "app/ui/lock_state.h"

#include "base/errors.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Answers the focus question from plain fields or throws when failing is set. An empty resumed
// means that the lifecycle is not known.
class FakeWindow final : public app::WindowFocus
{
public:
    bool focused = false;
    bool failing = false;
    std::optional<bool> resumed;
    [[nodiscard]] bool isFocused() const override
    {
        if (failing) {
            throw base::Error(u"no window manager"_s);
        }
        return focused;
    }
    [[nodiscard]] std::optional<bool> lifecycleResumed() const override { return resumed; }
};

// The relock over fakes: the lock pushed is a silent presence, as the root pushes it.
struct Relock
{
    // The timers refer to the clock and the controller to nearly everything else, so the clock
    // comes first and the controller last; destruction then runs the other way round.
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    app::LockState lock;
    FakeWindow window;
    // Seconds until the lock once leaving is decided: 0 locks at once and -1 never.
    std::int64_t seconds = 0;
    bool hasPin = true;
    int prompts = 0;
    int previewsCleared = 0;
    int pushes = 0;
    QStringList lines;
    std::unique_ptr<app::LockState::Presence> shown;
    app::RelockController controller{{
        .lock = lock,
        .activePrompts = [this]() { return prompts; },
        .window = window,
        .timers = timers,
        .relockSeconds = [this]() { return seconds; },
        .hasPin = [this]() { return QtFuture::makeReadyFuture(hasPin); },
        .clearPreviews = [this]() { ++previewsCleared; },
        .pushLock =
            [this]() {
                // A lock already on screen is left alone, so pushes counts only the locks really
                // presented.
                if (lock.isVisible()) {
                    return;
                }
                ++pushes;
                lock.countAhead();
                // The lock counts as visible for as long as this presence is held; resetting it
                // takes the lock down.
                shown = lock.present(true);
            },
        .debugLog = [this](const QString& line) { lines << line; },
    }};

    void advance(std::chrono::milliseconds by) { timers.advance(by); }
};

} // namespace

class RelockControllerTest final : public QObject
{
    Q_OBJECT

private slots:
    void atOnceLocksOneSecondAfterLeaving()
    {
        Relock r;
        r.controller.onAway();
        // Even with a delay of 0 the lock waits one second: nothing at 999 ms, the push at 1000
        // ms.
        r.advance(999ms);
        QCOMPARE(r.pushes, 0);
        r.advance(1ms);
        QCOMPARE(r.pushes, 1);
        QVERIFY(r.lock.pendingRelockVerdict().has_value());
        // True marks a lock that came at once; the test with a 30 s delay expects false.
        QCOMPARE(r.lock.pendingRelockVerdict()->result(), true);
    }

    void comingBackWithinTheSecondLocksNothing()
    {
        Relock r;
        r.controller.onAway();
        r.advance(500ms);
        r.controller.onBack();
        // Ten seconds is well past the limit, so a timer left running would show up here as a
        // push.
        r.advance(10s);
        QCOMPARE(r.pushes, 0);
    }

    // With 30 s the lock shows 31 s after leaving; coming back after 20 s cancels
    // it, and leaving again starts over.
    void aDelayCountsFromTheDecision()
    {
        Relock r;
        r.seconds = 30;
        r.controller.onAway();
        r.advance(30s);
        QCOMPARE(r.pushes, 0);
        // The first second went to the decision, so 29 of the timer's 30 seconds have run.
        QVERIFY(r.controller.relockTimerRunning());
        r.advance(1s);
        QCOMPARE(r.pushes, 1);
        QCOMPARE(r.lock.pendingRelockVerdict()->result(), false); // not at once

        // Without taking the first lock down, pushLock would return early and the later push would
        // not be counted.
        r.shown.reset();
        r.controller.onBack();
        r.controller.onAway();
        // One second for the decision and 20 of the timer's 30, so coming back stops a timer that
        // is already running.
        r.advance(21s);
        r.controller.onBack();
        QVERIFY(!r.controller.relockTimerRunning());
        r.advance(60s);
        QCOMPARE(r.pushes, 1);
        r.controller.onAway();
        // The 20 seconds from before do not count: the push comes at 31 s again, not at 11 s.
        r.advance(30s);
        QCOMPARE(r.pushes, 1);
        r.advance(1s);
        QCOMPARE(r.pushes, 2);
    }

    void neverOrNoPinLocksNothingButClearsThePreviews_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("hasPin");
        QTest::newRow("never") << qint64(-1) << true;
        QTest::newRow("no PIN") << qint64(0) << false;
        QTest::newRow("no PIN, 30 s") << qint64(30) << false;
    }
    void neverOrNoPinLocksNothingButClearsThePreviews()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, hasPin);
        Relock r;
        r.seconds = seconds;
        r.hasPin = hasPin;
        r.controller.onAway();
        r.advance(10min);
        QCOMPARE(r.pushes, 0);
        // The previews are cleared for leaving itself, whether or not a lock follows.
        QCOMPARE(r.previewsCleared, 1);
        QVERIFY(!r.controller.relockTimerRunning());
    }

    void aLockAlreadyShownIsNotPushedAgain()
    {
        Relock r;
        auto start = r.lock.present(false);
        r.controller.onAway();
        r.advance(2s);
        QCOMPARE(r.pushes, 0);
        QCOMPARE(r.lock.visibleCount(), 1);
    }

    // Leaving while a system prompt runs is ignored; once it ends and the window
    // stays without focus for three seconds, the relock starts as if just left.
    void leavingDuringAPromptWaitsForTheFocusCheck()
    {
        Relock r;
        r.prompts = 1;
        r.controller.onAway();
        QVERIFY(!r.controller.isAway());
        QCOMPARE(r.previewsCleared, 0);
        r.advance(5s);
        QCOMPARE(r.pushes, 0);

        r.prompts = 0;
        r.controller.onGateReleased();
        // The window has no focus by default, so three full seconds make it away, and the usual
        // one second later the lock is pushed, 4 s after the prompt ended.
        r.advance(2999ms);
        QVERIFY(!r.controller.isAway());
        r.advance(1ms);
        QVERIFY(r.controller.isAway());
        r.advance(1s);
        QCOMPARE(r.pushes, 1);
    }

    void theFocusCheckStopsWhenTheWindowIsBackOrAPromptRuns()
    {
        Relock focused;
        focused.controller.onGateReleased();
        // One second without focus is not enough, and the focus that returns then ends the check
        // for good.
        focused.advance(1s);
        focused.window.focused = true;
        focused.advance(10s);
        QVERIFY(!focused.controller.isAway());
        QCOMPARE(focused.pushes, 0);

        Relock prompting;
        prompting.controller.onGateReleased();
        // The new prompt begins after the check has started, and it too must end the check.
        prompting.prompts = 1;
        prompting.advance(10s);
        QVERIFY(!prompting.controller.isAway());
    }

    // A focus question that fails is written to the log; it counts as no focus
    // only while the application is known not to be in front.
    void aFailingFocusQuestionFollowsTheLifecycle()
    {
        Relock resumed;
        resumed.window.failing = true;
        resumed.window.resumed = true;
        resumed.controller.onGateReleased();
        resumed.advance(5s);
        QVERIFY(!resumed.controller.isAway());
        // A single line after five seconds: the failure is not logged again and again while the
        // time runs.
        QCOMPARE(resumed.lines, QStringList{u"[main] isFocused after gate failed: no window manager"_s});

        Relock background;
        background.window.failing = true;
        background.window.resumed = false;
        background.controller.onGateReleased();
        background.advance(3s);
        QVERIFY(background.controller.isAway());
    }
};

QV_TEST_CLASS(RelockControllerTest)
#include "relock_controller_test.moc"
