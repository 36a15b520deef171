#pragma once

#include "app/ui/pin_page.h"

#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace mosswick {
class PinPadScaffold;
} // namespace mosswick

namespace app {

class AppFlags;
class LocalAuthentication;
class PinGuard;
class PinVerifier;
class WindowFocus;

// What the owner check stands on.
struct ConfirmOwnerServices
{
    PinGuard& guard;
    PinVerifier& verifier;
    AppFlags& flags;
    LocalAuthentication& auth;
    const WindowFocus& window;
    // Runs one system prompt inside the window's prompt gate.
    std::function<QFuture<bool>(std::function<QFuture<bool>()>)> runPrompt;
    // The welcome screen a wipe restarts at.
    std::function<QWidget*()> welcome;
};

// Asks the person at the keyboard to prove again that they are the owner: by the
// fingerprint when biometric unlock is on, else (or when that fails) by the
// current profile's PIN on a page pushed over `context`. True when confirmed;
// never fails for a failed biometric prompt.
[[nodiscard]] QFuture<bool> confirmOwner(QWidget* context, const QString& reason, ConfirmOwnerServices services);

// The PIN page's state: the length, the biometric retry and the PIN's road
// through the guard (the current profile's PIN only). UI thread only.
class ConfirmPinScreenState final : public QObject
{
    Q_OBJECT

public:
    // What the state asks of its page.
    struct Routes
    {
        std::function<void()> confirmed;
        PinPageRoutes pin;
    };

    ConfirmPinScreenState(ConfirmOwnerServices services, QString title, bool retryOnResume, Routes routes,
                          QObject* parent = nullptr);

    // Loads the length and the flag; with the retry flag tries biometrics once.
    void start();
    [[nodiscard]] const QString& title() const noexcept { return _title; }
    [[nodiscard]] int pinLength() const noexcept { return _pinLength; }
    [[nodiscard]] bool biometricsEnabled() const noexcept { return _biometrics; }
    [[nodiscard]] bool biometricsDeferred() const noexcept { return _deferred; }

    [[nodiscard]] QFuture<bool> pinCompleted(const base::SecretBytes& pin);
    QFuture<void> tryBiometrics();
    // The application was resumed: a deferred attempt runs.
    void resumed();

signals:
    void changed();

private:
    ConfirmOwnerServices _s;
    QString _title;
    bool _retryOnResume;
    Routes _routes;
    bool _biometrics = false;
    bool _deferred = false;
    bool _done = false;
    int _pinLength = 4;
};

// The PIN page of the owner check: the reason as the app bar's title, the logo,
// "Enter your PIN" and the fingerprint key when biometrics are on. It closes with
// true once confirmed; closed otherwise, it yields no result.
class ConfirmPinScreen final : public QWidget
{
    Q_OBJECT

public:
    ConfirmPinScreen(ConfirmOwnerServices services, const QString& title, bool retryOnResume,
                     QWidget* parent = nullptr);
    [[nodiscard]] ConfirmPinScreenState& state() const { return *_state; }
    [[nodiscard]] mosswick::PinPadScaffold* scaffold() const { return _scaffold; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshPad();

    ConfirmPinScreenState* _state;
    mosswick::PinPadScaffold* _scaffold;
};

} // namespace app
