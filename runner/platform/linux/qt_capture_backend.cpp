/*
 * Brings camera frames from Qt Multimedia to a reader on another thread. The backend lists and
 * creates cameras on the home object's thread through onHomeThread, which bounds the wait. There a
 * CameraHost puts the newest frame, or a failure, into a FrameSlot; QtCaptureSession::read takes
 * it out and converts it on its caller's thread. Activation only builds the objects: configure
 * starts the camera, reads follow, and shutdown wakes a waiting read and posts the host's deletion
 * to the home thread.
 */
#include "runner/platform/linux/qt_capture_backend.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QThread>
#include <QVideoSink>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace runner::platform {

namespace {

using qr_camera::CaptureDeviceInfo;
using qr_camera::CaptureFormat;
using qr_camera::CaptureRead;

constexpr char kTag[] = "[QrCamera/Qt]";
// A read with no frame for this long returns a gap, so the loop sees a stop.
constexpr std::chrono::milliseconds kReadGap{500};

const QString kPlatformThreadTimeout = u"the platform thread did not answer in time"_s;

// Runs `work` on `home`'s thread and waits for it at most `wait`; none on a
// time-out, and then a result that comes late is handed to `discard`.
template<typename T>
std::optional<T> onHomeThread(QObject* home, std::chrono::milliseconds wait, std::function<T()> work,
                              std::function<void(T&)> discard = {})
{
    // A missing home looks like a time-out to the callers, which report both with the same text.
    if (!home) {
        return std::nullopt;
    }
    // A call queued to the current thread could not run while that thread waits here, so the work
    // runs directly, with no time limit.
    if (QThread::currentThread() == home->thread()) {
        return work();
    }
    struct Meeting
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
        bool abandoned = false;
    };
    // Shared with the queued call, which may still run after the waiter has timed out and left
    // this function.
    auto meeting = std::make_shared<Meeting>();
    QMetaObject::invokeMethod(
        home,
        [meeting, work = std::move(work), discard = std::move(discard)]() {
            T value = work();
            const std::lock_guard lock(meeting->mutex);
            // The flag and the value change under one mutex, so a finished result goes either to
            // the waiter or to `discard`, never to both.
            if (meeting->abandoned) {
                if (discard) {
                    discard(value);
                }
                return;
            }
            meeting->value = std::move(value);
            meeting->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(meeting->mutex);
    // The time covers both the queueing and the work. The predicate is checked once more at the
    // deadline, so a value stored just in time is still used.
    if (!meeting->done.wait_for(lock, wait, [&]() { return meeting->value.has_value(); })) {
        meeting->abandoned = true;
        return std::nullopt;
    }
    return std::move(meeting->value);
}

// What the sink's callback and the capture thread share: a one-frame slot.
struct FrameSlot
{
    std::mutex mutex;
    std::condition_variable changed;
    // Holds the newest frame only: a new one replaces a frame not yet read, so a slow reader skips
    // frames instead of falling behind.
    std::optional<QVideoFrame> frame;
    // Empty means no failure. Nothing clears it once set, so every later read reports the failure
    // too.
    QString failure;
    bool shut = false;
};

// The Qt objects of one open camera, on the platform thread.
class CameraHost final : public QObject
{
public:
    CameraHost(const QCameraDevice& device, std::shared_ptr<FrameSlot> slot)
        : _camera(device), _slot(std::move(slot))
    {
        _session.setCamera(&_camera);
        _session.setVideoSink(&_sink);
        // Only fills the slot: converting is the capture thread's work.
        QObject::connect(&_sink, &QVideoSink::videoFrameChanged, this, [slot = _slot](const QVideoFrame& frame) {
            const std::lock_guard lock(slot->mutex);
            slot->frame = frame;
            slot->changed.notify_all();
        });
        QObject::connect(&_camera, &QCamera::errorOccurred, this,
                         [slot = _slot](QCamera::Error, const QString& text) {
                             qDebug().noquote() << kTag << "camera error:" << text;
                             const std::lock_guard lock(slot->mutex);
                             // An empty text would read as "no failure" in the slot, so it is
                             // replaced by a general one.
                             slot->failure = text.isEmpty() ? u"camera error"_s : text;
                             slot->changed.notify_all();
                         });
        QObject::connect(&_camera, &QCamera::activeChanged, this, [this](bool active) {
            if (active) {
                _wasActive = true;
                return;
            }
            if (_wasActive) {
                qDebug().noquote() << kTag << "camera became inactive";
                const std::lock_guard lock(_slot->mutex);
                // An error already recorded names the cause better than this general text, so it
                // is kept.
                if (_slot->failure.isEmpty()) {
                    _slot->failure = u"the camera stopped delivering (disconnected?)"_s;
                }
                _slot->changed.notify_all();
            }
        });
    }

    // None when the camera accepted the format; the size it will deliver goes to `size`.
    std::optional<QString> configure(std::optional<QSize> wanted, QSize& size)
    {
        const QList<QCameraFormat> formats = _camera.cameraDevice().videoFormats();
        if (wanted) {
            // Only the resolution is compared, and the first match in the camera's order wins.
            // With no match the camera is not started.
            for (const QCameraFormat& format : formats) {
                if (format.resolution() == *wanted) {
                    _camera.setCameraFormat(format);
                    size = format.resolution();
                    start();
                    return std::nullopt;
                }
            }
            return u"no format of "_s + QString::number(wanted->width()) + u"x"_s +
                   QString::number(wanted->height()) + u" offered"_s;
        }
        // With no size asked for, the camera's first listed format is taken; with an empty list
        // the camera starts on its own default and `size` stays unset.
        if (!formats.isEmpty()) {
            _camera.setCameraFormat(formats.front());
            size = formats.front().resolution();
        }
        start();
        if (_camera.error() != QCamera::NoError) {
            return _camera.errorString();
        }
        return std::nullopt;
    }

private:
    void start()
    {
        qDebug().noquote() << kTag << "starting" << _camera.cameraDevice().description();
        _camera.start();
    }

    QCamera _camera;
    QMediaCaptureSession _session;
    QVideoSink _sink;
    std::shared_ptr<FrameSlot> _slot;
    bool _wasActive = false;
};

class QtCaptureSession final : public qr_camera::CaptureSession
{
public:
    QtCaptureSession(QPointer<CameraHost> host, std::shared_ptr<FrameSlot> slot, QObject* home,
                     std::chrono::milliseconds wait)
        : _host(std::move(host)), _slot(std::move(slot)), _home(home), _wait(wait)
    {}
    ~QtCaptureSession() override { shutdown(); }

    std::optional<QString> configure(std::optional<QSize> size) override
    {
        // The queued call may run after a time-out, when this session could be gone, so it
        // captures copies and not `this`.
        QPointer<CameraHost> host = _host;
        const std::optional<std::pair<std::optional<QString>, QSize>> outcome =
            onHomeThread<std::pair<std::optional<QString>, QSize>>(
                _home, _wait, [host, size]() -> std::pair<std::optional<QString>, QSize> {
                    // Checked on the home thread, where the host is also deleted, so it cannot
                    // vanish between this check and its use.
                    if (!host) {
                        return {u"the camera is gone"_s, {}};
                    }
                    QSize negotiated;
                    std::optional<QString> failure = host->configure(size, negotiated);
                    return {failure, negotiated};
                });
        // The outer optional tells whether the home thread answered at all; the inner one carries
        // the camera's own refusal.
        if (!outcome) {
            return kPlatformThreadTimeout;
        }
        if (!outcome->first) {
            const std::lock_guard lock(_formatMutex);
            _format = CaptureFormat{outcome->second.width(), outcome->second.height(), outcome->second.width() * 4,
                                    true};
        }
        return outcome->first;
    }

    CaptureFormat format() const override
    {
        const std::lock_guard lock(_formatMutex);
        return _format;
    }

    CaptureRead read() override
    {
        std::optional<QVideoFrame> frame;
        {
            std::unique_lock lock(_slot->mutex);
            _slot->changed.wait_for(lock, kReadGap,
                                    [this]() { return _slot->shut || _slot->frame || !_slot->failure.isEmpty(); });
            // A failure comes before shutdown and before a waiting frame, so its text reaches the
            // reader even after the session was shut.
            if (!_slot->failure.isEmpty()) {
                return CaptureRead{CaptureRead::Kind::failure, false, {}, _slot->failure};
            }
            if (_slot->shut) {
                return CaptureRead{CaptureRead::Kind::endOfStream, false, {}, {}};
            }
            // Takes the frame and leaves the slot empty. The lock ends with this block, so the
            // slow conversion below does not hold up the sink's callback.
            frame.swap(_slot->frame);
        }
        if (!frame) {
            return CaptureRead{};
        }
        ConvertedFrame converted = convertVideoFrame(*frame);
        // A frame that cannot be converted counts as a gap, not as a failure, and the next read
        // tries again.
        if (converted.bytes.isEmpty()) {
            return CaptureRead{};
        }
        CaptureRead read{CaptureRead::Kind::frame, false, std::move(converted.bytes), {}};
        const std::lock_guard lock(_formatMutex);
        // Frames decide the format, whatever was configured: after 1280x720, a 640x480 frame
        // updates `_format` and flags the change along with its own bytes.
        if (converted.format.width != _format.width || converted.format.height != _format.height) {
            _format = converted.format;
            read.formatChanged = true;
        }
        return read;
    }

    void shutdown() override
    {
        {
            const std::lock_guard lock(_slot->mutex);
            // Only the first call goes on, so an explicit shutdown followed by the destructor
            // posts a single deletion.
            if (_slot->shut) {
                return;
            }
            _slot->shut = true;
            _slot->changed.notify_all();
        }
        // The Qt objects end on their own thread; nothing here waits for them.
        if (QObject* home = _home) {
            // Copied for the queued call, which may run after this session is destroyed.
            QPointer<CameraHost> host = _host;
            QMetaObject::invokeMethod(
                home,
                [host]() {
                    if (host) {
                        delete host.data();
                    }
                },
                Qt::QueuedConnection);
        }
    }

private:
    QPointer<CameraHost> _host;
    std::shared_ptr<FrameSlot> _slot;
    QPointer<QObject> _home;
    std::chrono::milliseconds _wait;
    // Guards `_format` alone, and is never held together with the slot's mutex, so the two cannot
    // deadlock.
    mutable std::mutex _formatMutex;
    CaptureFormat _format;
};

std::optional<QCameraDevice> findDevice(const QString& id)
{
    // The list is fetched anew, so a camera unplugged since listDevices gives none. Ids are
    // compared in the same UTF-8 form that listDevices hands out.
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        if (QString::fromUtf8(device.id()) == id) {
            return device;
        }
    }
    return std::nullopt;
}

} // namespace

ConvertedFrame convertVideoFrame(const QVideoFrame& frame)
{
    const QImage image = frame.toImage().convertToFormat(QImage::Format_RGB32);
    const std::size_t bytes = qr_camera::rgbaFrameBytes(image.width(), image.height());
    // The empty result is what read() tests for.
    if (image.isNull() || bytes == 0) {
        return {};
    }
    // Format_RGB32 is 0xffRRGGBB per pixel: in memory B, G, R, 0xff on this machine.
    ConvertedFrame out;
    out.format = CaptureFormat{image.width(), image.height(), image.width() * 4, true};
    out.bytes.resize(qsizetype(bytes));
    // Copied row by row because an image's lines may be longer than their pixels. The output is
    // packed: at width 640 a row takes 2560 bytes, so row 2 starts at byte 5120.
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(out.bytes.data() + std::size_t(y) * std::size_t(image.width()) * 4, image.constScanLine(y),
                    std::size_t(image.width()) * 4);
    }
    return out;
}

QtCaptureBackend::QtCaptureBackend(QObject* home, std::chrono::milliseconds wait) : _home(home), _wait(wait) {}

QtCaptureBackend::~QtCaptureBackend() = default;

qr_camera::DeviceEnumeration QtCaptureBackend::listDevices()
{
    const std::optional<std::vector<CaptureDeviceInfo>> devices =
        onHomeThread<std::vector<CaptureDeviceInfo>>(_home, _wait, []() {
            std::vector<CaptureDeviceInfo> list;
            for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
                list.push_back({QString::fromUtf8(device.id()), device.description()});
            }
            return list;
        });
    if (!devices) {
        return {{}, kPlatformThreadTimeout};
    }
    return {*devices, std::nullopt};
}

std::shared_ptr<qr_camera::CaptureSession> QtCaptureBackend::activate(const CaptureDeviceInfo& device)
{
    // Made before the host so that its callbacks and the session use the same slot.
    auto slot = std::make_shared<FrameSlot>();
    const QString id = device.id;
    const std::optional<QPointer<CameraHost>> host =
        onHomeThread<QPointer<CameraHost>>(_home, _wait, [id, slot]() -> QPointer<CameraHost> {
            const std::optional<QCameraDevice> found = findDevice(id);
            if (!found) {
                return nullptr;
            }
            // Created on the home thread, so the Qt objects belong to it. The host has no parent:
            // the session's shutdown deletes it, or the function below when the answer comes too
            // late.
            return new CameraHost(*found, slot);
        },
        [](QPointer<CameraHost>& late) { delete late.data(); });
    if (!host) {
        throw qr_camera::CaptureFailure(kPlatformThreadTimeout);
    }
    // The home thread answered, but no attached camera has this id any more.
    if (!*host) {
        throw qr_camera::CaptureFailure(u"the camera is no longer attached"_s);
    }
    return std::make_shared<QtCaptureSession>(*host, slot, _home, _wait);
}

} // namespace runner::platform
