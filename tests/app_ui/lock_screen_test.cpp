/*
 * Tests the lock screen, first its state object alone and then the view in a window. The fixture
 * supplies the lock, the flags, the PIN verifier and an authenticator with a set answer, and the
 * routes only write down their names. A screen adds itself to the lock's visible count when it
 * starts and must give that count back exactly once when it unlocks. PINs are entered through the
 * pad's callback, while biometric attempts run by themselves, after a delay caused by focus or a
 * hold, or on behalf of a flow.
 */
#include "app/ui/lock_screen.h"

#include "app/ui/app_icons.h"

#include "tests/app_ui/pin_screen_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using app::LockFlowKind;
using app::LockScreenOptions;
using app::LockScreenState;
using app::ProfileSlot;

using qvtest::pinOf;

namespace {

struct LockFixture : qvtest::PinScreenFixture
{
    // Filled by position, so the order must match the fields of LockScreenServices. The screen
    // works on the fixture's own objects, so a test can change a flag and read it back.
    app::LockScreenServices services() { return {lock, guard, verifier, flags, auth, window, promptGate()}; }

    std::unique_ptr<LockScreenState> screen(LockScreenOptions options = {})
    {
        // Each route leaves only its name in `routes`. The lambdas capture `this`, so the fixture
        // must outlive the screen; the tests declare it first for that reason.
        app::LockScreenRoutes r;
        r.openMainShell = [this]() { routes << QStringLiteral("mainShell"); };
        r.removeOwnRoute = [this]() { routes << QStringLiteral("removeOwnRoute"); };
        r.restartAtWelcome = [this]() { routes << QStringLiteral("welcome"); };
        r.showStorageError = [this](const QString&) { routes << QStringLiteral("storageError"); };
        r.unlockReason = []() { return QStringLiteral("Unlock Quillvane"); };
        auto s = std::make_unique<LockScreenState>(services(), std::move(options), std::move(r));
        // Started here, so the screen is already counted as visible when a test gets it.
        s->start();
        return s;
    }

};

LockScreenOptions resumeLock()
{
    // The options of a lock shown on return to the application. With `silent` the screen doesn't
    // count itself, so the caller must call `countAhead()` first.
    LockScreenOptions o;
    o.resume = true;
    o.silent = true;
    return o;
}

} // namespace

class LockScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void unlockRoutes_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("switched");
        // 1234 is the main PIN and 5678 the decoy one. Only a resume lock that stays in the same
        // profile may simply remove itself; after a switch, the page below belongs to the other
        // profile, so the main shell is opened anew.
        QTest::newRow("start lock, main PIN") << false << "1234" << "mainShell" << false;
        QTest::newRow("resume lock, same profile") << true << "1234" << "removeOwnRoute" << false;
        QTest::newRow("resume lock, other profile") << true << "5678" << "mainShell" << true;
        QTest::newRow("start lock, other profile") << false << "5678" << "mainShell" << true;
    }
    void unlockRoutes()
    {
        QFETCH(bool, resume);
        QFETCH(QString, pin);
        QFETCH(QString, route);
        QFETCH(bool, switched);
        LockFixture f;
        // Starts with two failures, so the reset to 0 after a right PIN can be seen.
        f.flags.setPinFailedCount(2);
        LockScreenOptions o = resume ? resumeLock() : LockScreenOptions{};
        // A silent lock has to be counted before it exists. The next check expects 1 and not 2, so
        // the screen must not add itself again.
        if (o.silent) {
            f.lock.countAhead();
        }
        auto s = f.screen(o);
        QCOMPARE(f.lock.visibleCount(), 1);
        QVERIFY(f.enter(*s, pin.toLatin1().constData()));
        QCOMPARE(f.routes, QStringList{route});
        QCOMPARE(f.lock.visibleCount(), 0);
        QCOMPARE(f.flags.pinFailedCount(), 0);
        QCOMPARE(f.scope.current(), switched ? ProfileSlot::decoy : ProfileSlot::main);
        QVERIFY(f.flags.onboarded(ProfileSlot::main));
    }

    void unlockedCallbackTakesOver()
    {
        LockFixture f;
        QList<bool> unlocked;
        LockScreenOptions o;
        // A given callback replaces the route, but the lock is still released: no route is noted
        // and the count falls to 0.
        o.onUnlocked = [&](bool switched) { unlocked << switched; };
        auto s = f.screen(o);
        QVERIFY(f.enter(*s, "5678"));
        QCOMPARE(unlocked, QList<bool>{true});
        QVERIFY(f.routes.isEmpty());
        QCOMPARE(f.lock.visibleCount(), 0);
    }

    void decoyCurrentKeepsMainLength()
    {
        LockFixture f;
        // The main PIN gets six digits while the decoy PIN keeps four. With the decoy profile
        // active, a pad of 4 would mean that the wrong PIN set the length.
        qvtest::await(f.verifier.savePin(pinOf("123456"), ProfileSlot::main));
        f.scope.setActive(ProfileSlot::decoy);
        auto s = f.screen();
        QTRY_COMPARE_WITH_TIMEOUT(s->pinLength(), 6, 5000);
    }

    void releasesOnce()
    {
        LockFixture f;
        f.lock.countAhead(); // another lock, still shown
        auto s = f.screen();
        // One from the other lock and one from this screen. Unlocking may take back only the
        // second, so 1 stays.
        QCOMPARE(f.lock.visibleCount(), 2);
        // A verdict left over from before must be dropped by the unlock, or it would act on a lock
        // that is already open.
        f.lock.setPendingRelockVerdict(QtFuture::makeReadyFuture(true));
        QVERIFY(f.enter(*s, "1234"));
        QCOMPARE(f.lock.visibleCount(), 1);
        QVERIFY(!f.lock.pendingRelockVerdict());
        // Destroying the screen after its unlock must not release it again: the count goes 2, 1, 1
        // and not 2, 1, 0.
        s.reset();
        QCOMPARE(f.lock.visibleCount(), 1);
        // The released screen no longer answers for biometrics, so there is no attempt to return.
        QVERIFY(!f.lock.tryBiometricsNow());
    }

    void wrongPins()
    {
        LockFixture f;
        // Wipe at 5 with 3 failures so far: the first wrong PIN makes 4 and brings one warning,
        // and the second makes 5, wipes and leads to the welcome route.
        f.flags.setPinWipeThreshold(5);
        f.flags.setPinFailedCount(3);
        auto s = f.screen();
        QVERIFY(!f.enter(*s, "1111"));
        QCOMPARE(f.flags.pinFailedCount(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(f.warnings, 1, 5000);
        // A wrong PIN short of the threshold leaves the lock in place.
        QCOMPARE(f.lock.visibleCount(), 1);
        QVERIFY(!f.enter(*s, "1111"));
        QCOMPARE(f.wipes, 1);
        QCOMPARE(f.routes, QStringList{QStringLiteral("welcome")});
    }

    void wipeGoesToCallbackWhenGiven()
    {
        LockFixture f;
        // With a threshold of 1 the first wrong PIN wipes. The callback then takes the place of
        // the welcome route.
        f.flags.setPinWipeThreshold(1);
        int wiped = 0;
        LockScreenOptions o;
        o.onWiped = [&]() { ++wiped; };
        auto s = f.screen(o);
        QVERIFY(!f.enter(*s, "1111"));
        QCOMPARE(wiped, 1);
        QVERIFY(f.routes.isEmpty());
    }

    void noThresholdCountsNothing()
    {
        LockFixture f;
        // A threshold of 0 turns wiping off, and failures are then not even counted.
        f.flags.setPinWipeThreshold(0);
        auto s = f.screen();
        QVERIFY(!f.enter(*s, "1111"));
        QVERIFY(!f.enter(*s, "2222"));
        QCOMPARE(f.wipes, 0);
        QCOMPARE(f.flags.pinFailedCount(), 0);
    }

    void failingCheckShowsStorageError()
    {
        LockFixture f;
        f.flags.setPinWipeThreshold(5);
        f.flags.setPinFailedCount(2);
        // Damages the stored main PIN and returns the function that undoes it.
        const std::function<void()> repair = f.damageMainPin();
        auto s = f.screen();
        // The PIN is right but can't be checked. That is no wrong attempt: the counter stays at 2
        // and no warning appears, so a storage fault can't bring a wipe closer.
        QVERIFY(!f.enter(*s, "1234"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("storageError")});
        QCOMPARE(f.flags.pinFailedCount(), 2);
        QCOMPARE(f.warnings, 0);
        // The pad stays usable once the file reads again.
        repair();
        QVERIFY(f.enter(*s, "1234"));
    }

    void biometrics()
    {
        LockFixture f;
        f.flags.setBiometricsEnabled(true);
        // The decoy profile is active, so the test can tell staying in the current profile from
        // falling back to main.
        f.scope.setActive(ProfileSlot::decoy);
        auto s = f.screen();
        QVERIFY(s->biometricsEnabled());
        // The first attempt runs after the first frame, inside the prompt gate.
        QTRY_COMPARE_WITH_TIMEOUT(f.routes, QStringList{QStringLiteral("mainShell")}, 5000);
        QCOMPARE(f.prompts, 1);
        // Without a flow the prompt uses the reason given by the routes.
        QCOMPARE(f.auth.lastReason, QStringLiteral("Unlock Quillvane"));
        // A biometric unlock stays in the current profile.
        QCOMPARE(f.scope.current(), ProfileSlot::decoy);
        QCOMPARE(f.lock.visibleCount(), 0);
    }

    void biometricsDeferredWithoutFocus()
    {
        LockFixture f;
        // Set before any screen starts, so that no attempt finds the window focused.
        f.window.focused = false;
        auto s = f.screen();
        f.flags.setBiometricsEnabled(true);
        auto t = f.screen();
        // The awaited attempt ends without a prompt. It is only marked as deferred, and the
        // authenticator isn't called.
        qvtest::await(t->tryBiometrics());
        QVERIFY(t->biometricsDeferred());
        QCOMPARE(f.auth.calls, 0);
        // The focus has to be back before the retry, or the attempt would be deferred again.
        f.window.focused = true;
        t->retryDeferred();
        QTRY_COMPARE_WITH_TIMEOUT(f.routes, QStringList{QStringLiteral("mainShell")}, 5000);
        QVERIFY(!t->biometricsDeferred());
    }

    void biometricsDeferredWhileHeld()
    {
        LockFixture f;
        f.flags.setBiometricsEnabled(true);
        // Raised before the screen starts, so its automatic first attempt is put off although the
        // window has the focus.
        f.lock.raiseHoldBiometrics();
        auto s = f.screen();
        QTRY_VERIFY_WITH_TIMEOUT(s->biometricsDeferred(), 5000);
        QCOMPARE(f.auth.calls, 0);
        f.lock.lowerHoldBiometrics();
        // The optional holds a future only while a lock screen is there to make the attempt.
        std::optional<QFuture<void>> attempt = f.lock.tryBiometricsNow();
        QVERIFY(attempt);
        qvtest::await(*attempt);
        QCOMPARE(f.routes, QStringList{QStringLiteral("mainShell")});
    }

    void biometricFailureLeavesPad()
    {
        LockFixture f;
        f.flags.setBiometricsEnabled(true);
        // No answer at all means that the authenticator fails with an error, which is different
        // from a plain refusal. The expected log line must appear, or the test fails.
        f.auth.answer = std::nullopt;
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(u"^\\[Lock\\] biometrics failed: .*sensor gone"_qs));
        auto s = f.screen();
        QTRY_COMPARE_WITH_TIMEOUT(f.auth.calls, 1, 5000);
        QCOMPARE(f.lock.visibleCount(), 1);
        // The failed attempt leaves the lock counted and the pad working, so the PIN still
        // unlocks.
        QVERIFY(f.enter(*s, "1234"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("mainShell")});
    }

    void flowUsesItsReasonAndEndsWithUnlock()
    {
        LockFixture f;
        auto s = f.screen();
        f.flags.setBiometricsEnabled(true);
        auto t = f.screen();
        // The builder receives the function that cancels the flow and puts it into the context.
        // The future tells how the flow ended: true when it was cancelled, false when the lock was
        // released.
        QFuture<bool> flow = f.lock.runFlow([](std::function<void()> cancel) {
            app::LockFlowContext c;
            c.kind = LockFlowKind::signIn;
            c.title = QStringLiteral("Sign in to");
            c.subtitle = QStringLiteral("example.org");
            c.reason = QStringLiteral("Sign in to example.org");
            c.onCancel = std::move(cancel);
            return c;
        });
        // The flow asked for an attempt at once, with its reason.
        QTRY_COMPARE_WITH_TIMEOUT(f.auth.calls, 1, 5000);
        QCOMPARE(f.auth.lastReason, QStringLiteral("Sign in to example.org"));
        // Releasing the lock must end the flow and clear its context, so that no prompt outlives
        // the lock it belongs to.
        s->release();
        QCOMPARE(qvtest::await(flow), false);
        QVERIFY(!f.lock.flowContext());
    }

    // -- The view in a window

    void viewStartLockReplacesEverything()
    {
        LockFixture f;
        qvtest::ScreenWindow w;
        app::RootScreens screens(f.lock);
        // Base page, this page and the lock screen make a depth of 3. Depth 1 after the unlock
        // shows that all of them gave way to the main shell.
        w.root().push(new mosswick::PageRoute(new QWidget));
        auto* lockScreen = new app::LockScreen(f.services(), {}, screens);
        w.root().push(new mosswick::PageRoute(lockScreen));
        QCOMPARE(lockScreen->scaffold()->panel()->options().subtitle, std::nullopt);
        // With biometrics off the pad has no extra key.
        QVERIFY(!lockScreen->scaffold()->panel()->options().extraKeyIcon);
        // Calls the pad's callback directly, as if the four digits had been typed. True means the
        // PIN was accepted.
        QVERIFY(qvtest::await(lockScreen->scaffold()->panel()->options().onCompleted(pinOf("1234"))));
        QTRY_COMPARE_WITH_TIMEOUT(w.root().depth(), 1, 5000);
        QCOMPARE(w.top()->findChild<QWidget*>(QStringLiteral("MainShell"))->objectName(), QStringLiteral("MainShell"));
        QCOMPARE(f.lock.visibleCount(), 0);
    }

    void viewResumeLockLeavesPageBelow()
    {
        LockFixture f;
        qvtest::ScreenWindow w;
        app::RootScreens screens(f.lock);
        auto* below = new QWidget;
        w.root().push(new mosswick::PageRoute(below));
        // Taken with the page in place but before the lock, since the unlock must lead back to
        // exactly this depth.
        const int depth = w.root().depth();
        f.lock.countAhead();
        QWidget* lockScreen = screens.lock(resumeLock());
        QVERIFY(lockScreen->property("placeholder").isValid()); // no maker set here
        // The placeholder only shows what the lock builder gives without a maker. It is never
        // pushed, so the test deletes it.
        delete lockScreen;
        // The real screen needs its own count ahead. The last check expects 0, so neither count
        // may linger.
        f.lock.countAhead();
        auto* real = new app::LockScreen(f.services(), resumeLock(), screens);
        w.root().push(new mosswick::PageRoute(real));
        QVERIFY(qvtest::await(real->scaffold()->panel()->options().onCompleted(pinOf("1234"))));
        QTRY_COMPARE_WITH_TIMEOUT(w.root().depth(), depth, 5000);
        // The same page object must be on top again, not a new one built in its place.
        QCOMPARE(static_cast<mosswick::PageRoute*>(w.top())->page(), below);
        QCOMPARE(f.lock.visibleCount(), 0);
    }

    void viewShowsPromptByKind_data()
    {
        QTest::addColumn<LockFlowKind>("kind");
        QTest::addColumn<bool>("coloured");
        QTest::addColumn<QString>("icon");
        // Only the file drop has an icon without a colour of its own, and signing in shares the
        // key icon with data requests.
        QTest::newRow("pairing") << LockFlowKind::pairing << true << "link";
        QTest::newRow("fileDrop") << LockFlowKind::fileDrop << false << "attachFile";
        QTest::newRow("signIn") << LockFlowKind::signIn << true << "key";
        QTest::newRow("dataRequest") << LockFlowKind::dataRequest << true << "key";
    }
    void viewShowsPromptByKind()
    {
        QFETCH(LockFlowKind, kind);
        QFETCH(bool, coloured);
        QFETCH(QString, icon);
        // Lets the table name its icons as text. A name that is absent here would give a default
        // icon, so a new kind needs an entry in both places.
        const QMap<QString, mosswick::Icon> icons{{u"link"_qs, app::icons::link()},
                                                  {u"attachFile"_qs, app::icons::attachFile()},
                                                  {u"key"_qs, app::icons::vpnKeyOutlined()}};
        LockFixture f;
        qvtest::ScreenWindow w;
        app::RootScreens screens(f.lock);
        auto* lockScreen = new app::LockScreen(f.services(), {}, screens);
        w.root().push(new mosswick::PageRoute(lockScreen));
        // The flow starts while the lock screen is already shown, so the panel has to take up the
        // prompt at once; the checks below don't wait.
        QFuture<bool> flow = f.lock.runFlow([kind](std::function<void()> cancel) {
            app::LockFlowContext c;
            c.kind = kind;
            c.title = QStringLiteral("Unlock to pair with");
            c.subtitle = QStringLiteral("Companion");
            c.onCancel = std::move(cancel);
            return c;
        });
        const auto& prompt = lockScreen->scaffold()->panel()->options().promptPanel;
        QVERIFY(prompt);
        QCOMPARE(prompt->text, QStringLiteral("Unlock to pair with"));
        QCOMPARE(prompt->highlight, QStringLiteral("Companion"));
        QCOMPARE(prompt->closeTooltip, QStringLiteral("Cancel"));
        QCOMPARE(prompt->iconColor.isValid(), coloured);
        QVERIFY(prompt->icon == icons.value(icon));
        // The prompt's close button runs the flow's cancel function, which makes the future true.
        prompt->onClose();
        QCOMPARE(qvtest::await(flow), true);
        QVERIFY(!lockScreen->scaffold()->panel()->options().promptPanel);
        // Cancelling the flow takes away the prompt only. The application stays locked.
        QCOMPARE(f.lock.visibleCount(), 1);
    }

    // The view retries a deferred attempt when its window gains the focus.
    void viewRetriesOnFocus()
    {
        LockFixture f;
        f.flags.setBiometricsEnabled(true);
        // Without focus the first attempt is deferred, which gives the view something to retry.
        f.window.focused = false;
        qvtest::ScreenWindow w;
        app::RootScreens screens(f.lock);
        auto* lockScreen = new app::LockScreen(f.services(), {}, screens);
        w.root().push(new mosswick::PageRoute(lockScreen));
        QTRY_VERIFY_WITH_TIMEOUT(lockScreen->state().biometricsDeferred(), 5000);
        QCOMPARE(f.auth.calls, 0);
        // Set before the event, because the retry looks at the focus again. The event goes to the
        // top-level window, where the view has to notice it.
        f.window.focused = true;
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(lockScreen->window(), &activate);
        QTRY_COMPARE_WITH_TIMEOUT(f.auth.calls, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(f.lock.visibleCount(), 0, 5000);
    }

    void viewFingerprintKeyWithBiometrics()
    {
        LockFixture f;
        f.flags.setBiometricsEnabled(true);
        // A refusal keeps the lock on screen. A positive answer would unlock it and take the panel
        // away during the checks.
        f.auth.answer = false;
        qvtest::ScreenWindow w;
        app::RootScreens screens(f.lock);
        auto* lockScreen = new app::LockScreen(f.services(), {}, screens);
        w.root().push(new mosswick::PageRoute(lockScreen));
        // With biometrics enabled the pad gets an extra key, so the user can ask for another
        // attempt after a refusal.
        const auto& key = lockScreen->scaffold()->panel()->options().extraKeyIcon;
        QVERIFY(key);
        QCOMPARE(key->color, QColor::fromRgba(0xFF326AFB));
        QCOMPARE(key->size, 28.0);
    }
};

QV_TEST_CLASS(LockScreenTest)
#include "lock_screen_test.moc"
