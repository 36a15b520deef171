// A sign-in link handed to the running program while it is locked: the lock
// screen tells what is asked, the PIN unlocks, the user confirms, the site gets
// its code and the window steps aside for the site. And the same sign-in read
// from a QR code in the unlocked program.
#include "tests/journey/journey.h"

#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/ui/file_dialogs.h"
#include "app/ui/lock_state.h"
#include "app/ui/qv_login_sheet.h"
#include "mosswick/src/text_view.h"
#include "quenby/src/qr_encoder.h"
#include "tests/support/login_site.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

} // namespace

class SiteLoginJourneyTest final : public QObject
{
    Q_OBJECT

    qvtest::LoginSite _site;
    std::unique_ptr<journey::Journey> _j;

private slots:
    void initTestCase()
    {
        base::Json scenarios = base::Json::object();
        scenarios["journey"] = base::Json::object();
        scenarios["qr"] = base::Json::object();
        QVERIFY(_site.start(scenarios));
    }

    void cleanupTestCase() { _site.stop(); }

    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    // A profile with its phrase and PIN, started again: its lock screen shows.
    bool startLocked(bool fakeTime = false)
    {
        _j = std::make_unique<journey::Journey>(fakeTime);
        journey::Journey& j = *_j;
        app::ApplicationTestHooks hooks = app::applicationTestHooks();
        hooks.siteLoginRequest = _site.rewrite();
        app::setApplicationTestHooks(hooks);
        if (!j.start() || !j.waitFor(u"WelcomeScreen"_s)) {
            return false;
        }
        j.seedIdentity(kPhrase);
        j.seedPin("1234");
        j.services().flags().setOnboarded();
        j.stop();
        return j.start() && j.waitFor(u"LockScreen"_s);
    }

    [[nodiscard]] QString signInLink(const QString& sid) const
    {
        return u"https://site.test/auth?sid="_s + sid + u"&v=1&site=site.test&address="_s + _site.address();
    }

    void aSignInLinkWaitsForTheUnlockAndSignsIn()
    {
        QVERIFY(startLocked());
        journey::Journey& j = *_j;
        QVERIFY(j.sendLink(signInLink(u"journey"_s)));
        QVERIFY(qvtest::waitUntil([&]() {
            const auto& prompt = j.services().lockState().flowContext();
            return prompt && prompt->title == u"Sign in to site.test"_s;
        }));
        QVERIFY(_j->typePin());
        QVERIFY(j.click(u"qvLoginConfirm"_s));

        QVERIFY(qvtest::waitUntil([&]() { return _site.requests(u"journey"_s).size() == 2; }));
        const base::Json code = _site.requests(u"journey"_s)[1];
        QCOMPARE(code.value("type", std::string()), "qv-login-code");
        QCOMPARE(code.value("text", std::string()), "4711");
        // Done: the sheet closes at once and the window gets out of the site's way.
        QVERIFY(qvtest::waitUntil([&]() { return j.view()->window()->isMinimized(); }));
        QVERIFY(qvtest::waitUntil([&]() { return !j.find(u"qvLoginSheet"_s); }));
    }

    // The sign-in shown on the site as a QR code, read from the shell's scan: no
    // camera answers here, so the code comes from a picture the open dialog picks.
    // Nothing asked to be taken back, so the sheet says where to go on.
    void aSignInQrCodeSignsInAndSaysWhereToGoOn()
    {
        QVERIFY(startLocked(true));
        journey::Journey& j = *_j;
        QVERIFY(_j->typePin());
        QVERIFY(j.waitFor(u"MainShell"_s));
        const QString picture = j.home() + u"/sign-in.png"_s;
        QVERIFY(quenby::renderQrImage(quenby::encodeQr(signInLink(u"qr"_s).toUtf8()), 6).save(picture));
        app::FileDialogs::of(j.view()).setBackend(std::make_shared<journey::PickedFile>(picture));
        const auto texts = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
        QVERIFY(j.click(texts->scanQrAction()));
        QVERIFY(j.click(u"qrScanImageButton"_s));
        QVERIFY(j.click(u"qvLoginConfirm"_s));

        QVERIFY(qvtest::waitUntil([&]() {
            const auto* message = qobject_cast<mosswick::TextView*>(j.find(u"qvLoginMessage"_s));
            return message && message->text() == texts->qvLoginDone(u"site.test"_s);
        }));
        QCOMPARE(_site.requests(u"qr"_s).size(), 2);
        QCOMPARE(_site.requests(u"qr"_s)[1].value("text", std::string()), "4711");
        QVERIFY(!j.view()->window()->isMinimized());
        // A success closes by itself 3 s after the sheet has come up.
        QVERIFY(qvtest::waitUntil([&]() {
            j.timers().advance(app::kQvLoginSuccessClose);
            return !j.find(u"qvLoginSheet"_s);
        }));
    }
};

QV_TEST_CLASS(SiteLoginJourneyTest)
#include "site_login_journey_test.moc"
