#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace quenby {

// Decoding works on at most this many pixels along the longer side.
inline constexpr int kQrDecodeMaxSide = 1500;
// An image that declares more pixels than this is refused before it is decoded:
// its header alone would make the reader allocate that much.
inline constexpr qint64 kQrImageMaxPixels = 64LL * 1024 * 1024;

// Where the kit's diagnostic lines go; the debug log when empty. Called on the
// thread that decodes, which is a worker for decodeQrFromImageFile.
using QrDebugLog = std::function<void(const QString&)>;

// The size decoding works on: the longer side brought down to kQrDecodeMaxSide,
// keeping the aspect ratio; a smaller image unchanged.
[[nodiscard]] QSize qrDecodeSize(QSize imageSize);

// Reads one QR code from an image already in memory: block thresholds first,
// then one threshold per row histogram. The text as the code holds it, untrimmed.
[[nodiscard]] std::optional<QString> decodeQrImage(const QImage& image);

// Decodes the bytes of an image file (the format recognised from its content) and
// reads one QR code from it. None for bytes that are no image, an image the
// decoders cannot read (logged), one too large, or no readable code.
[[nodiscard]] std::optional<QString> decodeQrZxing(const QByteArray& bytes, const QrDebugLog& log = {});

// Reads the file and decodes it in a worker started for this job. A file that
// cannot be read fails the future with base::FileSystemError.
[[nodiscard]] QFuture<std::optional<QString>> decodeQrFromImageFile(const QString& path, QrDebugLog log = {});

} // namespace quenby
