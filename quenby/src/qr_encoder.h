#pragma once

#include "base/errors.h"
#include "base/secret_bytes.h"

#include <QByteArrayView>
#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace quenby {

// The bytes do not fit any QR version at the chosen level, or the encoder failed.
QV_DECLARE_ERROR(QrEncodeError, base::Error)

enum class QrErrorCorrection
{
    low,
    medium,
    quartile,
    high,
};

// A QR symbol's modules, row by row. They spell out what was encoded (a seed
// phrase, for one), so they are kept in wiped memory.
class QrMatrix final
{
public:
    QrMatrix() = default;
    QrMatrix(int size, base::SecretBytes modules);

    // Modules per side.
    [[nodiscard]] int size() const noexcept { return _size; }
    [[nodiscard]] int version() const noexcept { return (_size - 17) / 4; }
    [[nodiscard]] bool isDark(int x, int y) const;

private:
    int _size = 0;
    base::SecretBytes _modules;
};

// An 8-bit (byte mode) symbol of `data`, the smallest version that holds it.
// Throws QrEncodeError when nothing holds it.
[[nodiscard]] QrMatrix encodeQr(QByteArrayView data, QrErrorCorrection level = QrErrorCorrection::low);

// Fills `target` with the modules (no quiet zone: the caller leaves room around it).
void paintQr(QPainter& painter, const QRectF& target, const QrMatrix& matrix, const QColor& color = Qt::black);

// The symbol on white, `scale` pixels per module, with `quietZone` modules of margin.
[[nodiscard]] QImage renderQrImage(const QrMatrix& matrix, int scale, int quietZone = 4);

} // namespace quenby
