/*
 * Runs one engine inside a native window and connects it to the services around it.
 * onWindowCreated starts the engine, installs its view, creates the channels on its messenger and
 * then asks for a frame; onFirstFrame shows the window when that frame arrives. Calls from the
 * application end in the handle methods for theme and system information, while files and command
 * lines from outside travel the other way, through the openfile channel or the link plugin.
 * onWindowDestroyed cancels an open passkey operation and releases whatever depends on the engine
 * before the engine itself.
 */
#include "runner/engine_window.h"

#include "base/guarded_continuation.h"
#include "base/isolate_task.h"
#include "channels/channel_names.h"
#include "runner/forwarding_protocol.h"
#include "runner/link_plugin.h"
#include "runner/platform/linux/process_list.h"
#include "runner/plugin_registrations.h"
#include "runner/title_bar_theme.h"

#include <QDebug>
#include <QWidget>

namespace runner {

namespace {

constexpr QLatin1StringView kWindowThemeChannel = channels::kWindowTheme;
constexpr QLatin1StringView kSystemInfoChannel = channels::kSystemInfo;
constexpr QLatin1StringView kOpenFileChannel = channels::kOpenFile;
constexpr QLatin1StringView kSetDarkMethod = channels::window_theme::kSetDark;
constexpr QLatin1StringView kIsTypomendInstalledMethod = channels::system_info::kIsTypomendInstalled;
constexpr QLatin1StringView kOnOpenFilesMethod = channels::openfile::kOnOpenFiles;
const QString kTypomendExecutable = QStringLiteral("typomend.exe");

} // namespace

// Compares whole names, so "Typomend.exe" matches "typomend.exe" but "typomend" does not.
bool containsExecutable(const QStringList& executableNames, const QString& name)
{
    for (const QString& candidate : executableNames) {
        if (candidate.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

EngineWindow::EngineWindow(EngineProject project, bool passkeyWindow, NativeServices& services)
    : _services(services), _project(std::move(project)), _passkeyWindow(passkeyWindow)
{
    if (_passkeyWindow) {
        // Taken at construction, so that closing this window cancels the operation it was opened
        // for and not one that became pending later.
        _transaction = _services.passkey.pendingTransactionId();
    }
}

EngineWindow::~EngineWindow()
{
    // Members go in reverse order: the passkey channel, the camera, the openfile
    // channel, the two other channels, then the engine.
    _passkeyChannel.reset();
    _qrCamera.reset();
    _openFileChannel.reset();
    _systemInfoChannel.reset();
    _windowThemeChannel.reset();
    _engine.reset();
}

bool EngineWindow::onWindowCreated()
{
    if (!Win32Window::onWindowCreated()) {
        return false;
    }
    _engine.reset();
    _engine = std::make_unique<engine::Engine>(_project.appLibraryPath, _project.entryPoint, _project.entryArguments,
                                               clientArea().size());
    // A false return leaves before any channel exists or the passkey cancellation is armed.
    if (!_engine->start() || !_engine->view()) {
        return false;
    }
    registerPlugInLibraries(*_engine);
    setContent(_engine->view());
    tellSystemBrightness();
    if (SystemThemeSource* source = systemThemeSource()) {
        // The engine is the connection's context object: destroying it disconnects the lambda, so
        // a theme change no longer reaches this window through it.
        QObject::connect(source, &SystemThemeSource::changed, _engine.get(), [this]() { tellSystemBrightness(); });
    }

    engine::Messenger& messenger = _engine->messenger();
    _windowThemeChannel = std::make_unique<engine::MethodChannel>(messenger, kWindowThemeChannel);
    _windowThemeChannel->setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handleWindowTheme(call, result); });
    _systemInfoChannel = std::make_unique<engine::MethodChannel>(messenger, kSystemInfoChannel);
    _systemInfoChannel->setMethodCallHandler(
        [this](const engine::MethodCall& call, engine::MethodResult result) { handleSystemInfo(call, result); });
    // No handler: the application listens on this one, and its own calls get
    // the engine's answer for a channel without handler.
    _openFileChannel = std::make_unique<engine::MethodChannel>(messenger, kOpenFileChannel);

    if (_passkeyWindow) {
        // Armed once the engine runs; from here on, destroying the window counts as giving up the
        // passkey request.
        _cancelOnDestroy = true;
    }
    _passkeyChannel = _services.passkey.createChannel(messenger);
    if (!_passkeyWindow && _services.registerStoreUpdate) {
        _services.registerStoreUpdate(messenger, windowHandle());
    }
    _qrCamera.reset();
    if (_services.createQrCamera) {
        _qrCamera = _services.createQrCamera(_engine->registrarForPlugin(QString::fromLatin1(kQrCameraRegistrarName)));
    }

    // Set before the redraw is requested, so that the frame it brings finds the callback in place.
    _engine->setNextFrameCallback([this]() { onFirstFrame(); });
    _engine->forceRedraw();
    return true;
}

void EngineWindow::onFirstFrame()
{
    show();
    if (_passkeyWindow && windowHandle()) {
        // In front of whatever has the focus: the request came from elsewhere.
        windowHandle()->raise();
        windowHandle()->activateWindow();
    }
    // The application may have chosen a title bar before the window was shown; the stored wish is
    // applied again now.
    if (_darkWishGiven) {
        setDarkTitleBar(_darkWish);
    }
}

void EngineWindow::tellSystemBrightness()
{
    SystemThemeSource* source = systemThemeSource();
    const std::optional<bool> dark = titleBarDarkForScheme(source ? source->colorScheme() : std::nullopt);
    // With no known scheme nothing is sent, and the engine keeps the brightness it has.
    if (_engine && dark) {
        _engine->appContext().platform().setBrightness(*dark ? engine::PlatformBrightness::dark
                                                             : engine::PlatformBrightness::light);
    }
}

void EngineWindow::onWindowDestroyed()
{
    if (_passkeyWindow && _cancelOnDestroy) {
        // Cleared before the call, so that a repeated or nested destruction does not cancel twice.
        _cancelOnDestroy = false;
        if (_transaction) {
            _services.passkey.cancelPendingOperation(*_transaction);
        }
    }
    // The camera was created from a registrar of this engine, so it goes while the engine still
    // exists.
    _qrCamera.reset();
    // The channels live on the engine's messenger: they go before it.
    _passkeyChannel.reset();
    _openFileChannel.reset();
    _systemInfoChannel.reset();
    _windowThemeChannel.reset();
    _engine.reset();
}

void EngineWindow::handleWindowTheme(const engine::MethodCall& call, engine::MethodResult result)
{
    if (call.method != kSetDarkMethod) {
        result.notImplemented();
        return;
    }
    _darkWish = setDarkArgumentIsDark(call.arguments);
    // Remembered as well as applied, because this call can come before the first frame.
    _darkWishGiven = true;
    setDarkTitleBar(_darkWish);
    result.success();
}

void EngineWindow::handleSystemInfo(const engine::MethodCall& call, engine::MethodResult result)
{
    if (call.method != kIsTypomendInstalledMethod) {
        result.notImplemented();
        return;
    }
    if (!windowHandle()) {
        result.success(false);
        return;
    }
    // Walking the process list touches every process: not on the UI thread. The
    // answer needs only the reply, so it comes even when the window is gone.
    base::runInWorker([]() { return platform::runningExecutableNames(); })
        .then(base::continuationContext(),
              [result](const QStringList& names) mutable {
                  result.success(containsExecutable(names, kTypomendExecutable));
              })
        .onFailed(base::continuationContext(), [result]() mutable { result.success(false); });
}

bool EngineWindow::handleCopyData(std::uint32_t tag, const QByteArray& payload)
{
    // False tells the caller that the message was not taken: another tag, or no channel because
    // the window is not set up or already destroyed.
    if (tag != kOpenFileTag || !_openFileChannel) {
        return false;
    }
    const QByteArray path = decodeOpenFilePayload(payload);
    // A payload that decodes to nothing is still taken, but the application hears nothing of it. A
    // path goes out as a list with one element.
    if (!path.isEmpty()) {
        _openFileChannel->invokeMethod(kOnOpenFilesMethod, engine::EncodableList{QString::fromUtf8(path)});
    }
    return true;
}

void EngineWindow::handleForwardedCommandLine(const QList<QByteArray>& commandLine)
{
    if (!_engine) {
        return;
    }
    auto* links = _engine->registrarForPlugin(QString::fromLatin1(kLinkRegistrarName)).findPlugin<LinkPlugin>();
    // Without this plugin on the engine the command line is dropped.
    if (links) {
        links->onForwardedCommandLine(commandLine);
    }
}

void EngineWindow::bringToFront()
{
    QWidget* window = windowHandle();
    if (!window) {
        return;
    }
    // show() alone would leave a minimized window minimized, hence showNormal(). A maximized
    // window goes through showMaximized() to keep its size.
    if (window->isMinimized()) {
        window->showNormal();
    } else if (window->isMaximized()) {
        window->showMaximized();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}

} // namespace runner
