#pragma once

#include "app/services/profile_scope.h"
#include "app/ui/pin_page.h"

#include "base/secret_bytes.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

class AppFlags;
class PinGuard;
class PinVerifier;

// Derives the identity of a phrase and stores it in `slot` behind the
// key-derivation sheet titled `title`, shown over `context`; false when the
// derivation or its storage failed and the user closed the sheet.
using DeriveIdentityStep = std::function<QFuture<bool>(QWidget* context, const base::SecretBytes& phrase,
                                                       ProfileSlot slot, const QString& title)>;

// What setting the duress PIN stands on.
struct DuressPinServices
{
    PinGuard& guard;
    PinVerifier& verifier;
    AppFlags& flags;
    // The welcome screen a wipe restarts at.
    std::function<QWidget*()> welcome;
    DeriveIdentityStep deriveIdentity;
};

// Setting the duress PIN from the main profile: the main PIN first (it counts
// like any wrong PIN), then the duress PIN twice, of the main PIN's length and
// never equal to it. The first time the decoy profile is created: an identity of
// a fresh phrase nobody sees, the main profile's settings, and last its PIN, so
// that an interruption leaves no duress PIN. Later times only replace the PIN.
// UI thread only.
class DuressPinScreenState final : public NewPinSteps
{
    Q_OBJECT

public:
    // Derives and stores the decoy's identity from the phrase; false when the user gave up.
    using CreateIdentity = std::function<QFuture<bool>(const base::SecretBytes& phrase)>;

    struct Routes
    {
        PinPageRoutes pin;
        // The duress PIN is the main PIN: the notice.
        std::function<void()> refuseMainPin;
        // Saved: the screen closes with true and the toast.
        std::function<void()> enabled;
    };

    DuressPinScreenState(PinGuard& guard, PinVerifier& verifier, AppFlags& flags, CreateIdentity createIdentity,
                         Routes routes, QObject* parent = nullptr);

    // Reads the main PIN's length.
    void start();

    [[nodiscard]] int pinLength() const noexcept { return _pinLength; }

private:
    [[nodiscard]] QFuture<bool> checkNewPin(const base::SecretBytes& pin) override;
    [[nodiscard]] QFuture<bool> saveNewPin(const base::SecretBytes& pin) override;
    // Creates the decoy profile when there is none yet; false when the user gave up.
    [[nodiscard]] QFuture<bool> ensureDecoy();

    PinVerifier& _verifier;
    AppFlags& _flags;
    CreateIdentity _createIdentity;
    Routes _routes;
    int _pinLength = 4;
};

// The duress-PIN page: the app bar, the logo at the main PIN and the card that
// explains the duress PIN at the other steps, and the pad of the main PIN's length.
class DuressPinScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit DuressPinScreen(DuressPinServices services, QWidget* parent = nullptr);

    [[nodiscard]] DuressPinScreenState& state() const { return *_state; }
    // Once shown in a window.
    [[nodiscard]] PinPageFrame& frame() const { return *_frame; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    DuressPinScreenState* _state;
    PinPageFrame* _frame = nullptr;
};

// Pushes the duress-PIN page over `context`; true once the duress PIN is set.
QFuture<bool> openDuressPinScreen(QWidget* context, DuressPinServices services);

} // namespace app
