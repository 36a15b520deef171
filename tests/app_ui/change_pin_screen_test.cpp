/*
 * Types PINs into the state behind the PIN change screen, then drives the built page through its
 * pad in the same way. An accepted change passes the steps current, fresh and confirm, and a
 * refused PIN leaves the state at, or sends it back to, a step that the tests check. ChangeFixture
 * lends its guard, verifier and scope to the state and turns the outcome callbacks into words in
 * `routes`. A test therefore reads three things after typing: the step, the recorded words, and
 * which PIN the verifier still accepts.
 */
#include "app/ui/change_pin_screen.h"

#include "tests/app_ui/pin_screen_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include "mosswick/src/empty_states.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/text_view.h"

#include <QTest>

#include <algorithm>

using app::ChangePinScreenState;
using app::ProfileSlot;
using qvtest::pinOf;
using Step = ChangePinScreenState::Step;

namespace {

// The default constructor gives main the PIN 1234 and the decoy 5678. Passing false leaves the
// decoy without a PIN, which decides whether the length may change.
struct ChangeFixture : qvtest::PinScreenFixture
{
    using PinScreenFixture::PinScreenFixture;

    app::ChangePinServices services()
    {
        return {guard, verifier, scope, [this]() {
                    auto* w = new QWidget;
                    w->setObjectName(QStringLiteral("WelcomeScreen"));
                    return w;
                }};
    }

    // A state whose routes are recorded; `started` false: nothing read yet.
    std::unique_ptr<ChangePinScreenState> screen(bool started = true)
    {
        // The callbacks capture this fixture, so it has to outlive the state. The tests ensure
        // that by declaring the fixture first, since locals are destroyed in reverse order.
        ChangePinScreenState::Routes r;
        r.pin.restartAtWelcome = [this]() { routes << QStringLiteral("welcome"); };
        r.pin.warnLastAttempt = [this]() { routes << QStringLiteral("warn"); };
        r.pin.showStorageError = [this](const QString&) { routes << QStringLiteral("storageError"); };
        r.refuseOtherProfilesPin = [this](ProfileSlot current) {
            routes << QStringLiteral("sameAsOther:") + app::profileSlotName(current);
        };
        r.changed = [this]() { routes << QStringLiteral("changed"); };
        auto s = std::make_unique<ChangePinScreenState>(services(), std::move(r));
        // start() asks whether the other profile has a PIN. Without it otherHasPin() stays nullopt
        // until a new PIN is typed.
        if (started) {
            s->start();
        }
        return s;
    }

    bool opens(const char* pin, ProfileSlot slot) { return qvtest::await(verifier.verifyPin(pinOf(pin), slot)); }
};

// Whether a text of the window (a sheet's, a toast's) says exactly this.
bool shows(const qvtest::ScreenWindow& w, const QString& text)
{
    // Searching from window() also reaches texts outside the host widget's own subtree. Visibility
    // is not checked, so a hidden view with this text counts too.
    const QList<mosswick::TextView*> views = w.widget->window()->findChildren<mosswick::TextView*>();
    return std::any_of(views.cbegin(), views.cend(), [&](const mosswick::TextView* v) { return v->text() == text; });
}

} // namespace

class ChangePinScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutDecoyTheNewLengthIsFree()
    {
        ChangeFixture f(false);
        auto s = f.screen();
        // The answer arrives asynchronously, and nullopt means not known yet. The test waits for
        // an explicit false before it relies on the length being free.
        QTRY_COMPARE_WITH_TIMEOUT(s->otherHasPin(), std::optional<bool>(false), 5000);
        QVERIFY(!s->offersLengthChange()); // not at the current PIN
        QVERIFY(f.enter(*s, "1234"));
        QCOMPARE(s->step(), Step::fresh);
        QVERIFY(s->offersLengthChange());
        QVERIFY(!s->showsLengthLock());
        s->setNewLength(6);
        QCOMPARE(s->pinLength(), 6);
        QVERIFY(f.enter(*s, "246813"));
        QCOMPARE(s->step(), Step::confirm);
        QVERIFY(!s->offersLengthChange());
        QVERIFY(f.enter(*s, "246813"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("changed")});
        // The old PIN fails, the new one opens, with its length.
        QVERIFY(!f.opens("1234", ProfileSlot::main));
        // Unlocking through the guard and reading the length back show that the six digits and the
        // stored length were changed together.
        QCOMPARE(qvtest::await(f.guard.attemptPin(pinOf("246813"))), app::PinAttemptResult::ok);
        QCOMPARE(qvtest::await(f.verifier.pinLength(ProfileSlot::main)), 6);
    }

    void withDecoyTheLengthIsFixed()
    {
        ChangeFixture f;
        auto s = f.screen();
        QVERIFY(f.enter(*s, "1234"));
        QTRY_COMPARE_WITH_TIMEOUT(s->otherHasPin(), std::optional<bool>(true), 5000);
        QVERIFY(!s->offersLengthChange());
        QVERIFY(s->showsLengthLock());
        // While the other profile has a PIN the request is ignored without an error: pinLength()
        // stays 4, and four digits complete the next entry.
        s->setNewLength(6);
        QCOMPARE(s->pinLength(), 4);
        QVERIFY(f.enter(*s, "2468"));
        QVERIFY(!s->showsLengthLock()); // only at the new PIN
    }

    void theOtherProfilesPinIsRefused_data()
    {
        QTest::addColumn<ProfileSlot>("current");
        QTest::addColumn<QString>("currentPin");
        QTest::addColumn<QString>("otherPin");
        QTest::newRow("main current, the duress PIN") << ProfileSlot::main << "1234"
                                                      << "5678";
        QTest::newRow("decoy current, the main PIN") << ProfileSlot::decoy << "5678"
                                                     << "1234";
    }
    void theOtherProfilesPinIsRefused()
    {
        QFETCH(ProfileSlot, current);
        QFETCH(QString, currentPin);
        QFETCH(QString, otherPin);
        ChangeFixture f;
        f.scope.setActive(current);
        auto s = f.screen();
        QVERIFY(f.enter(*s, qPrintable(currentPin)));
        // The step stays at fresh, so the user can type another PIN at once. The current PIN must
        // still open its profile afterwards, which shows that nothing was written before the
        // refusal.
        QVERIFY(!f.enter(*s, qPrintable(otherPin)));
        QCOMPARE(f.routes, QStringList{QStringLiteral("sameAsOther:") + app::profileSlotName(current)});
        QCOMPARE(s->step(), Step::fresh);
        QVERIFY(f.opens(qPrintable(currentPin), current));
    }

    // The other profile's answer had not come when the new PIN was typed.
    void aPinTypedBeforeTheOtherProfilesAnswerIsStillChecked()
    {
        ChangeFixture f;
        auto s = f.screen(false);
        QVERIFY(f.enter(*s, "1234"));
        QCOMPARE(s->otherHasPin(), std::nullopt);
        // Entering the new PIN has to obtain the missing answer itself before it decides. That is
        // why otherHasPin() turns from nullopt to true without start().
        QVERIFY(!f.enter(*s, "5678"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("sameAsOther:main")});
        QCOMPARE(s->step(), Step::fresh);
        QCOMPARE(s->otherHasPin(), std::optional<bool>(true));
    }

    void inTheDecoyTheMainPinIsWrongAndCounts()
    {
        ChangeFixture f;
        f.scope.setActive(ProfileSlot::decoy);
        auto s = f.screen();
        // The current PIN is checked against the active profile alone. 1234 opens main, yet here
        // it raises the failure count from 0 to 1 and must not switch the scope to main.
        QVERIFY(!f.enter(*s, "1234"));
        QCOMPARE(f.flags.pinFailedCount(), 1);
        QCOMPARE(f.routes, QStringList{QStringLiteral("warn")});
        QCOMPARE(s->step(), Step::current);
        QCOMPARE(f.scope.current(), ProfileSlot::decoy);
        QVERIFY(f.activated.isEmpty());
    }

    void aMismatchAsksForTheNewPinAgain()
    {
        ChangeFixture f;
        auto s = f.screen();
        QVERIFY(f.enter(*s, "1234"));
        QVERIFY(f.enter(*s, "4321"));
        // 4321 was entered first, so 4322 does not match and both are dropped. Had 4321 been kept,
        // the next 4322 would be compared with it instead of leading to the confirm step.
        QVERIFY(!f.enter(*s, "4322"));
        QCOMPARE(s->step(), Step::fresh);
        // The first new PIN is forgotten: it has to be typed twice again.
        QVERIFY(f.enter(*s, "4322"));
        QCOMPARE(s->step(), Step::confirm);
        QVERIFY(!f.enter(*s, "4321"));
        QCOMPARE(s->step(), Step::fresh);
        QVERIFY(f.routes.isEmpty());
        QVERIFY(f.opens("1234", ProfileSlot::main));
    }

    void wipeAndFailingCheck()
    {
        ChangeFixture f;
        f.flags.setPinWipeThreshold(3);
        // With one failure already counted and a limit of 3, the check on damaged storage must
        // leave the count at 1. After the repair two wrong PINs raise it to 2 and then 3, and the
        // wipe happens exactly once.
        f.flags.setPinFailedCount(1);
        const std::function<void()> repair = f.damageMainPin();
        auto s = f.screen();
        QVERIFY(!f.enter(*s, "1111"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("storageError")});
        QCOMPARE(f.flags.pinFailedCount(), 1);
        repair();
        QVERIFY(!f.enter(*s, "1111"));
        QVERIFY(!f.enter(*s, "1111"));
        QCOMPARE(f.wipes, 1);
        QCOMPARE(f.routes.last(), QStringLiteral("welcome"));
    }

    // -- The view

    void viewStepsCardAndToast()
    {
        ChangeFixture f;
        qvtest::ScreenWindow w;
        // The future stays pending while the page is open and yields true once the PIN is changed,
        // so it is awaited only after the last entry.
        QFuture<bool> changed = app::openChangePinScreen(w.widget.get(), f.services());
        QTRY_VERIFY_WITH_TIMEOUT(w.find<app::ChangePinScreen>(), 5000);
        app::ChangePinScreen* page = w.find<app::ChangePinScreen>();
        mosswick::PinPadPanel* pad = page->frame().scaffold()->panel();
        QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->pinCurrentPrompt()));
        // An empty onLengthChanged means the pad has no way to change the length. It is empty at
        // the current PIN, and later too because the decoy's PIN fixes the length.
        QVERIFY(!pad->options().onLengthChanged);
        QVERIFY(!page->frame().card());

        // The tests call the pad's completion callback directly and await its answer: true accepts
        // the digits, false refuses them.
        QVERIFY(qvtest::await(pad->options().onCompleted(pinOf("1234"))));
        QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->pinNewPrompt()));
        // The card depends on the asynchronous answer about the other profile, so it may appear
        // later than the new prompt.
        QTRY_VERIFY_WITH_TIMEOUT(page->frame().card(), 5000);
        QCOMPARE(page->frame().card()->objectName(), QStringLiteral("pinLengthLockedByDuress"));
        QVERIFY(!pad->options().onLengthChanged);

        QVERIFY(!qvtest::await(pad->options().onCompleted(pinOf("5678"))));
        QTRY_VERIFY_WITH_TIMEOUT(shows(w, w.texts()->pinSameAsDuress()), 5000);
        w.top()->close(); // the notice, as its close button does
        // Closing the notice must lead back to the same page object with its progress kept, not to
        // a new page that would ask for the current PIN again.
        QTRY_COMPARE_WITH_TIMEOUT(w.find<app::ChangePinScreen>(), page, 5000);

        QVERIFY(qvtest::await(pad->options().onCompleted(pinOf("2468"))));
        QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->pinRepeatNewPrompt()));
        QVERIFY(!page->frame().card());
        QVERIFY(qvtest::await(pad->options().onCompleted(pinOf("2468"))));
        QCOMPARE(qvtest::await(changed), true);
        // The page is destroyed after the change, so `page` and `pad` must not be used from here
        // on. The toast is looked up in the window, which outlives the page.
        QTRY_VERIFY_WITH_TIMEOUT(!w.widget->findChild<app::ChangePinScreen*>(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(w, w.texts()->pinChanged()), 5000);
        QVERIFY(f.opens("2468", ProfileSlot::main));
    }
};

QV_TEST_CLASS(ChangePinScreenTest)
#include "change_pin_screen_test.moc"
