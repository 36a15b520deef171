/*
 * Paints rounded outlines, soft shadows and circular progress with QPainter, and gives painted
 * buttons their hover, focus and press state. A shadow begins as a rounded path that is rasterised
 * and blurred into a black alpha mask; the mask is cached by geometry, tinted per call and drawn
 * shifted back by the padding it was built with. Elevation shadows are two such shadows on top of
 * each other. The spinner feeds the progress painter from a looping animation that runs between
 * show and hide. The mask cache is an unlocked static, so shadows must be painted from one thread.
 */
#include "mosswick/src/surface_painting.h"

#include <QCache>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mosswick {

QPainterPath roundedPath(const QRectF& r, CornerRadii radii)
{
    // Half the shorter side is the limit, so neighbouring arcs cannot overlap: radius 30 in a
    // 100x20 rectangle becomes 10. The rectangle must not have a negative side, because std::clamp
    // needs its upper bound to be at least 0.
    const auto clampR = [&r](double v) { return std::clamp(v, 0.0, std::min(r.width(), r.height()) / 2); };
    const double tl = clampR(radii.topLeft);
    const double tr = clampR(radii.topRight);
    const double br = clampR(radii.bottomRight);
    const double bl = clampR(radii.bottomLeft);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    if (tr > 0) {
        // Qt measures angles counter-clockwise from three o'clock, so each corner starts where its
        // incoming edge ends and sweeps -90 to go clockwise. With a zero radius the arc is skipped
        // and the line ends make a sharp corner.
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
    }
    path.lineTo(r.right(), r.bottom() - br);
    if (br > 0) {
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
    }
    path.lineTo(r.left() + bl, r.bottom());
    if (bl > 0) {
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    }
    path.lineTo(r.left(), r.top() + tl);
    if (tl > 0) {
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
    }
    path.closeSubpath();
    return path;
}

namespace {

// Three box blurs approximate a Gaussian (the sum of their variances is sigma²).
void boxBlurAlpha(std::vector<float>& a, int w, int h, int radius)
{
    if (radius <= 0) {
        return;
    }
    std::vector<float> tmp(a.size());
    const float norm = 1.0F / static_cast<float>(2 * radius + 1);
    for (int y = 0; y < h; ++y) {
        // A running sum: it is filled once for x = 0, then each step adds one sample and drops
        // one, so the cost does not grow with the radius. Indices outside the row repeat the edge
        // pixel; with radius 2 the first sum is 3*a[0] + a[1] + a[2].
        float sum = 0;
        for (int x = -radius; x <= radius; ++x) {
            sum += a[static_cast<size_t>(y * w + std::clamp(x, 0, w - 1))];
        }
        for (int x = 0; x < w; ++x) {
            tmp[static_cast<size_t>(y * w + x)] = sum * norm;
            sum += a[static_cast<size_t>(y * w + std::min(x + radius + 1, w - 1))];
            sum -= a[static_cast<size_t>(y * w + std::max(x - radius, 0))];
        }
    }
    // The vertical pass reads tmp and writes a. Two buffers are needed because a sample leaving
    // the window must still have the value it entered with.
    for (int x = 0; x < w; ++x) {
        float sum = 0;
        for (int y = -radius; y <= radius; ++y) {
            sum += tmp[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + x)];
        }
        for (int y = 0; y < h; ++y) {
            a[static_cast<size_t>(y * w + x)] = sum * norm;
            sum += tmp[static_cast<size_t>(std::min(y + radius + 1, h - 1) * w + x)];
            sum -= tmp[static_cast<size_t>(std::max(y - radius, 0) * w + x)];
        }
    }
}

QImage blurredMask(QSizeF size, CornerRadii radii, double sigma, qreal dpr)
{
    static QCache<QString, QImage> cache(64);
    // The colour is not in the key: the mask is black, so one entry serves every tint. Anything
    // new that changes the mask's pixels must be added here.
    const QString key = QStringLiteral("%1x%2/%3,%4,%5,%6/%7@%8")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radii.topLeft)
                            .arg(radii.topRight)
                            .arg(radii.bottomRight)
                            .arg(radii.bottomLeft)
                            .arg(sigma)
                            .arg(dpr);
    if (const QImage* hit = cache.object(key)) {
        return *hit;
    }
    // Three sigmas of padding give the blur room to fade out. paintRoundedShadow computes the same
    // margin to place the image, so the two must change together. A 100x40 shape with sigma 2 at
    // ratio 2 gets a margin of 6 and a 224x104 image.
    const double margin = std::ceil(sigma * 3);
    const int w = static_cast<int>(std::ceil((size.width() + 2 * margin) * dpr));
    const int h = static_cast<int>(std::ceil((size.height() + 2 * margin) * dpr));
    QImage shape(w, h, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.fillPath(roundedPath(QRectF(QPointF(margin, margin), size), radii), Qt::black);
    }
    std::vector<float> alpha(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            alpha[static_cast<size_t>(y * w + x)] = static_cast<float>(qAlpha(line[x]));
        }
    }
    const double s = sigma * dpr;
    // A box of radius r has variance ((2r+1)² - 1) / 12, so three passes reach s² when 2r+1 =
    // sqrt(4s² + 1). For s = 4 that gives r = 3.53, rounded to 4. Below about 0.87 device pixels r
    // rounds to 0 and the mask stays unblurred.
    const int box = std::max(0, static_cast<int>(std::lround((std::sqrt(4.0 * s * s + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlurAlpha(alpha, w, h, box);
    }
    QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int v = std::clamp(static_cast<int>(alpha[static_cast<size_t>(y * w + x)] + 0.5F), 0, 255);
            line[x] = qRgba(0, 0, 0, v);
        }
    }
    mask.setDevicePixelRatio(dpr);
    // The cache owns its own QImage and may evict it later, so callers get a value that shares the
    // pixels, not a pointer into the cache.
    cache.insert(key, new QImage(mask));
    return mask;
}

} // namespace

void paintRoundedShadow(QPainter& painter, const QRectF& rect, CornerRadii radii, QColor color, double sigma,
                        QPointF offset)
{
    // Leaving on an empty rectangle also keeps the bound of the clamp in roundedPath from going
    // below 0.
    if (color.alpha() == 0 || rect.isEmpty()) {
        return;
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage mask = blurredMask(rect.size(), radii, sigma, dpr);
    // Tint the cached black mask with the shadow colour.
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(dpr);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(0, 0, mask);
        // SourceIn keeps the colour only where the mask has alpha and multiplies the two: a
        // half-transparent colour over half mask alpha ends at about a quarter.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), color);
    }
    const double margin = std::ceil(sigma * 3);
    painter.drawImage(rect.topLeft() + offset - QPointF(margin, margin), tinted);
}

void paintElevationShadow(QPainter& painter, const QRectF& rect, CornerRadii radii, double elevation,
                          QColor shadowColor)
{
    if (elevation <= 0) {
        return;
    }
    // A key light above the surface and a softer ambient one, sized by elevation.
    QColor key = shadowColor;
    key.setAlphaF(shadowColor.alphaF() * 0.75F);
    QColor ambient = shadowColor;
    ambient.setAlphaF(shadowColor.alphaF() * 0.45F);
    // Elevation 8 gives an ambient sigma of 7.2 with no offset, then a key shadow over it with
    // sigma 4.4, moved 4 down.
    paintRoundedShadow(painter, rect, radii, ambient, elevation * 0.9, QPointF(0, 0));
    paintRoundedShadow(painter, rect, radii, key, elevation * 0.55, QPointF(0, elevation * 0.5));
}

void paintCircularProgress(QPainter& painter, const QRectF& box, QColor color, double strokeWidth, double phase)
{
    // The arc grows and shrinks while the whole indicator turns, as the toolkit's does.
    const double cycle = phase - std::floor(phase);
    // In the first half of a cycle the head runs ahead to 270 degrees while the tail waits; in the
    // second half the tail catches up.
    const double grow = cycle < 0.5 ? cycle * 2 : 1.0;
    const double shrink = cycle < 0.5 ? 0.0 : (cycle - 0.5) * 2;
    const auto ease = [](double t) { return t * t * (3 - 2 * t); };
    const double head = ease(grow) * 270.0;
    const double tail = ease(shrink) * 270.0;
    const double rotation = cycle * 360.0 * 1.5 + tail;
    // The floor of 10 degrees keeps a short arc visible when head and tail meet.
    const double sweep = std::max(10.0, head - tail);
    QPen pen(color, strokeWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    const double inset = strokeWidth / 2;
    const QRectF arcRect = box.adjusted(inset, inset, -inset, -inset);
    // drawArc counts sixteenths of a degree, counter-clockwise from three o'clock, hence the 90
    // and the negative sweep. At cycle 0.25 head, rotation and sweep are all 135, so the arc
    // starts at -45 degrees and spans -135.
    painter.drawArc(arcRect, static_cast<int>((90.0 - rotation) * 16), static_cast<int>(-sweep * 16));
    painter.restore();
}

void paintDeterminateCircularProgress(QPainter& painter, const QRectF& box, QColor color, double strokeWidth,
                                      double value, double rotation)
{
    QPen pen(color, strokeWidth);
    // Flat caps end the arc exactly at the value; square ones would add half a stroke at both
    // ends.
    pen.setCapStyle(Qt::FlatCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.translate(box.center());
    painter.rotate(rotation);
    painter.translate(-box.center());
    const double inset = strokeWidth / 2;
    const QRectF arcRect = box.adjusted(inset, inset, -inset, -inset);
    // A value outside 0..1 is clamped. 0.25 gives a span of -1440 sixteenths, a quarter turn
    // clockwise from the top.
    painter.drawArc(arcRect, 90 * 16, -static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 360 * 16)));
    painter.restore();
}

CircularSpinner::CircularSpinner(double diameter, double strokeWidth, QWidget* parent)
    : QWidget(parent)
    , _diameter(diameter)
    , _stroke(strokeWidth)
    , _animation(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    // One run of the animation covers two cycles of 1333 ms, because paintEvent doubles the phase
    // and the painter uses only its fractional part.
    _animation->setDuration(1333 * 2);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _phase = v.toDouble();
        update();
    });
}

void CircularSpinner::setColor(QColor color)
{
    _color = color;
    update();
}

QSize CircularSpinner::sizeHint() const
{
    const int d = static_cast<int>(std::ceil(_diameter));
    return {d, d};
}

void CircularSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor c = _color.isValid() ? _color : palette().color(QPalette::WindowText);
    paintCircularProgress(p, QRectF(0, 0, _diameter, _diameter), c, _stroke, _phase * 2);
}

void CircularSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _animation->start();
}

void CircularSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing turns while it cannot be seen.
    _animation->stop();
}

TapTarget::TapTarget(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

double TapTarget::stateLayerOpacity() const
{
    if (!isEnabled()) {
        return 0;
    }
    if (isDown()) {
        return kPressOverlay;
    }
    // Press outranks focus and focus outranks hover; the opacities are not added up. A control
    // that Tab cannot reach shows no focus layer even when it has the focus.
    if (hasFocus() && (focusPolicy() & Qt::TabFocus)) {
        return kFocusOverlay;
    }
    return _hovered ? kHoverOverlay : 0;
}

void TapTarget::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TapTarget::leaveEvent(QEvent* event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TapTarget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled control shows the plain arrow.
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    QAbstractButton::changeEvent(event);
}

bool hasButtonSemantics(const QWidget* widget)
{
    // An explicit mark wins (an inert row is a QAbstractButton that is no button to anyone).
    const QVariant mark = widget->property("mosswickButton");
    // A property that was never set reads as an invalid QVariant, which is how a stored false
    // differs from no mark at all.
    if (mark.isValid()) {
        return mark.toBool();
    }
    return qobject_cast<const QAbstractButton*>(widget) != nullptr;
}

void setButtonSemantics(QWidget* widget, bool on)
{
    widget->setProperty("mosswickButton", on);
}

} // namespace mosswick
