#pragma once

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "runner/engine_project.h"
#include "runner/native_services.h"
#include "runner/win32_window.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace runner {

inline constexpr char kWindowTitle[] = "Quillvane";
inline constexpr char kQrCameraRegistrarName[] = "quillvane/qr_camera";

// A host window that runs one engine with the application library: the main
// window and the passkey window are both engine windows, each with its own
// engine, plug-in registrations and channels.
class EngineWindow final : public Win32Window
{
public:
    EngineWindow(EngineProject project, bool passkeyWindow, NativeServices& services);
    ~EngineWindow() override;

    // A message forwarded by a second start, by its tag: a 'QVOF' file goes to
    // the application as "onOpenFiles". True when it was taken.
    bool handleCopyData(std::uint32_t tag, const QByteArray& payload);
    // A second start's command line, for the link handling.
    void handleForwardedCommandLine(const QList<QByteArray>& commandLine);
    // Restores the window as it was (minimised → normal, maximised stays
    // maximised) and brings it to the front.
    void bringToFront();

    [[nodiscard]] engine::Engine* engine() const noexcept { return _engine.get(); }
    [[nodiscard]] bool isPasskeyWindow() const noexcept { return _passkeyWindow; }
    // The request a passkey window was opened for: the one pending when it was
    // made. Its destruction cancels that request only, never one parked after it.
    [[nodiscard]] const std::optional<QUuid>& passkeyTransaction() const noexcept { return _transaction; }

protected:
    bool onWindowCreated() override;
    void onWindowDestroyed() override;

private:
    void handleWindowTheme(const engine::MethodCall& call, engine::MethodResult result);
    void handleSystemInfo(const engine::MethodCall& call, engine::MethodResult result);
    void onFirstFrame();
    // The application's "system" theme follows the desktop's colour scheme.
    void tellSystemBrightness();

    NativeServices& _services;
    // In the order of their creation; released in reverse.
    EngineProject _project;
    std::unique_ptr<engine::Engine> _engine;
    std::unique_ptr<engine::MethodChannel> _windowThemeChannel;
    std::unique_ptr<engine::MethodChannel> _systemInfoChannel;
    bool _darkWish = false;
    bool _darkWishGiven = false;
    std::unique_ptr<engine::MethodChannel> _openFileChannel;
    std::unique_ptr<QrCamera> _qrCamera;
    std::unique_ptr<PasskeyChannel> _passkeyChannel;
    bool _passkeyWindow;
    bool _cancelOnDestroy = false;
    std::optional<QUuid> _transaction;
};

// Whether one of `executableNames` is `name`, without regard to letter case.
[[nodiscard]] bool containsExecutable(const QStringList& executableNames, const QString& name);

} // namespace runner
