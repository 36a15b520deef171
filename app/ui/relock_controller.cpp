/*
 * Decides whether the lock screen must come up after the user leaves the window. Leaving sets the
 * away flag and starts a one-second check; the check asks scheduleRelock, which either locks at
 * once, starts the longer delay timer or does nothing, and hands its future to the lock state.
 * Returning clears the flag, which pending checks read when they fire. The end of a prompt enters
 * the same path after repeated focus checks.
 */
#include "app/ui/relock_controller.h"

#include "app/ui/lock_state.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include <exception>

namespace app {

RelockController::RelockController(Parts parts, QObject* parent) : QObject(parent), _p(std::move(parts))
{}

RelockController::~RelockController() = default;

void RelockController::debug(const QString& line) const
{
    if (_p.debugLog) {
        _p.debugLog(line);
    } else {
        qDebug().noquote() << line;
    }
}

bool RelockController::relockTimerRunning() const
{
    return _relockTimer && _relockTimer->isActive();
}

void RelockController::onAway()
{
    if (_p.activePrompts && _p.activePrompts() >= 1) {
        return;
    }
    // Runs on repeated calls too, so a blur followed by a lifecycle change clears the previews
    // twice but starts one check.
    _p.clearPreviews();
    if (_away) {
        return;
    }
    _away = true;
    // Drops finished checks so the list does not grow with each departure; those still running
    // must stay owned here.
    std::erase_if(_checks, [](const std::unique_ptr<base::Timer>& t) { return !t->isActive(); });
    _checks.push_back(_p.timers.startOneShot(kRelockCheckDelay, [this]() {
        if (_away) {
            _p.lock.setPendingRelockVerdict(scheduleRelock());
        }
    }));
}

void RelockController::onBack()
{
    _away = false;
    _relockTimer.reset();
}

QFuture<bool> RelockController::scheduleRelock()
{
    if (_p.lock.isVisible()) {
        return QtFuture::makeReadyFuture(false);
    }
    const std::int64_t seconds = _p.relockSeconds();
    if (seconds < 0) {
        return QtFuture::makeReadyFuture(false);
    }
    QPointer<RelockController> self(this);
    // The application object outlives the controller; `self` says whether it is still there.
    return _p.hasPin().then(QCoreApplication::instance(), [self, seconds](bool hasPin) {
        // True means the lock was requested at once; a delayed lock has already answered false.
        if (!self || !hasPin) {
            return false;
        }
        if (seconds == 0) {
            if (self->_p.pushLock) {
                self->_p.pushLock();
            }
            return true;
        }
        // A return during the PIN lookup has already reset the timer, so one started now would
        // outlive that return. With 60 seconds set, the lock comes about 61 seconds after leaving.
        if (!self->_away) {
            return false;
        }
        self->_relockTimer = self->_p.timers.startOneShot(std::chrono::seconds(seconds), [controller = self.data()]() {
            controller->_relockTimer.reset();
            if (controller->_p.pushLock) {
                controller->_p.pushLock();
            }
        });
        return false;
    });
}

void RelockController::onGateReleased()
{
    recheckAfterGate(1);
}

void RelockController::recheckAfterGate(int attempt)
{
    _recheckTimer = _p.timers.startOneShot(kRelockCheckDelay, [this, attempt]() {
        // A new prompt ends this chain; its own release starts another.
        if (_p.activePrompts && _p.activePrompts() > 0) {
            return;
        }
        try {
            if (_p.window.isFocused()) {
                return;
            }
        } catch (const std::exception& e) {
            debug(kFocusAfterGateFailedLine + QString::fromUtf8(e.what()));
            // An unknown lifecycle state counts as resumed, so a failed focus question alone does
            // not lead to locking.
            if (_p.window.lifecycleResumed().value_or(true)) {
                return;
            }
        }
        if (attempt < kFocusRecheckAttempts) {
            recheckAfterGate(attempt + 1);
            return;
        }
        // Reached after the third unfocused answer, about 3 seconds after the release; onAway then
        // adds its own one-second check.
        onAway();
    });
}

} // namespace app
