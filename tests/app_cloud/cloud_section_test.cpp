/*
 * Drives the cloud copy's user interface against a storage service that is started anew for each
 * test. A test builds an Installation, puts its flags into some state, opens a ScreenWindow and
 * then works the settings section, the shell hooks or the pull spinner the way a user would. The
 * interface answers asynchronously, so screen contents and the futures from the hooks are mostly
 * polled with a timeout. What a test proves comes from three places: the visible rows and texts,
 * the stored flags, and the service's request log, where an unchanged length means that nothing
 * connected.
 */
#include "app/ui/cloud_copy_section.h"
#include "app/ui/cloud_offers.h"
#include "app/ui/cloud_refresh.h"
#include "app/ui/cloud_shell_binding.h"
#include "app/ui/shell_hooks.h"

#include "mosswick/src/app_bar_title_spinner.h"
#include "mosswick/src/app_toast.h"
#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/sheet_host.h"
#include "tests/app_cloud/cloud_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/test_main.h"

#include <QLineEdit>
#include <QTest>

#include <algorithm>

using app::CloudCopyKind;
using qvtest::Installation;
using qvtest::s;
using qvtest::await;

namespace {

// Every row the section can show, in its order.
const QStringList kSectionRows{
    s("cloudCopyEnable"),      s("cloudCopyOffCard"), s("cloudCopyNoServer"),     s("cloudCopyServer"),
    s("cloudCopyStorageId"),   s("cloudCopyFailed"),  s("cloudCopySealedFailed"), s("cloudCopyLastSync"),
    s("cloudLegacyDeleteRow"), s("cloudCopyDelete"),
};

// The result follows the order of kSectionRows, not the layout on screen, and holds a name once
// even if several widgets carry it. A comparison with it therefore checks which rows are visible,
// not where they stand.
QStringList shownRows(const QWidget* section)
{
    QStringList out;
    for (const QString& name : kSectionRows) {
        for (const QWidget* row : section->findChildren<QWidget*>(name)) {
            // A Qt widget counts as visible only when its ancestors are shown too, so a test must
            // show the section before it asks.
            if (row->isVisible()) {
                out << name;
                break;
            }
        }
    }
    return out;
}

// Searches from the top-level window, since a toast need not be a child of `root`. It looks once,
// without waiting, and needs the exact text, so call it only when the action that raises the toast
// has finished.
bool toastShown(const QWidget* root, const QString& text)
{
    const auto pills = root->window()->findChildren<mosswick::AppToastPill*>();
    return std::any_of(pills.begin(), pills.end(), [&](const mosswick::AppToastPill* p) { return p->text() == text; });
}

// The field of the server sheet, the window's one line edit, once it is open.
QLineEdit* serverField(const QWidget* root)
{
    // Stays null if no visible line edit turns up before the wait ends; callers have to check for
    // that.
    QLineEdit* field = nullptr;
    (void)qvtest::waitUntil([&]() {
        for (QLineEdit* edit : root->window()->findChildren<QLineEdit*>()) {
            // A hidden edit leaves the earlier match in place, so a later hidden one cannot wipe
            // out the field already found.
            field = edit->isVisible() ? edit : field;
        }
        return field != nullptr;
    });
    return field;
}

// Types `url` into the server sheet and confirms it.
bool enterServer(const QWidget* root, const QString& url)
{
    QLineEdit* field = serverField(root);
    if (!field) {
        return false;
    }
    field->setText(url);
    // Return confirms the sheet. The true that follows says only that the field was found and the
    // key sent; whether the server was accepted has to be checked by the caller.
    QTest::keyClick(field, Qt::Key_Return);
    return true;
}

// Whether the service answered any signed request after the first `from`.
bool requestsAfter(qvtest::StorageService& service, std::size_t from)
{
    // `from` is a log length taken earlier. With 5 entries then and 5 now the answer is false, a
    // sixth makes it true, and 0 asks whether there was any request at all.
    return service.log().size() > from;
}

} // namespace

class CloudSectionTest final : public QObject
{
    Q_OBJECT

    qvtest::ServiceTests _tests;
    // A reference to the owning pointer, not to the service, so it stays right when init and
    // cleanup replace what the pointer holds. It refers into _tests and so is declared after it.
    std::unique_ptr<qvtest::StorageService>& _service = _tests.service;

private slots:
    void initTestCase()
    {
        if (!qvtest::ServiceTests::peerAvailable()) {
            // A skip in initTestCase skips the whole class, so a machine without the package
            // reports no failures.
            QSKIP("python3-cryptography is not installed");
        }
    }

    // When init fails, Qt Test does not run the test function, so no test goes on with a null
    // service.
    void init() { QVERIFY(_tests.start()); }

    void cleanup() { _tests.service.reset(); }

    // The first seven columns are the stored state, the last two what the section must show for
    // it. `rows` has to be written in the order of kSectionRows, because shownRows returns it that
    // way.
    void sectionRowsFollowTheStoredState_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("sealedError");
        QTest::addColumn<bool>("legacyPresent");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("text");
        // Stands for "not set" in the state columns and for "no text to check" in the last one.
        const QString none;
        QTest::newRow("off, never synced")
            << false << false << none << none << false << none << false
            << QStringList{s("cloudCopyEnable"), s("cloudCopyOffCard"), s("cloudCopyServer")} << s("Learn more");
        // Differs from the row above only in `synced`, and that alone brings the delete row: a
        // copy may be on the server although the switch is now off.
        QTest::newRow("off after a sync")
            << false << true << none << none << false << none << false
            << QStringList{s("cloudCopyEnable"), s("cloudCopyOffCard"), s("cloudCopyServer"), s("cloudCopyDelete")}
            << none;
        QTest::newRow("on, never synced")
            << true << false << none << s("sealed") << false << none << false
            << QStringList{s("cloudCopyEnable"), s("cloudCopyServer"), s("cloudCopyStorageId"), s("cloudCopyLastSync"),
                           s("cloudCopyDelete")}
            << s("Not synced yet");
        // The failure does not replace the last sync row; both are expected together.
        QTest::newRow("on, failed") << true << true << s("http-507: quota") << s("sealed") << false << none << false
                                    << QStringList{s("cloudCopyEnable"),    s("cloudCopyServer"),
                                                   s("cloudCopyStorageId"), s("cloudCopyFailed"),
                                                   s("cloudCopyLastSync"),  s("cloudCopyDelete")}
                                    << s("Sync failed");
        // The overall run succeeded here, so cloudCopyFailed is absent and only the sealed copy's
        // own row reports trouble. The earlier verification is what allows the legacy delete row.
        QTest::newRow("dual, sealed copy refused, verified before")
            << true << true << none << s("dual") << true << s("ids-limit: no room") << false
            << QStringList{s("cloudCopyEnable"),       s("cloudCopyServer"),   s("cloudCopyStorageId"),
                           s("cloudCopySealedFailed"), s("cloudCopyLastSync"), s("cloudLegacyDeleteRow"),
                           s("cloudCopyDelete")}
            << s("The server gave no room for the copy in the new format. Sync continues the old way. Contact the "
                 "server administrator.");
        // Still dual, but without a verified sealed copy the legacy one must not be offered for
        // deletion, as it may be the only complete copy.
        QTest::newRow("dual, not verified yet")
            << true << true << none << s("dual") << false << none << false
            << QStringList{s("cloudCopyEnable"), s("cloudCopyServer"), s("cloudCopyStorageId"), s("cloudCopyLastSync"),
                           s("cloudCopyDelete")}
            << none;
        // A sealed error only counts in the dual mode.
        QTest::newRow("sealed, another device fills the legacy copy")
            << true << true << none << s("sealed") << false << s("ids-limit: stale") << true
            << QStringList{s("cloudCopyEnable"),   s("cloudCopyServer"),      s("cloudCopyStorageId"),
                           s("cloudCopyLastSync"), s("cloudLegacyDeleteRow"), s("cloudCopyDelete")}
            << s("A device with an older app version uploads it. Update the app there.");
    }

    void sectionRowsFollowTheStoredState()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, synced);
        QFETCH(QString, lastError);
        QFETCH(QString, mode);
        QFETCH(bool, verified);
        QFETCH(QString, sealedError);
        QFETCH(bool, legacyPresent);
        QFETCH(QStringList, rows);
        QFETCH(QString, text);
        Installation a(_service->baseUrl());
        app::AppFlags& flags = a.flags();
        if (synced) {
            // An empty lastError column means a run that succeeded, which markSync takes as
            // nullopt and not as an empty string.
            flags.cloudCopy().markSync(lastError.isEmpty() ? std::nullopt : std::optional(lastError));
        }
        // An empty mode column matches neither branch and leaves the mode as the Installation made
        // it.
        if (mode == u"dual") {
            flags.cloudCopy().setMode(app::CloudCopyMode::dual);
        } else if (mode == u"sealed") {
            flags.cloudCopy().setMode(app::CloudCopyMode::sealed);
        }
        if (verified) {
            flags.cloudCopy().setSealedVerified();
        }
        if (!sealedError.isEmpty()) {
            flags.cloudCopy().setSealedError(sealedError);
        }
        flags.cloudCopy().setLegacyPresent(legacyPresent);
        flags.cloudCopy().setEnabled(enabled);

        qvtest::ScreenWindow w;
        // The window is the section's parent and deletes it. Since `w` is declared after `a`, both
        // go before the sync service and the flags that the section was given.
        auto* section = new app::CloudCopySection(
            {{*a.sync, flags, s("https://built.in")}, *a.b.passkeys, *a.b.f.store}, w.widget.get());
        section->show();
        QTRY_COMPARE_WITH_TIMEOUT(shownRows(section), rows, 10'000);
        if (!text.isEmpty()) {
            // The expected text may sit on a label or on a button, so either counts.
            QVERIFY(qvtest::showsText(section, text) || qvtest::visibleButton(section, text));
        }
        const auto* server = section->findChild<QWidget*>(s("cloudCopySwitch"));
        QVERIFY(server != nullptr && server->isEnabled());
        // Building and showing the section must not contact the server, not even in the rows where
        // the copy is on.
        QVERIFY(!requestsAfter(*_service, 0));
    }

    // Walks one installation from having no server at all to a finished first run. Each stage
    // builds on the flags left by the one before, so the order of the blocks matters.
    void withoutAServerNothingConnectsUntilOneIsChosen()
    {
        // A build that names no storage server, and none stored.
        Installation a{QString(), QString()};
        app::AppFlags& noServer = a.flags();
        // Removing the key is not the same as storing false: it leaves the question of the copy
        // undecided, which is the state in which an offer would otherwise make sense.
        noServer.prefs().remove(s("cloud_copy_enabled"));
        QVERIFY(noServer.cloudCopy().url().isEmpty());
        app::CloudSyncService* sync = a.sync.get();
        const app::CloudCopyUiServices ui{*sync, noServer, QString()};
        qvtest::ScreenWindow w;
        const auto texts = w.texts();

        // No offer, and a refresh says the copy is off.
        app::ShellHooks hooks;
        app::bindCloudHooks(hooks, ui, *a.b.f.store, [&w]() -> QWidget* { return w.widget.get(); });
        QVERIFY(!hooks.offers.cloudCopyCanShow());
        noServer.cloudCopy().setOfferArmed(true);
        // With no server the offer's future is finished on return, so no sheet waits for an
        // answer, and the armed flag is cleared along the way.
        QVERIFY(hooks.offers.cloudCopy(w.widget.get()).isFinished());
        QVERIFY(!noServer.cloudCopy().offerArmed());
        // This future ends only after the message is closed, so the button has to be pressed
        // before waiting for it.
        QFuture<void> refreshed = hooks.refreshFromCloud();
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), texts->cloudCopyOff()), 10'000);
        QVERIFY(qvtest::pressButton(w.widget.get(), texts->closeLabel()));
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.isFinished(), 10'000);

        // A copy once switched on stays off, its switch disabled, and the section says why.
        noServer.cloudCopy().setEnabled(true);
        auto* section = new app::CloudCopySection({ui, *a.b.passkeys, *a.b.f.store}, w.widget.get());
        section->show();
        QTRY_COMPARE_WITH_TIMEOUT(
            shownRows(section),
            (QStringList{s("cloudCopyEnable"), s("cloudCopyOffCard"), s("cloudCopyNoServer"), s("cloudCopyServer")}),
            10'000);
        QVERIFY(qvtest::showsText(section, s("No storage server is set for this build. Choose one under Server.")));
        QVERIFY(!section->findChild<QWidget*>(s("cloudCopySwitch"))->isEnabled());
        // Calls the section directly, past the disabled switch, and then tries the other ways into
        // a run: sync, start and leaving the app. None may start one or reach the service.
        section->setCopyEnabled(true);
        QVERIFY(!await(sync->sync()).ran);
        sync->start();
        sync->onAppBackgrounded();
        QVERIFY(!sync->syncing());
        QVERIFY(!requestsAfter(*_service, 0));

        // The user's own server then works, and the copy that was on runs at once.
        QFuture<void> changed = section->changeServer();
        QVERIFY(enterServer(section, _service->baseUrl()));
        // The switch comes alive in the section that is already open, which shows that it follows
        // the new server without being rebuilt.
        QTRY_VERIFY_WITH_TIMEOUT(section->findChild<QWidget*>(s("cloudCopySwitch"))->isEnabled(), 10'000);
        QCOMPARE(noServer.cloudCopy().url(), _service->baseUrl());
        // The longer timeout covers a whole sync run, not just a repaint. The future from
        // changeServer stays open until this message is answered.
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), texts->cloudNoChanges()), 20'000);
        QVERIFY(qvtest::pressButton(w.widget.get(), texts->gotIt()));
        QTRY_VERIFY_WITH_TIMEOUT(changed.isFinished(), 10'000);
        QVERIFY(noServer.cloudCopy().lastSync().has_value());
        QVERIFY(!noServer.cloudCopy().lastError());
        // The message speaks of no changes, yet the run did upload: the sealed id now holds
        // objects. An unknown id would give an empty map here and fail the check.
        QVERIFY(!_service->objects().value(a.storageId(CloudCopyKind::sealed)).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!qvtest::showsText(section, texts->cloudCopyNever()), 10'000);
    }

    void theShellOffersTheCopyWithItsOwnServerChoice_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("server entered") << true;
        QTest::newRow("server sheet dismissed") << false;
    }

    // `confirm` picks the path and is also the expected value. Entering a server gives decided,
    // enabled and a toast, with the offer disarmed; dismissing the sheet gives the opposite of
    // each.
    void theShellOffersTheCopyWithItsOwnServerChoice()
    {
        QFETCH(bool, confirm);
        Installation a(_service->baseUrl());
        // Lets any run end first, so nothing under way overlaps the removal of the preference.
        a.waitIdle();
        a.flags().prefs().remove(s("cloud_copy_enabled"));
        const app::CloudCopyUiServices ui{*a.sync, a.flags(), s("https://built.in")};
        qvtest::ScreenWindow w;
        const auto texts = w.texts();
        app::ShellHooks hooks;
        app::bindCloudHooks(hooks, ui, *a.b.f.store, [&w]() -> QWidget* { return w.widget.get(); });
        QVERIFY(hooks.offers.cloudCopyCanShow());
        a.flags().cloudCopy().setOfferArmed(true);
        QFuture<void> offered = hooks.offers.cloudCopy(w.widget.get());
        QVERIFY(qvtest::pressButton(w.widget.get(), texts->cloudCopyOwnServer()));
        if (confirm) {
            QVERIFY(enterServer(w.widget.get(), _service->baseUrl()));
        } else {
            QLineEdit* field = serverField(w.widget.get());
            QVERIFY(field != nullptr);
            // Closing the sheet without an answer must not count as a refusal: the offer stays
            // armed and the choice undecided, so it can be made again.
            mosswick::closeSheet(field);
        }
        QTRY_VERIFY_WITH_TIMEOUT(offered.isFinished(), 10'000);
        QCOMPARE(a.flags().cloudCopy().decided(), confirm);
        QCOMPARE(a.flags().cloudCopy().enabled(), confirm);
        QCOMPARE(a.flags().cloudCopy().offerArmed(), !confirm);
        QCOMPARE(toastShown(w.widget.get(), texts->cloudCopyServerConnected()), confirm);
        // The test never starts a run itself; accepting the offer has to do it.
        if (confirm) {
            QTRY_VERIFY_WITH_TIMEOUT(a.flags().cloudCopy().lastSync().has_value(), 20'000);
        }
    }

    void aRefreshDuringARunShowsNothingWhileTheSpinnerTurns()
    {
        Installation a(_service->baseUrl());
        a.withData();
        a.waitIdle();
        const app::CloudCopyUiServices ui{*a.sync, a.flags(), s("https://built.in")};
        qvtest::ScreenWindow w;
        mosswick::PullToTitleController pull(a.b.timers);
        // The spinner is created without a parent, so the unique_ptr owns it. Being declared last,
        // it goes before the controller and the sync service it was built on.
        std::unique_ptr<QWidget> spinner(app::cloudPullSpinner(pull, *a.sync));
        const auto* title = qobject_cast<mosswick::AppBarTitlePullSpinner*>(spinner.get());
        QVERIFY(title != nullptr);
        QCOMPARE(title->look().kind, mosswick::TitlePullSpinnerLook::Kind::nothing);

        // Each request waits, so the run stays under way while the refresh asks.
        base::Json faults = base::Json::object();
        faults["delayMs"] = 300;
        _service->setFaults(faults);
        a.sync->start();
        QVERIFY(a.sync->syncing());
        QCOMPARE(title->look().kind, mosswick::TitlePullSpinnerLook::Kind::busy);
        // Counting the window's widgets catches a dialog, sheet or toast of whatever kind, without
        // knowing its text.
        const std::size_t windowChildren = w.widget->window()->findChildren<QWidget*>().size();
        QFuture<void> refreshed = app::refreshFromCloud(w.widget.get(), ui, *a.b.f.store);
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.isFinished(), 10'000);
        // The run is still going after the refresh has finished, so the refresh returned early and
        // did not simply wait for it.
        QVERIFY(a.sync->syncing());
        QCOMPARE(title->look().kind, mosswick::TitlePullSpinnerLook::Kind::busy);
        QCOMPARE(w.widget->window()->findChildren<QWidget*>().size(), windowChildren);
        a.waitIdle();
        QCOMPARE(title->look().kind, mosswick::TitlePullSpinnerLook::Kind::nothing);
        const int runs = int(std::count_if(a.debug.begin(), a.debug.end(),
                                           [](const QString& l) { return l.startsWith(u"[CloudSync] ok: "); }));
        // Exactly one successful run: the refresh neither started a second nor left one queued
        // behind the first.
        QCOMPARE(runs, 1);
    }

    // Takes installation `b` through three states: dual with the sealed copy refused, dual with it
    // verified, and sealed only. The prompt may appear in the second alone. The ids are read from
    // `old` and applied to the runs of `b`, which works because both installations share them.
    void theLegacyPromptShowsOnceAfterVerification()
    {
        Installation old(_service->baseUrl());
        old.withData();
        QVERIFY(old.putLegacyCopy(_service->baseUrl()));
        const QString legacyId = old.storageId(CloudCopyKind::legacy);

        Installation b(_service->baseUrl());
        const app::CloudCopyUiServices ui{*b.sync, b.flags(), s("https://built.in")};
        qvtest::ScreenWindow w;
        const auto texts = w.texts();
        app::ShellHooks hooks;
        app::bindCloudHooks(hooks, ui, *b.b.f.store, [&w]() -> QWidget* { return w.widget.get(); });

        // Dual, and the sealed copy not saved yet: no prompt.
        base::Json faults = base::Json::object();
        // Names the storage ids that the service has no room for. Only the sealed id is listed, so
        // the legacy copy still works and the run ends without an error.
        faults["idsLimit"] = base::Json::array({old.storageId(CloudCopyKind::sealed).toStdString()});
        _service->setFaults(faults);
        QVERIFY(!b.syncNow().error);
        QCOMPARE(b.flags().cloudCopy().mode(), std::optional(app::CloudCopyMode::dual));
        // A future that is finished on return means that no prompt was opened.
        QVERIFY(hooks.offers.cloudLegacy(w.widget.get()).isFinished());

        // Saved and checked: asked once; a delete retires the legacy copy.
        _service->setFaults(base::Json::object());
        QVERIFY(!b.syncNow().error);
        QVERIFY(b.flags().cloudCopy().sealedVerified());
        const std::size_t mark = _service->log().size();
        QFuture<void> asked = hooks.offers.cloudLegacy(w.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), texts->cloudLegacyDeleteTitle()), 10'000);
        QVERIFY(qvtest::visibleButton(w.widget.get(), texts->notNow()) != nullptr);
        QVERIFY(qvtest::pressButton(w.widget.get(), texts->deleteAction()));
        QTRY_VERIFY_WITH_TIMEOUT(asked.isFinished(), 20'000);
        QVERIFY(toastShown(w.widget.get(), texts->cloudLegacyDeleted()));
        bool deleted = false;
        const base::Json log = _service->log();
        for (std::size_t i = mark; i < log.size(); ++i) {
            // The id, method and path must match in the same log entry, so a delete sent for the
            // sealed id would not pass.
            deleted = deleted || (QString::fromStdString(log[i]["storage"].get<std::string>()) == legacyId &&
                                  log[i]["method"] == "DELETE" && log[i]["path"] == "/v1/all");
        }
        QVERIFY(deleted);
        QCOMPARE(b.flags().cloudCopy().mode(), std::optional(app::CloudCopyMode::sealed));
        QVERIFY(_service->objects().value(legacyId).isEmpty());
        // The mode is sealed now, so a second call finds nothing to ask and finishes at once.
        QVERIFY(hooks.offers.cloudLegacy(w.widget.get()).isFinished());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included below the class, or the
// program does not link.
QV_TEST_CLASS(CloudSectionTest)
#include "cloud_section_test.moc"
