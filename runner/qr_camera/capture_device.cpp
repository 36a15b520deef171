/*
 * Checks the size of a camera frame and reorders its pixels from B, G, R, X into top-down R, G, B,
 * 255. The conversion validates both buffers before it writes, so a refused frame leaves the
 * output as it was.
 */
#include "runner/qr_camera/capture_device.h"

#include <algorithm>

namespace runner::qr_camera {

CaptureSession::~CaptureSession() = default;
CaptureBackend::~CaptureBackend() = default;

std::size_t rgbaFrameBytes(int width, int height)
{
    // With both sides at most 16384, the product below is at most 2^30 bytes and cannot overflow.
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
        return 0;
    }
    return std::size_t(width) * std::size_t(height) * 4;
}

bool convertBgrxToRgba(const QByteArray& source, const CaptureFormat& format, std::vector<unsigned char>& rgba)
{
    const std::size_t frameBytes = rgbaFrameBytes(format.width, format.height);
    if (frameBytes == 0 || rgba.size() < frameBytes) {
        return false;
    }
    const std::size_t rowBytes = std::size_t(format.width) * 4;
    // A stride of zero, below zero or under width × 4 counts as packed rows: width 640 with stride
    // 0 reads 2560 bytes per row.
    const std::size_t stride = std::max(rowBytes, std::size_t(std::max(format.stride, 0)));
    const std::size_t height = std::size_t(format.height);
    if (std::size_t(source.size()) < stride * height) {
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(source.constData());
    for (std::size_t r = 0; r < height; ++r) {
        // For a bottom-up frame of 480 rows, output row 0 comes from source row 479.
        const std::size_t sourceRow = format.topDown ? r : height - 1 - r;
        const unsigned char* from = in + sourceRow * stride;
        unsigned char* to = rgba.data() + r * rowBytes;
        for (std::size_t x = 0; x < rowBytes; x += 4) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = 255;
        }
    }
    return true;
}

} // namespace runner::qr_camera
