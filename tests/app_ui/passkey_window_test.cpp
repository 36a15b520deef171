/*
 * Runs whole passkey requests through the passkey window's state, with a fake program at the other
 * end of the channel and the stores of an application fixture beneath. HostFixture::serve sets the
 * request and the session, starts a fresh PasskeyHostState and waits for a complete or a fail; the
 * tests then read the answer from the call log and the effects from the vault and the events.
 * Where a request has to stop at the lock screen or the picker, a test starts the state itself and
 * moves it on with unlocked, choose or profileWiped. The stores last as long as the fixture, so a
 * passkey made by one request is there for the next.
 */
#include "app/ui/passkey_window.h"

#include "app/models/stored_time.h"
#include "app/services/passkey_events.h"
#include "app/services/passkey_service.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"
#include "app/services/vault_store.h"
#include "app/ui/lock_screen.h"

#include "base/json.h"
#include "engine/method_channel.h"
#include "hollin/src/webauthn.h"
#include "mosswick/src/pin_pad.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"
#include "tests/support/webauthn_peer.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using app::PasskeyHostStage;
using engine::EncodableMap;
using engine::EncodableValue;

namespace {

constexpr int kWaitMs = 10'000;

const QByteArray kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QByteArray kDecoyPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Builds the text by joining strings without escaping, so the arguments must hold no quotes or
// backslashes. The closing brace is added last so that the exclude list can go in before it; an
// empty argument leaves the list out. The algorithm -7 is ES256.
QString createJson(const QString& userId, const QString& userName, const QString& exclude = {})
{
    QString json = u"{\"rp\":{\"id\":\"example.com\",\"name\":\"Example\"},\"user\":{\"id\":\""_s + userId +
                   u"\",\"name\":\""_s + userName +
                   u"\",\"displayName\":\"\"},\"challenge\":\"Y2hhbGxlbmdl\","
                   u"\"pubKeyCredParams\":[{\"type\":\"public-key\",\"alg\":-7}]"_s;
    if (!exclude.isEmpty()) {
        json += u",\"excludeCredentials\":[{\"type\":\"public-key\",\"id\":\""_s + exclude + u"\"}]"_s;
    }
    return json + u"}"_s;
}

// Without an allow list the request is open to the passkeys stored for the site, which is how the
// picker test gets two candidates.
QString getJson(const QString& allow = {})
{
    QString json = u"{\"rpId\":\"example.com\",\"challenge\":\"c2lnbg\""_s;
    if (!allow.isEmpty()) {
        json += u",\"allowCredentials\":[{\"type\":\"public-key\",\"id\":\""_s + allow + u"\"}]"_s;
    }
    return json + u"}"_s;
}

// A true "fresh" alone does not skip the lock screen; the program must also hand out a session.
EncodableValue requestMap(const QString& mode, const QString& json, bool fresh = true)
{
    return EncodableMap{{u"mode"_s, mode},
                        {u"fresh"_s, fresh},
                        {u"requestJson"_s, json},
                        {u"origin"_s, u"https://example.com"_s}};
}

QByteArray fromB64Url(const std::string& text)
{
    return hollin::webauthn::base64UrlDecode(QString::fromStdString(text));
}

// The program's side of "quillvane/passkey" for the passkey window: the pending
// request and the session it hands out, and every call it received.
struct FakeProgram
{
    engine::MethodChannel channel;
    QList<engine::MethodCall> calls;
    // Both values are read when the call comes in, so they have to be set before the state is
    // started. A session left unset stands for no session.
    EncodableValue request;
    EncodableValue session;

    explicit FakeProgram(engine::Messenger& host) : channel(host, app::kPasskeyChannelName.toString())
    {
        channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            // The whole call is kept, since failure() and completed() read its arguments later.
            calls.append(call);
            if (call.method == "getRequest"_L1) {
                result.success(request);
            } else if (call.method == "session"_L1) {
                result.success(session);
            } else if (call.method == "setIndex"_L1) {
                result.success(std::int64_t{0});
            } else if (call.method == "takeVaultChanged"_L1) {
                result.success(false);
            } else {
                // The final answers and the notice of a vault change end up here too: they are
                // logged above and then just acknowledged.
                result.success();
            }
        });
    }

    // Lists the final answers in order of arrival. Tests compare it with a list of one entry, so a
    // request answered twice, or with both a complete and a fail, does not pass.
    [[nodiscard]] QStringList answers() const
    {
        QStringList names;
        for (const engine::MethodCall& c : calls) {
            if (c.method == "complete"_L1 || c.method == "fail"_L1) {
                names << c.method;
            }
        }
        return names;
    }
    [[nodiscard]] QStringList methods() const
    {
        QStringList names;
        for (const engine::MethodCall& c : calls) {
            names << c.method;
        }
        return names;
    }
    // The first failure as "error / message", for example "NotAllowedError / no profile", or an
    // empty string if none was sent.
    [[nodiscard]] QString failure() const
    {
        for (const engine::MethodCall& c : calls) {
            if (c.method == "fail"_L1) {
                return c.arguments.member(u"error"_s).stringOr() + u" / "_s +
                       c.arguments.member(u"message"_s).stringOr();
            }
        }
        return {};
    }
    // The answer travels as JSON text inside the call and is parsed here. Without a complete the
    // result is an empty value, so tests check answers() first.
    [[nodiscard]] base::Json completed() const
    {
        for (const engine::MethodCall& c : calls) {
            if (c.method == "complete"_L1) {
                return base::Json::parse(c.arguments.stringOr().toStdString());
            }
        }
        return {};
    }
};

// The passkey window's engine over stores of its own and a fake program.
struct HostFixture
{
    qvtest::ApplicationFixture f{false};
    // Declared after the application fixture because it is built from that fixture's bus.
    FakeProgram program{f.bus.host()};
    QStringList debugLines;

    explicit HostFixture(bool withIdentity = true)
    {
        // Without an identity the stores hold no profile, which is the case the request must
        // refuse at once.
        if (withIdentity) {
            qvtest::await(
                f.s().secureStore().saveIdentity(qvtest::alice(), base::SecretBytes(kPhrase), app::ProfileSlot::main));
        }
    }

    [[nodiscard]] std::unique_ptr<app::PasskeyHostState> host()
    {
        app::ApplicationServices& s = f.s();
        // The state works on the fixture's services, and its log callback captures the fixture, so
        // it must not outlive the fixture. Tests declare the fixture first, which destroys it
        // last.
        return std::make_unique<app::PasskeyHostState>(app::PasskeyHostServices{
            s.passkeyChannel(), s.passkeys(), s.secureStore(), s.profileScope(), s.passkeyEvents(), s.clock(),
            [this](const QString& line) { debugLines << line; }});
    }

    // Serves one request with a fresh state until it answers; the state is kept
    // for what the test asks of it.
    std::unique_ptr<app::PasskeyHostState> serve(EncodableValue request, EncodableValue session = u"main"_s)
    {
        // The old calls have to go before the wait below, or the answer to an earlier request
        // would end it immediately.
        program.calls.clear();
        program.request = std::move(request);
        program.session = std::move(session);
        auto state = host();
        state->start();
        // A timeout just warns here; the comparison of the answers in the test is what fails.
        if (!qvtest::waitUntil([this]() { return !program.answers().isEmpty(); })) {
            qWarning() << "the passkey window did not answer";
        }
        return state;
    }

    [[nodiscard]] QList<app::VaultRecord> records() { return qvtest::await(f.s().vault().records()); }
    // Reading takes the events out, so a test can call this to drop those of its setup before the
    // step it checks.
    [[nodiscard]] QList<app::PasskeyEvent> events() { return qvtest::await(f.s().passkeyEvents().take()); }
};

} // namespace

class PasskeyWindowTest final : public QObject
{
    Q_OBJECT

private slots:
    void aFreshSessionCreatesAndThenSignsIn()
    {
        HostFixture h;
        auto create = h.serve(requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s)));
        QCOMPARE(h.program.answers(), QStringList{u"complete"_s});
        QCOMPARE(create->auth(), u"fresh"_s);
        QCOMPARE(create->status(), (app::PasskeyHostStatus{true, u"example.com"_s}));
        // The vault change is told before the answer, so that the main window takes it in.
        const QStringList methods = h.program.methods();
        // indexOf gives -1 for a call that was not made, and -1 would pass the order check below.
        // This line rules that out.
        QVERIFY(methods.indexOf(u"vaultChanged"_s) >= 0);
        QVERIFY(methods.indexOf(u"vaultChanged"_s) < methods.indexOf(u"complete"_s));
        QVERIFY(methods.contains(u"setIndex"_s));
        const QList<app::VaultRecord> stored = h.records();
        QCOMPARE(stored.size(), 1);
        // The id told to the site has to be the one stored, or a later sign-in could not find the
        // passkey.
        QCOMPARE(QString::fromStdString(h.program.completed()["id"].get<std::string>()),
                 stored.front().fields().value(u"credentialId"_s));

        auto sign = h.serve(requestMap(u"get"_s, getJson()));
        QCOMPARE(h.program.answers(), QStringList{u"complete"_s});
        QCOMPARE(sign->status(), (app::PasskeyHostStatus{false, u"example.com"_s}));
        const base::Json response = h.program.completed()["response"];
        // The key comes from the record the create request stored, and the signature is checked
        // over the bytes of the response itself. A sign-in with another key, or over other data,
        // fails here.
        const hollin::webauthn::PasskeyKey key = qvtest::await(h.f.s().passkeys().keyFor(stored.front()));
        QVERIFY(qvtest::verifiedElsewhere(key.publicX(), key.publicY(),
                                          fromB64Url(response["authenticatorData"].get<std::string>()),
                                          fromB64Url(response["clientDataJSON"].get<std::string>()),
                                          fromB64Url(response["signature"].get<std::string>())));

        // One event per request, in the order they ran. The test does not move the fixture's
        // clock, so both carry the same time.
        QCOMPARE(h.events(), (QList<app::PasskeyEvent>{
                                 {h.f.clock.nowMs(), u"register"_s, u"ok"_s, u"example.com"_s, u"alice"_s, u"fresh"_s},
                                 {h.f.clock.nowMs(), u"assert"_s, u"ok"_s, u"example.com"_s, u"alice"_s, u"fresh"_s},
                             }));
    }

    // The main window's engine holds no stale copy of the vault: its next save
    // keeps the passkey that the passkey window's engine stored meanwhile.
    void aPasskeyMadeInThePasskeyWindowSurvivesTheMainWindowsNextRecordSave()
    {
        HostFixture h;
        // The main window's engine: the same stores, a bus of its own.
        engine::MessageBus mainBus;
        const app::ServiceEnvironment window = h.f.environment(true);
        // Shares preferences, secure storage, clock and folders with the fixture's engine but has
        // a messenger of its own, so no message between the two engines can explain what the test
        // sees.
        auto mainEngine = std::make_unique<app::ApplicationServices>(app::ServiceEnvironment{
            .messenger = mainBus.app(),
            .preferences = window.preferences,
            .secureStorage = window.secureStorage,
            .clock = window.clock,
            .timers = window.timers,
            .view = nullptr,
            .appSupportDir = window.appSupportDir,
            .tempDir = window.tempDir,
            .mainEngine = true,
            .platform = window.platform,
            .localApi = window.localApi,
            .passkeyEventsPath = window.passkeyEventsPath,
        });
        app::VaultStore& mainVault = mainEngine->vault();
        // The notes share one id, so saving the second replaces the first instead of adding a
        // record.
        const auto note = [](const QString& title) {
            return app::VaultRecord(app::VaultRecord::Init{.id = u"note"_s,
                                                           .kind = u"login-password"_s,
                                                           .title = title,
                                                           .createdAt = app::localTimeFromMs(1000, "c"),
                                                           .updatedAt = app::localTimeFromMs(2000, "u")});
        };
        qvtest::await(mainVault.upsert(note(u"first"_s)));
        QCOMPARE(qvtest::await(mainVault.records()).size(), 1); // read, and kept

        auto create = h.serve(requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s)));
        QCOMPARE(h.program.answers(), QStringList{u"complete"_s});
        // The main engine read the vault before the passkey existed. If it wrote back what it had
        // kept, the passkey would be lost at this save.
        qvtest::await(mainVault.upsert(note(u"second"_s)));

        const auto kindsAndTitles = [](const QList<app::VaultRecord>& records) {
            QStringList out;
            for (const app::VaultRecord& r : records) {
                // The title of a passkey is left out, as this test does not settle what it is.
                out << r.kind() + u":"_s + (r.kind() == u"passkey"_s ? QString() : r.title());
            }
            // Sorted so that the order in which the vault returns its records does not matter.
            out.sort();
            return out;
        };
        // "first" is gone because "second" has the same id, and the passkey is still there. Both
        // engines must read this same list.
        const QStringList expected{u"login-password:second"_s, u"passkey:"_s};
        QCOMPARE(kindsAndTitles(qvtest::await(mainVault.records())), expected);
        QCOMPARE(kindsAndTitles(h.records()), expected);
    }

    void withoutIdentityItFailsAtOnce()
    {
        HostFixture h(false);
        auto state = h.serve(requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s)));
        QCOMPARE(h.program.failure(), u"NotAllowedError / no profile"_s);
        // The missing profile is found before the session is asked for, so the state is still
        // loading and no event is written.
        QVERIFY(!h.program.methods().contains(u"session"_s));
        QCOMPARE(state->stage(), PasskeyHostStage::loading);
        QVERIFY(h.events().isEmpty());
        QVERIFY(h.debugLines.contains(u"[Passkey] fail NotAllowedError: no profile"_s));
    }

    void aDecoySessionServesTheDecoyWithoutPinOrEvent()
    {
        HostFixture h;
        // Saved beside the main identity in a slot of its own, so both profiles exist and the
        // session decides which is served.
        qvtest::await(h.f.s().secureStore().saveIdentity(qvtest::bob(), base::SecretBytes(kDecoyPhrase),
                                                         app::ProfileSlot::decoy));
        auto create = h.serve(requestMap(u"create"_s, createJson(u"ZGVjb3k"_s, u"hidden"_s)), u"decoy"_s);
        QCOMPARE(h.program.answers(), QStringList{u"complete"_s});
        // Serving the request switched the scope, so records() below reads the decoy's vault.
        QCOMPARE(h.f.s().profileScope().current(), app::ProfileSlot::decoy);
        auto sign = h.serve(requestMap(u"get"_s, getJson()), u"decoy"_s);
        QCOMPARE(h.program.answers(), QStringList{u"complete"_s});
        // The state went to work without stopping at the lock screen, although a decoy session was
        // given.
        QCOMPARE(sign->stage(), PasskeyHostStage::working);
        QCOMPARE(h.records().size(), 1);

        // Switching back by hand shows the other side: the passkey is not in the main profile, and
        // neither request left an event.
        h.f.s().profileScope().adopt(app::ProfileSlot::main);
        QVERIFY(h.records().isEmpty());
        QVERIFY(h.events().isEmpty());
    }

    void withoutAFreshSessionTheLockScreenComesFirst_data()
    {
        QTest::addColumn<EncodableValue>("session");
        QTest::addColumn<bool>("fresh");
        // Each row lacks one of the two conditions for skipping the lock screen: first the
        // session, then the fresh request.
        QTest::newRow("no session") << EncodableValue() << true;
        QTest::newRow("session, request not fresh") << EncodableValue(u"main"_s) << false;
    }

    void withoutAFreshSessionTheLockScreenComesFirst()
    {
        QFETCH(EncodableValue, session);
        QFETCH(bool, fresh);
        HostFixture h;
        h.program.request = requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s), fresh);
        h.program.session = session;
        // Started by hand, as serve() would wait for an answer that does not come while the window
        // is locked.
        auto state = h.host();
        state->start();
        QTRY_COMPARE_WITH_TIMEOUT(state->stage(), PasskeyHostStage::locked, kWaitMs);
        QVERIFY(h.program.answers().isEmpty());
        state->unlocked();
        QTRY_COMPARE_WITH_TIMEOUT(h.program.answers(), QStringList{u"complete"_s}, kWaitMs);
        // The way in is recorded as "unlock" instead of "fresh", both in the state and in the
        // event that is stored.
        QCOMPARE(state->auth(), u"unlock"_s);
        QCOMPARE(h.events().front().auth, std::optional<QString>(u"unlock"_s));
    }

    void aWipeAtTheLockScreenCancels()
    {
        HostFixture h;
        h.program.request = requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s), false);
        auto state = h.host();
        state->start();
        QTRY_COMPARE_WITH_TIMEOUT(state->stage(), PasskeyHostStage::locked, kWaitMs);
        state->profileWiped();
        // An unlock that comes after the wipe must not bring the request back to life: the one
        // answer is the failure.
        state->unlocked();
        QTRY_COMPARE_WITH_TIMEOUT(h.program.answers(), QStringList{u"fail"_s}, kWaitMs);
        QCOMPARE(h.program.failure(), u"cancel / profile wiped"_s);
    }

    void twoAccountsOfTheSiteAreOfferedInThePicker()
    {
        HostFixture h;
        (void)h.serve(requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s)));
        (void)h.serve(requestMap(u"create"_s, createJson(u"Ym9i"_s, u"bob"_s)));
        QCOMPARE(h.records().size(), 2);

        // Drops the answers of the two create requests, so the comparison further down sees the
        // sign-in alone.
        h.program.calls.clear();
        h.program.request = requestMap(u"get"_s, getJson());
        auto state = h.host();
        state->start();
        QTRY_COMPARE_WITH_TIMEOUT(state->stage(), PasskeyHostStage::pick, kWaitMs);
        QCOMPARE(state->candidates().size(), 2);
        // Read before the choice is made, to be compared with the id in the answer. That id also
        // shows that the second tap did not replace the first.
        const QString chosen = state->candidates().at(1).fields().value(u"credentialId"_s);
        state->choose(1);
        state->choose(0); // a second tap does nothing
        QCOMPARE(state->stage(), PasskeyHostStage::working);
        QTRY_COMPARE_WITH_TIMEOUT(h.program.answers(), QStringList{u"complete"_s}, kWaitMs);
        QCOMPARE(QString::fromStdString(h.program.completed()["id"].get<std::string>()), chosen);
    }

    void afterAFailNoCompleteIsSent()
    {
        HostFixture h;
        (void)h.serve(requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s)));
        (void)h.serve(requestMap(u"create"_s, createJson(u"Ym9i"_s, u"bob"_s)));
        h.program.calls.clear();
        h.program.request = requestMap(u"get"_s, getJson());
        auto state = h.host();
        state->start();
        QTRY_COMPARE_WITH_TIMEOUT(state->stage(), PasskeyHostStage::pick, kWaitMs);
        (void)h.events();
        // The wipe answers the request with a fail while the picker is still open, and the choice
        // after it starts a signature all the same.
        state->profileWiped();
        state->choose(0);
        // The chosen account's signature would follow quickly: the events file shows it ran.
        QList<app::PasskeyEvent> taken; // taking empties the file: gathered across the tries
        QTRY_VERIFY_WITH_TIMEOUT((taken += h.events(), taken.size() == 1), kWaitMs);
        // By now the signature has run to its event, so a second answer would have had its chance
        // to appear.
        QCOMPARE(h.program.answers(), QStringList{u"fail"_s});
    }

    void failuresAnswerOnceWithTheirResult_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("result");
        // The id to exclude is not known until the test has made a passkey, so the row holds a
        // marker that the test swaps for the full request.
        QTest::newRow("excluded credential") << u"create"_s << u"EXCLUDE"_s
                                             << u"InvalidStateError / credential already registered"_s << u"exists"_s;
        QTest::newRow("allow list names nothing stored")
            << u"get"_s << getJson(u"bm9uZQ"_s) << u"NotAllowedError / no such passkey"_s << u"missing"_s;
        // The site id is a number where text belongs. The exact message is not fixed, so an empty
        // failure column asks for the "unknown / " prefix alone.
        QTest::newRow("malformed request") << u"get"_s << u"{\"rpId\":7}"_s << u""_s << u"error"_s;
    }

    void failuresAnswerOnceWithTheirResult()
    {
        QFETCH(QString, mode);
        QFETCH(QString, json);
        QFETCH(QString, failure);
        QFETCH(QString, result);
        HostFixture h;
        (void)h.serve(requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s)));
        (void)h.events();
        // The excluded id is that of the passkey made above. The new request is for another user,
        // so it is the list that stops it and not the account.
        if (json == "EXCLUDE"_L1) {
            json = createJson(u"Ym9i"_s, u"bob"_s, h.records().front().fields().value(u"credentialId"_s));
        }
        (void)h.serve(requestMap(mode, json));
        QCOMPARE(h.program.answers(), QStringList{u"fail"_s});
        if (!failure.isEmpty()) {
            QCOMPARE(h.program.failure(), failure);
        } else {
            QVERIFY(h.program.failure().startsWith(u"unknown / "_s));
        }
        const QList<app::PasskeyEvent> events = h.events();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.front().result, result);
        // Holds for the malformed row as well, whose JSON has no usable site id, so the site
        // cannot come from that JSON. The request map still carries the origin.
        QCOMPARE(events.front().rpId, u"example.com"_s);
        QCOMPARE(events.front().user, std::nullopt);
        // The passkey made at the start is still the only record, so a refused create request
        // stored nothing.
        QCOMPARE(h.records().size(), 1);
    }

    void aRequestOfTheWrongShapeFailsAtTheStart()
    {
        HostFixture h;
        // The mode is a number and the other entries are absent, so reading the request itself
        // fails. A malformed requestJson fails later and does leave an event; this one leaves
        // none.
        auto state = h.serve(EncodableMap{{u"mode"_s, std::int64_t{3}}});
        QVERIFY(h.program.failure().startsWith(u"unknown / "_s));
        QVERIFY(std::any_of(h.debugLines.cbegin(), h.debugLines.cend(),
                            [](const QString& line) { return line.startsWith(app::kPasskeyStartFailedLine); }));
        QVERIFY(h.events().isEmpty());
    }

    void theWindowShowsTheStatusThenTheLockScreen()
    {
        HostFixture h;
        h.program.request = requestMap(u"create"_s, createJson(u"dXNlcg"_s, u"alice"_s));
        h.program.session = u"main"_s;
        // The window is the parent and owns the shell, so the test does not delete it.
        auto* shell = new app::PasskeyApp(h.f.s(), nullptr, h.f.window.get());
        shell->resize(430, 640);
        h.f.window->show();
        QTRY_COMPARE_WITH_TIMEOUT(h.program.answers(), QStringList{u"complete"_s}, kWaitMs);
        // Looked for after the answer was sent: the panel stays in place and keeps the text of the
        // request it served.
        auto* status = shell->findChild<mosswick::PinPadStatusPanel*>(u"passkeyStatus"_s);
        QVERIFY(status);
        QCOMPARE(status->status(), std::optional<QString>(u"Creating a passkey for example.com"_s));
        QCOMPARE(h.f.window->windowTitle(), u"Quillvane"_s);

        // A second fixture with stores of its own, so the lock screen part does not see the
        // passkey made above. No session is set and the request is not fresh.
        HostFixture locked;
        locked.program.request = requestMap(u"get"_s, getJson(), false);
        auto* second = new app::PasskeyApp(locked.f.s(), nullptr, locked.f.window.get());
        locked.f.window->show();
        QTRY_VERIFY_WITH_TIMEOUT(second->findChild<app::LockScreen*>(), kWaitMs);
        // The lock screen being up must mean that the request is still waiting, with neither a
        // complete nor a fail sent.
        QVERIFY(locked.program.answers().isEmpty());
    }
};

QV_TEST_CLASS(PasskeyWindowTest)
#include "passkey_window_test.moc"
