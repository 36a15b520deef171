// The start gate: waiting for the stores, the storage error with its retry, and
// the screens it opens (placeholders until their screens are built).
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/ui/startup_gate.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

enum class Profile
{
    fresh,
    noPin,
    withPin,
    lockedKeyring,
    slowKeyring,
};

// The gate over the application's services on stores of their own, waited on
// until it has decided (or failed) unless its keyring holds back.
void gate(qvshots::Stage& stage, Profile profile)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    if (profile != Profile::fresh) {
        f->s().flags().setOnboarded();
    }
    if (profile == Profile::withPin) {
        qvtest::await(f->s().pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234"))));
    }
    if (profile == Profile::lockedKeyring) {
        f->keys->failure = u"The keyring is locked"_s;
    }
    if (profile == Profile::slowKeyring) {
        f->keys->holdReads = true;
    }
    auto* view = new app::StartupGate(
        new app::StartupGateState(f->s().profileSwitch(), f->s().pinVerifier(), f->s().secureStore()),
        f->s().rootScreens());
    stage.page()->addWidget(view);
    QDeadlineTimer patience(5000);
    while (profile != Profile::slowKeyring && view->state().status() == app::StartupGateState::Status::waiting &&
           !patience.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

} // namespace

QV_SCREEN_STATE(startWaiting, "start-gate-waiting")
{
    gate(stage, Profile::slowKeyring);
}

QV_SCREEN_STATE(startStorageError, "start-gate-storage-error")
{
    gate(stage, Profile::lockedKeyring);
}

QV_SCREEN_STATE(startWelcome, "start-gate-welcome")
{
    gate(stage, Profile::fresh);
}

QV_SCREEN_STATE(startPinSetup, "start-gate-pin-setup")
{
    gate(stage, Profile::noPin);
}

QV_SCREEN_STATE(startLock, "start-gate-lock")
{
    gate(stage, Profile::withPin);
}
