/*
 * Draws the row shown while a voice message is recorded, plus a lock button and microphone pill
 * that reach outside it. The free functions turn progress values into sizes, colours and
 * opacities, without widget state. The owner passes progress in through setState, and the painting
 * code combines it with the current values of five animations. paintEvent draws the row itself,
 * while Floating, a layer over the whole window, calls back into paintFloating for the rest. Sound
 * levels take their own path: VoiceLevelSource stores each one and signals VoiceWaveform to
 * repaint.
 */
#include "app/ui/composer/voice_recording_overlay.h"

#include "app/ui/app_icons.h"
#include "app/ui/composer/composer_icons.h"
#include "mosswick/src/app_form.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/theme.h"

#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace app {

namespace {

using namespace Qt::StringLiterals;

constexpr QRgb kRed = 0xFFFF3B30;
constexpr QRgb kDeleteRed = 0xFFDE3B3B;
constexpr int kRowHeight = 48;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Returns a stopped animation owned by the parent. With reverse, one duration covers the way to 1
// and back, so the peak comes at half time: 550 ms of the chevron's 1100. A loop count of -1 runs
// until stopped.
QVariantAnimation* animation(QObject* parent, int ms, bool repeat, bool reverse)
{
    auto* a = new QVariantAnimation(parent);
    a->setDuration(ms);
    a->setStartValue(0.0);
    if (reverse) {
        a->setKeyValueAt(0.5, 1.0);
        a->setEndValue(0.0);
    } else {
        a->setEndValue(1.0);
    }
    a->setLoopCount(repeat ? -1 : 1);
    return a;
}

double valueOf(const QVariantAnimation* a)
{
    return a->currentValue().toDouble();
}

} // namespace

// Rounds down to whole seconds and treats negative time as zero, so 65900 ms gives 01:05. Minutes
// are padded to two digits but do not wrap into hours: 100 minutes gives 100:00.
QString formatRecordingTime(std::chrono::milliseconds elapsed)
{
    const qint64 seconds = std::max<qint64>(0, elapsed.count() / 1000);
    return u"%1:%2"_s.arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// How far the pill is opened into its cancel form. The exit shrink takes back what the slide
// opened: a slide of 0.8 with a shrink of 0.5 leaves 0.4.
double micSlideBlend(double slideProgress, double exitShrink)
{
    return clamp01(slideProgress * (1 - exitShrink));
}

// From a 44 wide circle to a 160 wide pill; a blend of 0.5 gives 102.
double micPillWidth(double blend)
{
    return 44 + 116 * clamp01(blend);
}

// The label stays invisible until the blend passes 0.45, when the pill has some room for it, and
// then fades in linearly: 0.725 gives 0.5.
double micLabelOpacity(double blend)
{
    return clamp01((blend - 0.45) / 0.55);
}

QColor micPillColor(QColor primary, double blend)
{
    return QColor::fromRgba(mosswick::lerpColor(primary.rgba(), kRed, clamp01(blend)));
}

// Relative to the row's top, so negative is above it. The 56 high button starts with its lower
// edge 8 above the row and rises by 48 at full progress. The progress is not clamped here.
double lockButtonTop(double lockProgress)
{
    return -64 - 48 * lockProgress;
}

bool lockClosed(double lockProgress)
{
    return lockProgress >= 1;
}

// The shift for left to right; paintEvent flips the sign for right to left.
double slideHintShift(double slideProgress)
{
    return -60 * slideProgress;
}

double slideHintOpacity(double slideProgress)
{
    return clamp01(1 - slideProgress);
}

// The strength scales the opacity of all rings, and zero gives an empty list. With a base of 22
// and a maximum of 100, a ring halfway through its cycle has radius 22 + (60 - 22) * 0.5 = 41 and,
// at full strength, alpha 0.15.
QList<PulseRing> pulseRings(double pulse, double intro, double strength, double baseRadius, double maxRadius)
{
    const double k = clamp01(strength);
    QList<PulseRing> rings;
    if (k == 0) {
        return rings;
    }
    // Two rings half a cycle apart: at pulse 0.75 they stand at 0.75 and 0.25. Each is fully faded
    // when it wraps back to the base radius, so the jump does not show.
    for (int i = 0; i < 2; ++i) {
        const double p = std::fmod(pulse + 0.5 * i, 1.0);
        rings.append({baseRadius + (0.6 * maxRadius - baseRadius) * p, clamp01(1 - p) * 0.3 * k});
    }
    // A single stronger ring runs out to the full radius during the intro. Both ends are excluded,
    // so nothing is left of it once the intro has finished.
    if (intro > 0 && intro < 1) {
        rings.append({baseRadius + (maxRadius - baseRadius) * intro, clamp01(1 - intro) * 0.45 * k});
    }
    return rings;
}

// One bar per 5 units of width, with the newest level at the right edge. Width 100 and 30 levels
// give 20 bars from the last 20 levels, at x 1.5 to 96.5; with only 3 levels they stand at 86.5,
// 91.5 and 96.5. A width under 5 gives no bars.
QList<QLineF> waveformBars(const QList<double>& levels, double width, double height)
{
    QList<QLineF> bars;
    if (levels.isEmpty() || width <= 0) {
        return bars;
    }
    const qsizetype fit = qsizetype(std::floor(width / 5));
    const qsizetype m = std::min(fit, levels.size());
    const double c = height - 4;
    for (qsizetype i = 0; i < m; ++i) {
        const double level = levels[levels.size() - m + i];
        // Silence still gives a bar of 3. At height 28 a level of 0.5 gives 0.5 * 21 + 3 = 13.5
        // and full level 24, which leaves room for the round pen caps. The inner max keeps the
        // upper bound from falling below the lower one at small heights, which std::clamp does not
        // allow.
        const double length = std::clamp(level * (c - 3) + 3, 3.0, std::max(3.0, c));
        const double x = width - 5.0 * double(m) + 5.0 * double(i) + 1.5;
        bars.append(QLineF(x, height / 2 - length / 2, x, height / 2 + length / 2));
    }
    return bars;
}

// The level is stored, and the oldest ones beyond kMaxLevels dropped, before the signal goes out,
// so a listener reading levels() already finds the new value.
void VoiceLevelSource::push(double value)
{
    _levels.append(value);
    if (_levels.size() > kMaxLevels) {
        _levels.remove(0, _levels.size() - kMaxLevels);
    }
    emit level(value);
}

VoiceWaveform::VoiceWaveform(double height, QWidget* parent) : QWidget(parent), _height(height)
{
    setObjectName(u"voice_waveform"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VoiceWaveform::setSource(VoiceLevelSource* source)
{
    if (_source == source) {
        return;
    }
    // The old source has to be let go first, or its levels would go on repainting this widget.
    disconnect(_connection);
    _source = source;
    if (source) {
        _connection = connect(source, &VoiceLevelSource::level, this, qOverload<>(&QWidget::update));
    }
    update();
}

QSize VoiceWaveform::sizeHint() const
{
    return {100, int(_height)};
}

void VoiceWaveform::paintEvent(QPaintEvent*)
{
    if (!_source) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mosswick::AppColors::primaryOf(this), 3, Qt::SolidLine, Qt::RoundCap));
    // The bars are computed for the fixed height and centred if the layout makes the widget taller
    // or shorter.
    const double top = (height() - _height) / 2;
    for (QLineF bar : waveformBars(_source->levels(), width(), _height)) {
        bar.translate(0, top);
        // Mirrored, the newest level is at the left edge.
        if (layoutDirection() == Qt::RightToLeft) {
            bar = QLineF(width() - bar.x1(), bar.y1(), width() - bar.x2(), bar.y2());
        }
        p.drawLine(bar);
    }
}

// The lock button and the microphone pill, which float beyond the row: drawn by a
// see-through layer over the whole window.
class VoiceRecordingOverlay::Floating final : public QWidget
{
public:
    // Being a child of the window, the layer can paint outside the row, where the overlay's own
    // painting would be clipped. It lets mouse events through to what lies below, and it holds a
    // plain reference, so it must not outlive the overlay.
    Floating(VoiceRecordingOverlay& overlay, QWidget* window) : QWidget(window), _overlay(overlay)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        // The filter only watches; the window still has to handle its own resize.
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The row's place is looked up at each paint, so after a move the layer needs a repaint
        // but no new geometry.
        const QPoint origin = _overlay.mapTo(parentWidget(), QPoint(0, 0));
        _overlay.paintFloating(p, QRect(origin, _overlay.size()));
    }

private:
    VoiceRecordingOverlay& _overlay;
};

VoiceRecordingOverlay::VoiceRecordingOverlay(VoiceRecordingL10n l10n, State state, VoiceLevelSource* levels,
                                             std::function<void()> onCancel, std::function<void()> onSend,
                                             QWidget* parent)
    : QWidget(parent), _l10n(std::move(l10n)), _state(state), _onCancel(std::move(onCancel)), _onSend(std::move(onSend))
{
    setObjectName(u"voice_recording_overlay"_s);
    _waveform = new VoiceWaveform(28, this);
    _waveform->setSource(levels);
    _pulse = animation(this, 1600, true, false);
    _chevron = animation(this, 1100, true, true);
    _dot = animation(this, 900, true, true);
    _intro = animation(this, 380, false, false);
    _exit = animation(this, 320, false, false);
    // The intro runs once, yet it is listed here so that showing, hiding and freezing treat it
    // like the loops. The exit is left out because setState alone drives it.
    _repeating = {_pulse, _chevron, _dot, _intro};
    for (QVariantAnimation* a : {_pulse, _chevron, _dot, _intro, _exit}) {
        connect(a, &QVariantAnimation::valueChanged, this, [this] {
            update();
            if (_floating) {
                _floating->update();
            }
        });
    }
    // _state already holds the initial state, so the setState call below sees no change of
    // exiting. An overlay created while exiting is therefore put at the end of the exit at once,
    // without playing it.
    if (_state.exiting) {
        _exit->setCurrentTime(_exit->duration());
    }
    setState(state);
}

VoiceRecordingOverlay::~VoiceRecordingOverlay()
{
    // The layer belongs to the window, not to this widget, so it would otherwise stay behind with
    // a dangling reference.
    delete _floating.data();
}

// Can be called for every progress step: the exit animation is touched only when exiting changes,
// so repeated calls do not restart it. Leaving the exiting state jumps back to the unfaded look.
void VoiceRecordingOverlay::setState(State state)
{
    const bool exitingChanged = state.exiting != _state.exiting;
    _state = state;
    if (exitingChanged) {
        _exit->stop();
        if (state.exiting) {
            _exit->start();
        } else {
            _exit->setCurrentTime(0);
        }
    }
    setAccessibleName(formatRecordingTime(state.elapsed));
    placeChildren();
    update();
    if (_floating) {
        _floating->update();
    }
}

// Holds the animations at given values from 0 to 1. Emptying the list at the end is what makes
// this last, since showEvent and hideEvent then find nothing to start or pause.
void VoiceRecordingOverlay::freezeAnimations(double pulse, double chevron, double dot, double intro)
{
    for (QVariantAnimation* a : _repeating) {
        a->stop();
    }
    _pulse->setCurrentTime(int(pulse * _pulse->duration()));
    // The chevron and the dot reach 1 at half their duration, so halving makes the argument equal
    // the value: 0.5 gives 275 ms of 1100, where the chevron's value is 0.5.
    _chevron->setCurrentTime(int(chevron * _chevron->duration() / 2));
    _dot->setCurrentTime(int(dot * _dot->duration() / 2));
    _intro->setCurrentTime(int(intro * _intro->duration()));
    _repeating.clear();
    update();
}

void VoiceRecordingOverlay::showEvent(QShowEvent*)
{
    // As a window of its own the overlay has nothing to float over and gets no layer.
    if (!_floating && window() != this) {
        _floating = new Floating(*this, window());
        _floating->show();
    }
    if (_floating) {
        _floating->raise();
    }
    for (QVariantAnimation* a : _repeating) {
        if (a->state() == QAbstractAnimation::Paused) {
            // A finished intro is stopped at its end time, not at 0, so it does not play again
            // each time the row is shown. The loops continue from where hideEvent paused them.
            a->resume();
        } else if (a->state() == QAbstractAnimation::Stopped && (a != _intro || a->currentTime() == 0)) {
            a->start();
        }
    }
}

void VoiceRecordingOverlay::hideEvent(QHideEvent*)
{
    // Nothing moves while nobody sees it.
    for (QVariantAnimation* a : _repeating) {
        if (a->state() == QAbstractAnimation::Running) {
            a->pause();
        }
    }
    if (_floating) {
        _floating->hide();
    }
}

void VoiceRecordingOverlay::resizeEvent(QResizeEvent*)
{
    placeChildren();
}

void VoiceRecordingOverlay::moveEvent(QMoveEvent*)
{
    if (_floating) {
        _floating->update();
    }
}

// Covers the first 55 % of the exit, about 176 of 320 ms, so the pill has closed before exitFade
// begins. It starts fast: halfway through this part it is already at 0.875.
double VoiceRecordingOverlay::exitShrink() const
{
    const double t = valueOf(_exit);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(clamp01(t / 0.55));
}

// Covers the remaining 45 % and starts slowly: halfway through this part only 0.125 of the opacity
// is gone.
double VoiceRecordingOverlay::exitFade() const
{
    const double t = valueOf(_exit);
    return QEasingCurve(QEasingCurve::InCubic).valueForProgress(clamp01((t - 0.55) / 0.45));
}

// Given for left to right, like sendArea; the mouse position is mirrored to match, not the areas.
QRectF VoiceRecordingOverlay::deleteArea() const
{
    return QRectF(4, 0, 48, kRowHeight);
}

QRectF VoiceRecordingOverlay::sendArea() const
{
    return QRectF(width() - 4 - 48, 0, 48, kRowHeight);
}

void VoiceRecordingOverlay::placeChildren()
{
    const bool locked = _state.phase == VoiceRecordingPhase::locked;
    _waveform->setVisible(locked);
    if (locked) {
        // delete 48, dot 10, gaps 8 + 12, the time's width, the send circle 48.
        const int left = 4 + 48 + 10 + 8 + fontMetrics().horizontalAdvance(u"00:00"_s) + 12;
        QRect r(left, (kRowHeight - 28) / 2, std::max(0, width() - left - 48 - 4), 28);
        _waveform->setGeometry(QStyle::visualRect(layoutDirection(), rect(), r));
    }
}

void VoiceRecordingOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // The two areas react only when locked; in the other phases a release here does nothing.
    if (_state.phase != VoiceRecordingPhase::locked) {
        return;
    }
    const QPointF at = QStyle::visualPos(layoutDirection(), rect(), event->position().toPoint());
    if (deleteArea().contains(at) && _onCancel) {
        _onCancel();
    } else if (sendArea().contains(at) && _onSend) {
        _onSend();
    }
}

void VoiceRecordingOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Later opacities in this method are multiplied into this one, so the slide hint fades along
    // with the rest of the row.
    p.setOpacity(clamp01(1 - exitFade()));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Lays out left to right and mirrors for right to left.
    const auto x = [this, rtl](double left, double w) { return rtl ? width() - left - w : left; };
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(theme.colorScheme.surface));
    p.drawRoundedRect(QRectF(rect()), 24, 24);

    const bool locked = _state.phase == VoiceRecordingPhase::locked;
    // Runs in left to right coordinates throughout; only x() mirrors. In a row of 300, the dot at
    // 16 with width 10 lands at 274 for right to left.
    double left = 4;
    if (locked) {
        mosswick::icons::deleteOutline().paint(p, QRectF(x(left + 12, 24), 12, 24, 24), QColor::fromRgba(kDeleteRed),
                                               layoutDirection());
        left += 48;
    } else {
        left += 12;
    }
    QColor dot = QColor::fromRgba(kRed);
    dot.setAlphaF(float(0.55 + 0.45 * valueOf(_dot)));
    p.setBrush(dot);
    p.drawEllipse(QRectF(x(left, 10), 19, 10, 10));
    left += 10 + 8;
    const QString time = formatRecordingTime(_state.elapsed);
    QFont font = theme.textTheme.bodyMedium.font(mosswick::textScaleOf(this));
    // Qt 6.4 sets no font features; the kit font's digits are of one width already.
    p.setFont(font);
    const double timeWidth = QFontMetricsF(font).horizontalAdvance(time);
    p.setPen(mosswick::onSurfaceOf(this));
    p.drawText(QRectF(x(left, timeWidth), 0, timeWidth, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft, time);
    left += timeWidth + 12;

    if (locked) {
        // Centred in sendArea: the 32 wide circle has a margin of 8 inside the 48 wide area that
        // takes the click.
        const QRectF circle(x(width() - 4 - 40, 32), 8, 32, 32);
        p.setPen(Qt::NoPen);
        p.setBrush(mosswick::AppColors::primaryOf(this));
        p.drawEllipse(circle);
        icons::arrowUpwardRounded().paint(p, circle.adjusted(6, 6, -6, -6), Qt::white, layoutDirection());
        return;
    }
    // The slide hint in the room left of the pill's 48.
    const double room = std::max(0.0, width() - 4 - 48 - left);
    p.save();
    // The hint moves up to 60 towards the start, and the clip keeps it from running over the time.
    p.setClipRect(QRectF(x(left, room), 0, room, kRowHeight));
    p.setOpacity(p.opacity() * slideHintOpacity(_state.slideProgress));
    const double shift = slideHintShift(_state.slideProgress) * (rtl ? -1 : 1);
    const QColor variant = mosswick::onSurfaceVariantOf(this);
    // Swings the chevron between -4 and +4 around its place, on top of the shift it shares with
    // the text.
    const double chevronShift = (8 * valueOf(_chevron) - 4) * (rtl ? -1 : 1);
    icons::chevronLeft().paint(p, QRectF(x(left, 18) + shift + chevronShift, 15, 18, 18), variant, layoutDirection());
    QFont small = theme.textTheme.bodySmall.font(mosswick::textScaleOf(this), _l10n.slideHint);
    p.setFont(small);
    p.setPen(variant);
    const double textRoom = std::max(0.0, room - 20);
    const QString hint = QFontMetricsF(small).elidedText(_l10n.slideHint, Qt::ElideRight, textRoom);
    p.drawText(QRectF(x(left + 20, textRoom) + shift, 0, textRoom, kRowHeight),
               Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), hint);
    p.restore();
}

// The row comes in window coordinates. Only the pressing phase has floating parts, and the
// visibility check keeps them from being drawn for a hidden row.
void VoiceRecordingOverlay::paintFloating(QPainter& p, const QRect& row) const
{
    if (_state.phase != VoiceRecordingPhase::pressing || !isVisible()) {
        return;
    }
    p.setOpacity(clamp01(1 - exitFade()));
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor primary = mosswick::AppColors::primaryOf(this);
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);

    // The lock button: 44 × 56, 4 from the end edge.
    const double lockLeft = rtl ? row.left() + 4 : row.right() + 1 - 4 - 44;
    const QRectF lock(lockLeft, row.top() + lockButtonTop(_state.lockProgress), 44, 56);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 20));
    p.drawRoundedRect(lock.translated(0, 2).adjusted(-1, -1, 1, 1), 22, 22);
    // A zero outlineVariant counts as not set.
    const QRgb outline =
        theme.colorScheme.outlineVariant ? theme.colorScheme.outlineVariant : theme.colorScheme.onSurface;
    p.setPen(QPen(QColor::fromRgba(outline), 1));
    p.setBrush(QColor::fromRgba(theme.colorScheme.surface));
    p.drawRoundedRect(lock, 22, 22);
    const bool closed = lockClosed(_state.lockProgress);
    const QColor variant = mosswick::onSurfaceVariantOf(this);
    const mosswick::Icon& lockIcon = closed ? mosswick::icons::lock() : icons::lockOpen();
    lockIcon.paint(p, QRectF(lock.center().x() - 8, lock.top() + 12, 16, 16), closed ? primary : variant,
                   layoutDirection());
    const double bob = 4 * valueOf(_chevron) - 2;
    icons::expandLess().paint(p, QRectF(lock.center().x() - 6, lock.top() + 30 + bob, 12, 12), variant,
                              layoutDirection());

    // The pill grows from the end edge towards the start.
    const double b = micSlideBlend(_state.slideProgress, _state.exiting ? exitShrink() : 0);
    const QColor color = micPillColor(primary, b);
    const double pillWidth = micPillWidth(b);
    // The centre of the closed pill. The rings stay there while the pill opens, and 1 - b fades
    // them out until none are left at full slide.
    const double endColumnCentreX = rtl ? row.left() + 4 + 22 : row.right() + 1 - 4 - 22;
    const double centreY = row.top() + kRowHeight / 2.0;
    const double w = 0.85 * window()->width();
    const double intro = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(valueOf(_intro));
    for (const PulseRing& ring : pulseRings(valueOf(_pulse), intro, 1 - b, 22, w)) {
        QColor c = color;
        c.setAlphaF(float(ring.alpha));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(endColumnCentreX, centreY), ring.radius, ring.radius);
    }
    // The intro grows the pill from 0.6 to 1, passing 1 briefly because of OutBack, and the pulse
    // adds up to 10 % either way. At the start of the intro with pulse 0.25 this gives 0.6 * 1.1 =
    // 0.66.
    const double scale = (0.6 + 0.4 * QEasingCurve(QEasingCurve::OutBack).valueForProgress(valueOf(_intro))) *
                         (1 + 0.1 * std::sin(2 * std::numbers::pi * valueOf(_pulse)));
    const double pillLeft = rtl ? row.left() + 4 : row.right() + 1 - 4 - pillWidth;
    const QRectF pill(pillLeft, centreY - 22, pillWidth, 44);
    p.save();
    // Moves the origin to the pill's centre and back, so the scaling does not push the pill away
    // from the edge. The icon and label below are scaled with it.
    p.translate(pill.center());
    p.scale(scale, scale);
    p.translate(-pill.center());
    QColor shadow = color;
    shadow.setAlphaF(0.45f);
    p.setBrush(shadow);
    p.drawRoundedRect(pill.adjusted(-2, -2, 2, 2), 24, 24);
    p.setBrush(color);
    p.drawRoundedRect(pill, 22, 22);
    const double micX = rtl ? pill.right() - 10 - 24 : pill.left() + 10;
    icons::mic().paint(p, QRectF(micX, pill.top() + 10, 24, 24), Qt::white, layoutDirection());
    const double label = micLabelOpacity(b);
    if (label > 0) {
        // The scale is fixed at 1.0, unlike the row's texts, because the pill's size does not
        // follow the text scale.
        QFont f = theme.textTheme.bodyMedium.withSize(14).withWeight(600).font(1.0, _l10n.cancelLabel);
        p.setFont(f);
        p.setOpacity(p.opacity() * label);
        p.setPen(Qt::white);
        const double textLeft = rtl ? pill.left() + 8 : micX + 24 + 8;
        // What the icon and the gaps leave: 110 in the fully open pill, about 46 when the label
        // begins to appear. Longer labels are elided.
        const double textWidth = std::max(0.0, pill.width() - 10 - 24 - 8 - 8);
        const QString text = QFontMetricsF(f).elidedText(_l10n.cancelLabel, Qt::ElideRight, textWidth);
        p.drawText(QRectF(textLeft, pill.top(), textWidth, 44),
                   Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text);
    }
    p.restore();
}

} // namespace app
