#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

// What the QR camera needs of a platform's video capture: a list of devices, and
// a session on one of them that hands out frames of 32-bit pixels.
namespace runner::qr_camera {

// The largest side a frame may have; anything larger is refused.
inline constexpr int kMaxFrameSide = 16384;

// A device that could not be opened or read, with the platform's reason.
QV_DECLARE_ERROR(CaptureFailure, base::Error)

struct CaptureDeviceInfo
{
    QString id;
    QString name;
};

struct DeviceEnumeration
{
    std::vector<CaptureDeviceInfo> devices;
    // The failure's text when the enumeration itself failed.
    std::optional<QString> failure;
};

// The layout of a session's frames: rows of B, G, R and one ignored byte per pixel.
struct CaptureFormat
{
    int width = 0;
    int height = 0;
    // Bytes per source row (at least width × 4 once converted).
    int stride = 0;
    // True when the first row of the buffer is the top of the picture.
    bool topDown = true;
};

// The outcome of one blocking read.
struct CaptureRead
{
    enum class Kind
    {
        frame,
        gap, // no sample this time
        endOfStream,
        failure,
    };

    Kind kind = Kind::gap;
    // Set with a frame (or a gap) when the session's format changed before it.
    bool formatChanged = false;
    QByteArray bytes;
    QString failure;
};

// One open device. Reads come from the capture thread only; shutdown() may come
// from any thread and makes a read blocked inside the device return.
class CaptureSession
{
public:
    virtual ~CaptureSession();
    // Asks for frames of `size`, or of the device's own size when none; the
    // failure's text when the device refuses.
    [[nodiscard]] virtual std::optional<QString> configure(std::optional<QSize> size) = 0;
    [[nodiscard]] virtual CaptureFormat format() const = 0;
    [[nodiscard]] virtual CaptureRead read() = 0;
    virtual void shutdown() = 0;
};

// A platform's cameras. Both calls may block; the capture thread makes them.
class CaptureBackend
{
public:
    virtual ~CaptureBackend();
    [[nodiscard]] virtual DeviceEnumeration listDevices() = 0;
    // The device opened as a session; throws CaptureFailure with the reason.
    [[nodiscard]] virtual std::shared_ptr<CaptureSession> activate(const CaptureDeviceInfo& device) = 0;
};

// Converts a frame of rows of B, G, R, X into top-down R, G, B, 255 rows of
// width × 4 bytes. False (and `rgba` untouched) when the buffer is shorter than
// the format says or a side is out of range; `rgba` must hold width × height × 4 bytes.
[[nodiscard]] bool convertBgrxToRgba(const QByteArray& source, const CaptureFormat& format,
                                     std::vector<unsigned char>& rgba);

// The byte count of a frame of that size, 0 when a side is not in 1..kMaxFrameSide.
[[nodiscard]] std::size_t rgbaFrameBytes(int width, int height);

} // namespace runner::qr_camera
