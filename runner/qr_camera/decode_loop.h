#pragma once

#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The decode thread of a camera session: the newest frame, at most once per
// spacing, cut to the centred region of interest and read for QR codes.
namespace runner::qr_camera {

class CameraState;

// `startSequence` is the frame sequence when the session began: the frame that
// the slot still holds from an earlier session is never taken.
void decodeLoop(const std::shared_ptr<CameraState>& state, std::uint64_t startSequence);

// The centred window of a frame that the fractions select, in frame pixels.
struct DecodeWindow
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const DecodeWindow&, const DecodeWindow&) = default;
};

// The whole frame when both fractions are at least 0.999.
[[nodiscard]] DecodeWindow decodeWindow(int width, int height, double widthFraction, double heightFraction);

// The window's pixels of an RGBA frame of `width` columns, rows of window width × 4 bytes.
[[nodiscard]] std::vector<unsigned char> cropRgba(const std::vector<unsigned char>& rgba, int width,
                                                  const DecodeWindow& window);

// The texts of every valid QR code in an RGBA picture, in the decoder's order;
// never throws. A second pass reads the inverted picture when the first finds nothing.
[[nodiscard]] QStringList decodeQrCodes(const unsigned char* rgba, int width, int height);

} // namespace runner::qr_camera
