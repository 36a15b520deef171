#pragma once

#include "app/services/app_flags.h"
#include "app/services/main_shell_ready.h"
#include "app/services/profile_scope.h"
#include "app/services/secure_store.h"

#include "base/errors.h"
#include "base/secret_bytes.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

namespace app {

// The PIN verifier of each slot, in its secure storage.
inline constexpr QStringView kPinSaltKey = u"pin_salt";
inline constexpr QStringView kPinHashKey = u"pin_hash";
inline constexpr QStringView kPinLengthKey = u"pin_length";
inline constexpr std::uint32_t kPinHashIterations = 100'000;
inline constexpr qsizetype kPinSaltBytes = 16;
inline constexpr qsizetype kPinHashBytes = 32;
inline constexpr int kDefaultPinLength = 4;

inline constexpr QStringView kBiometricFocusFailedLine = u"[Biometric] isFocused failed: ";
inline constexpr QStringView kBiometricInProgressLine = u"[Biometric] authInProgress - stopAuthentication и повтор";

// PBKDF2-HMAC-SHA256 of the PIN's UTF-8, 100000 rounds, 32 bytes. Slow on
// purpose: call it in a worker.
[[nodiscard]] base::SecretBytes pinHash(const base::SecretBytes& pin, QByteArrayView salt);

// How a PIN is stored and checked: a verifier of salt, hash and length per slot.
// Without a slot an operation concerns the slot active when it is called. The
// hash runs in a worker; the UI thread only waits for it.
class PinVerifier final : public QObject
{
    Q_OBJECT

public:
    explicit PinVerifier(SecureStore& store, QObject* parent = nullptr);

    // A fresh salt every time; the old PIN stops working with the write of the hash.
    [[nodiscard]] QFuture<void> savePin(const base::SecretBytes& pin, std::optional<ProfileSlot> slot = std::nullopt);
    // False when the slot has no PIN; base::FormatError for a stored verifier that is no Base64.
    [[nodiscard]] QFuture<bool> verifyPin(const base::SecretBytes& pin, std::optional<ProfileSlot> slot = std::nullopt);
    [[nodiscard]] QFuture<bool> hasPin(std::optional<ProfileSlot> slot = std::nullopt);
    // The stored length, or 4 when absent or not a number.
    [[nodiscard]] QFuture<int> pinLength(std::optional<ProfileSlot> slot = std::nullopt);
    [[nodiscard]] QFuture<bool> hasDecoyProfile() { return hasPin(ProfileSlot::decoy); }

private:
    SecureStore& _store;
};

// The answer of one PIN entry.
enum class PinAttemptResult
{
    ok, // the active profile's PIN
    wrong,
    switched, // the other profile's PIN: that profile is now active
    wiped,    // the limit was reached and both profiles were wiped
};

// "PinAttemptResult.ok" and so on.
[[nodiscard]] QString pinAttemptResultText(PinAttemptResult result);

// The guard that every PIN entry passes. Wrong PINs are counted in a global
// preference, so the count survives restarts and switches; at the main slot's
// threshold both profiles are wiped. On the lock screen the other slot's PIN
// switches to it, which is how the duress PIN opens the decoy.
class PinGuard final : public QObject
{
    Q_OBJECT

public:
    // The full switch to a slot, and the wipe of both profiles.
    using Activate = std::function<QFuture<void>(ProfileSlot slot)>;
    using WipeAll = std::function<QFuture<void>()>;
    // Shows the last-attempt warning over the screen `context` and completes when
    // it is closed (the kit's information sheet plugs in here).
    using LastAttemptWarning = std::function<QFuture<void>(QObject* context)>;

    PinGuard(ProfileScope& scope, AppFlags& flags, PinVerifier& verifier, MainShellReady& shellReady, Activate activate,
             WipeAll wipeAll, LastAttemptWarning warning, QObject* parent = nullptr);

    // Failures of the store, the hash or the wipe reach the caller; the count is
    // then as it was before the failing step.
    [[nodiscard]] QFuture<PinAttemptResult> attemptPin(const base::SecretBytes& pin, bool selectProfile = false);
    // After a wrong PIN: warns when exactly one attempt is left and the screen is
    // still there. Completes with whether the warning was shown (once closed).
    [[nodiscard]] QFuture<bool> maybeWarnLastAttempt(QPointer<QObject> context);

private:
    [[nodiscard]] QFuture<PinAttemptResult> countWrong();
    [[nodiscard]] QFuture<PinAttemptResult> tryOtherSlot(const base::SecretBytes& pin);

    ProfileScope& _scope;
    AppFlags& _flags;
    PinVerifier& _verifier;
    MainShellReady& _shellReady;
    Activate _activate;
    WipeAll _wipeAll;
    LastAttemptWarning _warning;
};

// -- Biometric unlock

// Raised by a local authentication asked while another one is running.
QV_DECLARE_ERROR(AuthInProgressError, base::Error)

// The platform's local authentication (there is none on Linux: a failure).
class LocalAuthentication : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    // Whether the user was recognised; AuthInProgressError while one is running.
    [[nodiscard]] virtual QFuture<bool> authenticate(const QString& reason, const std::optional<QString>& title) = 0;
    [[nodiscard]] virtual QFuture<void> stopAuthentication() = 0;
    // Whether the device has local authentication, and whether it can check
    // biometrics; neither unless the platform says so.
    [[nodiscard]] virtual QFuture<bool> isDeviceSupported() { return QtFuture::makeReadyFuture(false); }
    [[nodiscard]] virtual QFuture<bool> canCheckBiometrics() { return QtFuture::makeReadyFuture(false); }
};

// What the window manager and the lifecycle tell about the application's window.
class WindowFocus
{
public:
    virtual ~WindowFocus() = default;
    // May fail with any error.
    [[nodiscard]] virtual bool isFocused() const = 0;
    // Whether the last lifecycle state reported is resumed; nothing before the first report.
    [[nodiscard]] virtual std::optional<bool> lifecycleResumed() const = 0;
};

// Whether the Windows Hello prompt may show now: the window has the focus; when
// that cannot be asked, whether the application is resumed (or has not said).
[[nodiscard]] bool biometricPromptAllowedNow(const WindowFocus& window);
// Asks once more after stopping an authentication already in progress; that
// second answer or failure is final.
[[nodiscard]] QFuture<bool> authenticateBiometric(LocalAuthentication& auth, const QString& reason,
                                                  const std::optional<QString>& androidTitle = std::nullopt);

} // namespace app
