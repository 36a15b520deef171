#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace mosswick {

struct CornerRadii
{
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;

    [[nodiscard]] static constexpr CornerRadii all(double r) { return {r, r, r, r}; }
    [[nodiscard]] static constexpr CornerRadii top(double r) { return {r, r, 0, 0}; }
    friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

[[nodiscard]] QPainterPath roundedPath(const QRectF& rect, CornerRadii radii);

// A soft shadow of a rounded rectangle: Gaussian blur of standard deviation
// `sigma`, moved by `offset`. Blurred masks are cached by size.
void paintRoundedShadow(QPainter& painter, const QRectF& rect, CornerRadii radii, QColor color, double sigma,
                        QPointF offset = {});

// The shadow a surface of the given elevation casts (a key and an ambient part).
void paintElevationShadow(QPainter& painter, const QRectF& rect, CornerRadii radii, double elevation,
                          QColor shadowColor);

// The blur sigma of a box shadow's blur radius, as the toolkit converts it.
[[nodiscard]] constexpr double blurRadiusToSigma(double radius)
{
    return radius > 0 ? radius * 0.57735 + 0.5 : 0;
}

// State-layer opacities of Material 3 controls.
inline constexpr double kHoverOverlay = 0.08;
inline constexpr double kFocusOverlay = 0.10;
inline constexpr double kPressOverlay = 0.10;

// One frame of the indeterminate circular progress indicator at `phase` (0..1 over one cycle).
void paintCircularProgress(QPainter& painter, const QRectF& box, QColor color, double strokeWidth, double phase);
// A determinate circular progress indicator showing `value` (0..1) clockwise from the top, the whole arc
// turned by `rotation` degrees (clockwise on screen) about the box's centre.
void paintDeterminateCircularProgress(QPainter& painter, const QRectF& box, QColor color, double strokeWidth,
                                      double value, double rotation = 0);

// An indeterminate circular progress indicator that turns while it is visible.
class CircularSpinner final : public QWidget
{
    Q_OBJECT

public:
    CircularSpinner(double diameter, double strokeWidth, QWidget* parent = nullptr);
    // Null colour: the widget's palette foreground.
    void setColor(QColor color);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double _diameter;
    double _stroke;
    QColor _color;
    double _phase = 0;
    QVariantAnimation* _animation;
};

// A painted control that is a button to the rest of the system (keyboard, the
// accessibility tree, the anchor of a sheet opened from it) with hover, focus and
// press states for its state layer.
class TapTarget : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TapTarget(QWidget* parent = nullptr);
    // The state-layer opacity for the current hover, focus and press state.
    [[nodiscard]] double stateLayerOpacity() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool _hovered = false;
};

// Whether the widget counts as a button for anchoring a sheet opened from it.
[[nodiscard]] bool hasButtonSemantics(const QWidget* widget);
// Marks a widget that is not a QAbstractButton as a button.
void setButtonSemantics(QWidget* widget, bool on);

} // namespace mosswick
