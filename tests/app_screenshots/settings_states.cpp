// The settings: the list with the interface or security section beside it (the
// list alone when narrow), the security section with a duress PIN, the text size
// sheet, the spelling, connected apps and about pages, the block list, the
// log-out sheet and the four pages of the introduction.
#include "app/entry/application_services.h"
#include "app/services/identity_service.h"
#include "app/services/pin_guard.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/app_intro_sheet.h"
#include "app/ui/block_list.h"
#include "app/ui/root_screens.h"
#include "app/ui/settings/profile_deletion.h"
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

// Shows the settings in three ways: settings places the whole screen with an optional section
// opened, sectionPage places one section as a page, and the sheets open straight on the stage's
// window. Where stored data matters, fixture makes the application services with a PIN saved, the
// state adds its entries, and only then is the page built and its loading awaited. The bundle made
// here holds a callback that refers to the application services, so the fixture has to live on the
// stage as long as the screen.
app::SettingsServices servicesOf(app::ApplicationServices& a)
{
    // The values are matched by position, with the inner braces filling the first member, so this
    // order must follow the fields of SettingsServices. The first lambda just runs the prompt it
    // is given.
    return {{a.pinGuard(), a.pinVerifier(), a.flags(), a.localAuthentication(), a.windowFocus(),
             [](std::function<QFuture<bool>()> prompt) { return prompt(); },
             [&a]() { return a.rootScreens().welcome(); }},
            a.profileScope(),
            a.profileSwitch(),
            a.passkeyChannel(),
            app::deriveIdentityStep(a.identity()),
            a.secureStore(),
            a.mainShellReady(),
            a.rootScreens()};
}

// Display settings that only show, with the conversations' own scale on.
void displayScope(qvshots::Stage& stage)
{
    // The six callbacks, matched by position, do nothing, so a changed setting is not passed on;
    // what the pages show comes from the update below. The window is the scope's parent and
    // deletes it.
    auto* scope = new app::QuillvaneSettingsScope({[](app::ThemeMode) {}, [](const std::optional<QString>&) {},
                                                   [](double) {}, [](double) {}, [](bool) {}, [](bool) {}},
                                                  stage.window());
    app::DisplaySettings shown;
    // The two scales differ so that the conversations' value can be told from the general one.
    shown.textScale = 1.1;
    shown.chatTextScale = 1.25;
    shown.chatTextScaleOn = true;
    scope->update(shown);
}

// The main slot always gets a PIN, and with `withDecoy` the decoy slot gets a second, different
// one. Both writes are awaited, so a page built afterwards finds them stored.
std::shared_ptr<qvtest::ApplicationFixture> fixture(qvshots::Stage& stage, bool withDecoy)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(true, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234")), app::ProfileSlot::main));
    if (withDecoy) {
        qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("5678")), app::ProfileSlot::decoy));
    }
    // 300 seconds, that is five minutes.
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
    // Lets the opened section and the layout take effect before the detail is asked for.
    QCoreApplication::processEvents();
    // When the list stands alone there is no detail and nothing to load. Otherwise its loading is
    // awaited, so that the picture shows the stored values.
    if (screen->detail() != nullptr) {
        qvtest::await(screen->detail()->state().load());
    }
}

// A caller that needs stored entries passes its own fixture, already filled. Without one, a
// fixture with both PINs is made, which is how the security page comes to show the duress PIN. The
// page is returned so that the caller can wait for further loading.
app::SettingsSectionScreen* sectionPage(qvshots::Stage& stage, app::SettingsSection section,
                                       std::shared_ptr<qvtest::ApplicationFixture> f = nullptr)
{
    if (!f) {
        f = fixture(stage, true);
    }
    displayScope(stage);
    auto* page = new app::SettingsSectionScreen(servicesOf(f->s()), section, false);
    stage.page()->addWidget(page);
    qvtest::await(page->state().load());
    return page;
}

} // namespace

QV_SCREEN_STATE(settingsInterface, "settings-interface")
{
    // No section is asked for, so what stands beside the list is the screen's own choice.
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
    // The sheet gets its values from this scope on the window, so no fixture is made.
    displayScope(stage);
    app::showTextScaleSheet(stage.window(), false, true);
}

// The phrase is passed straight to the sheet, so no store is involved: twelve words in
// alphabetical order.
QV_SCREEN_STATE(settingsSeedQrSheet, "settings-seed-qr-sheet")
{
    (void)app::showSeedQrSheet(
        stage.window(), base::SecretBytes(QByteArrayView("abandon ability able about above absent absorb abstract "
                                                         "absurd abuse access accident")));
}

QV_SCREEN_STATE(settingsSpellingPage, "settings-spelling-page")
{
    auto f = fixture(stage, false);
    // The words are added before the page exists, so its first load already finds them.
    for (const char* word : {"Quillvane", "bech32", "passkey"}) {
        f->s().flags().addSpellCustomWord(QString::fromLatin1(word));
    }
    (void)sectionPage(stage, app::SettingsSection::spelling, f);
}

QV_SCREEN_STATE(settingsSpellingEmpty, "settings-spelling-empty")
{
    (void)sectionPage(stage, app::SettingsSection::spelling, fixture(stage, false));
}

QV_SCREEN_STATE(settingsLinkedAppsPage, "settings-linked-apps-page")
{
    auto f = fixture(stage, false);
    qvtest::await(f->s().secureStore().addIpcClient(QStringLiteral("parlune.desktop"), QStringLiteral("Parlune Chat")));
    qvtest::await(f->s().secureStore().addIpcClient(QStringLiteral("tessaly"), QStringLiteral("Tessaly")));
    auto* page = sectionPage(stage, app::SettingsSection::linkedApps, f);
    // The connected apps have a load of their own, awaited here on top of the one in sectionPage.
    qvtest::await(page->state().loadIpcClients());
}

QV_SCREEN_STATE(settingsLinkedAppsEmpty, "settings-linked-apps-empty")
{
    auto* page = sectionPage(stage, app::SettingsSection::linkedApps, fixture(stage, false));
    // Awaited although nothing is stored, so that the picture shows a finished, empty list and not
    // one still loading.
    qvtest::await(page->state().loadIpcClients());
}

QV_SCREEN_STATE(settingsAboutPage, "settings-about-page")
{
    (void)sectionPage(stage, app::SettingsSection::about, fixture(stage, false));
}

QV_SCREEN_STATE(settingsBlockList, "settings-block-list")
{
    auto f = fixture(stage, false);
    // Both addresses are blocked, and each write awaited, before the sheet is opened on the same
    // store.
    for (const char* address : {"qv1k7m3q9x2c8v5b0n4l6j1h3g5f7d9s2a4p6o8i0u2y4t6r8e0w2q3zs8vxp",
                                "qv1a2s3d4f5g6h7j8k9l0z1x2c3v4b5n6m7q8w9e0r1t2y3u4i5o6p7lkj3nd"}) {
        qvtest::await(f->s().secureStore().setAddressBlocked(QString::fromLatin1(address), true));
    }
    (void)app::showBlockedAddressesSheet(stage.window(), f->s().secureStore());
}

QV_SCREEN_STATE(settingsBlockListEmpty, "settings-block-list-empty")
{
    // The fixture is needed even for an empty list, because the sheet works on its store; the
    // stage keeps it alive after this function returns.
    auto f = fixture(stage, false);
    (void)app::showBlockedAddressesSheet(stage.window(), f->s().secureStore());
}

QV_SCREEN_STATE(settingsLogOutSheet, "settings-log-out-sheet")
{
    (void)app::showLogOutSheet(stage.window(), [](QWidget*) { return QtFuture::makeReadyFuture(); });
}

// The pages of the introduction are counted from 0, so the four states pass 0 to 3.
QV_SCREEN_STATE(appIntro0, "app-intro-0")
{
    (void)app::showAppIntroSheet(stage.window(), 0);
}

QV_SCREEN_STATE(appIntro1, "app-intro-1")
{
    (void)app::showAppIntroSheet(stage.window(), 1);
}

QV_SCREEN_STATE(appIntro2, "app-intro-2")
{
    (void)app::showAppIntroSheet(stage.window(), 2);
}

QV_SCREEN_STATE(appIntro3, "app-intro-3")
{
    (void)app::showAppIntroSheet(stage.window(), 3);
}
