/*
 * Wraps a step in an owner check and passes it to a frame source or a zero timer.
 */
#include "app/ui/next_frame.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace app {

void runAfterFrame(QObject* owner, const NextFrame& nextFrame, std::function<void()> step)
{
    // The frame source isn't given the owner, so the check travels with the step.
    auto guarded = [self = QPointer<QObject>(owner), step = std::move(step)]() {
        if (self) {
            step();
        }
    };
    if (nextFrame) {
        nextFrame(std::move(guarded));
    } else {
        QTimer::singleShot(0, owner, std::move(guarded));
    }
}

} // namespace app
