/*
 * Drives PasskeyMode by hand: thread messages are passed straight to handleThreadMessage, time
 * moves when the fake timer service is advanced, and leaving the message loop is a counter instead
 * of an exit. makeMode ties a mode to the fixture's provider, timers and window factory, so a test
 * steers the mode by changing those fields and reads the outcome from the counters. A mode must be
 * started before its idle count runs, and init puts the shared fields back before each test.
 */
#include "runner/passkey_mode.h"
#include "tests/runner/runner_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace runner;
using namespace std::chrono_literals;

class PasskeyModeTest final : public QObject
{
    Q_OBJECT

private:
    qvtest::FakeClock _clock;
    std::unique_ptr<qvtest::FakeTimerService> _timers;
    qvtest::FakePasskeyProvider _provider;
    NativeServices _services{_provider, nullptr, nullptr};
    int _windowsMade = 0;
    bool _windowFails = false;
    int _loopLeft = 0;

    std::unique_ptr<PasskeyMode> makeMode(bool passkeyMode)
    {
        // The attempt is counted before the failure switch is looked at, so a window that could
        // not be made still raises _windowsMade.
        auto factory = [this]() -> std::unique_ptr<EngineWindow> {
            ++_windowsMade;
            if (_windowFails) {
                return nullptr;
            }
            return std::make_unique<EngineWindow>(EngineProject{}, true, _services);
        };
        return std::make_unique<PasskeyMode>(passkeyMode, _provider, *_timers, factory, [this]() { ++_loopLeft; });
    }

private slots:
    void init()
    {
        _timers = std::make_unique<qvtest::FakeTimerService>(_clock);
        // Assigned in place, so _services, built once from this object, goes with the same
        // provider in the next test.
        _provider = {};
        _windowsMade = 0;
        _windowFails = false;
        _loopLeft = 0;
    }

    void anIdleProcessEndsAfterNinetySeconds()
    {
        auto mode = makeMode(true);
        mode->start();
        _timers->advance(89999ms);
        QCOMPARE(_loopLeft, 0);
        _timers->advance(1ms);
        QCOMPARE(_loopLeft, 1);
    }

    void aRequestStopsTheCountAndItsEndRestartsIt()
    {
        auto mode = makeMode(true);
        mode->start();
        _timers->advance(30s);
        QVERIFY(mode->handleThreadMessage(kMsgPasskeyOpen));
        QVERIFY(mode->window());
        QVERIFY(!mode->isIdleTimerRunning());
        // 300 s is far beyond the 90 s limit, so a count that was still running behind the window
        // would show here.
        _timers->advance(300s);
        QCOMPARE(_loopLeft, 0);
        QVERIFY(mode->handleThreadMessage(kMsgPasskeyClose));
        QVERIFY(!mode->window());
        _timers->advance(89s);
        QCOMPARE(_loopLeft, 0); // 90 s after the end, not 60 s
        _timers->advance(1s);
        QCOMPARE(_loopLeft, 1);
    }

    void aPendingRequestKeepsTheProcess()
    {
        auto mode = makeMode(true);
        mode->start();
        _provider.pending = true;
        // Two full idle spans pass with a request pending. The expiry must start a new count
        // instead of giving up, or the 90 s after the request ends would not end the process.
        _timers->advance(180s);
        QCOMPARE(_loopLeft, 0);
        _provider.pending = false;
        _timers->advance(90s);
        QCOMPARE(_loopLeft, 1);
    }

    void oneWindowAtATimeAndAFreshOneNext()
    {
        auto mode = makeMode(false);
        mode->start();
        QVERIFY(!mode->isIdleTimerRunning());
        mode->handleThreadMessage(kMsgPasskeyOpen);
        // The second open finds a window and must not make another, so the count stays at 1.
        mode->handleThreadMessage(kMsgPasskeyOpen);
        QCOMPARE(_windowsMade, 1);
        QCOMPARE(mode->window()->quitOnClose(), false);
        mode->handleThreadMessage(kMsgPasskeyClose);
        QVERIFY(!mode->isIdleTimerRunning()); // normal mode has no idle life
        mode->handleThreadMessage(kMsgPasskeyOpen);
        QCOMPARE(_windowsMade, 2);
        // A message that is neither open nor close is reported as not handled.
        QVERIFY(!mode->handleThreadMessage(0x8052));
    }

    void aRequestParkedBeforeTheOldCloseIsServed_data()
    {
        QTest::addColumn<bool>("openFirst");
        QTest::newRow("old close first") << false;
        QTest::newRow("new open first") << true;
    }

    void aRequestParkedBeforeTheOldCloseIsServed()
    {
        QFETCH(bool, openFirst);
        auto mode = makeMode(true);
        mode->start();
        const QUuid first = _provider.park();
        mode->handleThreadMessage(kMsgPasskeyOpen);
        QCOMPARE(mode->window()->passkeyTransaction(), std::optional<QUuid>(first));
        _provider.pending = false; // the first request completed and posted "close"
        // Parking sets the provider's pending flag again, so at the close below a request is
        // already waiting for a window.
        const QUuid second = _provider.park();
        if (openFirst) {
            mode->handleThreadMessage(kMsgPasskeyOpen);
        }
        mode->handleThreadMessage(kMsgPasskeyClose);
        if (!openFirst) {
            mode->handleThreadMessage(kMsgPasskeyOpen);
        }
        QVERIFY(mode->window());
        QCOMPARE(mode->window()->passkeyTransaction(), std::optional<QUuid>(second));
        // Both orders end alike: the old window goes, and exactly one new window is made for the
        // second transaction.
        QCOMPARE(_windowsMade, 2);
        QVERIFY(_provider.pending);
        QVERIFY(!mode->isIdleTimerRunning());
    }

    void aWindowThatCannotBeMadeCancelsTheRequest()
    {
        auto mode = makeMode(true);
        mode->start();
        _windowFails = true;
        _provider.pending = true;
        mode->handleThreadMessage(kMsgPasskeyOpen);
        QCOMPARE(_provider.cancels, 1);
        QVERIFY(!mode->window());
        // The failure alone does not restart the idle count. That takes the close message, after
        // which the usual 90 s apply.
        QVERIFY(!mode->isIdleTimerRunning());
        mode->handleThreadMessage(kMsgPasskeyClose); // what the provider posts after the cancel
        _timers->advance(90s);
        QCOMPARE(_loopLeft, 1);
    }
};

QV_TEST_CLASS(PasskeyModeTest)
#include "passkey_mode_test.moc"
