#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace app {

// Counts the system prompts that take the window's focus as part of their work
// (the OS's own sign-in prompt, file dialogs, the share sheet, printing, the
// pairing confirmation), so that leaving the window for one of them does not
// start the relock. When the last one ends, onReleased runs: the root asks
// whether the window really came back. One per window; it lives as the window's
// child (a widget-free owner may make its own).
class BiometricPromptGate final : public QObject
{
    Q_OBJECT

public:
    explicit BiometricPromptGate(QObject* parent = nullptr);

    // The gate of the widget's window, made on first use.
    [[nodiscard]] static BiometricPromptGate& of(const QWidget* context);

    // The number of run calls in progress.
    [[nodiscard]] int activeCount() const noexcept { return _activeCount; }
    // Runs each time activeCount returns to 0; empty clears it.
    void setOnReleased(std::function<void()> onReleased) { _onReleased = std::move(onReleased); }

    // Runs the action as one prompt; its answer or failure passes through once the
    // count has been lowered again (on every path).
    template <typename T> QFuture<T> run(const std::function<QFuture<T>()>& action)
    {
        enter();
        QFuture<T> started;
        try {
            started = action();
        } catch (...) {
            started = QtFuture::makeExceptionalFuture<T>(std::current_exception());
        }
        // The application object outlives every window: the continuation runs on
        // the UI thread even when the gate is gone first.
        QPointer<BiometricPromptGate> self(this);
        return started.then(QCoreApplication::instance(), [self](QFuture<T> settled) {
            if (self) {
                self->leave();
            }
            if constexpr (std::is_void_v<T>) {
                settled.waitForFinished(); // rethrows a failure
            } else {
                return settled.result();
            }
        });
    }

    // Completes once no prompt runs (at once when none does).
    [[nodiscard]] QFuture<void> whenIdle();

private:
    void enter();
    void leave();

    int _activeCount = 0;
    std::function<void()> _onReleased;
    std::vector<std::shared_ptr<QPromise<void>>> _idleWaiters;
};

} // namespace app
