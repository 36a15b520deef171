#pragma once

#include "app/services/main_shell_ready.h"
#include "app/services/pin_guard.h"
#include "app/ui/lock_state.h"
#include "tests/support/pin_guard_fixture.h"

#include <QFuture>

#include <functional>
#include <optional>

// The PIN screens' common ground: the real guard and verifier over real stores,
// a scripted fingerprint reader and a window whose focus the test sets.
namespace qvtest {

using app::ProfileSlot;

// The platform's authentication, answering as the test says.
class ScriptedAuth final : public app::LocalAuthentication
{
public:
    std::optional<bool> answer = true; // none: fails
    int calls = 0;
    QString lastReason;
    QFuture<bool> authenticate(const QString& reason, const std::optional<QString>&) override
    {
        ++calls;
        lastReason = reason;
        if (!answer) {
            return QtFuture::makeExceptionalFuture<bool>(
                std::make_exception_ptr(base::Error(QStringLiteral("sensor gone"))));
        }
        return QtFuture::makeReadyFuture(*answer);
    }
    QFuture<void> stopAuthentication() override { return QtFuture::makeReadyFuture(); }
};

class ScriptedWindow final : public app::WindowFocus
{
public:
    bool focused = true;
    bool isFocused() const override { return focused; }
    std::optional<bool> lifecycleResumed() const override { return std::nullopt; }
};

// The real guard and verifier over real stores with a main PIN 1234 and (unless
// told otherwise) a decoy PIN 5678; the switch makes the slot active and the wipe clears both profiles'
// preferences and PINs.
struct PinScreenFixture : PinGuardFixture
{
    int prompts = 0;
    app::LockState lock;
    ScriptedAuth auth;
    ScriptedWindow window;

    // What the screen asked of its routes.
    QStringList routes;

    explicit PinScreenFixture(bool withDecoy = true)
    {
        if (withDecoy) {
            await(verifier.savePin(pinOf("5678"), ProfileSlot::decoy));
        }
    }

    // Runs a system prompt as the window's gate would, counting it.
    std::function<QFuture<bool>(std::function<QFuture<bool>()>)> promptGate()
    {
        return [this](std::function<QFuture<bool>()> prompt) {
            ++prompts;
            return prompt();
        };
    }

    // Damages the main profile's PIN hash on the disk, so that checking a PIN
    // fails instead of answering; the call returned puts it back.
    std::function<void()> damageMainPin()
    {
        const QString hash = pathOf(ProfileSlot::main, QStringLiteral("pin_hash"));
        QFile file(hash);
        const QByteArray good = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        overwrite(hash, flipped(hash));
        return [hash, good]() { overwrite(hash, good); };
    }

    template <class State> bool enter(State& s, const char* pin) { return await(s.pinCompleted(pinOf(pin))); }
};

} // namespace qvtest
