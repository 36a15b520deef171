// Onboarding: the welcome, the new phrase before and after the acknowledgement,
// the verification with its marks, the import with each of its errors, the key
// derivation working and failed, the PIN set-up, the security set-up, and the
// restore screen with each line of the cloud look.
#include "app/entry/application_services.h"
#include "app/services/identity_service.h"
#include "app/services/pin_guard.h"
#include "app/ui/onboarding/derive_keys_sheet.h"
#include "app/ui/onboarding/pin_setup_screen.h"
#include "app/ui/onboarding/restore_backup_screen.h"
#include "app/ui/onboarding/seed_create_screen.h"
#include "app/ui/onboarding/seed_import_screen.h"
#include "app/ui/onboarding/welcome_screen.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "mosswick/src/auth_scaffold.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/pin_pad.h"
#include "tests/support/application_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPromise>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Each state puts one onboarding screen on the stage over a fixture of its own and, where needed,
// drives it by calls and clicks to the moment to be shown. services makes the fixture and ties its
// life to the stage, place hosts the screen and lets it settle, and only then is it filled in or
// clicked. Results that arrive later are met by pumping events in waitUntil. The twelve words
// below are shared by the verification and derivation states.
const QStringList kPhrase = {u"legal"_s, u"winner"_s, u"thank"_s, u"year"_s,   u"wave"_s,  u"sausage"_s,
                             u"worth"_s, u"useful"_s, u"legal"_s, u"winner"_s, u"thank"_s, u"yellow"_s};

// The builder returns before the picture is taken, so the stage must own the fixture too. Its
// destructor drops the window first and the kept objects afterwards, so the screen never outlives
// the services it uses.
std::shared_ptr<qvtest::ApplicationFixture> services(qvshots::Stage& stage)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    return f;
}

app::OnboardingServices onboarding(const qvtest::ApplicationFixture& f)
{
    return f.s().onboardingServices();
}

// Adding the host to the page's layout makes it part of the window, which deletes it. The typed
// pointer is returned so that the caller can go on driving the screen. The events are pumped once
// so that posted layout and deferred work are done before the caller looks for child widgets.
template <class Screen> Screen* place(qvshots::Stage& stage, Screen* screen)
{
    stage.page()->addWidget(new mosswick::AuthFlowHost(screen));
    QCoreApplication::processEvents();
    return screen;
}

// Returns at once if the condition already holds, and otherwise handles events until it does or
// five seconds have passed. Running out of time is not reported, so a caller that needs the result
// has to look again, as deriveSheet does.
void waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer patience(5000);
    while (!done() && !patience.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

// The text is submitted through the screen itself, so the error shown comes from the screen's own
// check and depends on the text alone.
void importWithError(qvshots::Stage& stage, const QString& text)
{
    auto f = services(stage);
    auto* screen = place(stage, new app::SeedImportScreen(onboarding(*f)));
    screen->phraseField()->setPlainText(text);
    screen->submit();
}

// The sheet over a derivation that never ends, or one that failed.
void deriveSheet(qvshots::Stage& stage, bool fail)
{
    auto f = services(stage);
    auto* screen = place(stage, new app::WelcomeScreen(onboarding(*f)));
    // A started promise that is never finished keeps its future running. The stage holds it
    // because destroying an unfinished QPromise cancels the future, which would end the working
    // state before the picture.
    auto never = std::make_shared<QPromise<void>>();
    never->start();
    stage.keep(never);
    app::DeriveKeysState::Create create = [never, fail](const base::SecretBytes&) {
        // The failure has two layers: a key store exception outside, with the underlying error and
        // its text as the cause.
        if (fail) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(app::KeyStoreWriteException(
                std::make_exception_ptr(base::Error(u"The secret service refused the write"_s)))));
        }
        return never->future();
    };
    stage.keep(std::make_shared<QFuture<bool>>(
        app::detail::showDeriveKeysSheet(screen, app::phraseBytes(kPhrase), create, std::nullopt)));
    if (fail) {
        QWidget* window = stage.window();
        // The details button is searched from the window, by object name, and its appearance is
        // the sign that the failure has reached the sheet.
        waitUntil([window]() { return window->findChild<QWidget*>(u"technicalDetails"_s) != nullptr; });
        // Looked up again because the wait may have run out; then there is nothing to click and
        // the sheet is pictured as it stands.
        if (auto* details = window->findChild<QAbstractButton*>(u"technicalDetails"_s)) {
            details->click();
        }
    }
}

// The restore screen after the cloud look answered `result`.
void restoreScreen(qvshots::Stage& stage, app::CloudProbeResult result)
{
    auto f = services(stage);
    // The outcome of the cloud look is handed in ready-made, so the three restore states differ
    // only in this value; just the failed one carries a message.
    place(stage, new app::RestoreBackupScreen(f->s().restoreBackupServices(), std::move(result)));
}

} // namespace

QV_SCREEN_STATE(onboardingWelcome, "onboarding-welcome")
{
    auto f = services(stage);
    place(stage, new app::WelcomeScreen(onboarding(*f)));
}

QV_SCREEN_STATE(onboardingSeedCreate, "onboarding-seed-create")
{
    auto f = services(stage);
    place(stage, new app::SeedCreateScreen(onboarding(*f)));
}

QV_SCREEN_STATE(onboardingSeedCreateAcknowledged, "onboarding-seed-create-acknowledged")
{
    auto f = services(stage);
    auto* screen = place(stage, new app::SeedCreateScreen(onboarding(*f)));
    // The click goes through the button, so the screen reacts as it would to a user's tick.
    if (auto* box = screen->findChild<QAbstractButton*>(u"seedAcknowledge"_s)) {
        box->click();
    }
}

QV_SCREEN_STATE(onboardingSeedVerifyErrors, "onboarding-seed-verify-errors")
{
    auto f = services(stage);
    auto* screen = place(stage, new app::SeedVerifyScreen(onboarding(*f), app::phraseBytes(kPhrase)));
    // The state fills in one answer only, with a word that is not in the phrase, and leaves the
    // other fields as they were.
    screen->answerField(1)->setText(u"wrong"_s);
    if (auto* action = screen->findChild<QWidget*>(u"seedVerifyAction"_s)) {
        // The cast is unchecked: the object name must stay on a KitButton. The click goes to its
        // inner body button.
        static_cast<mosswick::KitButton*>(action)->body()->click();
    }
}

QV_SCREEN_STATE(onboardingImportCount, "onboarding-import-word-count")
{
    // Eleven words: the shared phrase without its last one, so the count is what fails.
    importWithError(stage, u"legal winner thank year wave sausage worth useful legal winner thank"_s);
}

QV_SCREEN_STATE(onboardingImportUnknown, "onboarding-import-unknown-words")
{
    // Twelve words, so the count is right, but "usefull" and "winnr" are misspelled.
    importWithError(stage, u"legal winner thank year wave sausage worth usefull legal winnr thank yellow"_s);
}

QV_SCREEN_STATE(onboardingImportChecksum, "onboarding-import-checksum")
{
    // Twelve correctly spelled words with the last one, "yellow", replaced by "thank". In a
    // mnemonic of this kind the last word carries the checksum bits, so neither count nor spelling
    // gives the error away.
    importWithError(stage, u"legal winner thank year wave sausage worth useful legal winner thank thank"_s);
}

QV_SCREEN_STATE(onboardingDeriveWorking, "onboarding-derive-working")
{
    deriveSheet(stage, false);
}

QV_SCREEN_STATE(onboardingDeriveFailed, "onboarding-derive-failed")
{
    deriveSheet(stage, true);
}

QV_SCREEN_STATE(onboardingPinCreate, "onboarding-pin-create")
{
    auto f = services(stage);
    place(stage, new app::PinSetupScreen(onboarding(*f), false));
}

QV_SCREEN_STATE(onboardingPinRepeat, "onboarding-pin-repeat")
{
    auto f = services(stage);
    auto* screen = place(stage, new app::PinSetupScreen(onboarding(*f), false));
    // The length is set before the digits go in, so that the six of them make exactly one full
    // entry.
    screen->state().setPinLength(6);
    mosswick::PinPadPanel* pad = screen->scaffold()->panel();
    for (int i = 0; i < 6; ++i) {
        pad->entry().appendDigit(1);
    }
    // The change to the repeat step may come after the last digit has been handled, so it is
    // awaited before the picture.
    waitUntil([screen]() { return screen->state().repeating(); });
}

QV_SCREEN_STATE(onboardingSecuritySetup, "onboarding-security-setup")
{
    auto f = services(stage);
    place(stage, new app::SecuritySetupScreen(onboarding(*f)));
}

QV_SCREEN_STATE(onboardingRestore, "onboarding-restore")
{
    restoreScreen(stage, {std::nullopt, app::CloudProbeOutcome::cancelled});
}

QV_SCREEN_STATE(onboardingRestoreCloudEmpty, "onboarding-restore-cloud-empty")
{
    restoreScreen(stage, {std::nullopt, app::CloudProbeOutcome::empty});
}

QV_SCREEN_STATE(onboardingRestoreCloudFailed, "onboarding-restore-cloud-failed")
{
    restoreScreen(stage, {u"Connection refused"_s, app::CloudProbeOutcome::failed});
}
