// The owner confirmation's PIN page, with and without the fingerprint key.
#include "app/entry/application_services.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/ui/confirm_owner.h"
#include "app/ui/root_screens.h"
#include "app/ui/widget_window_focus.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Shows the page that asks the owner for the PIN, over a fixture with its own application
// services. confirmPage saves the PIN 1234 and sets the biometrics flag before it builds the
// screen, so the screen finds both in place. The fixture goes to stage.keep, because the callback
// to the welcome screen refers to its services after the function has returned.
void confirmPage(qvshots::Stage& stage, bool biometrics)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234"))));
    a.flags().setBiometricsEnabled(biometrics);
    // The callback that takes a prompt runs it at once and hands back its future.
    app::ConfirmOwnerServices parts{a.pinGuard(),
                                    a.pinVerifier(),
                                    a.flags(),
                                    a.localAuthentication(),
                                    a.windowFocus(),
                                    [](std::function<QFuture<bool>()> prompt) { return prompt(); },
                                    [&a]() { return a.rootScreens().welcome(); }};
    // The title is a literal chosen here: Arabic gets its own, every other language the English
    // one.
    const bool rtl = stage.variant().language == u"ar"_s;
    stage.page()->addWidget(new app::ConfirmPinScreen(
        std::move(parts), rtl ? u"إظهار عبارة الاسترداد"_s : u"Show the recovery phrase"_s, false));
}

} // namespace

QV_SCREEN_STATE(confirmOwner, "confirm-owner")
{
    confirmPage(stage, false);
}

QV_SCREEN_STATE(confirmOwnerFingerprint, "confirm-owner-fingerprint")
{
    confirmPage(stage, true);
}
