/*
 * Runs the profile wipe and the log-out from the owner's confirmation to the page shown after the
 * restart. WipeFixture fills both profiles with different values and hands the flow its services,
 * with a scripted fingerprint answer. A flow that needs the user returns a pending future: the
 * test drives the page or button it waits for, and awaits the future afterwards. The results are
 * read back from the PINs, the preferences, the shell's ready flag and the top page.
 */
#include "app/ui/settings/profile_deletion.h"

#include "tests/app_ui/pin_screen_fixture.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include "app/services/main_shell_ready.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_scope.h"
#include "app/services/profile_switch.h"
#include "app/ui/confirm_owner.h"
#include "app/ui/root_screens.h"
#include "base/errors.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/text_view.h"

#include <QTest>

using app::ProfileSlot;
using namespace Qt::StringLiterals;

namespace {

// Both profiles with a PIN and preferences of their own; the owner confirms by fingerprint.
struct WipeFixture
{
    qvtest::ApplicationFixture f{true, false};
    qvtest::ScriptedAuth auth;
    qvtest::ScriptedWindow focus;

    // The relock times differ, 300 for the main profile and 30 for the decoy, so a surviving value
    // also tells whose it is. The shell is marked ready here so that a wipe can be seen to take
    // that back.
    WipeFixture()
    {
        app::ApplicationServices& a = f.s();
        qvtest::await(a.pinVerifier().savePin(qvtest::pinOf("1234"), ProfileSlot::main));
        qvtest::await(a.pinVerifier().savePin(qvtest::pinOf("5678"), ProfileSlot::decoy));
        a.flags().prefs(ProfileSlot::main).setInt(u"relock_seconds"_s, 300);
        a.flags().prefs(ProfileSlot::decoy).setInt(u"relock_seconds"_s, 30);
        a.flags().addSpellCustomWord(u"Quillvane"_s);
        a.flags().setBiometricsEnabled(true);
        a.mainShellReady().set(true);
    }
    app::ProfileWipeServices services()
    {
        app::ApplicationServices& a = f.s();
        // The prompt gate runs the prompt directly, with no window state around it. The welcome
        // page is built on demand through a reference to the fixture's services, so the fixture
        // must outlive the flow.
        return {{a.pinGuard(), a.pinVerifier(), a.flags(), auth, focus,
                 [](std::function<QFuture<bool>()> prompt) { return prompt(); },
                 [&a]() { return a.rootScreens().welcome(); }},
                a.profileScope(),
                a.profileSwitch(),
                a.mainShellReady(),
                a.rootScreens(),
                {}};
    }
    bool hasPin(ProfileSlot slot) { return qvtest::await(f.s().pinVerifier().hasPin(slot)); }
    // Empty when the slot holds no value, which is how the tests see that its preferences are
    // gone.
    std::optional<std::int64_t> relock(ProfileSlot slot)
    {
        return f.s().flags().prefs(slot).getInt(u"relock_seconds"_s);
    }
};

// Looks in the top page alone, so a page covered by another one counts as not shown; null also
// when there is no page.
QWidget* rootPage(const qvtest::ScreenWindow& w, const QString& name)
{
    return w.top() ? w.top()->findChild<QWidget*>(name) : nullptr;
}

} // namespace

class ProfileDeletionTest : public QObject
{
    Q_OBJECT

private slots:
    void deletingTheMainProfileRemovesBoth()
    {
        WipeFixture t;
        qvtest::ScreenWindow w(400);
        // The scripted fingerprint says yes by default, so no page has to be answered and the flow
        // can be awaited at once.
        qvtest::await(app::wipeProfileAndRestart(w.widget.get(), t.services(), u"Delete profile"_s));
        QVERIFY(!t.hasPin(ProfileSlot::main));
        QVERIFY(!t.hasPin(ProfileSlot::decoy));
        QVERIFY(!t.relock(ProfileSlot::main));
        QVERIFY(!t.relock(ProfileSlot::decoy));
        QVERIFY(t.f.s().flags().spellCustomWords().isEmpty());
        QVERIFY(!t.f.s().flags().biometricsEnabled());
        QVERIFY(!t.f.s().mainShellReady().value());
        QTRY_VERIFY_WITH_TIMEOUT(rootPage(w, u"WelcomeScreen"_s) != nullptr, 5000);
    }

    void aRefusedOwnerCheckRemovesNothing()
    {
        WipeFixture t;
        // False is a refusal; an empty answer would instead make the authentication fail with an
        // error.
        t.auth.answer = false;
        qvtest::ScreenWindow w(400);
        // Kept rather than awaited: the flow now waits for the PIN page, and awaiting it here
        // would block before the test can leave that page.
        QFuture<void> done = app::wipeProfileAndRestart(w.widget.get(), t.services(), u"Delete profile"_s);
        // The fingerprint refused, the PIN page asks; leaving it answers no.
        QTRY_VERIFY_WITH_TIMEOUT(w.find<app::ConfirmPinScreen>() != nullptr, 5000);
        QVERIFY(w.root().maybePop());
        // A refused check still finishes the future, so a caller is not left waiting.
        qvtest::await(done);
        QVERIFY(t.hasPin(ProfileSlot::main));
        QVERIFY(t.hasPin(ProfileSlot::decoy));
        QCOMPARE(t.relock(ProfileSlot::main), std::optional<std::int64_t>(300));
    }

    // The wipe fails midway: its error shows, then the restart is the one after a wipe.
    void aFailingWipeShowsWhyThenRestarts()
    {
        WipeFixture t;
        app::ApplicationServices& a = t.f.s();
        app::ProfileStoreHooks hooks;
        // Fails for whichever slot it is given, through a future that holds the error rather than
        // by throwing from the call.
        hooks.wipeArchive = [](ProfileSlot) {
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(base::StorageError(u"disk gone"_s)));
        };
        // Hooks are given at construction, so the failing switch is a second one. It shares the
        // fixture's scope, flags and stores, and its effects can therefore be read through them.
        app::ProfileSwitch failing(a.profileScope(), a.flags(), a.secureStore(), a.previews(), a.mainShellReady(),
                                   t.f.dir.filePath(u"support"_s), hooks, {});
        app::ProfileWipeServices services = t.services();
        qvtest::ScreenWindow w(400);
        QFuture<void> done = app::wipeProfileAndRestart(
            w.widget.get(),
            {services.owner, services.scope, failing, services.shellReady, services.screens, {}}, u"Delete profile"_s);
        mosswick::KitButton* close = nullptr;
        // The assignment sits inside the polled condition, so the button found by the last try is
        // still at hand for the click below.
        QTRY_VERIFY_WITH_TIMEOUT((close = qvtest::visibleButton(w.widget.get(), w.texts()->closeLabel())) != nullptr,
                                 5000);
        // The error page holds the restart back until it is closed, yet the shell is already
        // marked as not ready.
        QVERIFY(rootPage(w, u"WelcomeScreen"_s) == nullptr);
        QVERIFY(!t.f.s().mainShellReady().value());
        QVERIFY(qvtest::showsText(w.widget.get(), w.texts()->storageAccessError(u"disk gone"_s)));
        close->body()->click();
        QTRY_VERIFY_WITH_TIMEOUT(rootPage(w, u"WelcomeScreen"_s) != nullptr, 5000);
        qvtest::await(done);
        // The marker stays, so that the next start finishes the wipe.
        QVERIFY(a.profileScope().preferences().getString(app::kWipePendingKey.toString()).has_value());
    }

    // Log out in the decoy: Enter in the sheet leads to the question, then only the decoy goes.
    void loggingOutOfTheDecoyKeepsTheMainProfile()
    {
        WipeFixture t;
        // Must come before logOut, which is given no slot and acts on the active profile.
        t.f.s().profileScope().setActive(ProfileSlot::decoy);
        qvtest::ScreenWindow w(400);
        const auto texts = w.texts();
        QFuture<void> done = app::logOut(w.widget.get(), t.services());
        QTRY_VERIFY_WITH_TIMEOUT(w.widget->findChild<QWidget*>(u"LogOutSheet"_s) != nullptr, 5000);
        // The decoy's sheet offers no backup, in line with the question that follows.
        QVERIFY(w.widget->findChild<QWidget*>(u"LogOutBackup"_s) == nullptr);
        QTest::keyClick(w.widget.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), texts->logOutNoBackupQuestion()), 5000);
        // Enter has only led to the question; nothing is removed before the yes.
        QVERIFY(t.hasPin(ProfileSlot::decoy));
        qvtest::visibleButton(w.widget.get(), texts->yesLabel())->body()->click();
        qvtest::await(done);

        QVERIFY(!t.hasPin(ProfileSlot::decoy));
        QVERIFY(!t.relock(ProfileSlot::decoy));
        QVERIFY(t.hasPin(ProfileSlot::main));
        QCOMPARE(t.relock(ProfileSlot::main), std::optional<std::int64_t>(300));
        // The custom word survives here, whereas deleting the main profile clears it.
        QCOMPARE(t.f.s().flags().spellCustomWords(), QStringList{u"Quillvane"_s});
        QCOMPARE(t.f.s().profileScope().current(), ProfileSlot::main);
        // The main PIN 1234 is still stored, so the restart ends at the lock screen and not at the
        // welcome page.
        QTRY_VERIFY_WITH_TIMEOUT(rootPage(w, u"LockScreen"_s) != nullptr, 5000);
    }
};

QV_TEST_CLASS(ProfileDeletionTest)
#include "profile_deletion_test.moc"
