#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace app {

// Counts the system prompts (print dialog, file dialogs, the OS's own sign-in
// prompts) running over one window, so that leaving the window for one of them
// does not start the relock timer. One per window; it lives as the window's child.
class BiometricPromptGate final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static BiometricPromptGate& of(const QWidget* context);

    [[nodiscard]] int openPrompts() const noexcept { return _open; }
    [[nodiscard]] bool isIdle() const noexcept { return _open == 0; }

    // Runs the action as one open prompt; its answer or failure passes through
    // once the count is lowered again.
    template <typename T> QFuture<T> run(const std::function<QFuture<T>()>& action)
    {
        enter();
        QFuture<T> started;
        try {
            started = action();
        } catch (...) {
            started = QtFuture::makeExceptionalFuture<T>(std::current_exception());
        }
        QPointer<BiometricPromptGate> self(this);
        return started.then(this, [self](QFuture<T> settled) {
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

    // Completes once no prompt is open (at once when none is).
    [[nodiscard]] QFuture<void> whenIdle();

signals:
    // The count came back to zero: the root re-checks the window's focus.
    void idle();

private:
    explicit BiometricPromptGate(QWidget* window);
    void enter();
    void leave();

    int _open = 0;
    std::vector<std::shared_ptr<QPromise<void>>> _waiters;
};

} // namespace app
