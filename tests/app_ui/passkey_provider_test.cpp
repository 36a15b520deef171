#include "app/ui/passkey_provider.h"

#include "app/services/passkey_channel.h"
#include "app/ui/lock_state.h"

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using engine::EncodableValue;

namespace {

constexpr int kWaitMs = 10'000;

// The program's provider answers, as the test sets them.
struct FakeProvider
{
    engine::MethodChannel channel;
    bool supported = true;
    bool isDefault = false;
    QString settingsAnswer = u"settings"_s;
    bool paneOpens = true;
    QStringList calls;

    explicit FakeProvider(engine::Messenger& host) : channel(host, app::kPasskeyChannelName.toString())
    {
        channel.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == "openProviderSettings"_L1) {
                calls << call.method + (call.arguments.member(u"deferPane"_s).isTrue() ? u":defer"_s : u":now"_s);
                result.success(settingsAnswer);
                return;
            }
            calls << call.method;
            if (call.method == "isProviderSupported"_L1) {
                result.success(supported);
            } else if (call.method == "isDefaultProvider"_L1) {
                result.success(isDefault);
            } else if (call.method == "openProviderPane"_L1) {
                result.success(paneOpens);
            } else {
                result.success();
            }
        });
    }
};

struct ProviderFixture
{
    qvtest::ScreenWindow w;
    engine::MessageBus bus;
    FakeProvider program{bus.host()};
    app::PasskeyChannel channel{bus.app(), [](const QString&) {}};
    app::LockState lock;
    app::PasskeyProviderServices services{channel, w.flags, lock};

    [[nodiscard]] QWidget* context() const { return w.widget.get(); }
    [[nodiscard]] bool shows(const QString& text) const { return qvtest::showsText(context(), text); }
    void press(const QString& label)
    {
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(context(), label), kWaitMs);
        qvtest::visibleButton(context(), label)->body()->click();
    }
};

} // namespace

class PasskeyProviderTest final : public QObject
{
    Q_OBJECT

private slots:
    void eachAnswerOfTheSettingsRequest_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("explained");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("paneOpens");
        QTest::addColumn<bool>("explanation");
        QTest::addColumn<bool>("pane");
        QTest::addColumn<bool>("rejected");
        QTest::newRow("rejected") << false << false << u"rejected"_s << true << false << false << true;
        QTest::newRow("prompt") << false << false << u"prompt"_s << true << false << false << false;
        QTest::newRow("settings, enabled already") << true << false << u"settings"_s << true << false << false
                                                   << false;
        QTest::newRow("settings, explained first") << false << false << u"settings"_s << true << true << true
                                                   << false;
        QTest::newRow("settings, offer explained it") << false << true << u"settings"_s << true << false << true
                                                      << false;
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
        QCOMPARE(f.program.calls.front(), enabled ? u"openProviderSettings:now"_s : u"openProviderSettings:defer"_s);
        if (explanation) {
            QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->passkeyProviderOpenSettingsTitle()), kWaitMs);
            f.press(texts->passkeyProviderGoToSettings());
        }
        if (rejected) {
            QTRY_VERIFY_WITH_TIMEOUT(f.shows(texts->passkeyRequestRejected()), kWaitMs);
        }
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
            const auto presence = f.lock.present(false);
            auto offer = app::maybeOfferPasskeyProvider(f.context(), f.services);
            QTRY_VERIFY_WITH_TIMEOUT(offer.isFinished(), kWaitMs);
            QVERIFY(!f.w.flags.passkeyProviderOfferAsked());
            QVERIFY(!f.shows(texts->passkeyProviderOffer() + u"\n\n"_s + texts->passkeyProviderOpenSettingsWin()));
        }
        auto offer = app::maybeOfferPasskeyProvider(f.context(), f.services);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(f.context(), texts->notNow()), kWaitMs);
        QVERIFY(f.w.flags.passkeyProviderOfferAsked());
        f.press(texts->notNow());
        QTRY_VERIFY_WITH_TIMEOUT(offer.isFinished(), kWaitMs);
        QVERIFY(!f.program.calls.contains(u"openProviderSettings:defer"_s));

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
        QVERIFY(!f.w.flags.passkeyProviderOfferAsked());
        QVERIFY(!qvtest::visibleButton(f.context(), f.w.texts()->notNow()));
    }

    void fidoSignInCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fido");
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
