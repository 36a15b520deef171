/*
 * Starts the program's windows: each entry builds an ApplicationServices from the process's
 * singletons and the engine context, hands it over to that context, and sees that a root widget
 * follows. The main entry gets its root through runStartUp, which drives an EngineStartUpSteps
 * object, while the passkey entries create theirs at once. The start can outlast the engine, so
 * the steps object keeps plain pointers and one guarded pointer to the services' lifetime object.
 * The plain pointers count only while the guard is set.
 */
#include "app/entry/app_entry.h"

#include "app/entry/application_services.h"
#include "app/entry/start_up.h"
#include "app/services/backup_import.h"
#include "app/services/incoming_queues.h"
#include "app/services/media_preview_cache.h"
#include "app/services/profile_scope.h"
#include "app/services/profile_switch.h"
#include "app/ui/passkey_window.h"
#include "app/ui/quillvane_app.h"
#include "app/ui/root_screens.h"
#include "app/utils/app_log.h"

#include "base/clock.h"
#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "fenwold/src/update_check.h"
#include "mosswick/src/desktop_window.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

namespace app {
namespace {

// The clock and the timers come from the test hooks when these are set, otherwise from the system.
// An unset storage endpoint is passed on unset, and the ApplicationServices constructor then fills
// in the build's.
ServiceEnvironment processEnvironment(engine::AppContext& context, bool mainEngine)
{
    const ApplicationTestHooks& hooks = applicationTestHooks();
    return ServiceEnvironment{
        .messenger = context.messenger(),
        .preferences = base::PreferenceStore::instance(),
        .secureStorage = base::SecureStorage::instance(),
        .clock = hooks.clock ? *hooks.clock : base::SystemClock::instance(),
        .timers = hooks.timers ? *hooks.timers : base::QtTimerService::instance(),
        .view = context.view(),
        .appSupportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
        .mainEngine = mainEngine,
        .platform = &context.platform(),
        .textures = &context.textures(),
        .storageEndpoint = hooks.storageEndpoint,
    };
}

ApplicationServices& installServices(engine::AppContext& context, bool mainEngine)
{
    auto services = std::make_unique<ApplicationServices>(processEnvironment(context, mainEngine));
    // Taken before the move, which empties the local pointer. The context owns the object from
    // setServices on, so the reference is good only as long as the context keeps it.
    ApplicationServices& installed = *services;
    context.setServices(std::move(services));
    return installed;
}

// The main window's start over the engine's services. Each step asks first
// whether the engine is still there: it may go while the start awaits a step.
class EngineStartUpSteps final : public StartUpSteps
{
public:
    EngineStartUpSteps(engine::AppContext& context, ApplicationServices& services)
        : _context(&context), _services(&services), _alive(&services.lifetime())
    {}

    QFuture<void> startLog() override { return appLogStart(); }
    void log(const QString& line) override { appLog(LogLabel::app, line); }
    void initDeepLinks() override { services().deepLinks().init(); }
    void initShare() override { services().incomingShare().init(); }
    void initFiles() override { services().incomingFiles().init(); }
    void seedFiles(const QStringList& paths) override { services().incomingFiles().seed(paths); }
    void clearPreviews() override { services().previews().clearSession(); }
    void clearWorkingFolders() override
    {
        // Its own errors are ignored inside: nothing is left to await.
        (void)removeLeftoverWorkingFolders(QDateTime::currentDateTimeUtc());
    }
    QFuture<bool> finishPendingWipe() override { return services().profileSwitch().finishPendingWipe(); }
    void loadProfile() override { services().profileScope().load(); }
    void fallBackToMainProfile() override
    {
        // Adopts the main slot only when another one is current, so a start that is already on it
        // changes nothing.
        if (services().profileScope().current() != ProfileSlot::main) {
            services().profileScope().adopt(ProfileSlot::main);
        }
    }
    void restoreBounds() override { mosswick::initDesktopWindowState(window(), services().preferences()); }
    void defaultBounds() override
    {
        QWidget* w = window();
        w->setMinimumSize(mosswick::kWindowMinimumSize);
        // There may be no primary screen; the size callback then answers with an invalid QSize
        // instead of following a null pointer.
        const QScreen* screen = QGuiApplication::primaryScreen();
        w->resize(mosswick::defaultWindowSize(
            [screen]() { return screen ? screen->availableSize() : QSize(); }));
    }
    void configureUpdates(fenwold::UpdateCheckConfig config) override
    {
        // Null outside the main engine, where the services build no update check.
        if (fenwold::UpdateCheck* updates = services().updateCheck()) {
            updates->configure(std::move(config));
        }
    }
    void runRoot() override
    {
        QWidget* view = _context->view();
        if (view == nullptr) {
            throw base::Error(QStringLiteral("The engine has no view"));
        }
        auto* root = new QuillvaneApp(services(), view);
        // The services keep a pointer of their own to the root: they look up the catalogue through
        // it and delete it first in release().
        services().setRootWidget(root);
        _context->setRootWidget(root);
    }
    void stepFailed(const QString& step, const QString& error) override
    {
        appLog(LogLabel::app, kStartStepFailedLine + step, error);
    }

private:
    // Throws once the lifetime object is gone. release() ends that object before it touches a
    // service, so a step that resumes late fails here and does not reach a destroyed one.
    [[nodiscard]] ApplicationServices& services() const
    {
        if (!_alive) {
            throw base::Error(QStringLiteral("The engine has gone"));
        }
        return *_services;
    }
    [[nodiscard]] QWidget* window() const
    {
        QWidget* view = _alive ? _context->view() : nullptr;
        if (view == nullptr) {
            throw base::Error(QStringLiteral("The engine has no view"));
        }
        // The top-level window around the view, since the bounds belong to the window and not to
        // the widget inside it.
        return view->window();
    }

    engine::AppContext* _context;
    ApplicationServices* _services;
    // Turns null by itself when the lifetime object is destroyed.
    QPointer<QObject> _alive;
};

// The confirmation window after a passkey operation, which this program never
// opens: its own services and a placeholder.
int runPasskeyDoneWindow(engine::AppContext& context)
{
    // False leaves out the cloud copy, the local API and the update check.
    ApplicationServices& services = installServices(context, false);
    auto* root = new ScreenPlaceholder(QStringLiteral("PasskeyDoneWindow"), context.view());
    services.setRootWidget(root);
    context.setRootWidget(root);
    return 0;
}

} // namespace
} // namespace app

QV_APP_ENTRY(main)
{
    // Installed before the start, whose steps work through these services. The steps are held by a
    // shared pointer so that they can outlive this call; the entry returns 0 without looking at
    // what runStartUp gives back.
    app::ApplicationServices& services = app::installServices(*context, true);
    (void)app::runStartUp(std::make_shared<app::EngineStartUpSteps>(*context, services), context->argumentTexts());
    return 0;
}

QV_APP_ENTRY(passkeyMain)
{
    // Its own services, without the main window's: absorbing the passkey
    // window's writes is the main window's job.
    app::ApplicationServices& services = app::installServices(*context, false);
    auto* root = new app::PasskeyApp(services, nullptr, context->view());
    context->setRootWidget(root);
    return 0;
}

QV_APP_ENTRY(passkeyDoneMain)
{
    return app::runPasskeyDoneWindow(*context);
}
