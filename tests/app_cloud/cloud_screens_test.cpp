/*
 * Tests the screens around the cloud copy: the status text after a probe, the offer to turn the
 * copy on, the refresh action and the settings section. The tests with a window use a real
 * installation whose server address answers nothing, so no storage service is needed. The
 * installation's constructor turns the copy on, so each of these tests first takes the stored
 * settings back to the state it needs. Buttons are found by their localized texts, and the outcome
 * is read from the flags.
 */
#include "app/ui/cloud_copy_section.h"
#include "app/ui/cloud_offers.h"
#include "app/ui/cloud_refresh.h"
#include "app/ui/onboarding/restore_backup_screen.h"

#include "tests/app_cloud/cloud_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QProcess>
#include <QTest>

using app::CloudProbeOutcome;
using app::CloudProbeResult;
using qvtest::Installation;
using qvtest::s;

class CloudScreensTest final : public QObject
{
    Q_OBJECT

private slots:
    void statusTextOfEachOutcome_data()
    {
        QTest::addColumn<std::optional<CloudProbeResult>>("result");
        QTest::addColumn<QString>("text");
        // An empty text stands for no status at all. No probe, a restored copy and a cancelled
        // probe have nothing to tell the user; an empty cloud and a failure do.
        QTest::newRow("no probe") << std::optional<CloudProbeResult>() << QString();
        QTest::newRow("restored") << std::optional(CloudProbeResult{std::nullopt, CloudProbeOutcome::restored})
                                  << QString();
        QTest::newRow("cancelled") << std::optional(CloudProbeResult{std::nullopt, CloudProbeOutcome::cancelled})
                                   << QString();
        QTest::newRow("empty") << std::optional(CloudProbeResult{std::nullopt, CloudProbeOutcome::empty})
                               << s("There is no copy for this seed phrase in the Quillvane cloud.");
        QTest::newRow("failed") << std::optional(CloudProbeResult{s("timeout"), CloudProbeOutcome::failed})
                                << s("The storage server did not answer: timeout");
    }

    void statusTextOfEachOutcome()
    {
        QFETCH(std::optional<CloudProbeResult>, result);
        QFETCH(QString, text);
        const auto en = app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"));
        // A missing status becomes an empty string here, to match the table.
        QCOMPARE(app::restoreCloudStatus(*en, result).value_or(QString()), text);
    }

    void offerChoices_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("decided");
        QTest::addColumn<bool>("enabled");
        // The expected armed value is false for both answers: either one uses up the offer, so it
        // does not come back.
        QTest::addColumn<bool>("armed");
        QTest::newRow("enable") << 0 << true << true << false;
        QTest::newRow("not now") << 1 << true << false << false;
    }

    void offerChoices()
    {
        QFETCH(int, choice);
        QFETCH(bool, decided);
        QFETCH(bool, enabled);
        QFETCH(bool, armed);
        // An address that nothing answers: an enabled copy's run fails quietly.
        Installation a(s("http://127.0.0.1:9"));
        // Removing the stored switch makes the choice undecided again. A stored value, on or off,
        // would count as a decision, and the offer is for those who have not made one.
        a.flags().prefs().remove(s("cloud_copy_enabled"));
        a.flags().cloudCopy().setOfferArmed(true);
        QVERIFY(app::cloudCopyOfferCanShow(a.flags()));
        qvtest::ScreenWindow w;
        const app::CloudCopyUiServices ui{*a.sync, a.flags(), s("https://built.in")};
        // The future finishes once the offer is answered, so it is kept and not awaited here;
        // waiting before a button is pressed would not end.
        QFuture<void> shown = app::showCloudCopyOfferIfArmed(w.widget.get(), ui);
        const auto texts = w.texts();
        if (choice == 0) {
            QVERIFY(qvtest::pressButton(w.widget.get(), texts->cloudCopyOfferEnable()));
        } else {
            QVERIFY(qvtest::pressButton(w.widget.get(), texts->notNow()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown.isFinished(), 10'000);
        QCOMPARE(a.flags().cloudCopy().decided(), decided);
        QCOMPARE(a.flags().cloudCopy().enabled(), enabled);
        QCOMPARE(a.flags().cloudCopy().offerArmed(), armed);
    }

    // An undecided user who refreshes gets the offer first, though this test does not arm it. No
    // sync may run while the offer is open, and "not now" ends the refresh with the copy still
    // off.
    void refreshWhileUndecidedOffersAndRunsNothing()
    {
        Installation a(s("http://127.0.0.1:9"));
        a.flags().prefs().remove(s("cloud_copy_enabled"));
        qvtest::ScreenWindow w;
        const app::CloudCopyUiServices ui{*a.sync, a.flags(), s("https://built.in")};
        QFuture<void> refreshed = app::refreshFromCloud(w.widget.get(), ui, *a.b.f.store);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::visibleButton(w.widget.get(), w.texts()->cloudCopyOfferEnable()), 10'000);
        // Checked while the offer is still unanswered, because a run started before the answer
        // would go ahead without consent.
        QVERIFY(!a.sync->syncing());
        QVERIFY(qvtest::pressButton(w.widget.get(), w.texts()->notNow()));
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.isFinished(), 10'000);
        QVERIFY(!a.flags().cloudCopy().enabled());
    }

    void sectionWithoutServerKeepsTheSwitchOff()
    {
        Installation a(s("http://127.0.0.1:9"));
        a.flags().cloudCopy().setEnabled(false);
        // noServer below shares these preferences, so the address stored by the installation has
        // to go, or it would be found there in place of the empty built-in one.
        a.flags().prefs().remove(s("cloud_copy_url"));
        // A build that names no storage server.
        app::AppFlags noServer{a.b.f.scope, a.b.f.prefs, a.b.f.clock, QString()};
        QVERIFY(noServer.cloudCopy().url().isEmpty());
        qvtest::ScreenWindow w;
        // The window's widget is the parent and deletes the section, so the test does not.
        auto* section = new app::CloudCopySection({{*a.sync, noServer, QString()}, *a.b.passkeys, *a.b.f.store},
                                                  w.widget.get());
        section->show();
        // The switch may appear some time after show(), so the test polls for it before reading
        // its state.
        QTRY_VERIFY_WITH_TIMEOUT(section->findChild<QWidget*>(s("cloudCopySwitch")) != nullptr, 10'000);
        QVERIFY(!section->findChild<QWidget*>(s("cloudCopySwitch"))->isEnabled());
        // Calls the method directly, past the disabled switch: without a server the section itself
        // has to refuse, neither storing the setting nor starting a run.
        section->setCopyEnabled(true);
        QVERIFY(!noServer.cloudCopy().enabled());
        QVERIFY(!a.sync->syncing());
    }
};

QV_TEST_CLASS(CloudScreensTest)
#include "cloud_screens_test.moc"
