/*
 * Shows one-time codes in two tappable widgets: a full view that works out its own code, and a
 * pill that displays what it is given. For the view, totpCodeStateAt turns parameters and a time
 * into one snapshot, which refresh stores on a timer. Painting, sizing, hit testing and clicks all
 * read that snapshot instead of the clock, so they agree with each other between ticks. The pill
 * has no timer here and changes only through setCode.
 */
#include "mosswick/src/totp_views.h"

#include "base/clock.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

// Used for both measuring and painting, so the height reserved for the code matches the row drawn.
TextStyle codeStyle(const QWidget* w)
{
    TextStyle s = AppTheme::of(w).textTheme.displaySmall.withWeight(600);
    s.letterSpacing = kTotpCodeLetterSpacing;
    return s;
}

// Text wider than the box is shortened with an ellipsis. The font and pen stay set on the painter
// afterwards.
void drawCentred(QPainter& p, const QRectF& box, const QString& text, const QFont& font, QColor color)
{
    p.setFont(font);
    p.setPen(color);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width());
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace

// Missing parameters and an undecodable secret both give the default state, which the view shows
// as having no code.
TotpCodeState totpCodeStateAt(const std::optional<TotpParams>& params, const QDateTime& now)
{
    TotpCodeState s;
    if (!params) {
        return s;
    }
    try {
        s.code = params->codeAt(now);
        s.secondsLeft = params->secondsLeftAt(now);
        // The share of the period still left: 15 of 30 seconds gives 0.5. At least one second is
        // always left, so it stays above 0.
        s.progress = static_cast<double>(s.secondsLeft) / params->period();
        // The following code is worked out only near the end of the step. Adding one full period
        // lands in the next step wherever `now` lies: with period 30, second 59 is step 1 and
        // second 89 is step 2.
        if (s.secondsLeft <= kTotpWarnSeconds) {
            s.next = params->codeAt(now.addSecs(params->period()));
        }
    } catch (const TotpFormatError&) {
        // An invalid stored secret: no code at all.
        return TotpCodeState{};
    }
    return s;
}

// --- TotpCodeView ----------------------------------------------------------

TotpCodeView::TotpCodeView(std::optional<TotpParams> params, std::function<void(const QString&)> onCopy,
                           TotpCodeViewTexts texts, QWidget* parent)
    : TapTarget(parent), _params(std::move(params)), _onCopy(std::move(onCopy)), _texts(std::move(texts))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Hands over the plain code of the last refresh, without the blank that formatTotpCode adds
    // for display.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_state.code && _onCopy) {
            _onCopy(*_state.code);
        }
    });
    // Fills the state at once, so size hints and accessibility texts are right before the first
    // show.
    refresh();
}

TotpCodeView::~TotpCodeView() = default;

void TotpCodeView::showEvent(QShowEvent* event)
{
    TapTarget::showEvent(event);
    // Later shows find the timer already set and do not start a second one. Ticks while hidden do
    // no work, which is why the refresh below is needed to catch up when the view reappears.
    if (!_tick) {
        _tick = KitContext::of(this).timers().startPeriodic(std::chrono::milliseconds(kTotpTickMs), [this] {
            if (isVisible()) {
                refresh();
            }
        });
    }
    refresh();
}

void TotpCodeView::refresh()
{
    const KitContext* kit = KitContext::find(this);
    // Without a kit context the system time is used, so refresh also works in the constructor,
    // where one may not be found.
    const QDateTime now = kit ? kit->clock().now() : QDateTime::currentDateTime();
    const bool had = _state.code.has_value();
    _state = totpCodeStateAt(_params, now);
    const bool has = _state.code.has_value();
    setEnabled(has);
    setCursor(has ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(has ? _texts.copyLabel : QString());
    setAccessibleName(has ? _texts.copyLabel : QString::fromUtf16(kTotpNoCode));
    setAccessibleDescription(has ? formatTotpCode(*_state.code) : QString());
    // The height depends only on whether there is a code, since sizeHint adds rows for it. A
    // change from one code to the next needs a repaint but no new layout.
    if (had != has) {
        updateGeometry();
    }
    update();
}

QString TotpCodeView::statusText() const
{
    if (!_state.code) {
        return {};
    }
    if (!_state.warns()) {
        // The text callbacks are optional, and a missing one leaves the status row empty. The row
        // keeps its height, so the layout does not jump.
        return _texts.expiresIn ? _texts.expiresIn(_state.secondsLeft) : QString();
    }
    return _texts.nextCode && _state.next ? _texts.nextCode(formatTotpCode(*_state.next)) : QString();
}

QColor TotpCodeView::barColor() const
{
    return QColor::fromRgba(_state.warns() ? kTotpWarnColor : kTotpBarColor);
}

int TotpCodeView::lineHeight(const TextStyle& style) const
{
    // Rounds up to whole pixels, so 20.3 takes 21. sizeHint and paintEvent both use it, which
    // keeps their row sums equal.
    return static_cast<int>(std::ceil(style.lineHeight(textScaleOf(this))));
}

QSize TotpCodeView::sizeHint() const
{
    const TextTheme& t = AppTheme::of(this).textTheme;
    // Must add up the same rows and gaps as paintEvent. Without a code that is one gap and the
    // code row; with one, the caption, status and bar come with two further gaps.
    int h = 2 * kTotpViewPadding + kTotpViewGap + lineHeight(codeStyle(this));
    if (_state.code) {
        h += lineHeight(t.bodySmall) + kTotpViewGap + lineHeight(t.bodyMedium) + kTotpViewGap + kTotpBarHeight;
    }
    return {240, h};
}

QSize TotpCodeView::minimumSizeHint() const
{
    // The width may shrink to the padding because texts are elided, but the height cannot, as rows
    // have fixed heights.
    return {2 * kTotpViewPadding, sizeHint().height()};
}

bool TotpCodeView::hitButton(const QPoint& pos) const
{
    // Without a code no position counts as a hit, so the view cannot be pressed with the mouse.
    return _state.code && rect().contains(pos);
}

void TotpCodeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    const TextTheme& t = theme.textTheme;
    const double scale = textScaleOf(this);
    if (_state.code) {
        if (const double overlay = stateLayerOpacity(); overlay > 0) {
            p.fillPath(roundedPath(QRectF(rect()), CornerRadii::all(kTotpTapRadius)), withAlpha(onSurfaceOf(this), overlay));
        }
    }
    const double w = width() - 2.0 * kTotpViewPadding;
    double y = kTotpViewPadding;
    // Returns the next row's box and moves `y` below it. Call it once per row, from top to bottom;
    // a second call for the same row would push everything after it down.
    auto line = [&](const TextStyle& style) {
        const QRectF box(kTotpViewPadding, y, w, lineHeight(style));
        y += box.height();
        return box;
    };
    if (_state.code) {
        drawCentred(p, line(t.bodySmall), _texts.tapToCopy, t.bodySmall.font(scale, _texts.tapToCopy), ListColors::secondary(this));
    }
    y += kTotpViewGap;
    // Codes read left to right in every language.
    const QString code = _state.code ? formatTotpCode(*_state.code) : QString::fromUtf16(kTotpNoCode);
    p.setLayoutDirection(Qt::LeftToRight);
    drawCentred(p, line(codeStyle(this)), code, codeStyle(this).font(scale),
                _state.code ? onSurfaceOf(this) : theme.disabledColor());
    // Back to the widget's own direction, so the status text below follows the language again.
    p.setLayoutDirection(layoutDirection());
    // sizeHint reserves no room for the status and bar in this case.
    if (!_state.code) {
        return;
    }
    y += kTotpViewGap;
    drawCentred(p, line(t.bodyMedium), statusText(), t.bodyMedium.font(scale, statusText()),
                _state.warns() ? QColor::fromRgba(kTotpWarnColor) : ListColors::secondary(this));
    y += kTotpViewGap;
    const QRectF track(kTotpViewPadding, y, w, kTotpBarHeight);
    QPainterPath clip = roundedPath(track, CornerRadii::all(kTotpBarRadius));
    p.fillPath(clip, withAlpha(onSurfaceOf(this), kTotpTrackAlpha));
    p.save();
    // The fill is a plain rectangle, and the clip gives it the track's rounded ends. The save and
    // restore around it keep the clip from affecting later drawing.
    p.setClipPath(clip);
    const double filled = std::clamp(_state.progress, 0.0, 1.0) * w;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The fill is anchored where reading starts, so it shrinks towards the left edge, or towards
    // the right edge in right-to-left layouts. With a width of 200 and progress 0.25 it covers 50
    // pixels.
    p.fillRect(QRectF(rtl ? track.right() - filled : track.left(), y, filled, kTotpBarHeight), barColor());
    p.restore();
}

// --- TotpCodePill ----------------------------------------------------------

TotpCodePill::TotpCodePill(Options options, QWidget* parent) : TapTarget(parent), _o(std::move(options))
{
    setToolTip(_o.tooltip);
    setAccessibleName(_o.tooltip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_o.code && _o.onTap) {
            _o.onTap();
        }
    });
    // Applies the enabled state and cursor for the initial options. The argument is the pill's own
    // field, so setCode assigns it to itself, which changes nothing.
    setCode(_o.code, _o.secondsLeft);
}

// The owner must call this whenever the code or the seconds change. The period is not passed and
// stays as given in the options.
void TotpCodePill::setCode(const std::optional<QString>& code, int secondsLeft)
{
    _o.code = code;
    _o.secondsLeft = secondsLeft;
    // A code without a tap handler is still shown, but the pill is disabled and keeps the plain
    // arrow cursor.
    setEnabled(code.has_value() && static_cast<bool>(_o.onTap));
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

QColor TotpCodePill::accentColor() const
{
    return QColor::fromRgba(warns() ? kTotpWarnColor : kTotpBarColor);
}

QSize TotpCodePill::sizeHint() const
{
    const TextTheme& t = AppTheme::of(this).textTheme;
    const double scale = textScaleOf(this);
    TextStyle style = t.titleMedium.withWeight(600);
    // The placeholder is drawn without background, padding or ring, so only its text is measured.
    if (!_o.code) {
        return {static_cast<int>(std::ceil(oneLineWidth(QString::fromUtf16(kTotpNoCode), t.titleMedium, scale))),
                static_cast<int>(std::ceil(t.titleMedium.lineHeight(scale)))};
    }
    style.letterSpacing = kTotpPillLetterSpacing;
    const int text = static_cast<int>(std::ceil(oneLineWidth(formatTotpCode(*_o.code), style, scale)));
    // The taller of ring and text sets the height, so a large text scale makes the pill grow
    // instead of cutting the code.
    const int h = std::max(kTotpRingSize, static_cast<int>(std::ceil(style.lineHeight(scale))));
    return {kTotpPillPadding.left() + text + kTotpPillGap + kTotpRingSize + kTotpPillPadding.right(),
            kTotpPillPadding.top() + h + kTotpPillPadding.bottom()};
}

void TotpCodePill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = AppTheme::of(this);
    const TextTheme& t = theme.textTheme;
    const double scale = textScaleOf(this);
    if (!_o.code) {
        drawCentred(p, QRectF(rect()), QString::fromUtf16(kTotpNoCode), t.titleMedium.font(scale), theme.disabledColor());
        return;
    }
    const QRectF r = QRectF(rect());
    // A radius of half the height turns the short sides into half circles.
    const QPainterPath stadium = roundedPath(r, CornerRadii::all(r.height() / 2));
    p.fillPath(stadium, withAlpha(onSurfaceOf(this), kTotpTrackAlpha));
    if (const double overlay = stateLayerOpacity(); overlay > 0 && isEnabled()) {
        p.fillPath(stadium, withAlpha(onSurfaceOf(this), overlay));
    }
    // The pill's content reads left to right: a code, then its ring.
    TextStyle style = t.titleMedium.withWeight(600);
    style.letterSpacing = kTotpPillLetterSpacing;
    const QFont font = style.font(scale);
    // Measures the same grouped text and letter spacing as sizeHint. The box gets one spare pixel
    // so that rounding does not cut the last digit.
    const double textWidth = QFontMetricsF(font).horizontalAdvance(formatTotpCode(*_o.code));
    const QRectF textBox(kTotpPillPadding.left(), 0, textWidth + 1, height());
    p.setFont(font);
    p.setPen(warns() ? QColor::fromRgba(kTotpWarnColor) : onSurfaceOf(this));
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, formatTotpCode(*_o.code));
    const QRectF ring(width() - kTotpPillPadding.right() - kTotpRingSize, (height() - kTotpRingSize) / 2.0,
                      kTotpRingSize, kTotpRingSize);
    // A pen is centred on its path, so half the stroke lies outside it. Moving the path in by that
    // half keeps the ring within its box.
    const QRectF arc = ring.adjusted(kTotpRingStroke / 2, kTotpRingStroke / 2, -kTotpRingStroke / 2, -kTotpRingStroke / 2);
    p.setPen(QPen(withAlpha(onSurfaceOf(this), kTotpTrackAlpha), kTotpRingStroke));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(arc);
    // A period of zero or less gives an empty arc instead of a division by zero, and the clamp
    // handles seconds outside the period.
    const double value = _o.period > 0 ? std::clamp(double(_o.secondsLeft) / _o.period, 0.0, 1.0) : 0.0;
    // The flat cap ends the arc exactly at its angle; the default square cap would make it look
    // longer.
    p.setPen(QPen(accentColor(), kTotpRingStroke, Qt::SolidLine, Qt::FlatCap));
    // Qt counts in sixteenths of a degree, anticlockwise from three o'clock. The arc therefore
    // starts at twelve, and the negative span runs clockwise: 15 of 30 seconds gives -2880, half
    // the ring.
    p.drawArc(arc, 90 * 16, -static_cast<int>(std::lround(value * 360 * 16)));
    TextStyle number = t.labelSmall.withSize(kTotpRingTextSize);
    number.height = 1.0;
    drawCentred(p, ring, QString::number(_o.secondsLeft), number.font(scale),
                warns() ? QColor::fromRgba(kTotpWarnColor) : ListColors::secondary(this));
}

} // namespace mosswick
