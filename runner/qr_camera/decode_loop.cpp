/*
 * Takes the newest published frame out of the shared slot, cuts it to the centred region of
 * interest and reads QR codes from it. The loop sleeps on frameReady until the frame number
 * changes, copies the pixels under decodeMutex and does the slow work with the lock released.
 * Frames published meanwhile overwrite each other, so the decoder skips frames rather than falling
 * behind.
 */
#include "runner/qr_camera/decode_loop.h"

#include "runner/qr_camera/qr_camera.h"

// text() as UTF-8, as the library's next releases give it.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace runner::qr_camera {

namespace {

// The view refers to the caller's pixels, in packed rows of width × 4 bytes, so they must outlive
// the call. Results that are not valid are left out.
QStringList readCodes(const unsigned char* rgba, int width, int height)
{
    const ZXing::ImageView view(rgba, width, height, ZXing::ImageFormat::RGBX, width * 4, 4);
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
    QStringList texts;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (result.isValid()) {
            const std::string text = result.text();
            texts.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
        }
    }
    return texts;
}

// Zero, negative values, values above 1 and NaN, which fails both comparisons, select the whole
// side.
double usableFraction(double fraction)
{
    return fraction > 0.0 && fraction <= 1.0 ? fraction : 1.0;
}

} // namespace

DecodeWindow decodeWindow(int width, int height, double widthFraction, double heightFraction)
{
    const double fw = usableFraction(widthFraction);
    const double fh = usableFraction(heightFraction);
    if (fw >= 0.999 && fh >= 0.999) {
        return {0, 0, width, height};
    }
    // Rounds to the nearest pixel and keeps at least one. A 1280 × 720 frame with fractions 0.5
    // and 0.5 gives a 640 × 360 window at x 320, y 180.
    const int cw = std::clamp(int(width * fw + 0.5), 1, std::max(width, 1));
    const int ch = std::clamp(int(height * fh + 0.5), 1, std::max(height, 1));
    return {(width - cw) / 2, (height - ch) / 2, cw, ch};
}

// The window must lie inside the frame, as the results of decodeWindow() do for positive sizes; it
// is not checked here.
std::vector<unsigned char> cropRgba(const std::vector<unsigned char>& rgba, int width, const DecodeWindow& window)
{
    const std::size_t rowBytes = std::size_t(window.width) * 4;
    std::vector<unsigned char> out(rowBytes * std::size_t(window.height));
    for (int r = 0; r < window.height; ++r) {
        const std::size_t from = (std::size_t(window.y + r) * std::size_t(width) + std::size_t(window.x)) * 4;
        std::copy_n(rgba.begin() + std::ptrdiff_t(from), rowBytes, out.begin() + std::ptrdiff_t(rowBytes * r));
    }
    return out;
}

QStringList decodeQrCodes(const unsigned char* rgba, int width, int height)
{
    if (!rgba || width <= 0 || height <= 0) {
        return {};
    }
    try {
        QStringList texts = readCodes(rgba, width, height);
        if (!texts.isEmpty()) {
            return texts;
        }
        // The library of this system has no inverted pass of its own: light codes on dark.
        std::vector<unsigned char> inverted(rgba, rgba + std::size_t(width) * std::size_t(height) * 4);
        // Works on a copy because the input is const and may still be in use; the fourth byte is
        // left as it is.
        for (std::size_t i = 0; i < inverted.size(); i += 4) {
            inverted[i] = 255 - inverted[i];
            inverted[i + 1] = 255 - inverted[i + 1];
            inverted[i + 2] = 255 - inverted[i + 2];
        }
        return readCodes(inverted.data(), width, height);
    } catch (const std::exception&) {
        // An exception from either pass counts as no code found, so one bad picture does not end
        // the decode thread.
        return {};
    }
}

void decodeLoop(const std::shared_ptr<CameraState>& state, std::uint64_t startSequence)
{
    CameraState& s = *state;
    std::vector<unsigned char> decodeFrame;
    // Set one second back so that the first frame need not wait, as long as the spacing is at most
    // a second.
    std::chrono::milliseconds lastDecodeStart = s.timings.monotonicNow() - std::chrono::seconds(1);
    std::uint64_t lastSequence = startSequence;
    while (s.running) {
        int width = 0;
        int height = 0;
        {
            std::unique_lock lock(s.decodeMutex);
            // Any number other than the last one will do, not just the next: after frame 7 the
            // loop may go straight to 12.
            s.frameReady.wait(lock, [&]() { return !s.running || s.frameSequence != lastSequence; });
            if (!s.running) {
                return;
            }
            // Copied so that publishFrame() is not held up during a decode; assign() reuses the
            // buffer's memory between frames.
            decodeFrame.assign(s.decodePixels.begin(), s.decodePixels.end());
            width = s.decodeWidth;
            height = s.decodeHeight;
            lastSequence = s.frameSequence;
        }
        ++s.framesTaken;
        if (!s.hasSink() || width <= 0 || height <= 0 || rgbaFrameBytes(width, height) > decodeFrame.size()) {
            continue;
        }
        const std::chrono::milliseconds t = s.timings.monotonicNow();
        // Spacing runs from one decode start to the next. A frame that comes too early is dropped,
        // not kept for later.
        if (t - lastDecodeStart < s.timings.decodeSpacing) {
            continue;
        }
        // The fractions are read for each decode, so a new region applies without restarting the
        // session.
        const DecodeWindow window = decodeWindow(width, height, s.roiWidthFraction, s.roiHeightFraction);
        QStringList texts;
        if (window == DecodeWindow{0, 0, width, height}) {
            texts = decodeQrCodes(decodeFrame.data(), width, height);
        } else {
            const std::vector<unsigned char> crop = cropRgba(decodeFrame, width, window);
            texts = decodeQrCodes(crop.data(), window.width, window.height);
        }
        if (!texts.isEmpty()) {
            s.postDetections(texts);
        }
        lastDecodeStart = t;
        ++s.decodesFinished;
    }
}

} // namespace runner::qr_camera
