#pragma once

#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>

// The overlay of the QR scan screen: the picture darkened around a square aiming
// window with rounded corner marks, and a hint just above the window.
namespace quenby {

inline constexpr double kQrWindowCornerRadius = 16;
inline constexpr double kQrCornerLeg = 28;
inline constexpr double kQrCornerStroke = 3;
inline constexpr int kQrShadeAlpha = 0x8A;
inline constexpr double kQrHintGap = 28;
inline constexpr double kQrHintMinTop = 16;
inline constexpr double kQrHintSideMargin = 16;

// Paints the shade and the corner marks for a window of `windowSide` centred on the canvas.
class QrOverlayPainter final
{
public:
    QrOverlayPainter(double windowSide, QColor accent) : _side(windowSide), _accent(accent) {}

    void paint(QPainter& painter, QSizeF canvas) const;
    [[nodiscard]] bool shouldRepaint(const QrOverlayPainter& previous) const
    {
        return previous._side != _side || previous._accent != _accent;
    }
    // The aiming window on a canvas.
    [[nodiscard]] QRectF window(QSizeF canvas) const;

private:
    double _side;
    QColor _accent;
};

// The hint's top edge for a view of `availableHeight`: just above the window, at least 16.
[[nodiscard]] double qrHintTop(double availableHeight, double windowSide);

// The whole overlay; it takes no input.
class QrScanOverlay final : public QWidget
{
    Q_OBJECT

public:
    QrScanOverlay(double windowSide, QString hint, QColor accent, QWidget* parent = nullptr);

    void setHint(const QString& hint);
    [[nodiscard]] QString hint() const { return _hint; }
    // The hint's box in the overlay's coordinates.
    [[nodiscard]] QRectF hintRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QrOverlayPainter _painter;
    double _side;
    QString _hint;
};

} // namespace quenby
