#pragma once

#include "quenby/src/qr_encoder.h"

#include <QFuture>
#include <QMargins>
#include <QString>
#include <QWidget>

namespace mosswick {

// Geometry of the QR image and sheet.
inline constexpr double kQrImageSize = 220;
inline constexpr int kQrImagePadding = 8;
inline constexpr QMargins kQrSheetPadding{16, 8, 16, 0};
inline constexpr int kQrSheetGapHeader = 16;
inline constexpr int kQrSheetGapWarning = 12;
inline constexpr int kQrSheetGapEnd = 16;
inline constexpr double kQrSheetWarningSize = 12;

// A text as a QR code: a white square of size + 16 with the symbol drawn size ×
// size inside an 8 border, in every theme and direction. Text that no symbol holds
// leaves the square empty. The text is never exposed to assistive technology: it
// may be a secret (an otpauth link).
class AppQrImage final : public QWidget
{
    Q_OBJECT

public:
    explicit AppQrImage(const QString& data, double size = kQrImageSize, QWidget* parent = nullptr);
    [[nodiscard]] bool hasSymbol() const { return _matrix.size() > 0; }
    // The symbol's modules per side (0 without one).
    [[nodiscard]] int modules() const { return _matrix.size(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    quenby::QrMatrix _matrix;
    double _size;
};

// Shows a text as a QR code under a header bar with the title and a close button,
// with the warning below it in the error colour. Completes when the sheet closes.
QFuture<void> showQrSheet(QWidget* context, const QString& data, const QString& title, const QString& warning);

} // namespace mosswick
