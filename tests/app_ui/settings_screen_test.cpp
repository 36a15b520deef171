/*
 * Checks that a choice in the settings, the value stored for it and the rows on screen agree. The
 * state tests need no page: they put values into the flags, load a SettingsSectionState, make a
 * choice and read back both the flags and the state. The page tests put a screen into a
 * ScreenWindow and poll for rows, because these appear some time after the page is made. Each test
 * builds its own SettingsFixture or window, and the services handed to a state or page refer to
 * that fixture, so it is declared before them.
 */
#include "app/ui/settings/settings_screen.h"

#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/services/pin_guard.h"
#include "app/services/ipc_client.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"
#include "app/ui/onboarding/onboarding_state.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/settings/about_settings.h"
#include "app/ui/settings/interface_settings.h"
#include "fenwold/src/manifest_fetch.h"
#include "fenwold/src/update_check.h"
#include "app/ui/widget_window_focus.h"
#include "base/secure_storage.h"
#include "mosswick/src/desktop_window.h"
#include "mosswick/src/pane_divider.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/text_scale.h"
#include "mosswick/src/text_view.h"

#include <QPromise>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <memory>

using app::ProfileSlot;
using app::SettingsSection;

namespace {

// The view ends at the terminating zero, so the secret holds the digits alone.
base::SecretBytes pin(const char* digits)
{
    return base::SecretBytes(QByteArrayView(digits));
}

// The application's services over stores of their own; the owner check answers as told and counts.
struct SettingsFixture
{
    qvtest::ApplicationFixture f{true, false};
    bool ownerAnswer = true;
    int ownerAsked = 0;

    // Each call builds a new bundle over the same underlying services, so what a test writes
    // through flags() is what a state made from the bundle reads.
    app::SettingsServices services()
    {
        app::ApplicationServices& a = f.s();
        // The values are matched to the fields by position, so their order must follow the struct.
        // The first lambda runs a prompt directly with nothing around it, and the second hands out
        // a blank widget.
        return {{a.pinGuard(), a.pinVerifier(), a.flags(), a.localAuthentication(), a.windowFocus(),
                 [](std::function<QFuture<bool>()> prompt) { return prompt(); }, []() { return new QWidget; }},
                a.profileScope(),
                a.profileSwitch(),
                a.passkeyChannel(),
                {},
                a.secureStore(),
                a.mainShellReady(),
                a.rootScreens()};
    }
    // Counts before it answers, so a refused question is counted as well. The returned function
    // captures this, so the fixture must outlive it.
    app::SettingsSectionState::ConfirmOwner confirm()
    {
        return [this]() {
            ++ownerAsked;
            return QtFuture::makeReadyFuture(ownerAnswer);
        };
    }
    app::AppFlags& flags() { return f.s().flags(); }
};

// Rebuilt views stay hidden until they go: the visible ones count.
template <class T> T* shown(const QWidget* root)
{
    for (T* w : root->findChildren<T*>()) {
        // Visibility is taken relative to the root, so a view also counts when the root itself is
        // not on screen, but not when it or a parent below the root was hidden.
        if (w->isVisibleTo(root)) {
            return w;
        }
    }
    return nullptr;
}

QStringList rowTitles(const QWidget* root)
{
    QStringList titles;
    for (const auto* row : root->findChildren<mosswick::SettingsListRow*>()) {
        if (row->isVisibleTo(root)) {
            titles << row->options().title;
        }
    }
    return titles;
}

// The display settings of a root, stored where the setters say.
struct DisplayScope
{
    // The single copy of the settings. Setters and tests both edit it through change(), which then
    // publishes the whole struct to the scope.
    app::DisplaySettings shown;
    app::QuillvaneSettingsScope* scope = nullptr;
    QList<std::optional<QString>> locales;

    // The setters capture this, so the object has to stay where it was built.
    explicit DisplayScope(QWidget* root)
    {
        app::QuillvaneSettingsScope::Setters setters;
        setters.setThemeMode = [this](app::ThemeMode m) { change([m](auto& s) { s.themeMode = m; }); };
        setters.setLocaleCode = [this](const std::optional<QString>& c) {
            locales << c;
            change([c](auto& s) { s.localeCode = c; });
        };
        setters.setTextScale = [this](double v) { change([v](auto& s) { s.textScale = v; }); };
        setters.setChatTextScale = [this](double v) { change([v](auto& s) { s.chatTextScale = v; }); };
        setters.setChatTextScaleOn = [this](bool on) { change([on](auto& s) { s.chatTextScaleOn = on; }); };
        setters.setVaultCardCompact = [this](bool c) { change([c](auto& s) { s.vaultCardCompact = c; }); };
        scope = new app::QuillvaneSettingsScope(setters, root);
        // Publishes the starting values, so the scope holds them before a test changes anything.
        scope->update(shown);
    }
    // Edits first and publishes second; the other way round the scope would stay one change
    // behind.
    template <class F> void change(F f)
    {
        f(shown);
        scope->update(shown);
    }
};

// A manifest of build 105 over the network, or held open until the test lets it answer.
class HeldManifest final : public fenwold::ManifestSource
{
public:
    bool hold = false;
    // Null until a fetch is held, and replaced by each later held fetch, so a test must wait for
    // the fetch before it uses this.
    std::shared_ptr<QPromise<QByteArray>> held;
    // With hold off the answer is ready at once. With hold on the future stays unfinished until
    // the test adds a result to held and finishes it.
    QFuture<QByteArray> fetch(const QUrl&) override
    {
        const QByteArray body = QByteArrayLiteral("{\"build\":105,\"version\":\"1.105\",\"artifacts\":{\"windows\":{}}}");
        if (!hold) {
            return QtFuture::makeReadyFuture(body);
        }
        held = std::make_shared<QPromise<QByteArray>>();
        held->start();
        return held->future();
    }
};

struct UpdateFixture
{
    // The check below takes ownership through the unique_ptr. This pointer is kept so that tests
    // can reach hold and held, and is valid as long as the check lives. It must stay declared
    // before the check, whose initializer reads it.
    HeldManifest* source = new HeldManifest;
    fenwold::UpdateCheck check;
    explicit UpdateFixture(qvtest::ScreenWindow& w)
        : check(w.prefs, w.clock, w.timers, std::unique_ptr<fenwold::ManifestSource>(source))
    {
        fenwold::UpdateCheckConfig c;
        c.manifestUrl = QUrl(QStringLiteral("https://updates.test/version.json"));
        c.downloadPageUrl = QUrl(QStringLiteral("https://updates.test/download"));
        // One below the manifest's 105, so a fetch that completes finds a newer build.
        c.build = 104;
        check.configure(c);
    }
};

} // namespace

class SettingsScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // The threshold is a number of wrong PINs, with 0 for off. A higher number is looser and off
    // is the loosest, so 0 cannot be compared as a plain number: 5 to 0 asks the owner although
    // the value falls, and 0 to 7 does not although it rises.
    void ownerAskedOnlyForLooserWipeThreshold_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("chosen");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<int>("asked");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("7 to 3: tighter") << qint64(7) << qint64(3) << false << 0 << qint64(3);
        QTest::newRow("3 to 5: confirmed") << qint64(3) << qint64(5) << true << 1 << qint64(5);
        QTest::newRow("3 to 5: refused") << qint64(3) << qint64(5) << false << 1 << qint64(3);
        QTest::newRow("5 to off: confirmed") << qint64(5) << qint64(0) << true << 1 << qint64(0);
        QTest::newRow("off to 7: tighter") << qint64(0) << qint64(7) << false << 0 << qint64(7);
        QTest::newRow("the same") << qint64(5) << qint64(5) << true << 0 << qint64(5);
    }
    void ownerAskedOnlyForLooserWipeThreshold()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, chosen);
        QFETCH(bool, owner);
        QFETCH(int, asked);
        QFETCH(qint64, stored);
        SettingsFixture t;
        t.ownerAnswer = owner;
        t.flags().setPinWipeThreshold(current);
        // Two wrong PINs are on record beforehand, so that a reset can be seen.
        t.flags().setPinFailedCount(2);
        app::SettingsSectionState state(t.services());
        qvtest::await(state.load());
        qvtest::await(state.chooseWipeThreshold(chosen, t.confirm()));
        QCOMPARE(t.ownerAsked, asked);
        QCOMPARE(t.flags().pinWipeThreshold(), stored);
        // The state keeps its own copy of the value, so a refusal must leave both this and the
        // flag at the old threshold.
        QCOMPARE(state.values().pinWipeThreshold, stored);
        // Only a change resets the count of wrong PINs.
        QCOMPARE(t.flags().pinFailedCount(), stored != current ? 0 : 2);
    }

    // Here -1 means never, the longest delay, and 0 is the shortest. Comparing the plain numbers
    // would get two rows wrong: -1 to 600 is shorter and asks nobody, while 30 to -1 is longer and
    // needs the owner.
    void ownerAskedOnlyForLongerRelock_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("chosen");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<int>("asked");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("never to 10 min") << qint64(-1) << qint64(600) << false << 0 << qint64(600);
        QTest::newRow("30 s to never") << qint64(30) << qint64(-1) << true << 1 << qint64(-1);
        QTest::newRow("0 to 30 s: refused") << qint64(0) << qint64(30) << false << 1 << qint64(0);
        QTest::newRow("5 min to 0") << qint64(300) << qint64(0) << false << 0 << qint64(0);
    }
    void ownerAskedOnlyForLongerRelock()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, chosen);
        QFETCH(bool, owner);
        QFETCH(int, asked);
        QFETCH(qint64, stored);
        SettingsFixture t;
        t.ownerAnswer = owner;
        t.flags().setRelockSeconds(current);
        app::SettingsSectionState state(t.services());
        qvtest::await(state.load());
        qvtest::await(state.chooseRelockSeconds(chosen, t.confirm()));
        QCOMPARE(t.ownerAsked, asked);
        QCOMPARE(t.flags().relockSeconds(), stored);
    }

    void oldRelockValuesReadAsOffered()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(400);
        const auto texts = w.texts();
        // Written straight to the preferences, the way an old value would be found there, instead
        // of through the setter.
        t.flags().prefs().setInt(QStringLiteral("relock_seconds"), 10);
        app::SettingsSectionState state(t.services());
        qvtest::await(state.load());
        // A stored 10 s reads as the 30 s choice, and 120 s below reads as the 1 min choice, so a
        // value that is not offered still gets the label of one that is.
        QCOMPARE(app::relockLabel(state.values().relockSeconds, *texts), texts->relockAfter30s());
        QCOMPARE(app::relockLabel(120, *texts), texts->relockAfter1m());
    }

    void biometricsStayOffWithoutTheDevice()
    {
        SettingsFixture t;
        app::SettingsSectionState state(t.services());
        qvtest::await(state.load());
        // The request ends with false instead of an error, and neither the flag nor the state's
        // copy may have been switched on.
        QCOMPARE(qvtest::await(state.setBiometrics(true, QStringLiteral("unlock"))), false);
        QVERIFY(!t.flags().biometricsEnabled());
        QVERIFY(!state.values().biometrics);
    }

    void disablingTheDuressPinWipesOnlyTheDecoy()
    {
        SettingsFixture t;
        app::ApplicationServices& a = t.f.s();
        qvtest::await(a.pinVerifier().savePin(pin("1234"), ProfileSlot::main));
        qvtest::await(a.pinVerifier().savePin(pin("5678"), ProfileSlot::decoy));
        // Both profiles get the same key with different values, 300 and 30, so a wipe that reached
        // the wrong store would show in the checks below.
        t.flags().setRelockSeconds(300);
        t.flags().prefs(ProfileSlot::decoy).setInt(QStringLiteral("relock_seconds"), 30);
        app::SettingsSectionState state(t.services());
        qvtest::await(state.load());
        QVERIFY(state.values().hasDecoy);

        qvtest::await(state.disableDuressPin());
        QTRY_VERIFY_WITH_TIMEOUT(!state.values().hasDecoy, 5000);
        QVERIFY(!qvtest::await(a.pinVerifier().hasPin(ProfileSlot::decoy)));
        // The key must be gone altogether, not merely set back to a default.
        QVERIFY(!t.flags().prefs(ProfileSlot::decoy).getInt(QStringLiteral("relock_seconds")).has_value());
        // The main profile keeps its PIN, its delay of 300 and its place as the current profile.
        QVERIFY(qvtest::await(a.pinVerifier().verifyPin(pin("1234"), ProfileSlot::main)));
        QCOMPARE(t.flags().relockSeconds(), 300);
        QCOMPARE(a.profileScope().current(), ProfileSlot::main);
    }

    // The data row's dot: on once the data changed since the last backup, off when
    // the cloud copy takes over; asking again with the same answer rebuilds nothing.
    void theDataRowShowsWhetherABackupIsDue()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(400);
        app::SettingsServices services = t.services();
        services.backups = &t.f.s().backups();
        auto* screen = new app::SettingsScreen(std::move(services));
        w.layout()->addWidget(screen);
        // The row's object name ends in the number of its section in the enum.
        const QString dataRow = QStringLiteral("SettingsRow_%1").arg(static_cast<int>(SettingsSection::data));
        // A rebuild can leave hidden rows with the same name, so all of them are searched, and
        // both the row and its dot have to be visible.
        const auto dotShown = [screen, dataRow]() {
            for (auto* row : screen->findChildren<mosswick::SettingsListRow*>(dataRow)) {
                if (row->isVisibleTo(screen) && shown<mosswick::PulsingDot>(row)) {
                    return true;
                }
            }
            return false;
        };
        // Waits for the first rows, so that the missing badge is checked on a screen that has been
        // filled.
        QTRY_VERIFY_WITH_TIMEOUT(shown<mosswick::SettingsListRow>(screen), 5000);
        QVERIFY(!screen->state().dataBadge());

        t.flags().bumpBackupChange();
        QTRY_VERIFY_WITH_TIMEOUT(dotShown(), 5000);
        // Attached after the dot has appeared, so that it counts just the signals of the refresh
        // that follows. The answer is the same as before, so there must be none.
        QSignalSpy rebuilt(&screen->state(), &app::SettingsScreenState::changed);
        qvtest::await(screen->state().refreshDataBadge());
        QCOMPARE(rebuilt.count(), 0);

        t.flags().cloudCopy().setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->state().dataBadge(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!dotShown(), 5000);
    }

    void theLayoutSwitchKeepsTheChoice()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(700);
        auto* screen = new app::SettingsScreen(t.services());
        w.layout()->addWidget(screen);
        w.body->resize(700, 800);
        QTRY_VERIFY_WITH_TIMEOUT(screen->detail() != nullptr, 5000);
        // openSection returns false here, where the detail pane is showing, and the section turns
        // up in that pane.
        QVERIFY(!screen->state().openSection(SettingsSection::security, true));
        QTRY_COMPARE_WITH_TIMEOUT(screen->detail()->section(), SettingsSection::security, 5000);

        // The two sides of the switch: at 599 there is no detail pane, and at 600 it is back.
        w.widget->resize(599, 800);
        w.body->resize(599, 800);
        QTRY_VERIFY_WITH_TIMEOUT(screen->detail() == nullptr, 5000);
        w.widget->resize(600, 800);
        w.body->resize(600, 800);
        QTRY_VERIFY_WITH_TIMEOUT(screen->detail() != nullptr, 5000);
        // detail() was null in between, so the choice must have been kept outside the pane.
        QCOMPARE(screen->detail()->section(), SettingsSection::security);
        QCOMPARE(screen->state().profileShown(), false);
    }

    void aNarrowTabKeepsTheListAtItsLeast()
    {
        SettingsFixture t;
        // The list width is held in one instance for the whole process, so a width left by another
        // test has to be cleared first.
        mosswick::PaneListWidth::instance().resetForTesting();
        qvtest::ScreenWindow w(800);
        auto* screen = new app::SettingsScreen(t.services());
        // The screen is narrower than the 600 at which the layout switches in the test above,
        // while its window is 800 wide. The list pane is still expected, at 260.
        screen->setFixedWidth(586);
        w.layout()->addWidget(screen);
        w.body->resize(800, 800);
        QWidget* pane = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((pane = screen->findChild<QWidget*>(QStringLiteral("SettingsListPane"))) != nullptr,
                                 5000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->width(), 260, 5000);
    }

    void theDecoyHasNoDuressRow()
    {
        for (ProfileSlot slot : {ProfileSlot::main, ProfileSlot::decoy}) {
            SettingsFixture t;
            // The profile is chosen before the page is made. Each turn of the loop has its own
            // fixture, so the choice does not carry over.
            t.f.s().profileScope().setActive(slot);
            qvtest::ScreenWindow w(400);
            auto* page = new app::SettingsSectionScreen(t.services(), SettingsSection::security, true);
            w.layout()->addWidget(page);
            QTRY_VERIFY_WITH_TIMEOUT(page->state().loaded(), 5000);
            // The rows show once the page has laid them out.
            QTRY_VERIFY_WITH_TIMEOUT(rowTitles(page).contains(w.texts()->relockTitle()), 5000);
            // The relock row belongs to both profiles. Having waited for it, a missing duress row
            // means it was left out and not that the rows are still to come.
            QCOMPARE(rowTitles(page).contains(w.texts()->duressPinTitle()), slot == ProfileSlot::main);
        }
    }

    void languageLabels_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("system");
        QTest::newRow("none") << QString() << true;
        // A code that has no label of its own is shown like no code at all.
        QTest::newRow("unknown") << QStringLiteral("de") << true;
        QTest::newRow("Arabic") << QStringLiteral("ar") << false;
    }
    void languageLabels()
    {
        QFETCH(QString, code);
        QFETCH(bool, system);
        qvtest::ScreenWindow w(400);
        const auto texts = w.texts();
        // A data row holds a plain string, so the empty one stands for no stored code.
        const std::optional<QString> c = code.isEmpty() ? std::nullopt : std::optional<QString>(code);
        QCOMPARE(app::languageLabel(*texts, c) == texts->languageSystem(), system);
    }

    void removingAWordRemovesItInAnyCase()
    {
        SettingsFixture t;
        t.flags().addSpellCustomWord(QStringLiteral("hello"));
        t.flags().addSpellCustomWord(QStringLiteral("world"));
        qvtest::ScreenWindow w(400);
        auto* page = new app::SettingsSectionScreen(t.services(), SettingsSection::spelling, true);
        w.layout()->addWidget(page);
        QTRY_VERIFY_WITH_TIMEOUT(rowTitles(page).contains(QStringLiteral("hello")), 5000);
        // The stored word is "hello"; the capital must not keep it from being found, and "world"
        // has to stay.
        page->state().removeSpellWord(QStringLiteral("Hello"));
        QCOMPARE(t.flags().spellCustomWords(), QStringList{QStringLiteral("world")});
        QTRY_VERIFY_WITH_TIMEOUT(!rowTitles(page).contains(QStringLiteral("hello")), 5000);
        // Takes away the last word, again in another case, so the page must change from rows to
        // its empty notice.
        page->state().removeSpellWord(QStringLiteral("WORLD"));
        const auto emptyShown = [page]() {
            for (const QWidget* empty : page->findChildren<QWidget*>(QStringLiteral("SpellDictionaryEmpty"))) {
                if (empty->isVisibleTo(page)) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(emptyShown(), 5000);
    }

    void revokingForgetsOnlyThatClient()
    {
        SettingsFixture t;
        app::SecureStore& store = t.f.s().secureStore();
        const app::IpcClient kept = qvtest::await(store.addIpcClient(QStringLiteral("parlune"), QStringLiteral("P")));
        const app::IpcClient gone = qvtest::await(store.addIpcClient(QStringLiteral("tessaly"), QStringLiteral("T")));
        app::SettingsSectionState state(t.services());
        // Loaded after both clients were added, because the state works on its own list.
        qvtest::await(state.loadIpcClients());
        QCOMPARE(state.ipcClients()->size(), 2);
        // The token tells the clients apart. The list is polled afterwards, since it may be
        // refreshed later than the future finishes.
        qvtest::await(state.revokeIpcClient(gone.token()));
        QTRY_COMPARE_WITH_TIMEOUT(state.ipcClients()->size(), 1, 5000);
        QCOMPARE(state.ipcClients()->first().token(), kept.token());
    }

    // With no app linked, the list's one row opens the companion's link sheet over the page.
    void theEmptyLinkedListOffersTheCompanionLink()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(400);
        QList<QWidget*> opened;
        // Replaces the real sheet with a recorder that finishes at once. It captures a local list,
        // which lives until the end of the test.
        w.services->linkParluneSheet = [&opened](QWidget* context) {
            opened << context;
            return QtFuture::makeReadyFuture();
        };
        auto* page = new app::SettingsSectionScreen(t.services(), SettingsSection::linkedApps, true);
        w.layout()->addWidget(page);
        const QString title = w.texts()->linkParluneTitle();
        QTRY_VERIFY_WITH_TIMEOUT(rowTitles(page).contains(title), 5000);
        mosswick::SettingsListRow* row = nullptr;
        for (auto* r : page->findChildren<mosswick::SettingsListRow*>()) {
            if (r->isVisibleTo(page) && r->options().title == title) {
                row = r;
            }
        }
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 5000);
        // The sheet must be given the page itself as its context, not the row that was clicked.
        QCOMPARE(opened.first(), static_cast<QWidget*>(page));
    }

    void fiveQuickTapsOpenTheIntroduction()
    {
        app::VersionTapCounter taps;
        std::int64_t now = 10'000'000;
        for (int i = 0; i < 4; ++i) {
            // Times are in microseconds, and these four taps are 0.5 s apart, at 10.0, 10.5, 11.0
            // and 11.5 s. After the loop now stands at 12.0 s, so the fifth tap comes at 13.5 s. A
            // gap of exactly 2 s still counts as quick.
            QVERIFY(!taps.tap(now));
            now += 500'000;
        }
        QVERIFY(taps.tap(now + 1'500'000)); // 2 s after the fourth
        // Reaching five clears the counter, so the next tap begins a new run.
        QCOMPARE(taps.count(), 0);
        // A pause of more than 2 s starts again at one.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!taps.tap(now += 100'000));
        }
        // One microsecond over the limit. The tap is not the fourth of the run but the first of a
        // new one.
        QVERIFY(!taps.tap(now += 2'000'001));
        QCOMPARE(taps.count(), 1);
    }

    // The offer sheet of a check by hand opens once, and the shell's rule sees the check running meanwhile.
    void aManualCheckThatFindsOneOffersIt()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(400);
        UpdateFixture u(w);
        qvtest::await(u.check.start());
        app::SettingsServices services = t.services();
        services.updateCheck = &u.check;
        int offers = 0;
        // Plays the part of an offer sheet that stays open: its future finishes when the test says
        // so.
        QPromise<void> offerOpen;
        offerOpen.start();
        services.showUpdateOffer = [&offers, &offerOpen](QWidget*) {
            ++offers;
            return offerOpen.future();
        };
        // The state gets a copy of the services, but the copies share this flag, so the test can
        // watch it from outside.
        std::shared_ptr<bool> running = services.manualUpdateCheckRunning;
        app::SettingsSectionState state(services);
        QFuture<void> done = app::runManualUpdateCheck(w.widget.get(), state);
        QTRY_COMPARE_WITH_TIMEOUT(offers, 1, 5000);
        // The flag has to stay set while the offer is open, not just while the manifest is
        // fetched. It clears once the sheet's future has finished and the check has ended.
        QVERIFY(*running);
        offerOpen.finish();
        qvtest::await(done);
        QCOMPARE(offers, 1);
        QVERIFY(!*running);
    }

    void aCheckWhileOneRunsFails()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(400);
        UpdateFixture u(w);
        qvtest::await(u.check.start());
        // Set after start() has been awaited, so the next fetch is the one that hangs and keeps
        // the first check running.
        u.source->hold = true;
        QFuture<fenwold::UpdateCheckResult> first = u.check.checkNow();
        app::SettingsServices services = t.services();
        services.updateCheck = &u.check;
        app::SettingsSectionState state(services);
        QFuture<void> done = app::runManualUpdateCheck(w.widget.get(), state);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), w.texts()->updateCheckFailed()), 5000);
        // The flag is still set while the failure message is on screen.
        QVERIFY(*services.manualUpdateCheckRunning);
        // Lets the held fetch end, so that the first check is not left waiting.
        u.source->held->addResult(QByteArray("{}"));
        u.source->held->finish();
        (void)first;
    }

    void theChatScaleRowFollowsItsSwitch()
    {
        SettingsFixture t;
        qvtest::ScreenWindow w(400);
        DisplayScope display(w.widget.get());
        auto* page = new app::SettingsSectionScreen(t.services(), SettingsSection::interface, true);
        w.layout()->addWidget(page);
        const QString chatRow = w.texts()->chatTextSize();
        QTRY_VERIFY_WITH_TIMEOUT(rowTitles(page).contains(w.texts()->textSize()), 5000);
        // Checked after the ordinary size row has appeared, so the chat row is missing because its
        // switch is off and not because the page is empty.
        QVERIFY(!rowTitles(page).contains(chatRow));
        // Goes the same way as a user's change: the scope calls the setter, the setter edits the
        // stored settings, and publishing them makes the page add the row.
        display.scope->setChatTextScaleOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(rowTitles(page).contains(chatRow), 5000);
    }

    void theChatSheetTurnsWithItsToggle()
    {
        qvtest::ScreenWindow w(400);
        DisplayScope display(w.widget.get());
        // Two different scales, so that the slider shows which of them the sheet is editing: 1.0
        // for the general size and 1.3 for the chat size.
        display.change([](auto& s) {
            s.textScale = 1.0;
            s.chatTextScale = 1.3;
        });
        app::showTextScaleSheet(w.widget.get(), false, true);
        mosswick::TextScaleSheetBody* body = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((body = shown<mosswick::TextScaleSheetBody>(w.top())) != nullptr, 5000);
        QVERIFY(body->findChild<mosswick::TextView*>()->text().contains(w.texts()->textSize()));
        QCOMPARE(body->sliderValue(), 1.0);

        body->toggle()->click();
        auto* first = body;
        // The toggle builds a new body and the old one may linger, so the wait is for a visible
        // body at another address. The old pointer is compared and not used again.
        QTRY_VERIFY_WITH_TIMEOUT((body = shown<mosswick::TextScaleSheetBody>(w.top())) != nullptr && body != first,
                                 5000);
        // The toggle must also have reached the stored settings through the setter, besides
        // changing the sheet's title and slider.
        QVERIFY(display.shown.chatTextScaleOn);
        QVERIFY(body->findChild<mosswick::TextView*>()->text().contains(w.texts()->chatTextSize()));
        QCOMPARE(body->sliderValue(), 1.3);
    }
};

QV_TEST_CLASS(SettingsScreenTest)
#include "settings_screen_test.moc"
