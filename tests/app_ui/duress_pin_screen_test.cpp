/*
 * Walks the duress PIN setup from the main PIN, through a new PIN, to its repeat, first on the
 * state class and finally through the view. When no decoy profile exists, a correct repeat makes a
 * phrase, waits for the key derivation, copies the settings and saves the PIN last. With an
 * existing decoy only its PIN is replaced. DuressFixture stands in for the derivation and writes
 * each callback into a shared list of routes, so tests can compare both what happened and in which
 * order.
 */
#include "app/ui/duress_pin_screen.h"

#include "tests/app_ui/pin_screen_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/test_main.h"

#include "app/ui/onboarding/onboarding_state.h"
#include "hollin/src/bip39.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/navigator.h"
#include "mosswick/src/pin_pad.h"

#include <QPromise>
#include <QTest>

#include <memory>

using app::DuressPinScreenState;
using app::ProfileSlot;
using qvtest::pinOf;
using Step = DuressPinScreenState::Step;

namespace {

// Built with false it starts without a decoy profile, so the screen has to create one. The default
// gives a decoy that already exists, as the replacement test needs.
struct DuressFixture : qvtest::PinScreenFixture
{
    using PinScreenFixture::PinScreenFixture;

    // The decoy profile's preference, read without switching to it.
    template <class Read> auto inDecoy(Read read)
    {
        // Ends on the main profile whatever was adopted before, so call it only while main is in
        // use. The value is read completely before switching back, so the reader must not return
        // something that looks it up later.
        scope.adopt(ProfileSlot::decoy);
        auto value = read();
        scope.adopt(ProfileSlot::main);
        return value;
    }

    // The key-derivation sheet's stand-in: what it was given and what stood
    // when it was asked; it answers at once, or when the test settles it.
    struct Derivation
    {
        QStringList words;
        bool decoyHadPin = false;
        // Taken from the decoy's archiveMigrated flag, which these tests use as the sign that the
        // settings have been copied.
        bool decoySettingsCopied = false;
    };
    QList<Derivation> derivations;
    // Used only while held is empty; otherwise the test supplies the result through the promise.
    bool deriveAnswer = true;
    std::shared_ptr<QPromise<bool>> held;

    QFuture<bool> derive(const base::SecretBytes& phrase)
    {
        // The snapshot is taken before any answer is given, so it shows what had already been
        // stored at the moment the derivation was asked for. The words are copied out because the
        // phrase is only lent for the call.
        derivations << Derivation{app::phraseWords(phrase), qvtest::await(verifier.hasPin(ProfileSlot::decoy)),
                                  inDecoy([this]() { return flags.archiveMigrated(); })};
        if (held) {
            held->start();
            return held->future();
        }
        return QtFuture::makeReadyFuture(deriveAnswer);
    }

    // Returns a started state at the step that asks for the main PIN. Its callbacks point back
    // into the fixture, so the state must be destroyed first; tests get this by declaring the
    // fixture before it.
    std::unique_ptr<DuressPinScreenState> screen()
    {
        DuressPinScreenState::Routes r;
        r.pin.restartAtWelcome = [this]() { routes << QStringLiteral("welcome"); };
        r.pin.warnLastAttempt = [this]() { routes << QStringLiteral("warn"); };
        r.pin.showStorageError = [this](const QString&) { routes << QStringLiteral("storageError"); };
        r.refuseMainPin = [this]() { routes << QStringLiteral("sameAsMain"); };
        r.enabled = [this]() { routes << QStringLiteral("enabled"); };
        auto s = std::make_unique<DuressPinScreenState>(
            guard, verifier, flags, [this](const base::SecretBytes& phrase) { return derive(phrase); }, std::move(r));
        s->start();
        return s;
    }

    // Asks the verifier directly and does not go through the guard, whose attempts can end in a
    // profile switch.
    bool opens(const char* pin, ProfileSlot slot) { return qvtest::await(verifier.verifyPin(pinOf(pin), slot)); }

};

} // namespace

class DuressPinScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // The new PIN takes its length from the main PIN, here six digits. The test goes on to show
    // that a wrong main PIN is counted like any failed attempt.
    void theLengthIsTheMainPins()
    {
        DuressFixture f(false);
        qvtest::await(f.verifier.savePin(pinOf("123456"), ProfileSlot::main));
        auto s = f.screen();
        // The length is found asynchronously after start(), hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(s->pinLength(), 6, 5000);
        QVERIFY(!f.enter(*s, "1111"));
        QCOMPARE(f.flags.pinFailedCount(), 1);
        QCOMPARE(f.routes, QStringList{QStringLiteral("warn")});
        QVERIFY(f.enter(*s, "123456"));
        QCOMPARE(s->step(), Step::fresh);
        // The same digits that were just accepted as the main PIN are refused as the new one,
        // since one PIN cannot open two profiles. The step stays at fresh, so another can be typed
        // straight away.
        QVERIFY(!f.enter(*s, "123456"));
        QCOMPARE(f.routes.last(), QStringLiteral("sameAsMain"));
        QCOMPARE(s->step(), Step::fresh);
        QVERIFY(f.enter(*s, "654321"));
        QCOMPARE(s->step(), Step::confirm);
    }

    void theFirstTimeCreatesTheDecoyThenItsSettingsThenItsPin()
    {
        DuressFixture f(false);
        // These four values are set on the main profile before the screen exists, so finding them
        // in the decoy later shows that they were copied.
        f.flags.setThemeModeKey(QStringLiteral("dark"));
        f.flags.setLocaleCode(QStringLiteral("fr"));
        f.flags.setPinWipeThreshold(7);
        f.flags.setRelockSeconds(60);
        // Capturing starts before the screen is made, so that everything logged from the creation
        // of the phrase onwards is included.
        const qvtest::CapturedLog log(qvtest::CapturedLog::Kinds::all);
        auto s = f.screen();
        // The three entries are the main PIN, the new PIN and its repeat. Only the last one starts
        // the derivation.
        QVERIFY(f.enter(*s, "1234"));
        QVERIFY(f.enter(*s, "5678"));
        QVERIFY(f.enter(*s, "5678"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("enabled")});
        QCOMPARE(f.derivations.size(), 1);
        const DuressFixture::Derivation& d = f.derivations.first();
        QVERIFY(hollin::bip39::validateMnemonic(d.words));
        // At the time of the derivation neither the PIN nor the settings were there. Saving the
        // PIN last means that an interrupted setup leaves no decoy that could be opened.
        QVERIFY(!d.decoyHadPin);
        QVERIFY(!d.decoySettingsCopied);
        // Afterwards: the settings copied, and the PIN opens the decoy.
        QCOMPARE(f.inDecoy([&]() { return f.flags.themeModeKey(); }), QStringLiteral("dark"));
        QCOMPARE(f.inDecoy([&]() { return f.flags.localeCode(); }), std::optional<QString>(QStringLiteral("fr")));
        QCOMPARE(f.flags.pinWipeThreshold(ProfileSlot::decoy), 7);
        QCOMPARE(f.inDecoy([&]() { return f.flags.relockSeconds(); }), 60);
        QVERIFY(f.inDecoy([&]() { return f.flags.archiveMigrated(); }));
        QVERIFY(f.opens("5678", ProfileSlot::decoy));
        // Through the guard, the same PIN now leads to a switch of profile. This comes after the
        // inDecoy reads, because those put the scope back on main.
        QCOMPARE(qvtest::await(f.guard.attemptPin(pinOf("5678"), true)), app::PinAttemptResult::switched);
        // The phrase reached no log line.
        for (const QString& line : log.lines()) {
            // Looks for the whole phrase and for its first two words together. A single word would
            // be a poor test, as BIP39 words are ordinary English words that may occur in harmless
            // lines.
            QVERIFY2(!line.contains(d.words.join(u' ')) && !line.contains(d.words.first() + u' ' + d.words[1]),
                     qPrintable(line));
        }
    }

    // A derivation that answers false makes the repeat fail and returns to the choice of a new
    // PIN. Neither the profile nor its settings may exist afterwards.
    void aFailedDerivationGoesBackAndSavesNothing()
    {
        DuressFixture f(false);
        f.deriveAnswer = false;
        auto s = f.screen();
        QVERIFY(f.enter(*s, "1234"));
        QVERIFY(f.enter(*s, "5678"));
        QVERIFY(!f.enter(*s, "5678"));
        QCOMPARE(s->step(), Step::fresh);
        QVERIFY(!qvtest::await(f.verifier.hasDecoyProfile()));
        QVERIFY(!f.inDecoy([&]() { return f.flags.archiveMigrated(); }));
        // The first PIN is forgotten; the next attempt creates the profile afresh.
        f.deriveAnswer = true;
        // The same digits now count as a first choice and lead to the confirm step. Had the
        // earlier PIN been remembered, this entry would have been taken as its repeat.
        QVERIFY(f.enter(*s, "5678"));
        QCOMPARE(s->step(), Step::confirm);
        QVERIFY(f.enter(*s, "5678"));
        // One derivation from the failed attempt and one from this one: the earlier result is not
        // reused.
        QCOMPARE(f.derivations.size(), 2);
        QVERIFY(f.opens("5678", ProfileSlot::decoy));
    }

    void aSecondTimeOnlyReplacesThePin()
    {
        DuressFixture f;
        // Something stored in the decoy beforehand, to show that changing the PIN leaves its data
        // in place.
        f.writeSecure(ProfileSlot::decoy, QStringLiteral("contacts"), "kept");
        auto s = f.screen();
        QVERIFY(f.enter(*s, "1234"));
        QVERIFY(f.enter(*s, "2468"));
        QVERIFY(f.enter(*s, "2468"));
        QCOMPARE(f.routes, QStringList{QStringLiteral("enabled")});
        // No derivation means that no new phrase was made, so the existing profile keeps its keys
        // and only the PIN differs.
        QVERIFY(f.derivations.isEmpty());
        QCOMPARE(f.readSecure(ProfileSlot::decoy, QStringLiteral("contacts")), std::optional<QString>(u"kept"_qs));
        QVERIFY(f.opens("2468", ProfileSlot::decoy));
        // The former PIN must stop working; otherwise two PINs would open the decoy.
        QVERIFY(!f.opens("5678", ProfileSlot::decoy));
    }

    // Leaving is tried at two moments: with the new PIN typed once, and with the derivation
    // already running.
    void leavingCreatesNothing_data()
    {
        QTest::addColumn<bool>("duringDerivation");
        QTest::newRow("before the repeat") << false;
        QTest::newRow("while the sheet works") << true;
    }
    void leavingCreatesNothing()
    {
        QFETCH(bool, duringDerivation);
        DuressFixture f(false);
        auto s = f.screen();
        QVERIFY(f.enter(*s, "1234"));
        QVERIFY(f.enter(*s, "5678"));
        QFuture<bool> repeat;
        if (duringDerivation) {
            f.held = std::make_shared<QPromise<bool>>();
            // Called directly to get the future while it is still pending, because enter() gives
            // back a finished answer and the promise is held open here.
            repeat = s->pinCompleted(pinOf("5678"));
            // The state must be destroyed only once the derivation has been asked for, or this row
            // would test the same moment as the other.
            QTRY_COMPARE_WITH_TIMEOUT(f.derivations.size(), 1, 5000);
        }
        s.reset();
        if (duringDerivation) {
            // The derivation succeeds after the screen has gone. The pending repeat must still
            // finish, with false, and must not save a profile or touch the destroyed state.
            f.held->addResult(true);
            f.held->finish();
            QCOMPARE(qvtest::await(repeat), false);
        }
        QVERIFY(!qvtest::await(f.verifier.hasDecoyProfile()));
        QVERIFY(!f.inDecoy([&]() { return f.flags.archiveMigrated(); }));
        // Not even "enabled" may be reported, although the derivation itself worked.
        QVERIFY(f.routes.isEmpty());
    }

    // -- The view

    void viewStepsAndTheDerivationSheet()
    {
        DuressFixture f(false);
        qvtest::ScreenWindow w;
        struct Asked
        {
            QWidget* context;
            ProfileSlot slot;
            QString title;
        };
        QList<Asked> asked;
        // The derivation callback notes the arguments that only the view supplies, then lets the
        // fixture answer, so the rest runs as in the state tests.
        app::DuressPinServices services{
            f.guard, f.verifier, f.flags, []() { return new QWidget; },
            [&](QWidget* context, const base::SecretBytes& phrase, ProfileSlot slot, const QString& title) {
                asked << Asked{context, slot, title};
                return f.derive(phrase);
            }};
        // The future stays open while the page is shown, and is awaited at the end to learn
        // whether the setup was completed.
        QFuture<bool> enabled = app::openDuressPinScreen(w.widget.get(), services);
        QTRY_VERIFY_WITH_TIMEOUT(w.find<app::DuressPinScreen>(), 5000);
        app::DuressPinScreen* page = w.find<app::DuressPinScreen>();
        // The same panel is kept through all the steps and only its options change, so this
        // pointer is read again after each entry.
        mosswick::PinPadPanel* pad = page->frame().scaffold()->panel();
        QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->pinCurrentPrompt()));
        QVERIFY(!pad->options().onLengthChanged);
        // The first step shows no explanation; the card appears once the main PIN has been
        // accepted.
        QVERIFY(!page->frame().card());

        // Calls the handler that the pad runs when its digits are complete, so no key presses have
        // to be simulated.
        QVERIFY(qvtest::await(pad->options().onCompleted(pinOf("1234"))));
        QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->duressPinNewPrompt()));
        QVERIFY(page->frame().card());
        QCOMPARE(page->frame().card()->objectName(), QStringLiteral("duressPinExplanation"));
        QVERIFY(!pad->options().onLengthChanged);
        QVERIFY(qvtest::await(pad->options().onCompleted(pinOf("5678"))));
        QCOMPARE(pad->options().subtitle, std::optional<QString>(w.texts()->duressPinRepeatPrompt()));
        QVERIFY(qvtest::await(pad->options().onCompleted(pinOf("5678"))));
        QCOMPARE(qvtest::await(enabled), true);
        QCOMPARE(asked.size(), 1);
        // The page itself is passed as the context, together with the decoy slot, so the sheet
        // belongs to this page and derives for the right profile.
        QCOMPARE(asked.first().context, page);
        QCOMPARE(asked.first().slot, ProfileSlot::decoy);
        QCOMPARE(asked.first().title, w.texts()->decoyProfileCreating());
    }
};

QV_TEST_CLASS(DuressPinScreenTest)
#include "duress_pin_screen_test.moc"
