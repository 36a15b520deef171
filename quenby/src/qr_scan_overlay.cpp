/*
 * Draws a dark shade with a clear rounded square in the middle, four accent corner marks and a
 * line of hint text. QrScanOverlay paints in two steps: QrOverlayPainter does the shade and marks,
 * then the hint goes on top. Both take their geometry from the same window side, so the hint's
 * position follows the window.
 */
#include "quenby/src/qr_scan_overlay.h"

#include "mosswick/src/theme.h"

#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace quenby {

namespace {

// One corner mark: a leg, a quarter circle that follows the window's corner, a leg.
QPainterPath cornerMark(QPointF from, QPointF arcStart, QRectF arcBox, double startAngle, QPointF to)
{
    QPainterPath path(from);
    path.lineTo(arcStart);
    // Clockwise on screen is a negative sweep in Qt's angles.
    path.arcTo(arcBox, startAngle, -90);
    path.lineTo(to);
    return path;
}

} // namespace

QRectF QrOverlayPainter::window(QSizeF canvas) const
{
    // On a 400 × 800 canvas a side of 250 gives a left edge of 75 and a top edge of 275.
    return {canvas.width() / 2 - _side / 2, canvas.height() / 2 - _side / 2, _side, _side};
}

void QrOverlayPainter::paint(QPainter& painter, QSizeF canvas) const
{
    const QRectF w = window(canvas);
    const double r = kQrWindowCornerRadius;
    // The shade goes into a layer of its own, from which the window is cleared.
    {
        // The layer is sized in device pixels to stay sharp on dense screens: a 400 × 800 canvas
        // at ratio 2 needs 800 × 1600. Setting the ratio on the pixmap lets the drawing below keep
        // using logical coordinates.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        QPixmap layer((canvas * dpr).toSize());
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        QPainter shade(&layer);
        shade.setRenderHint(QPainter::Antialiasing);
        shade.fillRect(QRectF(QPointF(0, 0), canvas), QColor(0, 0, 0, kQrShadeAlpha));
        // Clear mode erases whatever it covers. Used directly on `painter` it would also remove
        // what was already drawn there.
        shade.setCompositionMode(QPainter::CompositionMode_Clear);
        QPainterPath hole;
        hole.addRoundedRect(w, r, r);
        shade.fillPath(hole, Qt::transparent);
        // Painting on the pixmap has to end before the pixmap is drawn from.
        shade.end();
        painter.drawPixmap(QPointF(0, 0), layer);
    }
    QPen pen(_accent, kQrCornerStroke);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // Saved and restored so that the caller's pen, brush and render hints survive.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Measured from the square's sharp corner: 28 + 16 = 44, of which 16 is the curve and 28 stays
    // straight.
    const double leg = kQrCornerLeg + r;
    const double l = w.left();
    const double t = w.top();
    const double rt = w.right();
    const double b = w.bottom();
    const double d = 2 * r;
    // The marks run clockwise from the top left. Qt counts angles anticlockwise from three
    // o'clock, so this arc starts at 180, the left of its box, and sweeps -90 to the top, ending
    // at (l + r, t), where the second leg begins.
    painter.drawPath(cornerMark({l, t + leg}, {l, t + r}, {l, t, d, d}, 180, {l + leg, t}));
    painter.drawPath(cornerMark({rt - leg, t}, {rt - r, t}, {rt - d, t, d, d}, 90, {rt, t + leg}));
    painter.drawPath(cornerMark({rt, b - leg}, {rt, b - r}, {rt - d, b - d, d, d}, 0, {rt - leg, b}));
    painter.drawPath(cornerMark({l + leg, b}, {l + r, b}, {l, b - d, d, d}, 270, {l, b - leg}));
    painter.restore();
}

double qrHintTop(double availableHeight, double windowSide)
{
    // A height of 800 with a side of 250 gives 275 - 28 = 247. At a height of 300 the sum is -3,
    // so the minimum of 16 applies.
    return std::max((availableHeight - windowSide) / 2 - kQrHintGap, kQrHintMinTop);
}

QrScanOverlay::QrScanOverlay(double windowSide, QString hint, QColor accent, QWidget* parent)
    : QWidget(parent), _painter(windowSide, accent), _side(windowSide), _hint(std::move(hint))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("qrScanOverlay"));
}

void QrScanOverlay::setHint(const QString& hint)
{
    _hint = hint;
    update();
}

QRectF QrScanOverlay::hintRect() const
{
    // Must be the same style and font as in paintEvent, or the measured height would not fit the
    // drawn text.
    const mosswick::TextStyle style = mosswick::AppTheme::of(this).textTheme.bodyMedium;
    const QFontMetricsF metrics(style.font(1.0, _hint));
    // A widget narrower than both margins would give a negative width.
    const double width = std::max(0.0, double(this->width()) - 2 * kQrHintSideMargin);
    // The height of 10000 is only room to wrap in; the bounding rectangle returns the height the
    // text really takes.
    const QRectF bound = metrics.boundingRect(QRectF(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, _hint);
    return {kQrHintSideMargin, qrHintTop(height(), _side), width, bound.height()};
}

void QrScanOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    _painter.paint(painter, size());
    const mosswick::TextStyle style = mosswick::AppTheme::of(this).textTheme.bodyMedium;
    painter.setFont(style.font(1.0, _hint));
    painter.setPen(Qt::white);
    painter.drawText(hintRect(), int(Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap), _hint);
}

} // namespace quenby
