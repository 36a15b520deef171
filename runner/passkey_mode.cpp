#include "runner/passkey_mode.h"

#include <QDebug>

namespace runner {

PasskeyMode::PasskeyMode(bool passkeyMode, PasskeyProvider& provider, base::TimerService& timers,
                         WindowFactory createWindow, std::function<void()> leaveLoop)
    : _passkeyMode(passkeyMode), _provider(provider), _timers(timers), _createWindow(std::move(createWindow)),
      _leaveLoop(std::move(leaveLoop))
{}

PasskeyMode::~PasskeyMode()
{
    shutdown();
}

void PasskeyMode::start()
{
    if (_passkeyMode) {
        startIdleTimer();
    }
}

bool PasskeyMode::handleThreadMessage(std::uint32_t message)
{
    if (message == kMsgPasskeyOpen) {
        open();
        return true;
    }
    if (message == kMsgPasskeyClose) {
        close();
        return true;
    }
    return false;
}

void PasskeyMode::open()
{
    _idleTimer.reset(); // off from now on, also when no window comes of it
    if (_window) {
        return;
    }
    _window = _createWindow ? _createWindow() : nullptr;
    if (!_window) {
        qWarning().noquote() << "[Passkey] the passkey window cannot be created";
        // Ends the request as cancelled; the provider then posts "close".
        _provider.cancelPendingOperation();
        return;
    }
    _window->setQuitOnClose(false);
}

void PasskeyMode::close()
{
    std::optional<QUuid> closed;
    if (_window) {
        closed = _window->passkeyTransaction();
        _window->destroy();
        _window.reset();
    }
    // A request parked after the closed window's own gets a window of its own,
    // whichever of its "open" and the old "close" came first.
    if (const std::optional<QUuid> pending = _provider.pendingTransactionId(); pending && pending != closed) {
        open();
        return;
    }
    if (_passkeyMode) {
        startIdleTimer();
    }
}

void PasskeyMode::startIdleTimer()
{
    _idleTimer = _timers.startPeriodic(kPasskeyIdlePeriod, [this]() { onIdleTick(); });
}

void PasskeyMode::onIdleTick()
{
    if (!_window && !_provider.hasPendingOperation() && _leaveLoop) {
        _leaveLoop();
    }
}

void PasskeyMode::shutdown()
{
    _idleTimer.reset();
    if (_window) {
        _window->destroy();
        _window.reset();
    }
}

} // namespace runner
