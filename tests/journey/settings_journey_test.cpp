// The road through the settings: the theme turns dark, a longer relock asks the
// PIN first; in the decoy profile, deleting the profile from the security
// settings erases only the decoy and brings the main profile's lock screen,
// where the main PIN opens the main profile.
#include "tests/journey/journey.h"

#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_scope.h"
#include "app/ui/main_shell.h"

#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using app::ProfileSlot;

namespace {

const QByteArray kMainPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QByteArray kDecoyPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

} // namespace

// Both tests start the program once to reach its services, seed phrase and PIN through them, and
// restart, so that the program comes up on the lock screen as it would for an existing profile.
class SettingsJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    void cleanup()
    {
        // The report needs the journey still alive, so it comes before the reset; the pointer is
        // null when a test ended before making one.
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void darkThemeAndALongerRelock()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedIdentity(kMainPhrase);
        j.seedPin("1234");
        // A known starting value, set before the restart: going from 30 s to 10 minutes is then a
        // lengthening, the case that asks for the PIN.
        j.services().flags().setRelockSeconds(30);
        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        QVERIFY(j.typePin("1234"));
        QVERIFY(j.waitForShell());
        // Side by side: the section's page stands beside the list.
        j.view()->window()->resize(1000, 800);
        QTest::keyClick(j.view()->window(), Qt::Key_Comma, Qt::ControlModifier);
        const auto texts = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));

        QVERIFY(j.click(u"SettingsRow_0"_s));
        QVERIFY(j.click(texts->themeLabel()));
        QVERIFY(j.click(texts->themeDark()));
        // Polled, as the flag may be written after the click has returned.
        QTRY_COMPARE_WITH_TIMEOUT(j.services().flags().themeModeKey(), u"dark"_s, journey::kPatienceMs);

        QVERIFY(j.click(u"SettingsRow_1"_s));
        QVERIFY(j.click(texts->relockTitle()));
        QVERIFY(j.click(texts->relockAfter10m()));
        QVERIFY(j.waitFor(u"ConfirmPinScreen"_s));
        // Choosing the entry alone must not store it: the value is still 30 while the PIN is
        // asked, and turns to 600 (10 × 60 s) once the PIN is typed.
        QCOMPARE(j.services().flags().relockSeconds(), 30);
        QVERIFY(j.typePin("1234"));
        QTRY_COMPARE_WITH_TIMEOUT(j.services().flags().relockSeconds(), 600, journey::kPatienceMs);
    }

    void deletingTheDecoyLeadsToTheMainLock()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        // Used for seeding only; after the restart the services are asked from the journey again
        // instead of through this reference.
        app::ApplicationServices& s = j.services();
        j.seedIdentity(kMainPhrase);
        j.seedPin("1234");
        // The seeding calls take no slot, so the active slot decides which profile they fill. Main
        // is made active again before the restart, so that opening the decoy later is the work of
        // its PIN and not of a leftover setting.
        s.profileScope().setActive(ProfileSlot::decoy);
        j.seedIdentity(kDecoyPhrase);
        j.seedPin("5678");
        s.profileScope().setActive(ProfileSlot::main);
        QVERIFY(j.restart());

        QVERIFY(j.waitFor(u"LockScreen"_s));
        // The lock screen takes either PIN, and the one typed picks the profile: 5678 leads to the
        // decoy, 1234 to main.
        QVERIFY(j.typePin("5678"));
        QVERIFY(j.waitForShell());
        QCOMPARE(j.services().profileScope().current(), ProfileSlot::decoy);
        QTest::keyClick(j.view()->window(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(j.click(u"SettingsRow_1"_s));
        const auto texts = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
        QVERIFY(j.click(texts->deleteProfileTitle()));
        QVERIFY(j.click(texts->yesLabel()));
        // The owner check asks the decoy's own PIN.
        QVERIFY(j.waitFor(u"ConfirmPinScreen"_s));
        QVERIFY(j.typePin("5678"));

        // The program gets here by itself, with no restart by the test, and has already switched
        // the active slot to main.
        QVERIFY(j.waitFor(u"LockScreen"_s));
        QCOMPARE(j.services().profileScope().current(), ProfileSlot::main);
        QVERIFY(!qvtest::await(j.services().pinVerifier().hasPin(ProfileSlot::decoy)));
        // The main PIN still opening the shell shows that the deletion left the main profile
        // usable.
        QVERIFY(j.typePin("1234"));
        QVERIFY(j.waitFor(u"MainShell"_s));
        QCOMPARE(j.services().profileScope().current(), ProfileSlot::main);
    }
};

QV_TEST_CLASS(SettingsJourneyTest)
#include "settings_journey_test.moc"
