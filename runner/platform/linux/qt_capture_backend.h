#pragma once

#include "runner/qr_camera/capture_device.h"

#include <QPointer>
#include <QVideoFrame>

#include <chrono>
#include <memory>

class QObject;

// The cameras of this system through Qt Multimedia. The Qt objects live on the
// thread of `home` (the engine's UI thread): they are made and ended by queued
// calls, which the capture thread awaits with a bound; frames are converted on
// the capture thread.
namespace runner::platform {

inline constexpr std::chrono::milliseconds kPlatformThreadWait{3000};

class QtCaptureBackend final : public qr_camera::CaptureBackend
{
public:
    explicit QtCaptureBackend(QObject* home, std::chrono::milliseconds wait = kPlatformThreadWait);
    ~QtCaptureBackend() override;

    [[nodiscard]] qr_camera::DeviceEnumeration listDevices() override;
    [[nodiscard]] std::shared_ptr<qr_camera::CaptureSession> activate(
        const qr_camera::CaptureDeviceInfo& device) override;

private:
    QPointer<QObject> _home;
    std::chrono::milliseconds _wait;
};

// A video frame as rows of B, G, R, X (top-down, stride width × 4); empty when
// it cannot be read.
struct ConvertedFrame
{
    QByteArray bytes;
    qr_camera::CaptureFormat format;
};
[[nodiscard]] ConvertedFrame convertVideoFrame(const QVideoFrame& frame);

} // namespace runner::platform
