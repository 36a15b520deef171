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

class PinGuard;
class PinVerifier;

// What changing the PIN stands on.
struct ChangePinServices
{
    PinGuard& guard;
    PinVerifier& verifier;
    const ProfileScope& scope;
    // The welcome screen a wipe restarts at.
    std::function<QWidget*()> welcome;
};

// Replacing the current profile's PIN: the current PIN first (it counts like any
// wrong PIN), then the new one twice. While the other profile has a PIN the new
// one keeps the length of both and must differ from the other one, since the lock
// screen tells the profiles apart by the PIN alone. UI thread only.
class ChangePinScreenState final : public NewPinSteps
{
    Q_OBJECT

public:
    struct Routes
    {
        PinPageRoutes pin;
        // The new PIN is the other profile's: the notice naming which.
        std::function<void(ProfileSlot current)> refuseOtherProfilesPin;
        // Saved: the screen closes with the toast.
        std::function<void()> changed;
    };

    ChangePinScreenState(ChangePinServices services, Routes routes, QObject* parent = nullptr);

    // Reads the current length and whether the other profile has a PIN.
    void start();

    [[nodiscard]] ProfileSlot slot() const noexcept { return _slot; }
    // The pad's length at this step.
    [[nodiscard]] int pinLength() const noexcept { return step() == Step::current ? _currentLength : _newLength; }
    // Whether the other profile has a PIN, once known.
    [[nodiscard]] std::optional<bool> otherHasPin() const noexcept { return _otherHasPin; }
    // The new PIN's length may be chosen: at the new-PIN step, once it is known that no other PIN binds it.
    [[nodiscard]] bool offersLengthChange() const noexcept { return step() == Step::fresh && _otherHasPin == false; }
    // The warning card saying why the length is fixed.
    [[nodiscard]] bool showsLengthLock() const noexcept { return step() == Step::fresh && _otherHasPin == true; }

    // Only while offersLengthChange().
    void setNewLength(int length);

private:
    // What the new PIN is checked against, read afresh for every check.
    struct Facts
    {
        int currentLength = 4;
        bool otherHasPin = false;
    };

    [[nodiscard]] QFuture<Facts> readFacts();
    void adopt(const Facts& facts);
    [[nodiscard]] QFuture<bool> checkNewPin(const base::SecretBytes& pin) override;
    [[nodiscard]] QFuture<bool> saveNewPin(const base::SecretBytes& pin) override;

    ChangePinServices _s;
    Routes _routes;
    ProfileSlot _slot = ProfileSlot::main;
    int _currentLength = 4;
    int _newLength = 4;
    std::optional<bool> _otherHasPin;
    bool _lengthChosen = false;
};

// The change-PIN page: the app bar, the logo (or, at the new PIN while the other
// profile has one, the card saying why the length is fixed) and the pad.
class ChangePinScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit ChangePinScreen(ChangePinServices services, QWidget* parent = nullptr);

    [[nodiscard]] ChangePinScreenState& state() const { return *_state; }
    // Once shown in a window.
    [[nodiscard]] PinPageFrame& frame() const { return *_frame; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ChangePinScreenState* _state;
    PinPageFrame* _frame = nullptr;
};

// Pushes the change-PIN page over `context`; true once the new PIN is saved.
QFuture<bool> openChangePinScreen(QWidget* context, ChangePinServices services);

} // namespace app
