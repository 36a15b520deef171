/*
 * Runs the owner confirmation as a caller sees it: app::confirmOwner opens over a window, and its
 * future answers true or false. An accepted fingerprint answers without a page; otherwise a PIN
 * page comes up, and the future stays pending until the owner is confirmed, goes back or the data
 * is wiped. The page appears some time after the call, so the tests poll for it and then drive its
 * panel or state directly. Each test creates its fixture before the window, so the window goes
 * first and its pages never outlive the services they use.
 */
#include "app/ui/confirm_owner.h"

#include "tests/app_ui/pin_screen_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"

#include <QTest>

using app::ProfileSlot;
using qvtest::pinOf;

namespace {

struct OwnerFixture : qvtest::PinScreenFixture
{
    int welcomes = 0;

    app::ConfirmOwnerServices services()
    {
        // The last entry builds the screen shown after a wipe. It counts its calls and names the
        // widget, so a test can tell both that it was built and that it is on top.
        return {guard, verifier, flags, auth, window, promptGate(), [this]() {
                    ++welcomes;
                    auto* w = new QWidget;
                    w->setObjectName(QStringLiteral("WelcomeScreen"));
                    return w;
                }};
    }
};

app::ConfirmPinScreen* pinPage(qvtest::ScreenWindow& w)
{
    return w.find<app::ConfirmPinScreen>();
}

} // namespace

class ConfirmOwnerTest : public QObject
{
    Q_OBJECT

private slots:
    void fingerprintConfirmsWithoutPinPage()
    {
        OwnerFixture f;
        f.flags.setBiometricsEnabled(true);
        qvtest::ScreenWindow w;
        const int depth = w.root().depth();
        QVERIFY(qvtest::await(app::confirmOwner(w.widget.get(), QStringLiteral("Show the phrase"), f.services())));
        QCOMPARE(f.prompts, 1);
        QCOMPARE(f.auth.lastReason, QStringLiteral("Show the phrase"));
        // An unchanged depth shows that no PIN page was left on the navigator.
        QCOMPARE(w.root().depth(), depth);
    }

    void cancelledFingerprintAsksForThePin()
    {
        OwnerFixture f;
        f.flags.setBiometricsEnabled(true);
        f.auth.answer = false;
        qvtest::ScreenWindow w;
        QFuture<bool> confirmed = app::confirmOwner(w.widget.get(), QStringLiteral("Delete"), f.services());
        QTRY_VERIFY_WITH_TIMEOUT(pinPage(w), 5000);
        app::ConfirmPinScreen* page = pinPage(w);
        // With biometrics enabled the page keeps an extra key, although the prompt has just been
        // refused.
        QVERIFY(page->scaffold()->panel()->options().extraKeyIcon);
        QCOMPARE(page->scaffold()->panel()->options().subtitle, std::optional<QString>(u"Enter your PIN code"_qs));
        QVERIFY(qvtest::await(page->scaffold()->panel()->options().onCompleted(pinOf("1234"))));
        QCOMPARE(qvtest::await(confirmed), true);
    }

    // Without window focus the prompt is put off, not refused: no call is made until the window
    // has focus again and resumed() is called, and then exactly one.
    void unfocusedWindowDefersThePrompt()
    {
        OwnerFixture f;
        f.flags.setBiometricsEnabled(true);
        f.window.focused = false;
        qvtest::ScreenWindow w;
        QFuture<bool> confirmed = app::confirmOwner(w.widget.get(), QStringLiteral("Delete"), f.services());
        QTRY_VERIFY_WITH_TIMEOUT(pinPage(w), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(pinPage(w)->state().biometricsDeferred(), 5000);
        QCOMPARE(f.auth.calls, 0);
        f.window.focused = true;
        pinPage(w)->state().resumed();
        QCOMPARE(qvtest::await(confirmed), true);
        QCOMPARE(f.auth.calls, 1);
    }

    // A PIN that opens another profile is still wrong here. It adds to the failed count, switches
    // no profile and leaves the question open for another try.
    void otherProfilesPinIsWrongAndCounts()
    {
        OwnerFixture f;
        qvtest::ScreenWindow w;
        QFuture<bool> confirmed = app::confirmOwner(w.widget.get(), QStringLiteral("Delete"), f.services());
        QTRY_VERIFY_WITH_TIMEOUT(pinPage(w), 5000);
        app::ConfirmPinScreen* page = pinPage(w);
        QVERIFY(!page->scaffold()->panel()->options().extraKeyIcon);
        QVERIFY(page->scaffold()->panel()->options().showClearKey);
        QVERIFY(!qvtest::await(page->state().pinCompleted(pinOf("5678"))));
        QCOMPARE(f.flags.pinFailedCount(), 1);
        QCOMPARE(f.scope.current(), ProfileSlot::main);
        QVERIFY(f.activated.isEmpty());
        QVERIFY(!confirmed.isFinished());
    }

    void backActionAnswersFalse()
    {
        OwnerFixture f;
        qvtest::ScreenWindow w;
        QFuture<bool> confirmed = app::confirmOwner(w.widget.get(), QStringLiteral("Delete"), f.services());
        QTRY_VERIFY_WITH_TIMEOUT(pinPage(w), 5000);
        // Leaving the page has to finish the future with false; a caller would otherwise wait for
        // good.
        QVERIFY(w.root().maybePop());
        QCOMPARE(qvtest::await(confirmed), false);
    }

    void wipeRestartsAtWelcome()
    {
        OwnerFixture f;
        // With a threshold of 1 the first wrong PIN already wipes. The caller still gets its
        // answer, false, after the welcome screen has replaced the pages.
        f.flags.setPinWipeThreshold(1);
        qvtest::ScreenWindow w;
        QFuture<bool> confirmed = app::confirmOwner(w.widget.get(), QStringLiteral("Delete"), f.services());
        QTRY_VERIFY_WITH_TIMEOUT(pinPage(w), 5000);
        QVERIFY(!qvtest::await(pinPage(w)->state().pinCompleted(pinOf("1111"))));
        QCOMPARE(f.wipes, 1);
        QCOMPARE(f.welcomes, 1);
        QTRY_VERIFY_WITH_TIMEOUT(w.top()->findChild<QWidget*>(QStringLiteral("WelcomeScreen")), 5000);
        QCOMPARE(qvtest::await(confirmed), false);
    }
};

QV_TEST_CLASS(ConfirmOwnerTest)
#include "confirm_owner_test.moc"
