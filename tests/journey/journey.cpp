/*
 * Runs the whole application inside the test process and drives it by widget names. The
 * constructor points HOME and the XDG variables at a temporary folder and installs process-wide
 * storages and hooks. start() then builds an engine over them, and stop() takes only the engine
 * and its channels away, so a restart finds the same data. The driving methods poll find() while
 * the event loop runs and report a missing widget as false. Seeding and services() go through the
 * running engine, so they need a start() first.
 */
#include "tests/journey/journey.h"

#include "app/services/app_flags.h"
#include "app/services/identity_service.h"
#include "app/services/pin_guard.h"
#include "app/ui/main_shell.h"
#include "app/ui/onboarding/pin_setup_screen.h"
#include "app/utils/app_log.h"

#include "base/secret_bytes.h"
#include "mosswick/src/buttons.h"
#include "mosswick/src/pin_pad.h"
#include "tests/support/await_future.h"
#include "tests/support/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>

namespace journey {

namespace {

const QString kAppLibrary = QStringLiteral(QV_APP_LIBRARY);

// The condition is tested before the deadline, so even a patience of 0 gets one look, and a
// condition that comes true in the last round of events still counts.
bool waitUntil(const std::function<bool()>& condition, int patienceMs)
{
    QDeadlineTimer deadline(patienceMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace

// The order matters: the environment first, then the paths derived from it, then the storages,
// then the hooks. Everything set here is process-wide, so only one Journey can be alive at a time.
Journey::Journey(bool fakeTime) : _fakeTime(fakeTime)
{
    const QDir home(_home.path());
    const auto folder = [&home](const char* name) {
        home.mkpath(QString::fromLatin1(name));
        return home.filePath(QString::fromLatin1(name)).toUtf8();
    };
    _env.push_back(std::make_unique<qvtest::ScopedEnv>("HOME", _home.path().toUtf8()));
    _env.push_back(std::make_unique<qvtest::ScopedEnv>("XDG_DATA_HOME", folder(".local/share")));
    _env.push_back(std::make_unique<qvtest::ScopedEnv>("XDG_CONFIG_HOME", folder(".config")));
    _env.push_back(std::make_unique<qvtest::ScopedEnv>("XDG_CACHE_HOME", folder(".cache")));
    const QByteArray runtime = folder("runtime");
    QFile::setPermissions(QString::fromUtf8(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _env.push_back(std::make_unique<qvtest::ScopedEnv>("XDG_RUNTIME_DIR", runtime));

    // Qt derives this path from XDG_DATA_HOME, so it must be asked for after the variables above
    // are set; earlier it would name the real user's folder.
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(support);
    _prefs = std::make_unique<base::PreferenceStore>(QDir(support).filePath(QStringLiteral("preferences.json")));
    _keys = std::make_shared<qvtest::MemoryKeySource>();
    _storage = std::make_unique<base::SecureStorage>(QDir(support).filePath(QStringLiteral("secure_storage")), _keys);
    // Both storages belong to the Journey and not to an engine, which is why a PIN seeded under
    // one engine is still there for the next.
    base::PreferenceStore::setInstanceForTesting(_prefs.get());
    base::SecureStorage::setInstanceForTesting(_storage.get());
    // Without fake time both pointers are null. The hooks point into this object and capture it,
    // so the destructor has to replace them.
    app::ApplicationTestHooks hooks{_fakeTime ? &_clock : nullptr, _fakeTime ? &_timers : nullptr,
                                    [this](int exitCode) { _exits << exitCode; }};
    // A journey never reaches a real storage server: the build's one is an address nothing answers.
    hooks.storageEndpoint = kClosedStorageEndpoint.toString();
    app::setApplicationTestHooks(std::move(hooks));
}

Journey::~Journey()
{
    // The engine goes first, while the hooks and storages its services use are still in place;
    // only then are the process-wide pointers to this object's members cleared.
    stop();
    app::setApplicationTestHooks({});
    base::SecureStorage::setInstanceForTesting(nullptr);
    base::PreferenceStore::setInstanceForTesting(nullptr);
    // A key read held back ends now, not inside the storage's destruction.
    _keys->release();
    // What the last engine left running finishes before the storages go.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QString Journey::runtimeDir() const
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

void Journey::recordChannel(const QString& name)
{
    // The call is noted and answered with an empty success, so the application gets its reply
    // although no real window or system stands behind the channel. The name is captured by value
    // because the handler outlives this method.
    auto channel = std::make_unique<engine::MethodChannel>(_engine->messenger(), name);
    channel->setMethodCallHandler([this, name](const engine::MethodCall& call, engine::MethodResult result) {
        _calls[name].append(call);
        result.success();
    });
    _channels.push_back(std::move(channel));
}

bool Journey::start(const QList<QByteArray>& arguments)
{
    // Stopping first means two engines never share the folders, and clearing the calls makes
    // calls() count for the new engine alone.
    stop();
    _arguments = arguments;
    _calls.clear();
    _engine = std::make_unique<engine::Engine>(kAppLibrary, QByteArrayLiteral("main"), arguments, QSize(400, 800));
    // The channels are registered on the messenger before the engine starts, so calls made during
    // the application's startup are recorded too.
    recordChannel(QStringLiteral("quillvane/window_theme"));
    recordChannel(QStringLiteral("quillvane/system_info"));
    _linkEvents = std::make_unique<engine::EventChannel>(_engine->messenger(), QStringLiteral("quillvane/links/events"));
    _linkEvents->setStreamHandler({
        [this](const engine::EncodableValue&, engine::EventSink sink) -> std::optional<engine::StreamError> {
            // The sink exists just while the application listens; sendLink() waits for it and
            // stopListening drops it again.
            _linkSink = sink;
            return std::nullopt;
        },
        [this](const engine::EncodableValue&) -> std::optional<engine::StreamError> {
            _linkSink.reset();
            return std::nullopt;
        },
    });
    if (!_engine->start()) {
        qWarning().noquote() << "journey: the engine did not start:" << _engine->errorText();
        return false;
    }
    _engine->view()->show();
    _engine->view()->activateWindow();
    // The engine running is not enough: success means that the application's root widget is
    // visible.
    return waitFor(QStringLiteral("QuillvaneApp"));
}

bool Journey::restart()
{
    // start() gets a reference to its own _arguments here, so its assignment is a self-assignment,
    // which QList allows. Do not clear _arguments in stop(), or a restart would lose them.
    return start(_arguments);
}

void Journey::stop()
{
    // The sink and the channels were made over the engine's messenger, so they are released before
    // it. Resetting empty pointers does nothing, so this may run before the first start and twice
    // in a row.
    _linkSink.reset();
    _linkEvents.reset();
    _channels.clear();
    _engine.reset();
    // The next engine starts the process's log anew in its own folders.
    app::AppLog::uninstall();
}

bool Journey::sendLink(const QString& link) const
{
    if (!qvtest::waitUntil([this]() { return _linkSink.has_value(); })) {
        return false;
    }
    _linkSink->success(engine::EncodableValue(link));
    return true;
}

QWidget* Journey::view() const
{
    return _engine ? _engine->view() : nullptr;
}

app::ApplicationServices& Journey::services() const
{
    auto* services = _engine->appContext().servicesAs<app::ApplicationServices>();
    if (!services) {
        qFatal("journey: the application has no services");
    }
    return *services;
}

QWidget* Journey::find(const QString& name) const
{
    // Only widgets in the view's own top-level window count; a separate window is not searched. If
    // several visible widgets share the name, whichever allWidgets() lists first is returned.
    QWidget* window = view() ? view()->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->isVisible() && widget->window() == window &&
            (widget->objectName() == name || widget->accessibleName() == name)) {
            return widget;
        }
    }
    return nullptr;
}

bool Journey::waitFor(const QString& name, int patienceMs) const
{
    return waitUntil([&]() { return find(name) != nullptr; }, patienceMs);
}

bool Journey::waitForShell(int patienceMs) const
{
    if (!waitFor(QStringLiteral("MainShell"), patienceMs)) {
        return false;
    }
    // The shell can be destroyed while the events run; the QPointer then turns null and the wait
    // ends in false. The patience applies to each of the two waits, so the default can add up to
    // 20 seconds.
    QPointer<app::MainShell> shell = qobject_cast<app::MainShell*>(find(QStringLiteral("MainShell")));
    return waitUntil([&shell]() { return shell && shell->state().keys().has_value(); }, patienceMs);
}

bool Journey::click(const QString& name) const
{
    if (!waitFor(name)) {
        return false;
    }
    // No events run between waitFor() and this second look, so the widget is still there. True
    // means the click was delivered, not that it had an effect.
    QWidget* widget = find(name);
    if (auto* kit = qobject_cast<mosswick::KitButton*>(widget)) {
        kit->body()->click();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->click();
    } else {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    return true;
}

bool Journey::type(const QString& name, const QString& text) const
{
    if (!waitFor(name)) {
        return false;
    }
    QWidget* widget = find(name);
    widget->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(widget, text);
    return true;
}

void Journey::leaveWindow() const
{
    // Qt is told that no window is active, which sends the deactivation a switch to another
    // program would; the events are then run so the application reacts before this returns.
    QApplication::setActiveWindow(nullptr);
    QCoreApplication::processEvents();
}

void Journey::comeBack() const
{
    if (view()) {
        QApplication::setActiveWindow(view()->window());
    }
    QCoreApplication::processEvents();
}

void Journey::closeWindow() const
{
    if (view()) {
        view()->window()->close();
    }
}

bool Journey::chooseNewPin() const
{
    for (int round = 0; round < 2; ++round) {
        if (!waitFor(QStringLiteral("PinSetupScreen"))) {
            return false;
        }
        if (!typePin()) {
            return false;
        }
        auto* screen = qobject_cast<app::PinSetupScreen*>(find(QStringLiteral("PinSetupScreen")));
        // After the first entry the pad must ask for the repeat, be empty and be idle, or the
        // second four digits would land in the first entry. After the second entry nothing is
        // waited for; the caller waits for the next screen.
        if (round == 0 && (!screen || !waitUntil(
                                          [screen]() {
                                              const mosswick::PinEntry& entry = screen->scaffold()->panel()->entry();
                                              return screen->state().repeating() && entry.enteredCount() == 0 &&
                                                     !entry.isBusy();
                                          },
                                          kPatienceMs))) {
            return false;
        }
    }
    return true;
}

QList<engine::MethodCall> Journey::calls(const QString& channel) const
{
    // A channel that recordChannel() was not given yields an empty list, just like one without
    // calls.
    return _calls.value(channel);
}

QString Journey::grab(const QString& name) const
{
    if (!view()) {
        return {};
    }
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("journey-") + name + QStringLiteral(".png"));
    view()->window()->grab().save(path);
    return path;
}

void Journey::reportFailure() const
{
    // The picture needs the live window, so this has to run before the Journey is destroyed.
    if (QTest::currentTestFailed()) {
        qWarning().noquote() << "journey: the window at the failure:"
                             << grab(QString::fromLatin1(QTest::currentTestFunction()));
    }
}

void Journey::seedPin(const QByteArray& pin) const
{
    // The PIN is awaited before the onboarded flag is set, so the flag is not there without its
    // PIN.
    qvtest::await(services().pinVerifier().savePin(base::SecretBytes(QByteArrayView(pin))));
    services().flags().setOnboarded();
}

void Journey::seedIdentity(const QByteArray& phrase) const
{
    (void)qvtest::await(services().identity().createIdentity(base::SecretBytes(QByteArrayView(phrase))));
}

bool Journey::signIn(const QByteArray& phrase, const std::function<void(app::ApplicationServices&)>& seed)
{
    if (!start() || !waitFor(QStringLiteral("WelcomeScreen"))) {
        return false;
    }
    seedIdentity(phrase);
    seedPin(kPin);
    // A returning user has answered the cloud copy's offer (with its switch off):
    // the offer after the first change would otherwise cover the screens the
    // journey walks. The cloud journeys switch the copy on themselves.
    services().flags().cloudCopy().setEnabled(false);
    if (seed) {
        seed(services());
    }
    // The seeds were stored behind the running application's back; the restart makes it read them
    // as at a normal start and open on the lock. The first step that fails ends the chain.
    return restart() && waitFor(QStringLiteral("LockScreen")) && typePin() && waitForShell();
}

bool Journey::typePin(const QByteArray& pin) const
{
    // Each digit names its key, so "1234" clicks pinKey1 to pinKey4. The verdict on the PIN is not
    // awaited.
    for (const char digit : pin) {
        if (!click(QStringLiteral("pinKey") + QLatin1Char(digit))) {
            return false;
        }
    }
    return true;
}

} // namespace journey
