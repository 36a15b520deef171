/*
 * Plays the entry of a bubble by drawing it through a graphics effect. An animation runs from 0 to
 * 1, frameAt() turns each value into opacity, offset and scale, and the effect stores that frame
 * and repaints the widget with it. Showing and hiding merely resume and pause the animation, so
 * progress is never restarted.
 */
#include "mosswick/src/emoji/bubble_appear_animation.h"

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace detail {

// Paints the child at the frame's opacity, offset and scale; the child itself keeps
// its place and size, so the layout around it does not move.
class BubbleAppearEffect final : public QGraphicsEffect
{
public:
    BubbleAppearEffect(Qt::Alignment alignment, QObject* parent) : QGraphicsEffect(parent), _alignment(alignment) {}

    void setFrame(BubbleAppearAnimation::Frame frame)
    {
        _frame = frame;
        update();
    }
    [[nodiscard]] BubbleAppearAnimation::Frame frame() const { return _frame; }

    [[nodiscard]] QRectF boundingRectFor(const QRectF& rect) const override
    {
        // Room for the overshoot of the scale.
        const double margin = std::max(rect.width(), rect.height()) * 0.1;
        // The scale peaks near 1.06, and with the pivot on one edge all of that growth goes to the
        // opposite side, within the 10 % margin. The extra 16 below cover the starting offset: a
        // 200 by 50 bubble gets 20 on three sides and 36 at the bottom.
        return rect.adjusted(-margin, -margin, margin, margin + 16);
    }

protected:
    void draw(QPainter* painter) override
    {
        // The finished frame is exactly 1, 1 and 0, so a bubble at rest is drawn directly, without
        // the detour through a pixmap.
        if (_frame.opacity >= 1 && _frame.scale == 1 && _frame.offsetY == 0) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        // The point that stays fixed while the bubble grows: a left-aligned one grows out of its
        // left edge, and a direction without a flag uses the centre.
        const QPointF pivot(_alignment.testFlag(Qt::AlignLeft)    ? source.left()
                            : _alignment.testFlag(Qt::AlignRight) ? source.right()
                                                                  : source.center().x(),
                            _alignment.testFlag(Qt::AlignTop)      ? source.top()
                            : _alignment.testFlag(Qt::AlignBottom) ? source.bottom()
                                                                   : source.center().y());
        painter->save();
        painter->setOpacity(painter->opacity() * _frame.opacity);
        // Applied before the scale, so the offset stays in unscaled pixels. The three calls after
        // it scale about the pivot.
        painter->translate(0, _frame.offsetY);
        painter->translate(pivot);
        painter->scale(_frame.scale, _frame.scale);
        painter->translate(-pivot);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    Qt::Alignment _alignment;
    BubbleAppearAnimation::Frame _frame;
};

} // namespace detail

BubbleAppearAnimation::Frame BubbleAppearAnimation::frameAt(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // At t = 0.3 the cubic leaves 0.7³ = 0.343 of the way, an offset of about 5.5 pixels, while
    // opacity is at 0.5. Opacity is full from t = 0.6, or 228 ms; the scale passes 1 before it
    // settles there.
    const double rise = 1 - std::pow(1 - t, 3);
    const double grow = QEasingCurve(QEasingCurve::OutBack).valueForProgress(t);
    return {std::clamp(t / 0.6, 0.0, 1.0), 16 * (1 - rise), 0.4 + 0.6 * grow};
}

BubbleAppearAnimation::BubbleAppearAnimation(QWidget* child, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), _child(child), _alignment(alignment), _animation(new QVariantAnimation(this)),
      _effect(new detail::BubbleAppearEffect(alignment, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_child);
    // A default frame is the finished look; without this the bubble could appear complete before
    // the entry begins.
    _effect->setFrame(frameAt(0));
    setGraphicsEffect(_effect);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(kDurationMs);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _effect->setFrame(frameAt(value.toDouble())); });
    connect(_animation, &QVariantAnimation::finished, this, [this] { _effect->setFrame(frameAt(1)); });
    _animation->start();
}

BubbleAppearAnimation::~BubbleAppearAnimation() = default;

void BubbleAppearAnimation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A finished animation is stopped, not paused, so showing the bubble again does not replay its
    // entry.
    if (_animation->state() == QAbstractAnimation::Paused) {
        _animation->resume();
    }
}

void BubbleAppearAnimation::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (_animation->state() == QAbstractAnimation::Running) {
        _animation->pause();
    }
}

BubbleAppearAnimation::Frame BubbleAppearAnimation::currentFrame() const
{
    return _effect->frame();
}

} // namespace mosswick
