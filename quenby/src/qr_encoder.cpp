/*
 * Turns bytes into a QR symbol with libqrencode and draws it with Qt. encodeQr copies the
 * library's modules into a QrMatrix as bytes of 0 or 1, and the library's own buffer is zeroed and
 * freed when the function leaves. paintQr reads the matrix through isDark and fills the dark
 * modules as one path; renderQrImage puts that on a white image with a margin.
 */
#include "quenby/src/qr_encoder.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <cstring>
#include <memory>

namespace quenby {

namespace {

QRecLevel toLevel(QrErrorCorrection level)
{
    switch (level) {
    case QrErrorCorrection::low:
        return QR_ECLEVEL_L;
    case QrErrorCorrection::medium:
        return QR_ECLEVEL_M;
    case QrErrorCorrection::quartile:
        return QR_ECLEVEL_Q;
    case QrErrorCorrection::high:
        return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_L;
}

// Wipes the encoder's module buffer before it is freed.
struct QrCodeFree
{
    void operator()(QRcode* code) const noexcept
    {
        // The library stores one byte per module, width × width in all, so this covers the whole
        // symbol. There is no check of `code` itself because unique_ptr does not call its deleter
        // for a null pointer.
        if (code->data && code->width > 0) {
            std::memset(code->data, 0, static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
        }
        QRcode_free(code);
    }
};

} // namespace

QrMatrix::QrMatrix(int size, base::SecretBytes modules) : _size(size), _modules(std::move(modules))
{
    // Tests the member, since the parameter has been moved from by now. The product is taken in 64
    // bits so that a large size cannot overflow int and match by accident. This check is what lets
    // isDark index without looking at the buffer's length.
    if (size < 0 || static_cast<qint64>(size) * size != _modules.size()) {
        throw base::InvalidArgumentError(QStringLiteral("QR matrix size does not match its modules"));
    }
}

bool QrMatrix::isDark(int x, int y) const
{
    // Coordinates outside the symbol read as light, which also keeps the index below within the
    // buffer.
    if (x < 0 || y < 0 || x >= _size || y >= _size) {
        return false;
    }
    return _modules[static_cast<qsizetype>(y) * _size + x] != 0;
}

QrMatrix encodeQr(QByteArrayView data, QrErrorCorrection level)
{
    // The library takes the length as an int, so a longer input must be refused before the cast
    // below narrows it.
    if (data.size() > std::numeric_limits<int>::max()) {
        throw QrEncodeError(QStringLiteral("Data too long for a QR code"));
    }
    // An empty input would make the encoder read nothing and fail; the symbol of no bytes is valid.
    static const unsigned char kNothing = 0;
    const auto* bytes = data.isEmpty() ? &kNothing : reinterpret_cast<const unsigned char*>(data.data());
    std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeData(static_cast<int>(data.size()), bytes, 0, toLevel(level)));
    if (!code) {
        throw QrEncodeError(errno == ERANGE ? QStringLiteral("Data too long for a QR code")
                                            : QStringLiteral("QR encoding failed"));
    }
    const int size = code->width;
    base::SecretBytes modules(static_cast<qsizetype>(size) * size);
    for (qsizetype i = 0; i < modules.size(); ++i) {
        modules[i] = code->data[i] & 1U; // the low bit is the module's colour
    }
    return {size, std::move(modules)};
}

void paintQr(QPainter& painter, const QRectF& target, const QrMatrix& matrix, const QColor& color)
{
    if (matrix.size() == 0) {
        return;
    }
    // Cells may be fractional and need not be square: the symbol is stretched to fill `target` in
    // both directions.
    const double cell = target.width() / matrix.size();
    const double cellH = target.height() / matrix.size();
    // All modules in one path, filled once: adjacent modules leave no seams between them.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (int y = 0; y < matrix.size(); ++y) {
        int x = 0;
        while (x < matrix.size()) {
            if (!matrix.isDark(x, y)) {
                ++x;
                continue;
            }
            // A horizontal run of dark modules becomes one rectangle. With cells 10 wide and
            // modules 2, 3 and 4 dark, start is 2 and x stops at 5, giving a rectangle 30 wide
            // that begins 20 from the left edge.
            const int start = x;
            while (x < matrix.size() && matrix.isDark(x, y)) {
                ++x;
            }
            path.addRect(QRectF(target.left() + start * cell, target.top() + y * cellH, (x - start) * cell, cellH));
        }
    }
    painter.fillPath(path, color);
}

QImage renderQrImage(const QrMatrix& matrix, int scale, int quietZone)
{
    // For 21 modules, a quiet zone of 4 and a scale of 4, the side is (21 + 8) × 4 = 116 pixels,
    // with the symbol from 16 to 100.
    const int side = (matrix.size() + 2 * quietZone) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels. The fill also makes the quiet zone and the light
    // modules, which paintQr leaves untouched.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintQr(painter, QRectF(quietZone * scale, quietZone * scale, matrix.size() * scale, matrix.size() * scale),
            matrix);
    return image;
}

} // namespace quenby
