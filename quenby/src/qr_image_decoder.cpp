/*
 * Reads the text of one QR code out of an image, using Qt to decode the picture and ZXing to find
 * the code. decodeQrFromImageFile loads the file in a worker and passes its bytes to
 * decodeQrZxing, which checks the declared size, decodes the picture and hands it to
 * decodeQrImage. That one shrinks it, reduces it to grey and tries two ways of telling dark from
 * light. A picture without a readable code yields no value, while a file that cannot be read
 * throws.
 */
#include "quenby/src/qr_image_decoder.h"

#include "base/errors.h"
#include "base/isolate_task.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <vector>

namespace quenby {

namespace {

constexpr QLatin1StringView kDecodeFailedLine("[quenby] decodeImage failed: ");
// Four bytes for each permitted pixel: 64 × 1024 × 1024 × 4 bytes is 256 MB.
constexpr int kAllocationLimitMb = static_cast<int>(kQrImageMaxPixels * 4 / (1024 * 1024));

void writeLog(const QrDebugLog& log, const QString& line)
{
    if (log) {
        log(line);
    } else {
        qDebug().noquote() << line;
    }
}

std::optional<QString> readWith(const ZXing::ImageView& view, ZXing::Binarizer binarizer)
{
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setBinarizer(binarizer);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) {
        return std::nullopt; // no code, a malformed one or a bad checksum alike
    }
    const std::string text = result.text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QSize qrDecodeSize(QSize imageSize)
{
    const int w = imageSize.width();
    const int h = imageSize.height();
    // An empty size is returned unchanged, which also keeps zero out of the divisions below.
    if (w <= 0 || h <= 0 || std::max(w, h) <= kQrDecodeMaxSide) {
        return imageSize;
    }
    // The longer side becomes exactly the limit and the other follows, rounded down: 3000 × 2000
    // gives 1500 × 1000. A very thin image would round to nothing (6000 × 2 gives 0), hence the
    // minimum of 1. The product is 64-bit because a side times 1500 can exceed int.
    if (w < h) {
        return {std::max(1, static_cast<int>(static_cast<qint64>(w) * kQrDecodeMaxSide / h)), kQrDecodeMaxSide};
    }
    return {kQrDecodeMaxSide, std::max(1, static_cast<int>(static_cast<qint64>(h) * kQrDecodeMaxSide / w))};
}

std::optional<QString> decodeQrImage(const QImage& source)
{
    if (source.isNull()) {
        return std::nullopt;
    }
    QImage image = source;
    const QSize target = qrDecodeSize(image.size());
    if (target != image.size()) {
        // The target already has the right proportions, so Qt must not adjust it again.
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // This format fixes the byte order as red, green, blue, alpha on any machine, with colours not
    // premultiplied; the loop below relies on both.
    image = image.convertToFormat(QImage::Format_RGBA8888);

    // Luminance as (red + 2 × green + blue) ÷ 4 of each pixel. A transparent pixel
    // reads as the white a viewer shows beneath it, not as the black its colour
    // bytes often hold, so a code saved on a transparent background is still found.
    const int width = image.width();
    const int height = image.height();
    std::vector<std::uint8_t> luminance(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = image.constScanLine(y);
        std::uint8_t* out = luminance.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            const uchar* p = row + 4 * x;
            // The weights add up to 4, so the result stays within 0 to 255.
            const unsigned lum = (p[0] + 2U * p[1] + p[2]) / 4U;
            const unsigned alpha = p[3];
            // Blends the pixel over white, adding 127 to round to nearest. Luminance 100 at alpha
            // 128 gives (12800 + 32385 + 127) / 255 = 177; black at alpha 0 gives 255.
            out[x] = static_cast<std::uint8_t>((lum * alpha + 255U * (255U - alpha) + 127U) / 255U);
        }
    }
    // The view only points into `luminance`, so the vector must outlive both reads.
    const ZXing::ImageView view(luminance.data(), width, height, ZXing::ImageFormat::Lum);
    // Local thresholds cope with uneven lighting; the histogram pass runs only when they find
    // nothing.
    if (auto text = readWith(view, ZXing::Binarizer::LocalAverage)) {
        return text;
    }
    return readWith(view, ZXing::Binarizer::GlobalHistogram);
}

std::optional<QString> decodeQrZxing(const QByteArray& bytes, const QrDebugLog& log)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // This setting is static in Qt, so it holds for image readers in the whole process, not just
    // this one.
    reader.setAllocationLimit(kAllocationLimitMb);
    if (!reader.canRead()) {
        return std::nullopt; // no image format recognised
    }
    const QSize declared = reader.size();
    // Some formats do not report a size before decoding. This check is then skipped and the
    // allocation limit above is what bounds the read.
    if (declared.isValid() && static_cast<qint64>(declared.width()) * declared.height() > kQrImageMaxPixels) {
        writeLog(log, kDecodeFailedLine + QStringLiteral("image too large"));
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        writeLog(log, kDecodeFailedLine + reader.errorString());
        return std::nullopt;
    }
    return decodeQrImage(image);
}

QFuture<std::optional<QString>> decodeQrFromImageFile(const QString& path, QrDebugLog log)
{
    // The file is read in the worker too, so a slow disk never holds the UI thread.
    return base::runInWorker([path, log = std::move(log)]() -> std::optional<QString> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw base::FileSystemError(QStringLiteral("Cannot read the image file: ") + file.errorString());
        }
        const QByteArray bytes = file.readAll();
        // readAll returns whatever it got and has no failure result of its own, so a read that
        // broke off midway shows only here.
        if (file.error() != QFileDevice::NoError) {
            throw base::FileSystemError(QStringLiteral("Cannot read the image file: ") + file.errorString());
        }
        return decodeQrZxing(bytes, log);
    });
}

} // namespace quenby
