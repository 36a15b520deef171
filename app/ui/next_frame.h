#pragma once

#include <QObject>

#include <functional>

namespace app {

// Runs a step of a screen's state after the next frame: through the frame source
// the state was given, else on the next turn of the event loop. Nothing runs once
// `owner` is gone.
using NextFrame = std::function<void(std::function<void()>)>;
void runAfterFrame(QObject* owner, const NextFrame& nextFrame, std::function<void()> step);

} // namespace app
