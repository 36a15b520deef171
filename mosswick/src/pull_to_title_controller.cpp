/*
 * Holds the pull distance and busy flag of a refresh and announces each change. A run sets the
 * state busy, then waits for two independent events, the end of the action and a minimum-time
 * timer. Whichever comes last resets the state and completes the returned future.
 */
#include "mosswick/src/pull_to_title_controller.h"

#include "base/clock.h"
#include "base/guarded_continuation.h"

#include <QPointer>
#include <QPromise>

#include <exception>

namespace mosswick {

PullToTitleController::PullToTitleController(base::TimerService& timers, QObject* parent)
    : QObject(parent), _timers(timers)
{}

PullToTitleController::~PullToTitleController() = default;

void PullToTitleController::setValue(PullToTitleState state)
{
    if (state == _state) {
        return;
    }
    _state = state;
    emit changed();
}

QFuture<void> PullToTitleController::run(const std::function<QFuture<void>()>& action)
{
    if (_state.busy) {
        return QtFuture::makeReadyFuture();
    }
    setValue({0, true});

    // Both the action and the minimum time end before the controller is idle again.
    struct Run
    {
        QPromise<void> promise;
        bool actionDone = false;
        bool timeDone = false;
        std::exception_ptr failure;
    };
    // Shared by the timer callback and the continuation, since either may be the last to need it.
    auto run = std::make_shared<Run>();
    run->promise.start();
    QFuture<void> done = run->promise.future();
    QPointer<PullToTitleController> self(this);
    // Called once from each side; only the second call passes. An action of 150 ms ends the run at
    // 600 ms, one of 900 ms at 900 ms. The state goes idle before the future finishes.
    const auto finishIfBoth = [run, self]() {
        if (!run->actionDone || !run->timeDone) {
            return;
        }
        if (self) {
            self->setValue({});
        }
        if (run->failure) {
            run->promise.setException(run->failure);
        }
        run->promise.finish();
    };
    _minimum = _timers.startOneShot(kPullMinBusy, [run, finishIfBoth]() {
        run->timeDone = true;
        finishIfBoth();
    });

    QFuture<void> work;
    // An action that throws before returning a future takes the same path as one whose future
    // fails.
    try {
        work = action();
    } catch (...) {
        work = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    // Taking the future itself lets the continuation run after a failure too; waiting on it
    // rethrows the stored exception.
    work.then(base::continuationContext(), [run, finishIfBoth](QFuture<void> finished) {
        try {
            finished.waitForFinished();
        } catch (...) {
            run->failure = std::current_exception();
        }
        run->actionDone = true;
        finishIfBoth();
    });
    return done;
}

} // namespace mosswick
