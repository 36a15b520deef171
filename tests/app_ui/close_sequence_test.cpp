/*
 * Runs an app::CloseSequence of five steps on fake timers and checks the order of the steps, the
 * reported lines and the single exit. The fixture's steps cover each kind of ending: at once, by a
 * throw, by a failed future, and one that ends only when the test finishes its promise. The
 * sequence goes on past each of these, so the last step and exit code 0 are always expected.
 */
#include "app/ui/close_sequence.h"

#include "base/errors.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

struct Closing
{
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers{clock};
    QStringList ran;
    QStringList lines;
    QList<int> exits;
    // A step that never ends, as a stuck server would.
    std::shared_ptr<QPromise<void>> stuck = std::make_shared<QPromise<void>>();
    // Declared last, so it is destroyed first, while the timers and the lists its callbacks write
    // to still exist.
    std::unique_ptr<app::CloseSequence> sequence;

    Closing()
    {
        // Started but not finished, the future stays pending until a test calls finish().
        stuck->start();
        std::vector<app::CloseStep> steps;
        steps.push_back({u"bounds: "_s, step(u"bounds"_s), app::kFlushBoundsOnCloseLimit});
        // This step throws before it has any future to return, while flush below returns a future
        // that already failed. Both must end up as a line made of the step's prefix and the
        // error's text, such as "hide: no window".
        steps.push_back({u"hide: "_s,
                         [this]() -> QFuture<void> {
                             ran << u"hide"_s;
                             throw base::Error(u"no window"_s);
                         },
                         std::nullopt});
        steps.push_back({u"stop: "_s,
                         [this]() {
                             ran << u"stop"_s;
                             return stuck->future();
                         },
                         app::kCloseStepLimit});
        steps.push_back({u"flush: "_s,
                         [this]() {
                             ran << u"flush"_s;
                             return QtFuture::makeExceptionalFuture<void>(
                                 std::make_exception_ptr(base::Error(u"disk full"_s)));
                         },
                         app::kCloseStepLimit});
        steps.push_back({u"destroy: "_s, step(u"destroy"_s), std::nullopt});
        sequence = std::make_unique<app::CloseSequence>(
            timers, std::move(steps), [this](int code) { exits << code; },
            [this](const QString& line) { lines << line; });
    }

    std::function<QFuture<void>()> step(const QString& name)
    {
        return [this, name]() {
            ran << name;
            return QtFuture::makeReadyFuture();
        };
    }
};

} // namespace

class CloseSequenceTest final : public QObject
{
    Q_OBJECT

private slots:
    // Closing twice quickly runs the sequence once; a step that never ends is
    // given up after 400 ms and the process still ends with 0.
    void runsOnceAndAStuckStepDoesNotKeepItAlive()
    {
        Closing c;
        QVERIFY(c.sequence->request());
        QVERIFY(!c.sequence->request());
        // No event loop has run yet: request() itself goes through the steps until it meets one
        // that is pending.
        QCOMPARE(c.ran, (QStringList{u"bounds"_s, u"hide"_s, u"stop"_s}));
        c.timers.advance(399ms);
        QVERIFY(c.exits.isEmpty());
        c.timers.advance(1ms);
        QCOMPARE(c.ran, (QStringList{u"bounds"_s, u"hide"_s, u"stop"_s, u"flush"_s, u"destroy"_s}));
        QCOMPARE(c.exits, QList<int>{0});
        QCOMPARE(c.lines, (QStringList{u"hide: no window"_s, u"stop: timed out after 400 ms"_s,
                                       u"flush: disk full"_s}));
        QVERIFY(!c.sequence->request());
        // A timer left over from the 400 ms limit would fire in this span and add a second exit.
        c.timers.advance(10s);
        QCOMPARE(c.exits, QList<int>{0});
    }

    // A step that ends in time goes on at once, and its limit no longer counts.
    void aStepThatEndsInTimeGoesOn()
    {
        Closing c;
        c.sequence->request();
        c.timers.advance(100ms);
        c.stuck->finish();
        // The fake clock stands at 100 ms, so the 400 ms limit cannot be what ends the step; the
        // 5000 ms are real time for the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(c.exits, QList<int>{0}, 5000);
        // This takes the clock to 1100 ms, well past the limit of the finished step.
        c.timers.advance(1s);
        QCOMPARE(c.exits, QList<int>{0});
        QVERIFY(!c.lines.contains(u"stop: timed out after 400 ms"_s));
    }
};

QV_TEST_CLASS(CloseSequenceTest)
#include "close_sequence_test.moc"
