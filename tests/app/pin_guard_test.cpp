/*
 * Checks PIN entry, the count of wrong PINs and the rules of the biometric prompt over real
 * stores, with fakes for the platform side. Each test builds its own fixture, so counts, slots and
 * records start fresh. An attempt goes through attemptPin, and its effect is then read from the
 * saved count, the active slot and the fixture's records of switches, wipes and warnings. The
 * tests rely on 1234 being the main PIN already. Attempts are awaited one by one, so each sees the
 * count left by the one before.
 */
#include "app/services/pin_guard.h"

#include "tests/support/pin_guard_fixture.h"

#include "base/encoding.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

using app::PinAttemptResult;
using app::ProfileSlot;

namespace {

using qvtest::pinOf;

// The guard over real stores; the switch and the wipe are recorded.
struct GuardFixture : qvtest::PinGuardFixture
{
    // With selectProfile true the attempt acts as the lock screen, where the other slot's PIN may
    // switch profiles; with false that PIN is just a wrong one.
    PinAttemptResult attempt(const char* pin, bool selectProfile = true)
    {
        return qvtest::await(guard.attemptPin(pinOf(pin), selectProfile));
    }
};

// Fails as long as inProgressFailures is above zero, then hands out the queued answers in order.
// Stopping only counts and does not clear the failures, so a test decides exactly how many calls
// fail.
class FakeAuth final : public app::LocalAuthentication
{
public:
    QList<bool> answers; // true = recognised; an empty list: in progress
    int inProgressFailures = 0;
    int calls = 0;
    int stops = 0;

    // A failing call uses up no answer: with one failure and answers {true}, the first call fails
    // and the second gives true.
    QFuture<bool> authenticate(const QString&, const std::optional<QString>&) override
    {
        ++calls;
        if (inProgressFailures > 0) {
            --inProgressFailures;
            // The error travels inside the future instead of being thrown by the call, so the
            // caller meets it only when it looks at the result.
            return QtFuture::makeExceptionalFuture<bool>(
                std::make_exception_ptr(app::AuthInProgressError(QStringLiteral("in progress"))));
        }
        return QtFuture::makeReadyFuture(answers.takeFirst());
    }
    QFuture<void> stopAuthentication() override
    {
        ++stops;
        return QtFuture::makeReadyFuture();
    }
};

class FakeWindow final : public app::WindowFocus
{
public:
    // Empty makes isFocused throw, as on a platform that has no window to ask.
    std::optional<bool> focused;
    // Empty means that no lifecycle state has been reported, which is not the same as false.
    std::optional<bool> resumed;
    bool isFocused() const override
    {
        if (!focused) {
            throw base::Error(QStringLiteral("no window"));
        }
        return *focused;
    }
    std::optional<bool> lifecycleResumed() const override { return resumed; }
};

} // namespace

class PinGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void savedPinsVerifyWithAFreshSaltEachTime()
    {
        qvtest::StateFixture f;
        app::PinVerifier verifier(*f.store);
        // With nothing saved, verification answers false rather than failing, and the length falls
        // back to 4.
        QVERIFY(!qvtest::await(verifier.hasPin()));
        QVERIFY(!qvtest::await(verifier.verifyPin(pinOf("1234"))));
        QCOMPARE(qvtest::await(verifier.pinLength()), 4);

        qvtest::await(verifier.savePin(pinOf("123456")));
        const auto salt = f.readSecure(ProfileSlot::main, QStringLiteral("pin_salt"));
        const auto hash = f.readSecure(ProfileSlot::main, QStringLiteral("pin_hash"));
        // The sizes are those of the decoded bytes: a 16-byte salt and the full 32 bytes of a
        // SHA-256 output.
        QCOMPARE(base::fromBase64(*salt).size(), 16);
        QCOMPARE(base::fromBase64(*hash).size(), 32);
        QCOMPARE(f.readSecure(ProfileSlot::main, QStringLiteral("pin_length")), QStringLiteral("6"));
        QCOMPARE(qvtest::await(verifier.pinLength()), 6);

        // Saving the same PIN again leaves the salt as the only thing that can change the hash.
        qvtest::await(verifier.savePin(pinOf("123456")));
        QVERIFY(f.readSecure(ProfileSlot::main, QStringLiteral("pin_salt")) != salt);
        QVERIFY(f.readSecure(ProfileSlot::main, QStringLiteral("pin_hash")) != hash);
        QVERIFY(qvtest::await(verifier.verifyPin(pinOf("123456"))));
        QVERIFY(!qvtest::await(verifier.verifyPin(pinOf("123457"))));
        QVERIFY(qvtest::await(verifier.hasPin()));
        QVERIFY(!qvtest::await(verifier.hasDecoyProfile()));
    }

    // The hash is PBKDF2-HMAC-SHA256 with 100000 rounds (checked against Python's hashlib).
    void hashIsTheStandardDerivation()
    {
        // A fixed salt makes the result repeatable. A change to the rounds, the PIN's encoding or
        // the output length would alter this hex, and PINs saved earlier would no longer verify.
        const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        QCOMPARE(app::pinHash(pinOf("1234"), salt).toByteArray().toHex(),
                 QByteArray("869e6c8350c5beb0acc399fbaac3b60d220433896b26a647734d0d8f1586e1fa"));
    }

    void badStoredVerifiersAreClearErrors()
    {
        qvtest::StateFixture f;
        app::PinVerifier verifier(*f.store);
        // A stored length that is no number is treated like a missing one and gives 4.
        f.writeSecure(ProfileSlot::main, QStringLiteral("pin_length"), "six");
        QCOMPARE(qvtest::await(verifier.pinLength()), 4);
        // A salt without its hash is not a usable verifier, so the answer is false and not an
        // error.
        f.writeSecure(ProfileSlot::main, QStringLiteral("pin_salt"), "AAAAAAAAAAAAAAAAAAAAAA==");
        QVERIFY(!qvtest::await(verifier.verifyPin(pinOf("1"))));
        f.writeSecure(ProfileSlot::main, QStringLiteral("pin_hash"), "%%not base64%%");
        // Without this flag the test would also pass if the call returned normally.
        bool failed = false;
        try {
            (void)qvtest::await(verifier.verifyPin(pinOf("1")));
        } catch (const base::FormatError& e) {
            failed = true;
            // The error must not repeat the stored text, which is part of the PIN verifier.
            QVERIFY(!e.message().contains(QStringLiteral("not base64")));
        }
        QVERIFY(failed);
    }

    void wrongPinsAreCountedUpToTheThreshold_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("wrongBeforeLast"); // wrong PINs that answer `wrong`
        QTest::addColumn<bool>("wipes");
        // Zero turns the wipe off: eight wrong PINs stay merely wrong and the count does not move.
        QTest::newRow("off") << 0 << 8 << false;
        // The very first wrong PIN wipes, so there is no earlier attempt at which to warn.
        QTest::newRow("one") << 1 << 0 << true;
        QTest::newRow("three") << 3 << 2 << true;
        // -1 is never written to the flags; it leaves the threshold unset, and the wipe then comes
        // with the fifth wrong PIN.
        QTest::newRow("default five") << -1 << 4 << true;
    }
    void wrongPinsAreCountedUpToTheThreshold()
    {
        QFETCH(int, threshold);
        QFETCH(int, wrongBeforeLast);
        QFETCH(bool, wipes);
        GuardFixture f;
        if (threshold >= 0) {
            f.flags.setPinWipeThreshold(threshold);
        }
        // Has to outlive the loop, since a screen that is gone gets no warning.
        QObject screen;
        for (int i = 1; i <= wrongBeforeLast; ++i) {
            QCOMPARE(f.attempt("0000"), PinAttemptResult::wrong);
            QCOMPARE(f.flags.pinFailedCount(), threshold == 0 ? 0 : i);
            // The warning is due when exactly one attempt is left: for threshold 3 it is false at
            // i = 1 and true at i = 2.
            const bool lastLeft = threshold != 0 && i == wrongBeforeLast;
            QCOMPARE(qvtest::await(f.guard.maybeWarnLastAttempt(&screen)), lastLeft);
        }
        QCOMPARE(f.wipes, 0);
        if (wipes) {
            QCOMPARE(f.attempt("0000"), PinAttemptResult::wiped);
            QCOMPARE(f.wipes, 1);
            // The wipe also takes the shell's ready flag down and clears the count, so counting
            // starts again from zero.
            QVERIFY(!f.shellReady.value());
            QCOMPARE(f.flags.pinFailedCount(), 0);
        }
        QCOMPARE(f.warnings, threshold != 0 && wrongBeforeLast > 0 ? 1 : 0);
    }

    void aRightPinResetsTheCountAndAGoneScreenGetsNoWarning()
    {
        GuardFixture f;
        f.flags.setPinWipeThreshold(3);
        QCOMPARE(f.attempt("9999"), PinAttemptResult::wrong);
        QCOMPARE(f.attempt("1234"), PinAttemptResult::ok);
        QCOMPARE(f.flags.pinFailedCount(), 0);
        // The count goes 1, 0, 1, 2 here. Without the reset this pair would bring it to 3 and the
        // second of them would wipe.
        QCOMPARE(f.attempt("9999"), PinAttemptResult::wrong);
        QCOMPARE(f.attempt("9999"), PinAttemptResult::wrong);
        QPointer<QObject> gone;
        {
            // Its destruction at the end of the block clears the QPointer, so the guard gets null
            // although one attempt is left.
            QObject screen;
            gone = &screen;
        }
        QVERIFY(!qvtest::await(f.guard.maybeWarnLastAttempt(gone)));
        QCOMPARE(f.warnings, 0);
    }

    // The decoy's own lower threshold does not count: the main slot's does.
    void theMainThresholdHoldsWhileTheDecoyIsActive()
    {
        GuardFixture f;
        qvtest::await(f.verifier.savePin(pinOf("5555"), ProfileSlot::decoy));
        f.flags.setPinWipeThreshold(5);
        // Goes behind the decoy prefix and leaves main's 5 alone. If this 3 counted, the third
        // attempt would wipe, not the fifth.
        f.flags.prefs(ProfileSlot::decoy).setInt(QStringLiteral("pin_wipe_threshold"), 3);
        f.scope.setActive(ProfileSlot::decoy);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(f.attempt("0000", false), PinAttemptResult::wrong);
        }
        QCOMPARE(f.attempt("0000", false), PinAttemptResult::wiped);
    }

    void theOtherSlotsPinSwitchesOnlyOnTheLockScreen()
    {
        GuardFixture f;
        qvtest::await(f.verifier.savePin(pinOf("5555"), ProfileSlot::decoy));
        QCOMPARE(f.attempt("0000"), PinAttemptResult::wrong);

        QCOMPARE(f.attempt("5555", false), PinAttemptResult::wrong); // outside the lock screen
        QCOMPARE(f.flags.pinFailedCount(), 2);
        QCOMPARE(f.attempt("5555"), PinAttemptResult::switched);
        QCOMPARE(f.flags.pinFailedCount(), 0);
        QCOMPARE(f.scope.current(), ProfileSlot::decoy);
        // A second scope over the same preferences acts as a restart and shows that the switch was
        // saved.
        app::ProfileScope restarted(f.prefs);
        restarted.load();
        QCOMPARE(restarted.current(), ProfileSlot::decoy);

        // With the decoy active, main's PIN is now the other slot's, so the way back is a switch
        // too.
        QCOMPARE(f.attempt("1234"), PinAttemptResult::switched);
        QCOMPARE(f.scope.current(), ProfileSlot::main);
        QCOMPARE(f.activated, (QList<ProfileSlot>{ProfileSlot::decoy, ProfileSlot::main}));
    }

    void theSamePinInBothSlotsStaysInTheActiveOne()
    {
        GuardFixture f;
        // Both slots now match 1234; the active one wins, giving ok and no switch.
        qvtest::await(f.verifier.savePin(pinOf("1234"), ProfileSlot::decoy));
        QCOMPARE(f.attempt("1234"), PinAttemptResult::ok);
        QVERIFY(f.activated.isEmpty());
    }

    void aFailingWipeLeavesTheCount()
    {
        GuardFixture f;
        f.flags.setPinWipeThreshold(2);
        QCOMPARE(f.attempt("0000"), PinAttemptResult::wrong);
        f.wipeFails = true;
        // The second wrong PIN reaches the threshold of 2 and starts the wipe, whose error comes
        // out of attemptPin's future. The count stays at 1, neither raised nor cleared, so one
        // more wrong PIN reaches the threshold again.
        QCOMPARE(qvtest::failureOf(f.guard.attemptPin(pinOf("0000"))), QStringLiteral("disk gone"));
        QCOMPARE(f.flags.pinFailedCount(), 1);
        QVERIFY(f.shellReady.value());
    }

    void anAuthenticationInProgressIsStoppedAndAskedOnce()
    {
        FakeAuth auth;
        auth.answers = {true};
        // An expected message that never arrives fails the test, so this also checks that the
        // retry is logged.
        QTest::ignoreMessage(QtDebugMsg, "[Biometric] authInProgress - stopAuthentication и повтор");
        auth.inProgressFailures = 1;
        QVERIFY(qvtest::await(app::authenticateBiometric(auth, QStringLiteral("Unlock"))));
        QCOMPARE(auth.calls, 2);
        QCOMPARE(auth.stops, 1);

        // The second failure is final.
        auth.inProgressFailures = 2;
        QTest::ignoreMessage(QtDebugMsg, "[Biometric] authInProgress - stopAuthentication и повтор");
        QCOMPARE(qvtest::failureOf(app::authenticateBiometric(auth, QStringLiteral("Unlock"))),
                 QStringLiteral("in progress"));
        // Two calls from the first run and two from this one: there was no third try.
        QCOMPARE(auth.calls, 4);
    }

    void thePromptFollowsTheFocusOrElseTheLifecycle()
    {
        FakeWindow window;
        window.focused = false;
        QVERIFY(!app::biometricPromptAllowedNow(window));
        window.focused = true;
        QVERIFY(app::biometricPromptAllowedNow(window));
        window.focused.reset();
        QTest::ignoreMessage(QtDebugMsg, "[Biometric] isFocused failed: no window");
        QVERIFY(app::biometricPromptAllowedNow(window)); // no state reported yet
        window.resumed = false;
        // Each registration covers a single message, so the second failing query needs its own.
        QTest::ignoreMessage(QtDebugMsg, "[Biometric] isFocused failed: no window");
        QVERIFY(!app::biometricPromptAllowedNow(window));
    }

    void resultsHaveTheirTextForm()
    {
        QCOMPARE(app::pinAttemptResultText(PinAttemptResult::switched), QStringLiteral("PinAttemptResult.switched"));
        QCOMPARE(app::pinAttemptResultText(PinAttemptResult::wiped), QStringLiteral("PinAttemptResult.wiped"));
    }
};

QV_TEST_CLASS(PinGuardTest)
#include "pin_guard_test.moc"
