#pragma once

#include "app/ui/root_screens.h"

#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace mosswick {
class PinPadScaffold;
} // namespace mosswick

namespace app {

class AppFlags;
class LocalAuthentication;
class PinGuard;
class PinVerifier;
class WindowFocus;

// What a lock screen stands on.
struct LockScreenServices
{
    LockState& lock;
    PinGuard& guard;
    PinVerifier& verifier;
    AppFlags& flags;
    LocalAuthentication& auth;
    const WindowFocus& window;
    // Runs one system prompt inside the window's prompt gate.
    std::function<QFuture<bool>(std::function<QFuture<bool>()>)> runPrompt;
};

// Where the lock screen goes; its view fills them in.
struct LockScreenRoutes
{
    // Every route replaced by a fresh main shell.
    std::function<void()> openMainShell;
    // Only the lock's own route goes: the screen under it comes back as it was.
    std::function<void()> removeOwnRoute;
    // Every route replaced by the welcome screen.
    std::function<void()> restartAtWelcome;
    // The PIN check failed instead of answering: the storage error sheet.
    std::function<void(const QString& failure)> showStorageError;
    // The biometric prompt's reason when the guarded operation gives none.
    std::function<QString()> unlockReason;
};

// The lock screen's state: its place in the lock state, the PIN length, the
// biometric attempt with its deferral and the PIN's road through the guard.
// UI thread only.
class LockScreenState final : public QObject
{
    Q_OBJECT

public:
    LockScreenState(LockScreenServices services, LockScreenOptions options, LockScreenRoutes routes,
                    QObject* parent = nullptr);
    ~LockScreenState() override;

    // Registers with the lock state and loads the flag and the length.
    void start();

    [[nodiscard]] const LockScreenOptions& options() const noexcept { return _options; }
    [[nodiscard]] int pinLength() const noexcept { return _pinLength; }
    [[nodiscard]] bool biometricsEnabled() const noexcept { return _biometrics; }
    [[nodiscard]] bool biometricsDeferred() const noexcept { return _deferred; }
    [[nodiscard]] bool isReleased() const noexcept { return !_presence || _presence->isReleased(); }

    // The pad's verify callback: true when the PIN opened the application.
    [[nodiscard]] QFuture<bool> pinCompleted(const base::SecretBytes& pin);
    // One biometric attempt (deferred while held or unfocused); completes when done.
    QFuture<void> tryBiometrics();
    // The window gained the focus or the application was resumed: a deferred attempt runs.
    void retryDeferred();
    // Where the last-attempt warning is shown (the view).
    void setWarningContext(QObject* context) { _warningContext = context; }
    // Leaves the lock state (at most once).
    void release();

signals:
    void pinLengthChanged(int length);
    void biometricsChanged(bool enabled);

private:
    void unlock(bool fresh);
    void answerWrong();

    LockScreenServices _s;
    LockScreenOptions _options;
    LockScreenRoutes _routes;
    std::unique_ptr<LockState::Presence> _presence;
    QPointer<QObject> _warningContext;
    bool _biometrics = false;
    bool _deferred = false;
    int _pinLength = 4;
};

// The lock screen: the PIN pad with the application's name and logo, the prompt
// of a guarded operation, and the fingerprint key when biometrics are on.
class LockScreen final : public QWidget
{
    Q_OBJECT

public:
    // `screens` gives the main shell and the welcome screen.
    LockScreen(LockScreenServices services, LockScreenOptions options, const RootScreens& screens,
               QWidget* parent = nullptr);
    ~LockScreen() override;

    [[nodiscard]] LockScreenState& state() const { return *_state; }
    [[nodiscard]] mosswick::PinPadScaffold* scaffold() const { return _scaffold; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshPad();

    LockState& _lock;
    LockScreenState* _state;
    mosswick::PinPadScaffold* _scaffold;
    QPointer<QWidget> _window;
};

// Takes the route holding `context` off its navigator: popped when it is the
// current one, else removed. Nothing when it is gone or leaving.
void removeOwnRoute(QWidget* context);

} // namespace app
