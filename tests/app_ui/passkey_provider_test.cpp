/*
 * Plays the passkey provider screens against a scripted program on the far end of the passkey
 * channel and checks both what the window shows and which calls arrived. A test builds a
 * ProviderFixture, sets the program's answers, and then starts the code under test. Calls cross
 * the fixture's message bus to FakeProvider, which logs them before answering from its fields, so
 * those fields have to be set before the call goes out. Answers come back later through the event
 * loop, which is why the tests wait for a text, a button, an answered status or a finished future
 * before comparing.
 */
#include "app/ui/passkey_provider.h"

#include "app/services/passkey_channel.h"
#include "app/ui/lock_state.h"

#include "app/ui/vault/vault_tiles.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/pills.h"
#include "mosswick/src/record_rows.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using engine::EncodableValue;

namespace {

// Upper limit of a polling wait. A wait ends as soon as its condition holds, so the full ten
// seconds are spent when a check fails.
constexpr int kWaitMs = 10'000;

// The program's provider answers, as the test sets them.
struct FakeProvider
{
    // Constructed from the host end of the bus, while the code under test talks through the app
    // end.
    engine::MethodChannel channel;
    bool supported = true;
    bool isDefault = false;
    QString settingsAnswer = u"settings"_s;
    bool paneOpens = true;
    // Held: "openProviderSettings" waits for the test to answer it.
    bool holdSettings = false;
    // Keeps the unanswered result alive after the handler has returned. It is empty until a held
    // request arrives, so has_value() also tells a test that the request got here.
    std::optional<engine::MethodResult> heldSettings;
    // Method names in order of arrival. The settings request is logged with a suffix, ":defer" or
    // ":now", so an exact lookup has to name the suffix too.
    QStringList calls;

    explicit FakeProvider(engine::Messenger& host) : channel(host, app::kPasskeyChannelName.toString())
    {
        // The handler captures this, so the object has to stay where it was built for as long as
        // the channel can call it.
        channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == "openProviderSettings"_L1) {
                calls << call.method + (call.arguments.member(u"deferPane"_s).isTrue() ? u":defer"_s : u":now"_s);
                if (holdSettings) {
                    // Returning without an answer leaves the caller's request pending, which lets
                    // a test look at the busy state for as long as it needs.
                    heldSettings.emplace(std::move(result));
                    return;
                }
                result.success(settingsAnswer);
                return;
            }
            // Logged ahead of the answer, so a test that sees an effect of the answer can rely on
            // the entry being there.
            calls << call.method;
            if (call.method == "isProviderSupported"_L1) {
                result.success(supported);
            } else if (call.method == "isDefaultProvider"_L1) {
                result.success(isDefault);
            } else if (call.method == "openProviderPane"_L1) {
                result.success(paneOpens);
            } else {
                // Other methods succeed without a value, so a call a test does not script is still
                // answered.
                result.success();
            }
        });
    }
};

// Declaration order is construction order here: the bus comes before the two channel ends that are
// built from it, and the window, channel and lock come before the services that are put together
// from them.
struct ProviderFixture
{
    qvtest::ScreenWindow w;
    engine::MessageBus bus;
    FakeProvider program{bus.host()};
    // The callback drops the text it is given, as no test here looks at it.
    app::PasskeyChannel channel{bus.app(), [](const QString&) {}};
    app::LockState lock;
    app::PasskeyProviderServices services{channel, w.flags, lock};

    [[nodiscard]] QWidget* context() const { return w.widget.get(); }
    [[nodiscard]] bool shows(const QString& text) const { return qvtest::showsText(context(), text); }
    void press(const QString& label)
    {
        // The button may appear some event loop turns after the step that leads to it, so it is
        // awaited first. A timeout records the failure and leaves press before the click.
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(context(), label), kWaitMs);
        qvtest::visibleButton(context(), label)->body()->click();
    }
    // The status of that name once the program has answered it.
    app::PasskeyProviderStatus* answeredStatus(const QString& name)
    {
        app::PasskeyProviderStatus* status = nullptr;
        // The search is repeated on each try because the widget may not exist yet when the wait
        // begins. Finding it is not enough: until it has answered, its supported() and isDefault()
        // do not yet reflect the program.
        const bool found = qvtest::waitUntil([&]() {
            status = context()->findChild<app::PasskeyProviderStatus*>(name);
            return status && status->answered();
        });
        // After a timeout the pointer may still name a widget that was found but has not answered,
        // so the result of the wait decides and the caller gets null.
        return found ? status : nullptr;
    }
    // Shows a section's status in the window.
    app::PasskeyProviderStatus* place(app::PasskeyProviderStatus* status)
    {
        // The layout puts the widget under the window, which then owns it. The lookup that follows
        // goes by object name, so a status has to carry one before it is placed.
        w.layout()->addWidget(status);
        return answeredStatus(status->objectName());
    }
};

// Every device the how-to names, in its order.
const QStringList kThisComputer{u"On this computer"_s};
const QStringList kPhoneAndComputer{u"On the phone"_s, u"On a computer"_s};

} // namespace

class PasskeyProviderTest final : public QObject
{
    Q_OBJECT

private slots:
    void eachAnswerOfTheSettingsRequest_data()
    {
        // The first four columns are input: two arguments of the call under test, then two answers
        // of the fake program. The last three say what must follow: the explanation, the call that
        // opens the pane, and the rejection message.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("explained");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("paneOpens");
        QTest::addColumn<bool>("explanation");
        QTest::addColumn<bool>("pane");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("rejected") << false << false << u"rejected"_s << true << false << false << true;
        QTest::newRow("prompt") << false << false << u"prompt"_s << true << false << false << false;
        // With the provider already on, the request is sent as ":now" and the answer "settings"
        // ends the flow, with neither an explanation nor a pane call.
        QTest::newRow("settings, enabled already") << true << false << u"settings"_s << true << false << false
                                                   << false;
        QTest::newRow("settings, explained first") << false << false << u"settings"_s << true << true << true
                                                   << false;
        // The caller says the explanation was already given, so the flow goes from the answer
        // straight to the pane call.
        QTest::newRow("settings, offer explained it") << false << true << u"settings"_s << true << false << true
                                                      << false;
        // Both the pane and the rejection are expected: the pane call is made, the program answers
        // false, and the user is told.
        QTest::newRow("settings, pane refused") << false << true << u"settings"_s << false << false << true << true;
    }

    void eachAnswerOfTheSettingsRequest()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, explained);
        QFETCH(QString, answer);
        QFETCH(bool, paneOpens);
        QFETCH(bool, explanation);
        QFETCH(bool, pane);
        QFETCH(bool, rejected);
        ProviderFixture f;
        f.program.settingsAnswer = answer;
        f.program.paneOpens = paneOpens;
        const auto texts = f.w.texts();
        auto done = app::openPasskeyProviderSettings(f.context(), f.channel, enabled, explained);
        QTRY_VERIFY_WITH_TIMEOUT(f.program.calls.size() >= 1, kWaitMs);
        // The settings request has to be the first call of the flow, and its suffix follows from
        // whether the provider is on.
        QCOMPARE(f.program.calls.front(), enabled ? u"openProviderSettings:now"_s : u"openProviderSettings:defer"_s);
        // The flow waits at the explanation for the user, so the button has to be pressed before
        // the end of the flow is awaited.
        if (explanation) {
            QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->passkeyProviderOpenSettingsTitle()), kWaitMs);
            f.press(texts->passkeyProviderGoToSettings());
        }
        if (rejected) {
            QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->passkeyRequestRejected()), kWaitMs);
        }
        // Rows that end in a rejection do not wait for the future, since the message seen above
        // already shows how far the flow came. The other rows wait for the end, so the absence
        // checks below look at a finished flow.
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished() || rejected, kWaitMs);
        QCOMPARE(f.program.calls.contains(u"openProviderPane"_s), pane);
        QVERIFY(!explanation || f.program.calls.contains(u"openProviderPane"_s));
        QCOMPARE(f.shows(texts->passkeyRequestRejected()), rejected);
    }

    void theOfferIsMadeOnceAndNeverUnderALock()
    {
        ProviderFixture f;
        const auto texts = f.w.texts();
        {
            // The lock counts as present while this value lives. The block ends it, so the next
            // offer runs without a lock.
            const auto presence = f.lock.present(false);
            auto offer = app::maybeOfferPasskeyProvider(f.context(), f.services);
            QTRY_VERIFY_WITH_TIMEOUT(offer.isFinished(), kWaitMs);
            // An offer held back by the lock must not be marked as asked, or the user would lose
            // it without having seen it.
            QVERIFY(!f.w.flags.passkeyProviderOfferAsked());
            QVERIFY(!f.shows(texts->passkeyProviderOffer() + u"\n\n"_s + texts->passkeyProviderOpenSettingsWin()));
        }
        auto offer = app::maybeOfferPasskeyProvider(f.context(), f.services);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(f.context(), texts->notNow()), kWaitMs);
        // The mark is already set while the offer is still open, so it does not depend on which
        // answer the user gives.
        QVERIFY(f.w.flags.passkeyProviderOfferAsked());
        f.press(texts->notNow());
        QTRY_VERIFY_WITH_TIMEOUT(offer.isFinished(), kWaitMs);
        QVERIFY(!f.program.calls.contains(u"openProviderSettings:defer"_s));

        // Counted once the first offer is over. An equal count after the third attempt means that
        // it stopped at the mark, before asking the program whether a provider is supported.
        const qsizetype asked = f.program.calls.size();
        auto again = app::maybeOfferPasskeyProvider(f.context(), f.services);
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), kWaitMs);
        QCOMPARE(f.program.calls.size(), asked); // not even asked
    }

    void anUnsupportedProviderIsNeverOffered()
    {
        ProviderFixture f;
        f.program.supported = false;
        auto offer = app::maybeOfferPasskeyProvider(f.context(), f.services);
        QTRY_VERIFY_WITH_TIMEOUT(offer.isFinished(), kWaitMs);
        // The offer stays unspent, so it can still be made if the program later reports support.
        QVERIFY(!f.w.flags.passkeyProviderOfferAsked());
        QVERIFY(!qvtest::visibleButton(f.context(), f.w.texts()->notNow()));
    }

    // The guide per status: the note and the phone-and-computer how-to while the
    // system cannot take passkeys from here, the action only while it is not on.
    void theGuideFollowsTheStatus_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("isDefault");
        // Expected presence of the action button: true just for the row that is supported but off.
        // The device list depends on support alone.
        QTest::addColumn<bool>("setDefault");
        QTest::addColumn<QStringList>("devices");
        QTest::newRow("not supported") << false << false << false << kPhoneAndComputer;
        QTest::newRow("supported, off") << true << false << true << kThisComputer;
        QTest::newRow("supported, on") << true << true << false << kThisComputer;
    }

    void theGuideFollowsTheStatus()
    {
        QFETCH(bool, supported);
        QFETCH(bool, isDefault);
        QFETCH(bool, setDefault);
        QFETCH(QStringList, devices);
        ProviderFixture f;
        f.program.supported = supported;
        f.program.isDefault = isDefault;
        const auto texts = f.w.texts();
        // The future finishes after the sheet has closed and, if the action was chosen, after the
        // settings flow behind it has ended too.
        auto done = app::showVaultPasskeyGuideSheet(f.context(), f.channel);
        app::PasskeyProviderStatus* status = f.answeredStatus(u"passkeyGuideSheet"_s);
        QVERIFY(status);
        QCOMPARE(status->supported(), supported);
        QCOMPARE(status->isDefault(), supported && isDefault);
        QVERIFY(f.shows(texts->passkeyProviderTitle()));
        QVERIFY(f.shows(texts->vaultPasskeyEmptyHint()));
        QCOMPARE(f.shows(texts->vaultPasskeyUnsupportedSystem()), !supported);
        // This text belongs to the offer, where it follows the offer's own sentence, and must not
        // turn up in the guide.
        QVERIFY(!f.shows(texts->passkeyProviderOpenSettingsWin()));
        QStringList shown;
        // The three headings are tried in list order, so a heading that should be absent fails the
        // comparison just like a missing one. Without support the result is the phone and the
        // computer heading, otherwise "On this computer" alone.
        for (const QString& device : kPhoneAndComputer + kThisComputer) {
            if (f.shows(device)) {
                shown << device;
            }
        }
        QCOMPARE(shown, devices);
        QCOMPARE(qvtest::visibleButton(f.context(), texts->vaultPasskeySetDefault()) != nullptr, setDefault);
        // The close button takes the place of the action, so one of the two is shown and not both.
        QCOMPARE(qvtest::visibleButton(f.context(), texts->closeLabel()) != nullptr, !setDefault);

        // The action runs once the sheet has closed; the close button only closes.
        f.press(setDefault ? texts->vaultPasskeySetDefault() : texts->closeLabel());
        // The fake answers "settings" unless told otherwise, so the action leads to the
        // explanation. Closing that ends the flow and lets the future finish.
        if (setDefault) {
            QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->passkeyProviderOpenSettingsTitle()), kWaitMs);
            QVERIFY(!f.shows(texts->passkeyProviderTitle()));
            f.press(texts->closeLabel());
        }
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), kWaitMs);
        QCOMPARE(f.program.calls.contains(u"openProviderSettings:defer"_s), setDefault);
        QVERIFY(!f.shows(texts->passkeyProviderTitle()));
    }

    // Each segment shows its own page of the how-to.
    void theHowToSwitchesBetweenAddingAndSigningIn()
    {
        ProviderFixture f;
        const auto texts = f.w.texts();
        auto* howTo = new app::PasskeyHowTo(*texts, false);
        // The window takes ownership here, so the test does not delete the widget.
        f.w.layout()->addWidget(howTo);
        QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->vaultPasskeyIntroCreateComputer()), kWaitMs);
        QCOMPARE(howTo->currentPage(), 0);
        // The page not selected must not count as shown, or the check after the switch would prove
        // nothing.
        QVERIFY(!f.shows(texts->vaultPasskeyIntroSignInComputer()));
        howTo->switcher()->segment(1)->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->vaultPasskeyIntroSignInComputer()), kWaitMs);
        QCOMPARE(howTo->currentPage(), 1);
        QCOMPARE(howTo->switcher()->selectedIndex(), 1);
        QVERIFY(f.shows(texts->vaultPasskeyIntroSignInPhone()));
        QVERIFY(!f.shows(texts->vaultPasskeyIntroCreateComputer()));
    }

    // The empty passkey section runs its action at once, on its own screen.
    void theEmptySectionOffersTheProviderWhileItIsOff_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<bool>("isDefault");
        QTest::newRow("not supported") << false << false;
        QTest::newRow("supported, off") << true << false;
        QTest::newRow("supported, on") << true << true;
    }

    void theEmptySectionOffersTheProviderWhileItIsOff()
    {
        QFETCH(bool, supported);
        QFETCH(bool, isDefault);
        ProviderFixture f;
        f.program.supported = supported;
        f.program.isDefault = isDefault;
        const auto texts = f.w.texts();
        auto* status = app::vaultPasskeyEmptyState(f.channel);
        // place() finds the status by its object name, so it is named before it is placed.
        status->setObjectName(u"emptySection"_s);
        QVERIFY(f.place(status));
        auto* empty = qobject_cast<mosswick::EmptyListState*>(status->current());
        QVERIFY(empty);
        QVERIFY(f.shows(texts->vaultNoPasskeys()));
        QCOMPARE(f.shows(texts->vaultPasskeyUnsupportedSystem()), !supported);
        const bool offered = supported && !isDefault;
        // The section has no button at all when there is nothing to offer, rather than a disabled
        // one.
        QCOMPARE(empty->primaryButton() != nullptr, offered);
        if (offered) {
            QCOMPARE(empty->primaryButton()->label(), texts->vaultPasskeySetDefault());
            empty->primaryButton()->body()->click();
            QTRY_VERIFY_WITH_TIMEOUT(f.program.calls.contains(u"openProviderSettings:defer"_s), kWaitMs);
        }
        QVERIFY(!qvtest::visibleButton(f.context(), texts->closeLabel()));
    }

    // The row over the passkeys: shown while the provider is off, busy while the
    // settings request runs, gone once the provider is on and the user is back.
    void theProviderRowShowsWhileTheProviderIsOff_data()
    {
        QTest::addColumn<bool>("tile");
        QTest::newRow("row") << false;
        QTest::newRow("tile") << true;
    }

    void theProviderRowShowsWhileTheProviderIsOff()
    {
        QFETCH(bool, tile);
        ProviderFixture f;
        // Holding the answer back keeps the request running long enough to see the spinner.
        f.program.holdSettings = true;
        app::PasskeyProviderStatus* row = f.place(app::vaultPasskeyProviderRow(f.channel, tile));
        QVERIFY(row);
        // Looked up anew for each check, since the status removes the entry once the provider is
        // on and a kept pointer would then dangle.
        auto entry = [&f]() { return f.context()->findChild<QWidget*>(u"passkeyProviderOff"_s); };
        QTRY_VERIFY_WITH_TIMEOUT(entry() && entry()->isVisible(), kWaitMs);
        QCOMPARE(entry()->accessibleName(), f.w.texts()->vaultPasskeyProviderOff());
        if (tile) {
            QVERIFY(entry()->findChild<app::VaultGridTile*>());
        } else {
            QVERIFY(qobject_cast<mosswick::RecordListItem*>(entry()));
        }
        QVERIFY(!entry()->findChild<mosswick::ListRowSpinner*>());

        // In the tile form the named entry is a wrapper and the tile inside it takes the click. In
        // the row form the entry is the clickable item itself.
        QWidget* target = tile ? entry()->findChild<app::VaultGridTile*>() : entry();
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(f.program.heldSettings.has_value(), kWaitMs);
        // The filter matches both suffixes, so equality with a single entry shows that one click
        // sent one request, and sent it deferred.
        QCOMPARE(f.program.calls.filter(u"openProviderSettings"_s), QStringList{u"openProviderSettings:defer"_s});
        QTRY_VERIFY_WITH_TIMEOUT(entry() && entry()->findChild<mosswick::ListRowSpinner*>(), kWaitMs);
        // The answer "prompt" ends the flow without an explanation, so the spinner goes. The entry
        // stays, as the program still reports the provider as off.
        f.program.heldSettings->success(u"prompt"_s);
        QTRY_VERIFY_WITH_TIMEOUT(entry() && !entry()->findChild<mosswick::ListRowSpinner*>(), kWaitMs);

        // The user turned the provider on in the system and comes back.
        f.program.isDefault = true;
        // The signal is emitted by hand to play the user's return. It makes the status ask the
        // program again, which is how the changed answer reaches the row.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QTRY_VERIFY_WITH_TIMEOUT(row->isDefault(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!entry(), kWaitMs);
        QVERIFY(!row->current());
    }

    void theProviderRowStaysAwayWhereTheSystemCannotTakePasskeys()
    {
        ProviderFixture f;
        f.program.supported = false;
        app::PasskeyProviderStatus* row = f.place(app::vaultPasskeyProviderRow(f.channel, false));
        QVERIFY(row);
        // place() has already waited for the answer, so the missing entry is the settled state and
        // not an early look.
        QVERIFY(!row->current());
        QVERIFY(!f.context()->findChild<QWidget*>(u"passkeyProviderOff"_s));
        // Without support the second question is not put to the program.
        QVERIFY(!f.program.calls.contains(u"isDefaultProvider"_s));
    }

    void fidoSignInCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fido");
        // A code counts when it starts with "fido:/" after outer spaces and letter case are
        // ignored. The slash is required, and the same text further inside does not count.
        QTest::newRow("spaces and lower case") << u"  fido:/x"_s << true;
        QTest::newRow("plain") << u"FIDO:/1234"_s << true;
        QTest::newRow("no slash") << u"FIDO:1234"_s << false;
        QTest::newRow("inside") << u"x FIDO:/1"_s << false;
        QTest::newRow("address") << u"qv1abc"_s << false;
    }

    void fidoSignInCodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, fido);
        QCOMPARE(app::isFidoHybridQr(text), fido);
    }

    void aFidoCodeIsAnsweredWithTheHint()
    {
        ProviderFixture f;
        (void)app::handOffPasskeyQr(f.context());
        QTRY_VERIFY_WITH_TIMEOUT(f.shows(f.w.texts()->qrPasskeyHybridHint()), kWaitMs);
    }
};

QV_TEST_CLASS(PasskeyProviderTest)
#include "passkey_provider_test.moc"
