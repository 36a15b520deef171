#pragma once

#include "base/clock.h"
#include "runner/command_line.h"
#include "runner/engine_window.h"
#include "runner/native_services.h"
#include "runner/passkey_mode.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace runner {

inline constexpr int kExitNormal = 0;
inline constexpr int kExitWindowFailed = 1;

// The program's life after the single-instance check: the passkey provider's
// thread, the main window (normal mode) or the idle timer (passkey mode), the one
// loop, and the shutdown.
class ProgramEntry final
{
public:
    ProgramEntry(CommandLine arguments, NativeServices& services, base::TimerService& timers,
                 QString baseFolder = QString::fromLatin1(kDefaultBaseFolder));
    ~ProgramEntry();

    // Everything before the loop. An exit code when the program must end at once:
    // the main window could not be created (the provider's thread is stopped first).
    [[nodiscard]] std::optional<int> start();
    // Runs the loop, then shutdown().
    [[nodiscard]] int run();
    // After the loop: the passkey window, the main window, then the provider's thread.
    [[nodiscard]] int shutdown();

    [[nodiscard]] bool isPasskeyMode() const noexcept { return _passkeyMode; }
    [[nodiscard]] EngineWindow* mainWindow() const noexcept { return _mainWindow.get(); }
    [[nodiscard]] PasskeyMode& passkeyMode() noexcept { return *_passkey; }
    // Thread-safe: how the provider posts its thread messages.
    [[nodiscard]] ThreadMessagePoster threadMessagePoster() const;

    // What a second start forwards; each goes to the main window.
    void onForwardedCommandLine(const QList<QByteArray>& commandLine);
    [[nodiscard]] bool onForwardedMessage(std::uint32_t tag, const QByteArray& payload);
    void onActivate();

private:
    class ThreadMessageReceiver;

    CommandLine _arguments;
    bool _passkeyMode;
    NativeServices& _services;
    QString _baseFolder;
    std::unique_ptr<ThreadMessageReceiver> _receiver;
    std::unique_ptr<PasskeyMode> _passkey;
    std::unique_ptr<EngineWindow> _mainWindow;
    bool _started = false;
    bool _stopped = false;
};

} // namespace runner
