/*
 * Drives timers through a clock moved by hand, so no real time has to pass: advance() runs the
 * callbacks that fall due, with the clock set to each one's due time. It also pins how
 * microseconds are rounded to milliseconds.
 */
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QTest>

class FakeTimeTest : public QObject
{
    Q_OBJECT

private slots:
    void timersFireInDueOrderWithTheClockAtTheirTime()
    {
        qvtest::FakeClock clock(0);
        qvtest::FakeTimerService timers(clock);
        QList<std::int64_t> fired;
        auto late = timers.startOneShot(std::chrono::milliseconds(300), [&] { fired << clock.nowMs(); });
        auto early = timers.startOneShot(std::chrono::milliseconds(100), [&] { fired << clock.nowMs(); });
        // Negated so that ticks can be told from one-shots in one list. Over 320 ms it ticks at
        // 150 and 300; in the tie at 300 the one-shot, started earlier, comes first.
        auto tick = timers.startPeriodic(std::chrono::milliseconds(150), [&] { fired << -clock.nowMs(); });
        timers.advance(std::chrono::milliseconds(320));
        QCOMPARE(fired, (QList<std::int64_t>{100, -150, 300, -300}));
        QCOMPARE(clock.nowMs(), std::int64_t{320});
        tick.reset();
        QCOMPARE(timers.activeTimers(), 0);
    }

    void cancelledTimerNeverFires()
    {
        qvtest::FakeClock clock(0);
        qvtest::FakeTimerService timers(clock);
        bool fired = false;
        auto t = timers.startOneShot(std::chrono::milliseconds(10), [&] { fired = true; });
        t->cancel();
        timers.advance(std::chrono::milliseconds(100));
        QVERIFY(!fired);
        QVERIFY(!t->isActive());
    }

    void msIsTheFloorOfMicros()
    {
        QCOMPARE(base::microsToMs(1999), std::int64_t{1});
        // Division that truncates toward zero would give 0 here; the floor of -0.001 is -1.
        QCOMPARE(base::microsToMs(-1), std::int64_t{-1});
        QCOMPARE(base::microsToMs(-1000), std::int64_t{-1});
    }
};

QV_TEST_CLASS(FakeTimeTest)
#include "fake_time_test.moc"
