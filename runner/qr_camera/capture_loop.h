#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The capture thread of a camera session: opens the device, converts its frames
// to top-down RGBA and publishes them; its watchdog reports a camera that never
// delivers a frame.
namespace runner::qr_camera {

class CameraState;

void captureLoop(const std::shared_ptr<CameraState>& state);

// The average luma of a sample of about 33 × 33 pixels of an RGBA frame.
[[nodiscard]] int averageLuma(const std::vector<unsigned char>& rgba, int width, int height);
[[nodiscard]] QString statisticsLine(std::uint64_t frameCount, int averageLuma);

} // namespace runner::qr_camera
