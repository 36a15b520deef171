#pragma once

#include "app/ui/onboarding/onboarding_flow.h"
#include "app/ui/onboarding/onboarding_state.h"

#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace mosswick {
class PinPadScaffold;
class SettingsListRow;
} // namespace mosswick

namespace app {

inline constexpr QStringView kPinSetupBiometricsFailedLine = u"[PinSetup] biometrics check failed: ";

// The PIN set-up's state: the device's answer on biometrics, the PIN chosen and
// repeated, then the PIN saved and the biometric unlock answered and stored.
class PinSetupState final : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        PinVerifier& pins;
        SecureStore& secureStore;
        LocalAuthentication& auth;
        // The question whether biometrics may unlock; true only when confirmed.
        std::function<QFuture<bool>()> askBiometrics;
    };

    explicit PinSetupState(Parts parts, QObject* parent = nullptr);

    // Asks the device whether biometrics are available.
    void start();
    [[nodiscard]] bool biometricsAvailable() const noexcept { return _biometrics; }
    [[nodiscard]] int pinLength() const noexcept { return _choice.length(); }
    [[nodiscard]] bool repeating() const noexcept { return _choice.repeating(); }
    // Only before the first entry.
    void setPinLength(int length);

    // The pad's verify callback: true for the first entry and a matching repeat
    // (once saved), false for a repeat that differs (the choice starts over).
    [[nodiscard]] QFuture<bool> pinCompleted(const base::SecretBytes& pin);

signals:
    void changed();
    // The PIN and the biometric answer are stored.
    void finished();

private:
    QFuture<void> finish(const base::SecretBytes& pin);

    Parts _p;
    PinChoice _choice;
    bool _biometrics = false;
    bool _finishing = false;
};

// The PIN pad that sets the profile's PIN; then the security set-up, or the main
// shell for a restored profile.
class PinSetupScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    PinSetupScreen(OnboardingServices services, bool fromRestore, QWidget* parent = nullptr);

    [[nodiscard]] PinSetupState& state() const { return *_state; }
    [[nodiscard]] mosswick::PinPadScaffold* scaffold() const { return _scaffold; }
    [[nodiscard]] bool fromRestore() const noexcept { return _fromRestore; }

protected:
    QWidget* build() override;

private:
    void refreshPad();
    void goOn();

    OnboardingServices _s;
    bool _fromRestore;
    PinSetupState* _state;
    mosswick::PinPadScaffold* _scaffold = nullptr;
};

// The two security settings of a new profile with their defaults: the wipe
// after wrong PINs and the relock delay.
class SecuritySetupScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    explicit SecuritySetupScreen(OnboardingServices services, QWidget* parent = nullptr);

    [[nodiscard]] const SecurityChoices& choices() const { return _choices; }
    // The rows' sheets and next.
    QFuture<void> chooseWipeThreshold();
    QFuture<void> chooseRelockDelay();
    void next();

protected:
    QWidget* build() override;

private:
    using ChoiceLabel = QString (*)(std::int64_t value, const AppLocalizations& texts);
    // One setting's sheet; a value other than the present one is applied and shown.
    QFuture<void> choose(const QString& title, const QList<std::int64_t>& values, std::int64_t current,
                         ChoiceLabel label, std::function<void(std::int64_t)> apply);
    void showValues();

    OnboardingServices _s;
    SecurityChoices _choices;
    QWidget* _rows = nullptr;
    mosswick::SettingsListRow* _wipeRow = nullptr;
    mosswick::SettingsListRow* _relockRow = nullptr;
};

} // namespace app
