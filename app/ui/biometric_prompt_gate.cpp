#include "app/ui/biometric_prompt_gate.h"

namespace app {

BiometricPromptGate::BiometricPromptGate(QWidget* window) : QObject(window)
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
    if (_open == 0) {
        return QtFuture::makeReadyFuture();
    }
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    _waiters.push_back(waiter);
    return waiter->future();
}

void BiometricPromptGate::enter()
{
    ++_open;
}

void BiometricPromptGate::leave()
{
    if (_open == 0 || --_open > 0) {
        return;
    }
    emit idle();
    for (const auto& waiter : std::exchange(_waiters, {})) {
        waiter->finish();
    }
}

} // namespace app
