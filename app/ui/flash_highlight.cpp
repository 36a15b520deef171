/*
 * Paints a fading highlight over a child widget, driven by one progress value that runs from 0 to
 * 1. A new token leads to restart(), which rewinds to 0 and either starts the animation or leaves
 * it pending for showEvent(). Each animation tick reaches apply(), which hands the value to the
 * overlay and, when there is one, to the pulse effect. The overlay is a sibling laid over the
 * child, while the pulse is an effect on the whole widget, so it scales both together. Value 1 is
 * the resting state.
 */
#include "app/ui/flash_highlight.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/list_selection.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace app {

namespace {

// The cubic Bézier timing curve (0.42, 0, 1, 1).
const QEasingCurve& easeInCurve()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

double easeOut(double t)
{
    return mosswick::easeOutCurve().valueForProgress(std::clamp(t, 0.0, 1.0));
}

double easeIn(double t)
{
    return easeInCurve().valueForProgress(std::clamp(t, 0.0, 1.0));
}

QColor highlight(double alpha)
{
    QColor c = QColor::fromRgba(kFlashHighlightColor);
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

} // namespace

double flashFillAlpha(double t)
{
    return (1 - easeOut(t)) * 0.35;
}

double flashRingIntensity(double t)
{
    // Rises during the first tenth and fades over the other nine, meeting at 1. At t = 0.55 the
    // fade is half way: (0.55 - 0.1) / 0.9 = 0.5.
    return t < 0.1 ? easeOut(t / 0.1) : 1 - easeIn((t - 0.1) / 0.9);
}

double flashPulseScale(double t)
{
    // One half sine wave in the first quarter: t = 0.125 gives c = 0.5 and the peak of 1.07. From
    // t = 0.25 on c stays 1, and sin(pi), about 1e-16, is lost in the sum, so the result is
    // exactly 1.
    const double c = std::clamp(t / 0.25, 0.0, 1.0);
    return 1 + 0.07 * std::sin(std::numbers::pi * c);
}

// The decoration over the child; it takes no input.
class FlashHighlight::Overlay final : public QWidget
{
public:
    Overlay(const Options& o, QWidget* parent) : QWidget(parent), _o(o)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setValue(double t)
    {
        _t = t;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (_t >= 1) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A widget cannot paint outside its own rectangle, so the overlay is kGlow larger on each
        // side and the decorated box is found by shrinking it again.
        const QRectF box = QRectF(rect()).adjusted(kGlow, kGlow, -kGlow, -kGlow);
        if (!_o.ring) {
            p.setPen(Qt::NoPen);
            p.setBrush(highlight(flashFillAlpha(_t)));
            p.drawRoundedRect(box, _o.borderRadius, _o.borderRadius);
            return;
        }
        const double i = flashRingIntensity(_t);
        // The glow: blur 6, spread 1, drawn as fading rings outside the border.
        for (int step = kGlow; step >= 1; --step) {
            // Falls from 1 at step 1 to 1/7 at step 7. Squared and halved, that gives an alpha of
            // 0.225 * i next to the border and about 0.005 * i at the outermost ring.
            const double falloff = 1.0 - static_cast<double>(step - 1) / kGlow;
            p.setPen(QPen(highlight(0.45 * i * falloff * falloff / 2), 1));
            p.setBrush(Qt::NoBrush);
            const QRectF ring = box.adjusted(-step, -step, step, step);
            p.drawRoundedRect(ring, _o.borderRadius + step, _o.borderRadius + step);
        }
        p.setPen(QPen(highlight(0.9 * i), 2));
        // The 2-pixel pen is centred on its path, so moving the path in by 1 keeps the stroke
        // inside the box. The radius shrinks with it, but not below 0 for square corners.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), std::max(0.0, _o.borderRadius - 1),
                          std::max(0.0, _o.borderRadius - 1));
    }

public:
    // Room for the glow around the overlay's box.
    static constexpr int kGlow = 7;

private:
    Options _o;
    double _t = 1;
};

// Scales the whole about its centre while it pulses.
class FlashHighlight::Pulse final : public QGraphicsEffect
{
public:
    using QGraphicsEffect::QGraphicsEffect;
    void setScale(double s)
    {
        _s = s;
        update();
    }
    [[nodiscard]] QRectF boundingRectFor(const QRectF& rect) const override
    {
        const double grow = std::max(0.0, _s - 1);
        // Half of the growth goes to each side: a source 200 wide at scale 1.07 gets 7 more on the
        // left and 7 on the right.
        return rect.adjusted(-rect.width() * grow / 2, -rect.height() * grow / 2, rect.width() * grow / 2,
                             rect.height() * grow / 2);
    }

protected:
    void draw(QPainter* painter) override
    {
        // The exact comparison works because flashPulseScale() ends at exactly 1; the source is
        // then drawn directly, without going through a scaled pixmap.
        if (_s == 1) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        // The pixmap's size is in device pixels: 400 pixels at a ratio of 2 cover 200 logical
        // units, the units the painter works in.
        const QRectF box(offset, QSizeF(pixmap.size()) / pixmap.devicePixelRatio());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(box.center());
        painter->scale(_s, _s);
        painter->translate(-box.center());
        painter->drawPixmap(box.topLeft(), pixmap);
        painter->restore();
    }

private:
    double _s = 1;
};

FlashHighlight::FlashHighlight(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), _o(options), _child(child), _overlay(new Overlay(options, this)),
      _animation(new QVariantAnimation(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // The overlay was created before the layout took the child in, so the child would otherwise be
    // stacked above it.
    _overlay->raise();
    if (_o.pulse) {
        _pulse = new Pulse(this);
        setGraphicsEffect(_pulse);
    }
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { apply(v.toDouble()); });
    restart();
}

void FlashHighlight::setToken(int token)
{
    if (token == _o.token) {
        return;
    }
    _o.token = token;
    restart();
}

void FlashHighlight::restart()
{
    // Starting a running QVariantAnimation does nothing, so it has to be stopped for the next
    // start to begin at 0.
    _animation->stop();
    apply(0);
    // The window says whether it animates, so the highlight starts once it is shown there.
    _pending = true;
    if (isVisible()) {
        start();
    }
}

void FlashHighlight::start()
{
    _pending = false;
    // The duration is asked for at each start, once the widget is shown. If it is 0, the highlight
    // jumps to its resting state and nothing flashes.
    _animation->setDuration(mosswick::animationDuration(this, kFlashHighlightMs));
    if (_animation->duration() == 0) {
        apply(1);
        return;
    }
    _animation->start();
}

void FlashHighlight::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_pending) {
        start();
    }
}

void FlashHighlight::apply(double t)
{
    _t = t;
    _overlay->setValue(t);
    if (_pulse) {
        _pulse->setScale(flashPulseScale(t));
    }
}

void FlashHighlight::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int g = Overlay::kGlow;
    // Insets move the edges inwards and the glow moves them out again. With a left inset of 4 the
    // overlay starts at x = -3, and its box, 7 further in, at x = 4.
    _overlay->setGeometry(rect().adjusted(_o.inset.left() - g, _o.inset.top() - g, g - _o.inset.right(),
                                          g - _o.inset.bottom()));
    _overlay->raise();
}

} // namespace app
