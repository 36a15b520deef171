/*
 * Lets a test drive camera code that runs on another thread. activate() hands out a session, the
 * test pushes reads into that session's queue, and read() takes them in order, applying a new
 * format together with the read it was pushed with. Session and backend each guard their state
 * with a mutex of their own and wake waiters through a condition variable. The public fields are
 * set without that lock, so they must be in place before another thread can use them.
 */
#pragma once

#include "runner/qr_camera/capture_device.h"

#include <QImage>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A camera that a test scripts: its formats, the reads it hands out (frames,
// gaps, size changes, failures, short buffers) and silence when the script is
// empty. Reads block as a driver's do, until something is pushed or the session
// is shut down.
namespace qvtest {

using runner::qr_camera::CaptureFormat;
using runner::qr_camera::CaptureRead;

// `image` as rows of B, G, R, X bytes of `stride` bytes (at least width × 4),
// bottom row first unless `topDown`.
inline QByteArray bgrxBytes(const QImage& image, int stride = 0, bool topDown = true)
{
    // On a little-endian machine an RGB32 pixel lies in memory as B, G, R and a filler byte, so
    // whole rows can be copied unchanged.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const int rowBytes = rgb.width() * 4;
    stride = std::max(stride, rowBytes);
    // Bytes past a row's pixels keep the fill value: 2 pixels at stride 12 give 8 pixel bytes and
    // 4 padding bytes, which show up if a reader ignores the stride.
    QByteArray out(qsizetype(stride) * rgb.height(), char(0x5a));
    for (int y = 0; y < rgb.height(); ++y) {
        const int row = topDown ? y : rgb.height() - 1 - y;
        std::memcpy(out.data() + qsizetype(row) * stride, rgb.constScanLine(y), std::size_t(rowBytes));
    }
    return out;
}

// The flag is only passed along; the session's format changes when push() is given a new one,
// whatever the flag says.
inline CaptureRead frameRead(QByteArray bytes, bool formatChanged = false)
{
    return CaptureRead{CaptureRead::Kind::frame, formatChanged, std::move(bytes), {}};
}

class FakeCaptureSession final : public runner::qr_camera::CaptureSession
{
public:
    explicit FakeCaptureSession(CaptureFormat nativeFormat) : _format(nativeFormat) {}

    // Set before the session is opened.
    bool refusePreferredSize = false;
    std::optional<QString> refuseNativeSize;

    std::optional<QString> configure(std::optional<QSize> size) override
    {
        const std::lock_guard lock(_mutex);
        if (size) {
            if (refusePreferredSize) {
                return QStringLiteral("0xC00D5212");
            }
            _format.width = size->width();
            _format.height = size->height();
            // The stride never shrinks: from 2560, a width of 1280 raises it to 5120, while going
            // back to 640 keeps 5120 and leaves padding in each row.
            _format.stride = std::max(_format.stride, _format.width * 4);
            return std::nullopt;
        }
        return refuseNativeSize;
    }
    CaptureFormat format() const override
    {
        const std::lock_guard lock(_mutex);
        return _format;
    }
    CaptureRead read() override
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this]() { return _shut || !_script.empty(); });
        ++_reads;
        // An empty script ends the wait only after shutdown, and reads still queued at that point
        // are handed out before this failure.
        if (_script.empty()) {
            return CaptureRead{CaptureRead::Kind::failure, false, {}, QStringLiteral("0xC00D3EA2")};
        }
        Scripted next = std::move(_script.front());
        _script.pop_front();
        // Applied when the read is taken, not when it is pushed, so format() goes on describing
        // the earlier frames until then.
        if (next.format) {
            _format = *next.format;
        }
        return next.read;
    }
    void shutdown() override
    {
        const std::lock_guard lock(_mutex);
        _shut = true;
        ++_shutdowns;
        _changed.notify_all();
    }

    void push(CaptureRead read, std::optional<CaptureFormat> newFormat = std::nullopt)
    {
        const std::lock_guard lock(_mutex);
        _script.push_back({std::move(read), newFormat});
        _changed.notify_all();
    }
    [[nodiscard]] int shutdowns() const
    {
        const std::lock_guard lock(_mutex);
        return _shutdowns;
    }

private:
    struct Scripted
    {
        CaptureRead read;
        std::optional<CaptureFormat> format;
    };
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    CaptureFormat _format;
    std::deque<Scripted> _script;
    bool _shut = false;
    int _shutdowns = 0;
    int _reads = 0;
};

class FakeCaptureBackend final : public runner::qr_camera::CaptureBackend
{
public:
    std::vector<runner::qr_camera::CaptureDeviceInfo> devices;
    std::optional<QString> enumerationFailure;
    std::optional<QString> activationFailure;
    // The session the next activation hands out; a 1280×720 top-down one when none.
    std::shared_ptr<FakeCaptureSession> nextSession;

    runner::qr_camera::DeviceEnumeration listDevices() override
    {
        const std::lock_guard lock(_mutex);
        return {devices, enumerationFailure};
    }
    std::shared_ptr<runner::qr_camera::CaptureSession> activate(
        const runner::qr_camera::CaptureDeviceInfo& device) override
    {
        std::unique_lock lock(_mutex);
        // Counted before the wait and before a scripted failure, so a test can see that a held
        // activation has begun; `activated` gains the id only on success.
        ++_activations;
        _changed.notify_all();
        // Waiting releases the mutex, which lets holdActivation(false) and the getters run
        // meanwhile.
        _changed.wait(lock, [this]() { return !_holdActivation; });
        if (activationFailure) {
            throw runner::qr_camera::CaptureFailure(*activationFailure);
        }
        activated.push_back(device.id);
        std::shared_ptr<FakeCaptureSession> session =
            nextSession ? nextSession : std::make_shared<FakeCaptureSession>(CaptureFormat{640, 480, 2560, true});
        // A prepared session serves one activation only; lastSession still shares it, so the test
        // can push reads into it afterwards.
        nextSession.reset();
        lastSession = session;
        return session;
    }
    [[nodiscard]] std::shared_ptr<FakeCaptureSession> session() const
    {
        const std::lock_guard lock(_mutex);
        return lastSession;
    }
    [[nodiscard]] std::vector<QString> activatedIds() const
    {
        const std::lock_guard lock(_mutex);
        return activated;
    }
    // Activations wait while held, as a driver that takes its time.
    void holdActivation(bool hold)
    {
        const std::lock_guard lock(_mutex);
        _holdActivation = hold;
        _changed.notify_all();
    }
    [[nodiscard]] int activationsEntered() const
    {
        const std::lock_guard lock(_mutex);
        return _activations;
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _holdActivation = false;
    int _activations = 0;
    std::vector<QString> activated;
    std::shared_ptr<FakeCaptureSession> lastSession;
};

} // namespace qvtest
