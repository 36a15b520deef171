// The passkey window's stages: working on a creation (the status under the logo),
// locked (its own lock screen), and the account picker of a sign-in.
#include "app/entry/application_services.h"
#include "app/services/app_flags.h"
#include "app/services/passkey_channel.h"
#include "app/services/passkey_service.h"
#include "app/services/pin_guard.h"
#include "app/services/secure_store.h"
#include "app/ui/passkey_window.h"
#include "tests/app_screenshots/screen_states.h"

#include "base/secret_bytes.h"
#include "engine/method_channel.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"


#include <memory>

namespace {

using namespace Qt::StringLiterals;
using engine::EncodableMap;

// Opens the passkey window against a scripted program side and stops it at a chosen stage.
// passkeyWindow first stores a PIN, an identity with the phrase below and, on request, some
// passkeys; then it sets up PasskeyProgram on the fixture's bus, and last makes the host. The host
// gets its request and session from that program, and the answers decide how far it goes. Each
// state then waits for the status or stage it wants to show.
const QByteArray kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The program's side: the parked request and the session; with `holdIndex` the
// index it is asked to publish is never answered, so that the window stays at work.
struct PasskeyProgram
{
    engine::MethodChannel channel;
    // Results that were never answered. Owning them here keeps those calls pending for as long as
    // the stage keeps the program.
    std::vector<std::unique_ptr<engine::MethodResult>> held;

    PasskeyProgram(engine::Messenger& host, engine::EncodableValue request, engine::EncodableValue session,
                   bool holdIndex)
        : channel(host, app::kPasskeyChannelName.toString())
    {
        // The handler captures this, so the object must stay at one address; passkeyWindow makes
        // it in a shared pointer and never moves it. The request and session are copied into the
        // handler.
        channel.setMethodCallHandler([this, request, session, holdIndex](const engine::MethodCall& call,
                                                                         engine::MethodResult result) {
            if (call.method == "getRequest"_L1) {
                result.success(request);
            } else if (call.method == "session"_L1) {
                result.success(session);
            } else if (call.method == "setIndex"_L1 && holdIndex) {
                // The result is moved out of the handler so that it survives the handler's return
                // unanswered.
                held.push_back(std::make_unique<engine::MethodResult>(std::move(result)));
            } else if (call.method == "setIndex"_L1) {
                result.success(std::int64_t{0});
            } else {
                result.success();
            }
        });
    }
};

// Two arguments steer the outcome. `fresh` true answers the session call with "main", false with
// an empty value, which leaves the window locked. `accounts` also decides about the index: 0 holds
// its answer back, while 2 registers two passkeys and lets it be answered.
app::PasskeyHost* passkeyWindow(qvshots::Stage& stage, const QString& mode, const QString& json, bool fresh,
                                int accounts = 0)
{
    auto f = std::make_shared<qvtest::ApplicationFixture>(false, false);
    stage.keep(f);
    app::ApplicationServices& a = f->s();
    a.flags().setOnboarded();
    // Each write is awaited, so the store is complete before the host exists to read it.
    qvtest::await(a.pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234"))));
    qvtest::await(a.secureStore().saveIdentity(qvtest::alice(), base::SecretBytes(kPhrase)));
    for (int i = 0; i < accounts; ++i) {
        hollin::PasskeyCreationRequest r;
        r.rpId = u"example.com"_s;
        // The first account and any later one differ in id, name and display name, so that the
        // picker has distinct rows; a third would repeat the second.
        r.userId = i == 0 ? u"YWRh"_s : u"YWRhLXdvcms"_s;
        r.userName = i == 0 ? u"ada@example.com"_s : u"ada.work@example.com"_s;
        r.userDisplayName = i == 0 ? u"Ada"_s : u"Ada (work)"_s;
        r.challenge = u"Y2hhbGxlbmdl"_s;
        (void)qvtest::await(a.passkeys().registerPasskey(r));
    }
    // The program side is listening before the host is made, so the host's first call finds a
    // handler.
    auto program = std::make_shared<PasskeyProgram>(
        f->bus.host(),
        EncodableMap{{u"mode"_s, mode}, {u"fresh"_s, fresh}, {u"requestJson"_s, json},
                     {u"origin"_s, u"https://example.com"_s}},
        fresh ? engine::EncodableValue(u"main"_s) : engine::EncodableValue(), accounts == 0);
    // Kept after the fixture on purpose: the stage releases the last kept object first, so the
    // channel goes before the bus it is attached to.
    stage.keep(program);
    auto* host = app::PasskeyApp::makeHost(a);
    stage.page()->addWidget(host);
    return host;
}

const QString kCreation =
    u"{\"rp\":{\"id\":\"example.com\",\"name\":\"Example\"},\"user\":{\"id\":\"YWRh\",\"name\":\"ada\"},"
    u"\"challenge\":\"Y2hhbGxlbmdl\",\"pubKeyCredParams\":[{\"type\":\"public-key\",\"alg\":-7}]}"_s;

} // namespace

QV_SCREEN_STATE(passkeyWorking, "passkey-window-working")
{
    // The session is open, so the creation starts; the unanswered index then keeps its status on
    // view.
    app::PasskeyHost* host = passkeyWindow(stage, u"create"_s, kCreation, true);
    (void)qvtest::waitUntil([host]() { return host->state().status().has_value(); });
}

QV_SCREEN_STATE(passkeyLocked, "passkey-window-locked")
{
    // The same creation with `fresh` false: the empty session stops it at the lock.
    app::PasskeyHost* host = passkeyWindow(stage, u"create"_s, kCreation, false);
    (void)qvtest::waitUntil([host]() { return host->state().stage() == app::PasskeyHostStage::locked; });
}

QV_SCREEN_STATE(passkeyPick, "passkey-window-pick")
{
    // A sign-in that names only the site, with two passkeys registered for it, so that one has to
    // be picked.
    app::PasskeyHost* host =
        passkeyWindow(stage, u"get"_s, u"{\"rpId\":\"example.com\",\"challenge\":\"c2lnbg\"}"_s, true, 2);
    (void)qvtest::waitUntil([host]() { return host->state().stage() == app::PasskeyHostStage::pick; });
}
