/*
 * Turns wheel events on a list's viewport into a pull distance and starts the refresh when a
 * gesture has pulled far enough. Wheel events open a gesture and add to its distance, which is
 * passed to the controller on each change. A gesture closes through an end phase, a quiet timer or
 * the scroll bar leaving the top, and all three meet in endGesture, which either runs the refresh
 * or puts the pull back to zero.
 */
#include "mosswick/src/pull_to_title_refresh.h"

#include "base/clock.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/pull_to_title_controller.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace mosswick {

PullToTitleRefresh::PullToTitleRefresh(PullToTitleController& controller, std::function<QFuture<void>()> onRefresh,
                                       QAbstractScrollArea* child, QWidget* parent)
    : QWidget(parent), _controller(controller), _onRefresh(std::move(onRefresh)), _child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    child->viewport()->installEventFilter(this);
    connect(child->verticalScrollBar(), &QScrollBar::valueChanged, this, &PullToTitleRefresh::onScrolled);
}

PullToTitleRefresh::~PullToTitleRefresh() = default;

bool PullToTitleRefresh::eventFilter(QObject* watched, QEvent* event)
{
    if (_child && watched == _child->viewport() && event->type() == QEvent::Wheel) {
        onWheel(static_cast<const QWheelEvent&>(*event));
    }
    // The list still gets every event.
    return QWidget::eventFilter(watched, event);
}

// A list too short to scroll has equal minimum and maximum, so it counts as being at the top.
bool PullToTitleRefresh::atTop() const
{
    const QScrollBar* bar = _child->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

// Climbs from the deepest widget under the pointer to the viewport, looking for a scroll area on
// the way.
bool PullToTitleRefresh::fromNestedScrollArea(const QWheelEvent& wheel) const
{
    // A wheel an inner scroll area let through arrives here as well; it is that area's gesture.
    QWidget* viewport = _child->viewport();
    for (QWidget* w = viewport->childAt(wheel.position().toPoint()); w && w != viewport; w = w->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(w)) {
            return true;
        }
    }
    return false;
}

void PullToTitleRefresh::onWheel(const QWheelEvent& wheel)
{
    if (_controller.value().busy) {
        // Whatever was pulled went with the refresh.
        _inGesture = false;
        _peak = 0;
        _drag = 0;
        _quiet.reset();
        return;
    }
    if (fromNestedScrollArea(wheel)) {
        return;
    }
    const Qt::ScrollPhase phase = wheel.phase();
    if (phase == Qt::ScrollBegin) {
        _inGesture = true;
        _peak = 0;
        return;
    }
    if (phase == Qt::ScrollEnd) {
        endGesture();
        return;
    }
    if (phase == Qt::ScrollMomentum) {
        // The fingers are off the touchpad: coasting pulls nothing.
        return;
    }
    // Pixel deltas are used as they are. Otherwise 120 angle units make one notch of 20, so four
    // notches at the top reach the trigger distance of 80.
    const double delta = !wheel.pixelDelta().isNull() ? wheel.pixelDelta().y()
                                                      : wheel.angleDelta().y() / 120.0 * kPullPixelsPerNotch;
    // Only an upward move at the top can open a gesture; once one is open, downward moves count
    // too.
    if (delta == 0 || (!_inGesture && (delta < 0 || !atTop()))) {
        return;
    }
    if (!_inGesture) {
        _inGesture = true;
        _peak = 0;
    }
    // Each phaseless wheel replaces the timer, so the 200 ms count from the latest one.
    if (phase == Qt::NoScrollPhase) {
        _quiet = KitContext::of(this).timers().startOneShot(kPullQuietTime, [this]() { endGesture(); });
    }
    if (delta > 0 && !atTop()) {
        return;
    }
    // Upwards at the top pulls further; downwards gives the pull back before the list moves.
    const double pull = std::max(0.0, _drag + delta);
    _peak = std::max(_peak, pull);
    report(pull);
}

void PullToTitleRefresh::onScrolled()
{
    if (_inGesture && !atTop()) {
        endGesture();
    }
}

// Closes the gesture before calling the controller, so a scroll or a late end phase arriving
// meanwhile finds nothing open.
void PullToTitleRefresh::endGesture()
{
    _quiet.reset();
    if (!_inGesture) {
        return;
    }
    _inGesture = false;
    const double peak = _peak;
    _peak = 0;
    if (_controller.value().busy) {
        _drag = 0;
        return;
    }
    if (peak >= kPullTriggerDistance) {
        // Cleared directly, not through report, because run publishes a zero pull together with
        // the busy state.
        _drag = 0;
        // Not awaited: a failed refresh is for the action to show.
        (void)_controller.run(_onRefresh);
        return;
    }
    report(0);
}

// Publishes a state that is not busy, so callers must check the controller's busy flag first, as
// onWheel and endGesture do.
void PullToTitleRefresh::report(double pull)
{
    if (pull == _drag) {
        return;
    }
    _drag = pull;
    _controller.setValue({pull, false});
}

} // namespace mosswick
