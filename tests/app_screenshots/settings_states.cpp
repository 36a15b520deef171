// The settings: the list with the interface or security section beside it (the
// list alone when narrow), the security section with a duress PIN, and the text
// size sheet.
#include "app/entry/application_services.h"
#include "app/services/identity_service.h"
#include "app/services/pin_guard.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/root_screens.h"
#include "app/ui/settings/interface_settings.h"
#include "app/ui/settings/seed_qr_sheet.h"
#include "app/ui/settings/settings_screen.h"
#include "app/ui/widget_window_focus.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"

#include <QCoreApplication>

#include <memory>

namespace {

app::SettingsServices servicesOf(app::ApplicationServices& a)
{
    return {{a.pinGuard(), a.pinVerifier(), a.flags(), a.localAuthentication(), a.windowFocus(),
             [](std::function<QFuture<bool>()> prompt) { return prompt(); },
             [&a]() { return a.rootScreens().welcome(); }},
            a.profileScope(),
            a.profileSwitch(),
            a.passkeyChannel(),
            app::deriveIdentityStep(a.identity()),
            a.secureStore()};
}

// Display settings that only show, with the conversations' own scale on.
void displayScope(qvshots::Stage& stage)
{
    auto* scope = new app::QuillvaneSettingsScope({[](app::ThemeMode) {}, [](const std::optional<QString>&) {},
                                                   [](double) {}, [](double) {}, [](bool) {}, [](bool) {}},
                                                  stage.window());
    app::DisplaySettings shown;
    shown.textScale = 1.1;
    shown.chatTextScale = 1.25;
    shown.chatTextScaleOn = true;
    scope->update(shown);
}

std::shared_ptr<qvtest::ApplicationFixture> fixture(qvshots::Stage& stage, bool withDecoy)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234")), app::ProfileSlot::main));
    if (withDecoy) {
        qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("5678")), app::ProfileSlot::decoy));
    }
    a.flags().setRelockSeconds(300);
    return f;
}

void settings(qvshots::Stage& stage, std::optional<app::SettingsSection> section)
{
    auto f = fixture(stage, false);
    displayScope(stage);
    auto* screen = new app::SettingsScreen(servicesOf(f->s()));
    stage.page()->addWidget(screen);
    if (section) {
        (void)screen->state().openSection(*section, true);
    }
    QCoreApplication::processEvents();
    if (screen->detail() != nullptr) {
        qvtest::await(screen->detail()->state().load());
    }
}

void sectionPage(qvshots::Stage& stage, app::SettingsSection section)
{
    auto f = fixture(stage, true);
    displayScope(stage);
    auto* page = new app::SettingsSectionScreen(servicesOf(f->s()), section, false);
    stage.page()->addWidget(page);
    qvtest::await(page->state().load());
}

} // namespace

QV_SCREEN_STATE(settingsInterface, "settings-interface")
{
    settings(stage, std::nullopt);
}

QV_SCREEN_STATE(settingsSecurity, "settings-security")
{
    settings(stage, app::SettingsSection::security);
}

QV_SCREEN_STATE(settingsSecurityPage, "settings-security-page")
{
    sectionPage(stage, app::SettingsSection::security);
}

QV_SCREEN_STATE(settingsInterfacePage, "settings-interface-page")
{
    sectionPage(stage, app::SettingsSection::interface);
}

QV_SCREEN_STATE(settingsTextSizeSheet, "settings-text-size-sheet")
{
    displayScope(stage);
    app::showTextScaleSheet(stage.window(), false, true);
}

QV_SCREEN_STATE(settingsSeedQrSheet, "settings-seed-qr-sheet")
{
    (void)app::showSeedQrSheet(
        stage.window(), base::SecretBytes(QByteArrayView("abandon ability able about above absent absorb abstract "
                                                         "absurd abuse access accident")));
}
