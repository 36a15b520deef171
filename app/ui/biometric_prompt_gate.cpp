/*
 * Counts the prompts running over a window and, when the last one ends, calls the released
 * callback and then completes everyone waiting for idle.
 */
#include "app/ui/biometric_prompt_gate.h"

namespace app {

BiometricPromptGate::BiometricPromptGate(QObject* parent) : QObject(parent)
{}

BiometricPromptGate& BiometricPromptGate::of(const QWidget* context)
{
    QWidget* window = context->window();
    if (auto* gate = window->findChild<BiometricPromptGate*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *gate;
    }
    return *new BiometricPromptGate(window);
}

QFuture<void> BiometricPromptGate::whenIdle()
{
    if (_activeCount < 1) {
        return QtFuture::makeReadyFuture();
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    _idleWaiters.push_back(waiter);
    return waiter->future();
}

void BiometricPromptGate::enter()
{
    ++_activeCount;
}

void BiometricPromptGate::leave()
{
    if (_activeCount < 1 || --_activeCount > 0) {
        return;
    }
    if (_onReleased) {
        _onReleased();
    }
    // The list is emptied before the waiters are told, so a continuation that calls whenIdle()
    // again can't change the list being walked.
    for (const auto& waiter : std::exchange(_idleWaiters, {})) {
        waiter->finish();
    }
}

} // namespace app
