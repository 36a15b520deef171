/*
 * Runs the pairing confirmation flow against a real lock state and prompt gate, with a recorded
 * window and a question whose answer the test supplies. The flow brings the window forward, waits
 * for any relock decision, goes through the lock screen if one is up, and then asks. Whichever way
 * it ends, the window, the biometric hold, the gate and the lock screen's prompt must all be let
 * go, which verifyReleased() checks. The last test builds the real question sheet instead.
 */
#include "app/ui/pairing_confirmation.h"

#include "app/generated/localizations_scope.h"
#include "app/ui/biometric_prompt_gate.h"
#include "app/ui/lock_state.h"

#include "base/errors.h"
#include "mosswick/src/text_view.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Keeps the calls in order, so tests can compare the whole sequence and see that always-on-top was
// switched off last. A failing focus() is still recorded before it throws.
class FakeWindow final : public app::PairingWindow
{
public:
    QStringList calls;
    bool failFocus = false;
    void show() override { calls << u"show"_s; }
    void setAlwaysOnTop(bool onTop) override { calls << (onTop ? u"onTop"_s : u"offTop"_s); }
    void focus() override
    {
        calls << u"focus"_s;
        if (failFocus) {
            throw base::Error(u"no focus"_s);
        }
    }
};

// The pairing flow over fakes, run inside the prompt gate as the root runs it.
struct Pairing
{
    QWidget root;
    app::LockState lock;
    app::BiometricPromptGate gate;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    int asked = 0;
    // Minus one means the question was never asked, which a hold count of 0 could not show.
    int holdWhileAsking = -1;
    std::shared_ptr<QPromise<bool>> answer = std::make_shared<QPromise<bool>>();

    Pairing() { new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"en"), &root); }

    // Call it once per object, since the answer promise can be started and finished only once. The
    // lambdas keep a pointer to this object, so it must outlive the flow, while prompts and
    // request are copied into the gate's callback.
    QFuture<bool> run(const app::PairingRequest& request = {u"Parlune"_s, u"1234"_s, std::nullopt})
    {
        answer->start();
        app::PairingPrompts prompts{lock, window, [this]() { return &root; },
                                    [this](QWidget*, const app::PairingRequest&) {
                                        ++asked;
                                        // The count is sampled at the moment of asking, because by
                                        // the end of the flow it is back to 0 either way.
                                        holdWhileAsking = lock.holdBiometrics();
                                        return answer->future();
                                    }};
        return gate.run<bool>([prompts, request]() { return app::runPairingFlow(prompts, request); });
    }

    void say(bool yes)
    {
        // The result has to go in before finish(); a finished promise ignores later results.
        answer->addResult(yes);
        answer->finish();
    }

    void verifyReleased() const
    {
        QCOMPARE(lock.holdBiometrics(), 0);
        QCOMPARE(gate.activeCount(), 0);
        QVERIFY(!lock.flowContext());
        // last() needs a non-empty list, so this check also relies on the flow having touched the
        // window.
        QCOMPARE(window->calls.last(), u"offTop"_s);
    }
};

} // namespace

class PairingConfirmationTest final : public QObject
{
    Q_OBJECT

private slots:
    void unlockedItAsksAtOnce_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void unlockedItAsksAtOnce()
    {
        QFETCH(bool, yes);
        Pairing p;
        QFuture<bool> answer = p.run();
        // The question is already up when run() returns, without a turn of the event loop.
        QCOMPARE(p.asked, 1);
        QCOMPARE(p.holdWhileAsking, 0); // the hold covers bringing the window forward only
        QCOMPARE(p.gate.activeCount(), 1);
        p.say(yes);
        QCOMPARE(qvtest::await(answer), yes);
        QCOMPARE(p.window->calls, (QStringList{u"show"_s, u"onTop"_s, u"focus"_s, u"offTop"_s}));
        p.verifyReleased();
    }

    // While locked, the lock screen shows a pairing prompt first: cancelling it
    // answers false and asks nothing.
    void lockedCancelAnswersFalseWithoutAsking()
    {
        Pairing p;
        // The returned handle keeps the lock screen up for as long as it lives, so it must be held
        // in a variable even where it isn't used again.
        auto shown = p.lock.present(false);
        QFuture<bool> answer = p.run({u"<b>Parlune</b>"_s, u"4321"_s, std::nullopt});
        QVERIFY(p.lock.flowContext());
        // This refers into the lock state, which drops the context when the flow ends, so it is
        // read only before the cancel.
        const app::LockFlowContext& prompt = *p.lock.flowContext();
        QCOMPARE(prompt.kind, app::LockFlowKind::pairing);
        QCOMPARE(prompt.subtitle, u"<b>Parlune</b>"_s);
        // The companion's name reaches title, subtitle and reason with its tags unchanged; drawing
        // it as plain text is left to whoever shows it.
        QVERIFY(prompt.title.contains(u"<b>Parlune</b>"_s));
        QVERIFY(prompt.reason && prompt.reason->contains(u"<b>Parlune</b>"_s));
        QVERIFY(!prompt.avatar); // no picture sent
        prompt.onCancel();
        QCOMPARE(qvtest::await(answer), false);
        QCOMPARE(p.asked, 0);
        // Cancelling the pairing must not unlock: the lock screen stays up.
        QCOMPARE(p.lock.visibleCount(), 1);
        p.verifyReleased();
    }

    void lockedThenUnlockedAsks()
    {
        Pairing p;
        auto shown = p.lock.present(false);
        QFuture<bool> answer = p.run();
        QCOMPARE(p.asked, 0);
        // Letting go of the handle takes the lock screen away, and the waiting flow asks at once.
        shown.reset();
        QCOMPARE(p.asked, 1);
        p.say(true);
        QCOMPARE(qvtest::await(answer), true);
        p.verifyReleased();
    }

    // A relock decision still pending is awaited: when it pushed a lock, the
    // pairing goes through the lock screen's prompt.
    void aPendingRelockDecisionIsAwaited()
    {
        Pairing p;
        QPromise<bool> decision;
        decision.start();
        p.lock.setPendingRelockVerdict(decision.future());
        QFuture<bool> answer = p.run();
        QCOMPARE(p.lock.holdBiometrics(), 1); // no biometric prompt of its own meanwhile
        p.lock.countAhead();
        // The lock goes up before the decision is resolved, so the flow finds it in place when it
        // resumes. Had the flow not waited, it would have seen no lock and asked directly.
        auto pushed = p.lock.present(true);
        decision.addResult(true);
        decision.finish();
        QTRY_VERIFY_WITH_TIMEOUT(p.lock.flowContext() != nullptr, 5000);
        // The hold ends once the lock screen has the prompt, or its own biometric unlock would
        // stay blocked.
        QCOMPARE(p.lock.holdBiometrics(), 0);
        p.lock.flowContext()->onCancel();
        QCOMPARE(qvtest::await(answer), false);
        p.verifyReleased();
    }

    void failuresReleaseEverything()
    {
        Pairing p;
        p.window->failFocus = true;
        QFuture<bool> answer = p.run();
        // The window counts as raised once always-on-top was on, so it is dropped.
        p.answer->setException(std::make_exception_ptr(base::Error(u"sheet failed"_s)));
        p.answer->finish();
        // The failure travels through the future and is thrown again when awaited, and the
        // releases must have happened all the same.
        QVERIFY_THROWS_EXCEPTION(base::Error, qvtest::await(answer));
        p.verifyReleased();
    }

    // The name is the companion's own text: the sheet draws it as it is. A client
    // without a picture shows only the spaced digits.
    void theQuestionShowsTheNameAsTextAndTheSpacedCode()
    {
        QWidget root;
        root.resize(400, 800);
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"en"), &root);
        root.show();
        QFuture<bool> answer =
            app::askPairingConfirmation(&root, {u"<i>Evil</i> & co"_s, u"1234"_s, std::nullopt});
        // The sheet may appear only after the event loop has run, so the test waits for the code
        // view.
        QTRY_VERIFY_WITH_TIMEOUT(root.findChild<QWidget*>(u"pairingCode"_s) != nullptr, 5000);
        const auto* code = root.findChild<mosswick::TextView*>(u"pairingCode"_s);
        QCOMPARE(code->text(), u"1 2 3 4"_s);
        QVERIFY(!root.findChild<QWidget*>(u"pairingAvatar"_s));
        bool nameShown = false;
        // The name stands inside a longer sentence in some view, so all of them are searched.
        // Finding the raw tags shows that the name was not altered on its way to the sheet.
        for (const mosswick::TextView* text : root.findChildren<mosswick::TextView*>()) {
            nameShown = nameShown || text->text().contains(u"<i>Evil</i> & co"_s);
        }
        QVERIFY(nameShown);
        // Showing the sheet gives no answer by itself; the future stays open until someone
        // decides.
        QVERIFY(!answer.isFinished());
        // The code is text, not a number, so its leading zeros survive.
        QCOMPARE(app::spacedPairingCode(u"0042"_s), u"0 0 4 2"_s);
    }
};

QV_TEST_CLASS(PairingConfirmationTest)
#include "pairing_confirmation_test.moc"
