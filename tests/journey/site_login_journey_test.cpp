// A sign-in link handed to the running program while it is locked: the lock
// screen tells what is asked, the PIN unlocks, the user confirms, the site gets
// its code and the window steps aside for the site.
#include "tests/journey/journey.h"

#include "app/services/app_flags.h"
#include "app/ui/lock_state.h"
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

    void aSignInLinkWaitsForTheUnlockAndSignsIn()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        app::ApplicationTestHooks hooks = app::applicationTestHooks();
        hooks.siteLoginRequest = _site.rewrite();
        app::setApplicationTestHooks(hooks);
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedIdentity(kPhrase);
        j.seedPin("1234");
        j.services().flags().setOnboarded();
        j.stop();
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"LockScreen"_s));

        QVERIFY(j.sendLink(u"https://site.test/auth?sid=journey&v=1&site=site.test&address="_s + _site.address()));
        QVERIFY(qvtest::waitUntil([&]() {
            const auto& prompt = j.services().lockState().flowContext();
            return prompt && prompt->title == u"Sign in to site.test"_s;
        }));
        for (const char* key : {"pinKey1", "pinKey2", "pinKey3", "pinKey4"}) {
            QVERIFY(j.click(QString::fromLatin1(key)));
        }
        QVERIFY(j.click(u"qvLoginConfirm"_s));

        QVERIFY(qvtest::waitUntil([&]() { return _site.requests(u"journey"_s).size() == 2; }));
        const base::Json code = _site.requests(u"journey"_s)[1];
        QCOMPARE(code.value("type", std::string()), "qv-login-code");
        QCOMPARE(code.value("text", std::string()), "4711");
        // Done: the sheet closes at once and the window gets out of the site's way.
        QVERIFY(qvtest::waitUntil([&]() { return j.view()->window()->isMinimized(); }));
        QVERIFY(qvtest::waitUntil([&]() { return !j.find(u"qvLoginSheet"_s); }));
    }
};

QV_TEST_CLASS(SiteLoginJourneyTest)
#include "site_login_journey_test.moc"
