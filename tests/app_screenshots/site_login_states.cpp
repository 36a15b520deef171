// The site-login sheet: waiting (with its cancel once slow), confirming a sign-in
// and a masked data request, and the results.
#include "app/generated/localizations_scope.h"
#include "app/models/stored_time.h"
#include "app/ui/qv_login_flow.h"
#include "app/ui/qv_login_sheet.h"
#include "app/ui/vault/vault_presenters.h"
#include "base/clock.h"
#include "tests/app_screenshots/screen_states.h"
#include "tests/support/fake_time.h"

#include "app/ui/app_icons.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/theme.h"

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// The one target used in this file. Sheet texts and challenges take its display name, while
// results are given the whole value, so the name agrees throughout.
app::QvLoginTarget site()
{
    return app::QvLoginTarget::site(u"qv1ns5ya9h506v9v2haxcl0mkyjr59cu2nvvpklkvrpl4gwcexdh5zss2k7ku"_s,
                                    u"shop.example.com"_s);
}

// A model with the flow's texts for the target, shown over the stage; its timers
// are `timers` when given.
app::QvLoginSheetModel& sheet(qvshots::Stage& stage, bool data, base::TimerService* timers = nullptr)
{
    const auto texts = app::l10n(stage.window());
    const QString name = site().displayName;
    app::QvLoginSheetModel::Setup setup;
    setup.waitingText = texts->qvWaitingFor(name);
    // Data requests and sign-ins differ in icons and titles, and a data request also turns masking
    // on. A sign-in leaves maskData at its default.
    if (data) {
        setup.sendingIcon = app::vaultKindIcon(u"card-details"_s);
        setup.confirmIcon = mosswick::icons::share();
        setup.confirmTitle = texts->qvDataConfirmTitle();
        setup.consentTitle = texts->qvDataConsentTitle(name);
        setup.maskData = true;
    } else {
        setup.sendingIcon = mosswick::icons::key();
        setup.confirmIcon = mosswick::icons::key();
        setup.confirmTitle = texts->qvLoginConfirmTitle();
        setup.consentTitle = texts->qvLoginConsentTitle(name);
    }
    // Without a timer service of its own the model runs on the real Qt timers. The model is passed
    // a reference, so a service given by the caller must be kept by the stage too. The stage's
    // share of the model also keeps the returned reference valid.
    auto model = std::make_shared<app::QvLoginSheetModel>(std::move(setup),
                                                          timers ? *timers : base::QtTimerService::instance());
    stage.keep(model);
    stage.page()->addStretch(1);
    return *model;
}

// The sheet gets a plain pointer to a model that the stage owns. Most callers bring the model to
// its state first, so that the sheet opens directly in it.
void show(qvshots::Stage& stage, app::QvLoginSheetModel& model)
{
    (void)app::showQvLoginSheet(stage.window(), &model);
}

// Shows the end of an exchange without running one: the response is translated to an outcome by
// the application's own function. That outcome is dereferenced untested, so pass responses that
// produce one.
void result(qvshots::Stage& stage, app::QvLoginResponse response, bool data = false)
{
    app::QvLoginSheetModel& model = sheet(stage, data);
    model.showResult(*app::qvLoginOutcome(*app::l10n(stage.window()), response, site(), data, true));
    show(stage, model);
}

// A record for the data request to offer. Its times are fixed numbers and not taken from the
// clock, so the picture does not change from run to run.
app::VaultRecord card()
{
    return app::VaultRecord(app::VaultRecord::Init{
        .id = u"card"_s,
        .kind = u"card-details"_s,
        .title = u"Everyday card"_s,
        .fields = {{u"number"_s, u"4111 1111 1111 1234"_s}, {u"holder"_s, u"Ann Lee"_s}, {u"expiry"_s, u"12/29"_s}},
        .createdAt = app::localTimeFromMs(1'700'000'000'000, "c"),
        .updatedAt = app::localTimeFromMs(1'700'000'000'000, "u"),
    });
}

} // namespace

QV_SCREEN_STATE(siteLoginSending, "site-login-sending")
{
    app::QvLoginSheetModel& model = sheet(stage, false);
    model.startSending();
    show(stage, model);
}

// Waiting for more than 5 s: the sheet offers to cancel beside the progress.
QV_SCREEN_STATE(siteLoginSendingSlow, "site-login-sending-slow")
{
    // The timer service is built on the clock, so the clock comes first, and the stage keeps both
    // for the model.
    auto clock = std::make_shared<qvtest::FakeClock>();
    auto timers = std::make_shared<qvtest::FakeTimerService>(*clock);
    stage.keep(clock);
    stage.keep(timers);
    app::QvLoginSheetModel& model = sheet(stage, false, timers.get());
    model.startSending();
    show(stage, model);
    // Moves the fake time forward by the slow limit, so no real seconds are spent waiting. It must
    // follow startSending, since the waiting has to have begun before time passes.
    timers->advance(app::kQvLoginSlowAfter);
}

QV_SCREEN_STATE(siteLoginConfirm, "site-login-confirm")
{
    app::QvLoginSheetModel& model = sheet(stage, false);
    (void)model.showChallenge({}, {}, std::nullopt, false,
                              {{u"Browser"_s, u"Firefox on Linux"_s}, {u"Place"_s, u"Lisbon, Portugal"_s}},
                              site().displayName);
    show(stage, model);
}

QV_SCREEN_STATE(siteLoginDataConfirm, "site-login-data-confirm")
{
    // Unlike the sign-in, this challenge passes a record and no detail rows. The helper has set
    // maskData, so the card's values appear masked.
    app::QvLoginSheetModel& model = sheet(stage, true);
    (void)model.showChallenge([]() {}, {}, card(), true, {}, site().displayName);
    show(stage, model);
}

QV_SCREEN_STATE(siteLoginDone, "site-login-done")
{
    result(stage, {app::QvLoginResult::ok, {}, {}, {}});
}

QV_SCREEN_STATE(siteLoginCode, "site-login-code")
{
    // The response carries a two-line log, a first post answered with 200 and a second with 503,
    // and beside it the code to fall back on.
    result(stage, {app::QvLoginResult::codeFallback, u"POST 1: HTTP 200\nPOST 2: HTTP 503"_s, u"4711"_s, {}});
}

QV_SCREEN_STATE(siteLoginExpired, "site-login-expired")
{
    result(stage, {app::QvLoginResult::sidExpired, u"HTTP 404\nno such exchange"_s, {}, {}});
}

QV_SCREEN_STATE(siteLoginDenied, "site-login-denied")
{
    // The last member is a message in the site's own words. It is a literal and stays English in
    // each language of the stage.
    result(stage, {app::QvLoginResult::accessDenied, {}, {}, u"This profile is not a member of the shop."_s});
}

QV_SCREEN_STATE(siteLoginNetwork, "site-login-network")
{
    result(stage, {app::QvLoginResult::networkError, u"Connection refused"_s, {}, {}});
}

QV_SCREEN_STATE(siteLoginDataSent, "site-login-data-sent")
{
    // The same response as in siteLoginDone; the data flag alone selects the other texts.
    result(stage, {app::QvLoginResult::ok, {}, {}, {}}, true);
}

QV_SCREEN_STATE(siteLoginNoRecords, "site-login-no-records")
{
    const auto texts = app::l10n(stage.window());
    app::QvLoginSheetModel& model = sheet(stage, true);
    // Built by hand, as there is no response to translate when the vault has nothing to send. The
    // message uses the kind's general title, the button the title for a single record.
    app::QvLoginOutcome outcome;
    outcome.icon = app::icons::inbox();
    outcome.iconColor = QColor::fromRgba(mosswick::AppColors::danger);
    outcome.message = texts->qvDataNoRecords(app::vaultKindTitle(*texts, u"card-details"_s));
    outcome.actionLabel = texts->qvDataAddRecord(app::vaultKindTitleOne(*texts, u"card-details"_s));
    outcome.onAction = []() {};
    model.showResult(std::move(outcome));
    show(stage, model);
}
