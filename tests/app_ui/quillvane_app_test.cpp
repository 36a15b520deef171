#include "app/ui/quillvane_app.h"

#include "app/models/list_selection_controller.h"
#include "app/services/app_flags.h"
#include "app/services/incoming_queues.h"
#include "app/services/main_shell_ready.h"
#include "app/services/pin_guard.h"
#include "app/ui/lock_state.h"
#include "app/ui/quillvane_app_state.h"
#include "app/ui/quillvane_settings_scope.h"
#include "app/ui/relock_controller.h"
#include "app/ui/screen_services.h"
#include "app/ui/vault/vault_record_sheet.h"

#include "base/secret_bytes.h"
#include "engine/method_channel.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString kLoginLink = u"qv://auth?sid=abc&v=1&target=parlune"_s;

// The application's root over real services, with the program's side of the
// title-bar channel recording every "setDark".
struct Root
{
    qvtest::ApplicationFixture f;
    engine::MethodChannel windowTheme{f.bus.host(), u"quillvane/window_theme"_s};
    QList<bool> setDark;
    app::QuillvaneApp* view = nullptr;

    Root()
    {
        windowTheme.setMethodCallHandler([this](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == u"setDark"_s) {
                setDark << call.arguments.isTrue();
            }
            result.success();
        });
        view = new app::QuillvaneApp(f.s(), f.window.get());
        f.window->show();
    }

    [[nodiscard]] app::QuillvaneAppState& state() const { return f.s().rootState(); }
    void settle() const
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

} // namespace

class QuillvaneAppTest final : public QObject
{
    Q_OBJECT

private slots:
    // The title bar hears the brightness once per change, also when the desktop
    // changes under "system".
    void setDarkIsSentOncePerChange()
    {
        Root r;
        QTRY_COMPARE_WITH_TIMEOUT(r.setDark, QList<bool>{false}, 5000);
        r.state().setThemeMode(app::ThemeMode::dark);
        QTRY_COMPARE_WITH_TIMEOUT(r.setDark, (QList<bool>{false, true}), 5000);
        r.state().setTextScale(1.2);
        r.state().setThemeMode(app::ThemeMode::dark);
        r.state().setThemeMode(app::ThemeMode::system);
        r.f.platform.setBrightness(engine::PlatformBrightness::dark);
        QTRY_COMPARE_WITH_TIMEOUT(r.setDark, (QList<bool>{false, true, false, true}), 5000);
        r.settle();
        QCOMPARE(r.setDark.size(), 4);
        QCOMPARE(mosswick::KitContext::of(r.view).theme().brightness(), mosswick::Brightness::dark);
    }

    // Ctrl+Shift+Z with the desktop light and "system" turns dark and stores it;
    // pressed again it stores light. It works over the lock screen too.
    void theChordTogglesAndStores()
    {
        Root r;
        auto shown = r.f.s().lockState().present(false);
        QTest::keyClick(r.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(r.f.s().flags().themeModeKey(), u"dark"_s);
        QCOMPARE(r.state().themeMode(), app::ThemeMode::dark);
        QTest::keyClick(r.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(r.f.s().flags().themeModeKey(), u"light"_s);
        QTest::keyClick(r.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        QCOMPARE(r.f.s().flags().themeModeKey(), u"light"_s);

        r.state().setThemeMode(app::ThemeMode::system);
        r.f.platform.setBrightness(engine::PlatformBrightness::dark);
        QTest::keyClick(r.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(r.f.s().flags().themeModeKey(), u"light"_s);
    }

    // The root stands inside its host's window, as in the program: what it installs
    // for its screens is found from any widget of that window.
    void theWindowsServicesAreFoundFromInside()
    {
        Root r;
        QVERIFY(app::ScreenServices::find(&r.view->navigator()));
        QVERIFY(app::VaultEditorServices::find(&r.view->navigator()));
    }

    // A profile's stored settings come in with the root, and again after a switch.
    void theSettingsAreLoadedAndHandedDown()
    {
        qvtest::ApplicationFixture f;
        f.s().flags().setThemeModeKey(u"dark"_s);
        f.s().flags().setTextScale(1.3);
        f.s().flags().setVaultCardCompact(false);
        auto* view = new app::QuillvaneApp(f.s(), f.window.get());
        app::QuillvaneSettingsScope* scope = app::QuillvaneSettingsScope::maybeOf(&view->navigator());
        QVERIFY(scope);
        QCOMPARE(scope->themeMode(), app::ThemeMode::dark);
        QCOMPARE(scope->textScale(), 1.3);
        QVERIFY(!scope->vaultCardCompact());
        QCOMPARE(mosswick::textScaleOf(view), 1.3);

        QSignalSpy changed(scope, &app::QuillvaneSettingsScope::changed);
        scope->setVaultCardCompact(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(f.s().flags().vaultCardCompact());
        f.s().rootState().loadSettings(); // the same values: nobody rebuilds
        QCOMPARE(changed.size(), 1);
    }

    // Turning the chat scale on with the chat scale at 1.0 gives it the text scale;
    // another chat scale stays.
    void theChatScaleTakesTheTextScaleOnlyFromOne()
    {
        qvtest::ApplicationFixture f;
        app::QuillvaneAppState& state = f.s().rootState();
        state.setTextScale(1.3);
        state.setChatTextScaleOn(true);
        QCOMPARE(state.settings().chatTextScale, 1.3);
        QCOMPARE(f.s().flags().chatTextScale(), 1.3);
        QVERIFY(f.s().flags().chatTextScaleOn());

        state.setChatTextScaleOn(false);
        state.setChatTextScale(1.1);
        state.setChatTextScaleOn(true);
        QCOMPARE(state.settings().chatTextScale, 1.1);
    }

    void aScaleThatIsNoNumberAlwaysCountsAsChanged()
    {
        const app::DisplaySettings defaults;
        QVERIFY(!defaults.differsFrom(app::DisplaySettings()));
        app::DisplaySettings notANumber;
        notANumber.textScale = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(notANumber.differsFrom(notANumber));
        app::DisplaySettings french;
        french.localeCode = u"fr"_s;
        QVERIFY(french.differsFrom(defaults));
    }

    // Escape: nothing while a lock shows; a selection ends before the
    // conversation's text selection, which goes before the navigator pops.
    void escapeTakesTheFirstStepThatActs()
    {
        Root r;
        QStringList steps;
        bool selection = true;
        bool textSelection = true;
        r.state().setSelectionEscape([&]() {
            steps << u"selection"_s;
            return std::exchange(selection, false);
        });
        r.state().setTextSelectionEscape([&]() {
            steps << u"text"_s;
            return std::exchange(textSelection, false);
        });
        r.view->navigator().push(new mosswick::PageRoute(new QWidget));
        {
            auto shown = r.f.s().lockState().present(false);
            QVERIFY(!r.view->handleEscape());
            QVERIFY(steps.isEmpty());
        }
        QVERIFY(r.view->handleEscape());
        QVERIFY(r.view->handleEscape());
        QCOMPARE(steps, (QStringList{u"selection"_s, u"selection"_s, u"text"_s}));
        QCOMPARE(r.view->navigator().depth(), 2);
        QVERIFY(r.view->handleEscape());
        QTRY_COMPARE_WITH_TIMEOUT(r.view->navigator().depth(), 1, 5000);
    }

    // The engine's list selections answer Escape's selection step.
    void escapeEndsTheNewestActiveSelection()
    {
        Root r;
        app::ListSelectionController list(r.f.s().selections());
        int exits = 0;
        QObject screen;
        list.bind(&screen, {.onExit = [&exits]() { ++exits; }});
        QVERIFY(!r.view->handleEscape()); // bound but not active: the navigator cannot pop either
        list.publish(true, false, 1, true);
        QVERIFY(r.view->handleEscape());
        QCOMPARE(exits, 1);
    }

    // A site-login link is taken only while a lock shows or the shell is up, and
    // only once the site login has filled its hook; otherwise it stays held.
    void siteLoginLinksWaitForTheirHook()
    {
        Root r;
        app::QuillvaneAppState& state = r.state();
        QVERIFY(!state.interceptQvLogin(u"https://example.com"_s));
        QVERIFY(!state.interceptQvLogin(kLoginLink)); // onboarding: neither lock nor shell
        auto shown = r.f.s().lockState().present(false);
        state.setSiteLogin({}); // the root's own flow taken away
        QVERIFY(!state.interceptQvLogin(kLoginLink)); // no hook
        QStringList taken;
        state.setSiteLogin([&taken](QWidget* context, const app::QvLoginRequest& request) {
            QVERIFY(context != nullptr);
            taken << request.sid;
        });
        QVERIFY(state.interceptQvLogin(kLoginLink));
        QCOMPARE(taken, QStringList{u"abc"_s});
        shown.reset();
        QVERIFY(!state.interceptQvLogin(kLoginLink));
        r.f.s().mainShellReady().set(true);
        QVERIFY(state.interceptQvLogin(kLoginLink));
    }

    // The relock pushes a resume lock over what shows: counted before the screen
    // exists, once, and not to be left by going back.
    void theRelockPushesOneResumeLock()
    {
        Root r;
        qvtest::await(r.f.s().pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234"))));
        app::LockState& lock = r.f.s().lockState();
        r.f.s().relock().onAway();
        r.f.timers.advance(std::chrono::seconds(1));
        QTRY_COMPARE_WITH_TIMEOUT(lock.visibleCount(), 1, 5000);
        const auto* route = qobject_cast<mosswick::PageRoute*>(r.view->navigator().currentRoute());
        QVERIFY(route);
        QCOMPARE(route->page()->objectName(), u"LockScreen"_s);
        QCOMPARE(route->page()->property("resume").toBool(), true);
        QVERIFY(!r.view->handleEscape());
        QVERIFY(!r.view->navigator().maybePop());

        r.f.s().relock().onBack();
        r.f.s().relock().onAway();
        r.f.timers.advance(std::chrono::seconds(1));
        r.settle();
        QCOMPARE(lock.visibleCount(), 1);
        QCOMPARE(r.view->navigator().depth(), 2);
    }
};

QV_TEST_CLASS(QuillvaneAppTest)
#include "quillvane_app_test.moc"
