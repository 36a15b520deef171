// Setting the duress PIN: the main PIN, then the duress PIN and its repeat under
// the card that explains it.
#include "app/entry/application_services.h"
#include "app/services/pin_guard.h"
#include "app/ui/duress_pin_screen.h"
#include "app/ui/root_screens.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <memory>

namespace {

// Brings the screen that sets a duress PIN to a chosen step. duressPin saves 1234 as the main PIN,
// builds the screen and passes it the entered PINs in turn, awaiting each one because the next
// belongs to the step that follows. No entry leaves it at the current PIN, 1234 leads to the new
// one and 5678 after it to the repeat.
base::SecretBytes pin(const char* digits)
{
    return base::SecretBytes(QByteArrayView(digits));
}

void duressPin(qvshots::Stage& stage, std::initializer_list<const char*> entered)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    qvtest::await(a.pinVerifier().savePin(pin("1234"), app::ProfileSlot::main));
    auto* screen = new app::DuressPinScreen({a.pinGuard(), a.pinVerifier(), a.flags(),
                                             [&a]() { return a.rootScreens().welcome(); },
                                             [](QWidget*, const base::SecretBytes&, app::ProfileSlot, const QString&) {
                                                 return QtFuture::makeReadyFuture(false);
                                             }});
    stage.page()->addWidget(screen);
    for (const char* digits : entered) {
        // The first entry has to equal the main PIN saved above, or the screen wouldn't move on to
        // the duress PIN.
        qvtest::await(screen->state().pinCompleted(pin(digits)));
    }
}

} // namespace

QV_SCREEN_STATE(duressPinCurrent, "duress-pin-current")
{
    duressPin(stage, {});
}

QV_SCREEN_STATE(duressPinNew, "duress-pin-new")
{
    duressPin(stage, {"1234"});
}

QV_SCREEN_STATE(duressPinRepeat, "duress-pin-repeat")
{
    duressPin(stage, {"1234", "5678"});
}
