// Changing the PIN at each step: the current PIN, the new one with its length
// buttons, the new one with the card saying why the length is fixed, the repeat.
#include "app/entry/application_services.h"
#include "app/services/pin_guard.h"
#include "app/ui/change_pin_screen.h"
#include "app/ui/root_screens.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <memory>

namespace {

base::SecretBytes pin(const char* digits)
{
    return base::SecretBytes(QByteArrayView(digits));
}

// The page after the given PINs were entered.
void changePin(qvshots::Stage& stage, bool decoy, std::initializer_list<const char*> entered)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    qvtest::await(a.pinVerifier().savePin(pin("1234"), app::ProfileSlot::main));
    if (decoy) {
        qvtest::await(a.pinVerifier().savePin(pin("5678"), app::ProfileSlot::decoy));
    }
    auto* screen = new app::ChangePinScreen(
        {a.pinGuard(), a.pinVerifier(), a.profileScope(), [&a]() { return a.rootScreens().welcome(); }});
    stage.page()->addWidget(screen);
    for (const char* digits : entered) {
        qvtest::await(screen->state().pinCompleted(pin(digits)));
    }
}

} // namespace

QV_SCREEN_STATE(changePinCurrent, "change-pin-current")
{
    changePin(stage, false, {});
}

QV_SCREEN_STATE(changePinNew, "change-pin-new")
{
    changePin(stage, false, {"1234"});
}

QV_SCREEN_STATE(changePinNewWithDuress, "change-pin-new-duress")
{
    changePin(stage, true, {"1234"});
}

QV_SCREEN_STATE(changePinRepeat, "change-pin-repeat")
{
    changePin(stage, true, {"1234", "2468"});
}
