/*
 * Checks that pulling a list down past its top drives the title spinner and starts a refresh.
 * Wheel events go to the list's viewport, the refresh widget turns them into a pull held by the
 * controller, and the spinner reads its look from there. A mouse wheel sends no release, so the
 * tests let a quiet time pass on fake timers to end the pull. The last test checks the mapping
 * from pull to look by itself.
 */
#include "mosswick/src/app_bar_title_spinner.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/pull_to_title_refresh.h"

#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QListWidget>
#include <QPromise>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using mosswick::PullToTitleState;
using mosswick::TitlePullSpinnerLook;

Q_DECLARE_METATYPE(TitlePullSpinnerLook::Kind)

namespace {

// A pull step: pixels (a touchpad) or notches (a mouse wheel), upwards positive.
struct Step
{
    // Stays zero for a mouse wheel, which reports only an angle.
    QPoint pixels;
    // In eighths of a degree, so one usual notch of 15 degrees is 120.
    QPoint angle;
    Qt::ScrollPhase phase = Qt::NoScrollPhase;
};

// The point is in the target's own coordinates. The event goes directly to that widget, so the
// caller decides which viewport receives it.
void wheel(QWidget* target, Step step, QPoint at = {10, 10})
{
    QWheelEvent e(at, target->mapToGlobal(at), step.pixels, step.angle, Qt::NoButton, Qt::NoModifier, step.phase,
                  false);
    QApplication::sendEvent(target, &e);
}

// A long list wrapped for pulling, in a window with fake timers.
struct Fixture
{
    // The order of these members matters: the timers are built on the clock and the controller on
    // the timers, and members are constructed as declared.
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    mosswick::PullToTitleController controller{timers};
    int runs = 0;
    // A single promise, started by the refresh action, so a fixture is good for one refresh. It
    // stays unfinished until a test finishes it.
    QPromise<void> refresh;
    QAbstractScrollArea* list;
    mosswick::PullToTitleRefresh* pull;

    // Without a child it builds a list of 100 rows. A new list stands at its top, so wheeling
    // upwards has nothing to scroll and can count as a pull.
    explicit Fixture(QAbstractScrollArea* child = nullptr)
    {
        // Comes before the refresh widget is made, so that the quiet time runs on the fake timers.
        mosswick::KitContext::of(window.get()).setTimeSources(&clock, &timers);
        if (!child) {
            auto* items = new QListWidget;
            for (int i = 0; i < 100; ++i) {
                items->addItem(QStringLiteral("Item %1").arg(i));
            }
            child = items;
        }
        list = child;
        auto* layout = new QVBoxLayout(window.get());
        pull = new mosswick::PullToTitleRefresh(controller, [this]() {
            ++runs;
            refresh.start();
            return refresh.future();
        }, child);
        layout->addWidget(pull);
        window->resize(300, 400);
        window->show();
    }
};

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(PullToTitleState)

class PullToTitleRefreshTest final : public QObject
{
    Q_OBJECT

private slots:
    // The trigger distance is 80, and the rows stop just short of it, reach it exactly, or pass
    // it.
    void aReleasedPullRefreshesFromTheTriggerDistance_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("runs");
        const QPoint notch(0, 120);
        QTest::newRow("wheel to 79") << QList<Step>{{{0, 40}, {0, 40}}, {{0, 39}, {0, 39}}} << 79.0 << 0;
        // Four notches make 80, so an angle of 120 counts as 20. In the row above the pixels count
        // instead, 40 + 39 = 79, although the same numbers stand in the angle.
        QTest::newRow("wheel to 80 in notches")
            << QList<Step>{{{}, notch}, {{}, notch}, {{}, notch}, {{}, notch}} << 80.0 << 1;
        QTest::newRow("touchpad to 79")
            << QList<Step>{{{}, {}, Qt::ScrollBegin}, {{0, 79}, {0, 79}, Qt::ScrollUpdate}, {{}, {}, Qt::ScrollEnd}}
            << 79.0 << 0;
        // Ends at 90 - 60 = 30 and still refreshes: having passed 80 once is enough, and moving
        // back does not call it off.
        QTest::newRow("touchpad to 90 and back")
            << QList<Step>{{{}, {}, Qt::ScrollBegin},
                           {{0, 90}, {0, 90}, Qt::ScrollUpdate},
                           {{0, -60}, {0, -60}, Qt::ScrollUpdate},
                           {{}, {}, Qt::ScrollEnd}}
            << 90.0 << 1;
    }

    // Below 80 the release reports 0 and starts nothing; from 80 the refresh runs once and the pull is cleared.
    void aReleasedPullRefreshesFromTheTriggerDistance()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(double, peak);
        QFETCH(int, runs);
        Fixture f;
        double seen = 0;
        // Keeps the highest pull seen, because the value has dropped back to 0 by the time the
        // steps are over.
        connect(&f.controller, &mosswick::PullToTitleController::changed, &f.controller,
                [&]() { seen = std::max(seen, f.controller.value().pull); });
        for (const Step& s : steps) {
            wheel(f.list->viewport(), s);
        }
        QCOMPARE(seen, peak);
        // Ends the pull for the mouse wheel rows. The touchpad rows have already ended theirs with
        // ScrollEnd.
        f.timers.advance(mosswick::kPullQuietTime);
        QTRY_COMPARE_WITH_TIMEOUT(f.runs, runs, 5000);
        // The refresh is left unfinished here, so busy stays true in the rows that started one.
        QCOMPARE(f.controller.value(), (PullToTitleState{0, runs > 0}));
    }

    // While a refresh runs, pulling neither moves the title spinner nor starts another.
    void whileBusyAPullIsIgnored()
    {
        Fixture f;
        // Five notches of 20 make 100, safely past the trigger.
        for (int i = 0; i < 5; ++i) {
            wheel(f.list->viewport(), {{}, {0, 120}});
        }
        f.timers.advance(mosswick::kPullQuietTime);
        QTRY_COMPARE_WITH_TIMEOUT(f.runs, 1, 5000);
        mosswick::AppBarTitlePullSpinner spinner(f.controller);
        QCOMPARE(spinner.look().kind, TitlePullSpinnerLook::Kind::busy);
        int changes = 0;
        // Connected only after the refresh has begun, so the count covers nothing but the ignored
        // pull.
        connect(&f.controller, &mosswick::PullToTitleController::changed, &f.controller, [&]() { ++changes; });
        for (int i = 0; i < 5; ++i) {
            wheel(f.list->viewport(), {{}, {0, 120}});
        }
        f.timers.advance(mosswick::kPullQuietTime);
        QCOMPARE(changes, 0);
        QCOMPARE(spinner.look().kind, TitlePullSpinnerLook::Kind::busy);
        QCOMPARE(f.runs, 1);
        // Once the refresh and its minimum time are over, a new pull shows again.
        f.refresh.finish();
        // Busy ends only with both: the action finished above, and the minimum time passed here.
        f.timers.advance(mosswick::kPullMinBusy);
        QTRY_VERIFY_WITH_TIMEOUT(!f.controller.value().busy, 5000);
        wheel(f.list->viewport(), {{0, 40}, {}});
        QCOMPARE(f.controller.value(), (PullToTitleState{40, false}));
        QCOMPARE(spinner.look().kind, TitlePullSpinnerLook::Kind::progress);
    }

    // A wheel over a scroll area inside the list belongs to that area.
    void aNestedScrollAreasWheelIsIgnored()
    {
        auto* outer = new QScrollArea;
        outer->setWidgetResizable(true);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* inner = new QListWidget;
        for (int i = 0; i < 50; ++i) {
            inner->addItem(QStringLiteral("Inner %1").arg(i));
        }
        inner->setFixedHeight(200);
        column->addWidget(inner);
        // Leaves empty room below the inner list, where a wheel belongs to the outer area.
        column->addStretch(1);
        outer->setWidget(content);
        Fixture f(outer);
        // The positions mapped below are meaningful only once the window has been laid out.
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        // The same spot seen from the outer viewport. The loop sends each notch to both viewports,
        // since a wheel the inner list leaves unused is passed on to its parents.
        const QPoint overInner = inner->viewport()->mapTo(outer->viewport(), QPoint(20, 20));
        for (int i = 0; i < 5; ++i) {
            wheel(inner->viewport(), {{}, {0, 120}}, {20, 20});
            wheel(outer->viewport(), {{}, {0, 120}}, overInner);
        }
        f.timers.advance(mosswick::kPullQuietTime);
        QCOMPARE(f.controller.value(), PullToTitleState{});
        QCOMPARE(f.runs, 0);
        // Beside the inner list the same wheel pulls.
        wheel(outer->viewport(), {{0, 30}, {}}, inner->geometry().bottomLeft() + QPoint(10, 40));
        QCOMPARE(f.controller.value(), (PullToTitleState{30, false}));
    }

    // The fraction is pull / 80 and the rotation is -360 times that, so 40 gives 0.5 and -180.
    void theTitleSpinnerFollowsThePull_data()
    {
        QTest::addColumn<PullToTitleState>("state");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<TitlePullSpinnerLook::Kind>("kind");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("rotation");
        using Kind = TitlePullSpinnerLook::Kind;
        QTest::newRow("half way: half full, half a turn back") << PullToTitleState{40, false} << false << Kind::progress
                                                               << 0.5 << -180.0;
        // 2 / 80 is 0.025, which is raised to the minimum arc of 0.05. The rotation still uses the
        // true share: -360 * 0.025 = -9.
        QTest::newRow("a little: the minimum arc") << PullToTitleState{2, false} << false << Kind::progress << 0.05
                                                   << -9.0;
        // 120 / 80 would be 1.5 and is capped at 1. Outside activity is on as well, yet the pull
        // decides the look.
        QTest::newRow("beyond the trigger: full") << PullToTitleState{120, false} << true << Kind::progress << 1.0
                                                  << -360.0;
        QTest::newRow("refreshing") << PullToTitleState{0, true} << false << Kind::busy << 0.0 << 0.0;
        QTest::newRow("outside activity") << PullToTitleState{} << true << Kind::busy << 0.0 << 0.0;
        QTest::newRow("idle") << PullToTitleState{} << false << Kind::nothing << 0.0 << 0.0;
    }

    void theTitleSpinnerFollowsThePull()
    {
        QFETCH(PullToTitleState, state);
        QFETCH(bool, busy);
        QFETCH(TitlePullSpinnerLook::Kind, kind);
        QFETCH(double, fraction);
        QFETCH(double, rotation);
        const TitlePullSpinnerLook look = mosswick::titlePullSpinnerLook(state, busy);
        QCOMPARE(look.kind, kind);
        QCOMPARE(look.fraction, fraction);
        QCOMPARE(look.rotation, rotation);

        // Shown, it keeps the gap before it; showing nothing, it takes no room.
        qvtest::FakeClock clock;
        qvtest::FakeTimerService timers(clock);
        mosswick::PullToTitleController controller(timers);
        // Set before the spinner exists, so the widget must take its look from the current state
        // and not wait for a change.
        controller.setValue(state);
        mosswick::AppBarTitlePullSpinner spinner(controller, busy);
        QCOMPARE(spinner.look(), look);
        QCOMPARE(spinner.size(), kind == TitlePullSpinnerLook::Kind::nothing ? QSize(0, 0) : QSize(25, 15));
    }
};

QV_TEST_CLASS(PullToTitleRefreshTest)
#include "pull_to_title_refresh_test.moc"
