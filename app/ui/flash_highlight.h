#pragma once

#include <QGraphicsEffect>
#include <QMargins>
#include <QPointer>
#include <QRgb>
#include <QWidget>

class QVariantAnimation;

// The brief highlight over an item the screen has just brought into view.
namespace app {

inline constexpr int kFlashHighlightMs = 1500;
inline constexpr QRgb kFlashHighlightColor = 0xFF326AFB;

// The highlight at t (0 to 1): the fill's alpha, the ring's intensity, the pulse's scale.
[[nodiscard]] double flashFillAlpha(double t);
[[nodiscard]] double flashRingIntensity(double t);
[[nodiscard]] double flashPulseScale(double t);

// Draws a highlight over its child: a ring (a 2-pixel border with a glow) or a
// fill that fades, with an optional pulse that swells the whole briefly. A new
// token restarts it; the same token keeps it as it is.
class FlashHighlight final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool ring = false;
        int token = 0;
        double borderRadius = 0;
        bool pulse = false;
        // The overlay's distances from the child's edges.
        QMargins inset = {};
    };

    FlashHighlight(QWidget* child, Options options, QWidget* parent = nullptr);

    void setToken(int token);
    [[nodiscard]] double value() const { return _t; }
    [[nodiscard]] QWidget* child() const { return _child; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Overlay;
    class Pulse;
    void restart();
    void start();
    void apply(double t);

    Options _o;
    QPointer<QWidget> _child;
    Overlay* _overlay;
    Pulse* _pulse = nullptr;
    QVariantAnimation* _animation;
    double _t = 1;
    bool _pending = false;
};

} // namespace app
