/*
 * Checks which screen the program opens with, from what the flags and the stored keys say. The
 * decision is tested twice over: directly through resolveStartRoute(), and through the gate
 * widget, which waits for the answer and then shows the screen or a storage error. A profile that
 * is not onboarded gets the welcome, an onboarded one without a PIN the PIN set-up, and one with a
 * PIN the lock. The decision also writes: it can set the onboarded flag and remove legacy keys, so
 * the order of set-up, call and check matters. Failing and slow stores are simulated through the
 * fixture's keys object.
 */
#include "app/ui/startup_gate.h"

#include "app/generated/localizations_scope.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_switch.h"
#include "app/services/scoped_secure_storage.h"
#include "app/services/secure_store.h"
#include "app/ui/lock_state.h"
#include "app/ui/root_screens.h"

#include "base/secret_bytes.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/text_view.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every test makes its own, so flags, keys and a saved PIN do not carry over from one test to the
// next.
struct Gate : qvtest::ApplicationFixture
{
    // Writes and reads go through the main profile's scope, the one whose legacy and identity keys
    // the tests look at.
    app::ScopedSecureStorage main{app::ProfileSlot::main, *storage};

    // One byte is enough as a value, since holds() asks just whether the key is present.
    void write(QStringView key) { qvtest::await(main.write(key.toString(), base::SecretBytes(QByteArrayView("x")))); }
    [[nodiscard]] bool holds(QStringView key)
    {
        return qvtest::await(main.read(key.toString())).has_value();
    }
    void havePin() { qvtest::await(s().pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234")))); }

    // Makes a fresh decision at each call, so a test can change the stores in between and ask
    // again. A call may itself change the flags and keys.
    [[nodiscard]] app::StartRoute route()
    {
        return qvtest::await(app::resolveStartRoute(s().profileSwitch(), s().pinVerifier(), s().secureStore()));
    }

    // The gate as the root shows it, with the catalogue above it.
    app::StartupGate* show()
    {
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"en"), window.get());
        auto* gate = new app::StartupGate(
            new app::StartupGateState(s().profileSwitch(), s().pinVerifier(), s().secureStore()), s().rootScreens(),
            window.get());
        // The gate gets its size by hand, before the window is shown.
        gate->resize(window->size());
        window->show();
        return gate;
    }
};

} // namespace

class StartupGateTest final : public QObject
{
    Q_OBJECT

private slots:
    // A leftover legacy key does not make a profile count as set up, and choosing the welcome
    // leaves that key in place.
    void aProfileNeverSetUpStartsWithTheWelcome()
    {
        Gate g;
        g.write(app::kLegacyDuressPinHashKey);
        QCOMPARE(g.route(), app::StartRoute::welcome);
        QVERIFY(g.holds(app::kLegacyDuressPinHashKey));
    }

    // An earlier version's profile has identity keys but no "onboarded": it is
    // marked onboarded and goes on to the PIN check.
    void identityKeysWithoutTheFlagCountAsOnboarded()
    {
        Gate g;
        g.write(app::kIdentityKeysKey);
        // Read before route(), because the call itself sets the flag.
        QVERIFY(!g.s().flags().onboarded());
        QCOMPARE(g.route(), app::StartRoute::pinSetup);
        QVERIFY(g.s().flags().onboarded());
    }

    // The legacy duress PIN of the main profile goes only when the lock is chosen.
    void aPinLeadsToTheLockAndDropsTheLegacyDuressPin()
    {
        Gate g;
        g.s().flags().setOnboarded();
        g.write(app::kLegacyDuressPinHashKey);
        g.write(app::kLegacyDuressPinSaltKey);
        QCOMPARE(g.route(), app::StartRoute::pinSetup);
        // The first decision ended at the PIN set-up, so the legacy key must still be there; the
        // second, after havePin(), ends at the lock and removes both hash and salt.
        QVERIFY(g.holds(app::kLegacyDuressPinHashKey));
        g.havePin();
        QCOMPARE(g.route(), app::StartRoute::lock);
        QVERIFY(!g.holds(app::kLegacyDuressPinHashKey));
        QVERIFY(!g.holds(app::kLegacyDuressPinSaltKey));
    }

    // The last column is the object name under which findChild() looks for the screen.
    void theGateShowsTheChosenScreen_data()
    {
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("pin");
        QTest::addColumn<QString>("screen");
        QTest::newRow("welcome") << false << false << u"WelcomeScreen"_s;
        QTest::newRow("PIN set-up") << true << false << u"PinSetupScreen"_s;
        QTest::newRow("lock") << true << true << u"LockScreen"_s;
    }
    void theGateShowsTheChosenScreen()
    {
        QFETCH(bool, onboarded);
        QFETCH(bool, pin);
        QFETCH(QString, screen);
        Gate g;
        if (onboarded) {
            g.s().flags().setOnboarded();
        }
        if (pin) {
            g.havePin();
        }
        app::StartupGate* gate = g.show();
        // The decision arrives through futures, so the screen appears some time after show() and
        // has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(gate->findChild<QWidget*>(screen) != nullptr, 5000);
        const QWidget* shown = gate->findChild<QWidget*>(screen);
        // A property that was never set reads as an invalid QVariant, which toBool() turns into
        // false, so a screen passes unless it marks itself a placeholder.
        QVERIFY(!shown->property("placeholder").toBool());
        QVERIFY(gate->findChild<mosswick::AuthFlowHost*>());
        // The start lock counts itself as shown.
        QCOMPARE(g.s().lockState().visibleCount(), pin ? 1 : 0);
    }

    // Stores that fail show the storage error with the failure's text; a retry
    // decides once they answer.
    void aFailingStoreShowsTheErrorAndRetries()
    {
        Gate g;
        // Set before the failure, so that the retry leads to the PIN set-up and not to the
        // welcome.
        g.s().flags().setOnboarded();
        g.keys->failure = u"The keyring is locked"_s;
        app::StartupGate* gate = g.show();
        QTRY_VERIFY_WITH_TIMEOUT(gate->findChild<mosswick::TextView*>(u"storageAccessError"_s) != nullptr, 5000);
        const QString shown = gate->findChild<mosswick::TextView*>(u"storageAccessError"_s)->text();
        QVERIFY2(shown.contains(u"The keyring is locked"_s), qPrintable(shown));
        QCOMPARE(gate->state().status(), app::StartupGateState::Status::failed);

        // Without a failure set the stores answer again; the gate stays on its error until retry
        // is pressed.
        g.keys->failure.reset();
        auto* retry = gate->findChild<mosswick::PrimaryButton*>(u"retry"_s);
        QVERIFY(retry);
        retry->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate->findChild<QWidget*>(u"PinSetupScreen"_s) != nullptr, 5000);
        QCOMPARE(gate->state().status(), app::StartupGateState::Status::decided);
    }

    // The flag picks the step that meets the failure: without it the search for identity keys,
    // with it the PIN check.
    void aFailingStoreFailsTheDecision_data()
    {
        QTest::addColumn<bool>("onboarded");
        QTest::newRow("onboarding test") << false;
        QTest::newRow("PIN test") << true;
    }
    void aFailingStoreFailsTheDecision()
    {
        QFETCH(bool, onboarded);
        Gate g;
        if (onboarded) {
            g.s().flags().setOnboarded();
        }
        g.keys->failure = u"The keyring is locked"_s;
        // The earlier request fails too. The decision must still report the failure itself, and
        // not take that first answer to mean there are no keys.
        QFuture<bool> earlier = g.s().secureStore().hasKeyPair(); // another caller asks first
        QCOMPARE(qvtest::failureOf(app::resolveStartRoute(g.s().profileSwitch(), g.s().pinVerifier(),
                                                          g.s().secureStore())),
                 u"The keyring is locked"_s);
    }

    void whileTheStoresAnswerTheGateWaits()
    {
        Gate g;
        g.s().flags().setOnboarded();
        // Has to be set before show(), which starts the decision; reads then stay open until
        // release().
        g.keys->holdReads = true;
        app::StartupGate* gate = g.show();
        // Checked without waiting: the waiting view is there as soon as the gate is shown.
        QVERIFY(gate->findChild<QWidget*>(u"startupWaiting"_s));
        QCOMPARE(gate->state().status(), app::StartupGateState::Status::waiting);
        g.keys->release();
        QTRY_COMPARE_WITH_TIMEOUT(gate->state().status(), app::StartupGateState::Status::decided, 5000);
    }
};

QV_TEST_CLASS(StartupGateTest)
#include "startup_gate_test.moc"
