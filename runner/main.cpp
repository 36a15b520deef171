// The program quillvane: one interactive instance per user, hosting the
// application library in its windows; "--passkey" runs the passkey mode.
#include "base/clock.h"
#include "base/private_files.h"
#include "runner/command_line.h"
#include "runner/link_plugin.h"
#include "runner/native_services.h"
#include "runner/passkey/authenticator_transport.h"
#include "runner/passkey/passkey_provider.h"
#include "runner/passkey/passkey_state.h"
#include "runner/platform/linux/core_dumps.h"
#include "runner/platform/linux/file_modes.h"
#include "runner/platform/linux/null_store_platform.h"
#include "runner/platform/linux/qt_capture_backend.h"
#include "runner/platform/linux/single_instance.h"
#include "runner/platform/linux/system_theme.h"
#include "runner/program_entry.h"
#include "runner/qr_camera/qr_camera.h"
#include "runner/store_update/store_update_service.h"
#include "runner/win32_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <memory>

namespace {

const char kTag[] = "[Runner]";

} // namespace

int main(int argc, char** argv)
{
    runner::platform::keepCreatedFilesPrivate();
    if (!runner::platform::disableCoreDumps()) {
        qWarning().noquote() << kTag << "core dumps could not be turned off";
    }
    const runner::CommandLine arguments = runner::decodeArguments(argc, argv);
    const bool passkeyMode = runner::isPasskeyMode(arguments);

    // A passkey process never takes the lock: it may run beside the interactive
    // instance, and a later normal start must not find it.
    QString folder;
    std::unique_ptr<runner::platform::InstanceLock> lock;
    if (!passkeyMode) {
        try {
            folder = runner::platform::runtimeFolder();
            qInfo().noquote() << kTag << "runtime folder:" << folder;
            lock = runner::platform::InstanceLock::tryAcquire(folder);
        } catch (const base::Error& e) {
            qWarning().noquote() << kTag << "running without the single-instance check:" << e.message();
            folder.clear();
        }
        if (!folder.isEmpty() && !lock) {
            QCoreApplication forwarding(argc, argv);
            const auto result = runner::platform::forwardToRunningInstance(
                folder, runner::commandLineAsUtf8(arguments), runner::filesToForward(arguments, QDir::currentPath()));
            return result == runner::platform::ForwardResult::Delivered ? runner::kExitNormal
                                                                        : runner::kExitWindowFailed;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillvane"));
    QApplication::setApplicationDisplayName(QString::fromLatin1(runner::kWindowTitle));
    // Qt's own temporary files (a print job's spool among them, which can hold
    // the seed card) go to the private per-user folder, never the shared one.
    try {
        qputenv("TMPDIR", QFile::encodeName(base::privateTemporaryFolder()));
    } catch (const base::Error& e) {
        qWarning().noquote() << kTag << "temporary files stay in the system folder:" << e.message();
    }
    // The windows decide when the program ends (the main window's close, the
    // passkey mode's idle exit), not the last closed window.
    QApplication::setQuitOnLastWindowClosed(false);

    runner::platform::PortalSystemTheme systemTheme;
    runner::Win32Window::setSystemThemeSource(&systemTheme);
    runner::LinkPlugin::setProcessCommandLine(runner::commandLineAsUtf8(arguments));

    // No system passkey interface here: the provider runs, and its class finds no host.
    runner::passkey::NoAuthenticatorHost authenticatorHost;
    runner::passkey::PasskeyWorkerProvider passkey(authenticatorHost, runner::passkey::PasskeyState::instance());
    // The Store's updates, answered by the main window's engine (no store here).
    runner::platform::NullStorePlatform storePlatform;
    std::unique_ptr<runner::store_update::StoreUpdateService> storeUpdate;
    // The cameras through Qt Multimedia; their Qt objects live on this thread.
    const auto cameras = std::make_shared<runner::platform::QtCaptureBackend>(QCoreApplication::instance());
    runner::NativeServices services{passkey,
                                    [cameras](engine::PluginRegistrar& registrar) {
                                        return runner::qr_camera::createQrCamera(registrar, cameras);
                                    },
                                    [&storeUpdate, &storePlatform](engine::Messenger& messenger, QWidget* owner) {
                                        runner::store_update::registerStoreUpdate(storeUpdate, messenger, owner,
                                                                                  storePlatform);
                                    }};
    runner::ProgramEntry entry(arguments, services, base::QtTimerService::instance());
    if (const std::optional<int> early = entry.start()) {
        return *early;
    }

    std::unique_ptr<runner::platform::InstanceServer> server;
    if (lock) {
        server = std::make_unique<runner::platform::InstanceServer>(
            folder,
            runner::platform::InstanceServer::Handlers{
                [&entry](const QList<QByteArray>& commandLine) { entry.onForwardedCommandLine(commandLine); },
                [&entry](std::uint32_t tag, const QByteArray& payload) {
                    return entry.onForwardedMessage(tag, payload);
                },
                [&entry]() { entry.onActivate(); },
            },
            base::QtTimerService::instance());
        if (!server->listen()) {
            qWarning().noquote() << kTag << "a second start cannot reach this instance";
        }
    }

    (void)QApplication::exec();
    server.reset();
    // Its channel goes before the main window's engine does.
    storeUpdate.reset();
    const int exitCode = entry.shutdown();
    runner::Win32Window::setSystemThemeSource(nullptr);
    return exitCode;
}
