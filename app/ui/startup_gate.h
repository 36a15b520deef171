#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace app {

class PinVerifier;
class ProfileSwitch;
class RootScreens;
class SecureStore;

inline constexpr QStringView kGateDecidedLine = u"[StartupGate] decided: ";
inline constexpr QStringView kGateFailedLine = u"[StartupGate] stores failed: ";

// The screen the application starts with, in this order.
enum class StartRoute
{
    welcome,
    pinSetup,
    lock,
};

// "welcome", "pinSetup", "lock".
[[nodiscard]] QString startRouteName(StartRoute route);

// Not onboarded: welcome (the onboarded test marks a profile with an identity of
// an earlier version). No PIN: the PIN set-up. Otherwise the start-up lock, once
// the legacy duress PIN of earlier versions is gone. The stores' failures pass.
[[nodiscard]] QFuture<StartRoute> resolveStartRoute(ProfileSwitch& profiles, PinVerifier& pins, SecureStore& store);

// The start gate's decision: waiting, failed with the failure's text, or decided.
// A retry decides again. No widgets.
class StartupGateState final : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        waiting,
        failed,
        decided,
    };

    StartupGateState(ProfileSwitch& profiles, PinVerifier& pins, SecureStore& store, QObject* parent = nullptr);

    // Starts the decision; nothing while one runs or after it was made.
    void resolve();
    // After a failure: decides again.
    void retry();

    [[nodiscard]] Status status() const noexcept { return _status; }
    [[nodiscard]] std::optional<StartRoute> route() const noexcept { return _route; }
    // The failure's text, for the storage error.
    [[nodiscard]] const QString& failure() const noexcept { return _failure; }

signals:
    void changed();

private:
    ProfileSwitch& _profiles;
    PinVerifier& _pins;
    SecureStore& _store;
    Status _status = Status::waiting;
    bool _running = false;
    std::optional<StartRoute> _route;
    QString _failure;
    std::uint64_t _generation = 0;
};

// The application's home page: the waiting display over the wallpaper while the
// stores answer, the storage error with a retry button when they fail, and then
// the chosen screen inside an authentication flow host.
class StartupGate final : public QWidget
{
    Q_OBJECT

public:
    StartupGate(StartupGateState* state, RootScreens& screens, QWidget* parent = nullptr);

    [[nodiscard]] StartupGateState& state() const { return *_state; }

private:
    void rebuild();

    StartupGateState* _state; // child
    RootScreens& _screens;
    QWidget* _content = nullptr;
};

} // namespace app
