/*
 * Counts time down on an injected clock and calls a close callback at the end, unless the user
 * interacts first. The first show binds the scope to its KitContext and creates the Countdown;
 * maybeStart() then checks the conditions and, while the route is still opening, leaves start() to
 * its entry signal. Lifecycle changes stop and resume the countdown, and an application-wide event
 * filter and scroll bar connections lead to cancel(). The flags _started, _cancelled and _fired
 * only go from false to true, so a scope counts down at most once.
 */
#include "mosswick/src/auto_close_scope.h"

#include "base/clock.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/navigator.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QScrollBar>
#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {
// The countdown redraws the close button about 60 times a second.
constexpr std::chrono::milliseconds kTick{16};
} // namespace

Countdown::Countdown(const base::Clock& clock, base::TimerService& timers, QObject* parent)
    : QObject(parent)
    , _clock(clock)
    , _timers(timers)
{
}

Countdown::~Countdown() = default;

// While timers run, the time left is worked out from the clock at each call, so late ticks do not
// distort it; once stopped, it is what stop() saved. With a duration of 5000 ms, 3000 ms left when
// the run began and 500 ms gone since, the value is 2500 / 5000 = 0.5.
double Countdown::value() const
{
    if (!_started) {
        return 1.0;
    }
    if (_duration.count() <= 0) {
        return 0.0;
    }
    double remaining = _remainingMs;
    if (_timer) {
        remaining = _remainingAtStart - static_cast<double>(_clock.nowMs() - _runStartMs);
    }
    return std::clamp(remaining / static_cast<double>(_duration.count()), 0.0, 1.0);
}

void Countdown::run()
{
    if (_timer) {
        return;
    }
    if (!_started) {
        _started = true;
        _remainingMs = static_cast<double>(_duration.count());
    }
    // A zero duration and a countdown already at its end both finish here at once, without timers.
    if (_remainingMs <= 0) {
        emit dismissed();
        return;
    }
    _runStartMs = _clock.nowMs();
    _remainingAtStart = _remainingMs;
    _timer = _timers.startPeriodic(kTick, [this] { tick(); });
    // The end falls due exactly, whatever the redraw ticks do.
    _endTimer = _timers.startOneShot(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(_remainingMs))),
                                     [this] { finish(); });
}

void Countdown::stop()
{
    if (!_timer) {
        return;
    }
    // Must come before the resets: value() falls back to _remainingMs as soon as _timer is null.
    _remainingMs = std::max(0.0, _remainingAtStart - static_cast<double>(_clock.nowMs() - _runStartMs));
    _timer.reset();
    _endTimer.reset();
}

void Countdown::tick()
{
    const double remaining = _remainingAtStart - static_cast<double>(_clock.nowMs() - _runStartMs);
    if (remaining <= 0) {
        finish();
        return;
    }
    emit valueChanged(value());
}

// Reached from a late tick or from the end timer, whichever comes first; dropping both timers
// keeps the other from ending the run again. The state is settled before the signals, so listeners
// already see a countdown that is over.
void Countdown::finish()
{
    _remainingMs = 0;
    _timer.reset();
    _endTimer.reset();
    emit valueChanged(0.0);
    emit dismissed();
}

AutoCloseScope::AutoCloseScope(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent)
    , _child(child)
    , _options(std::move(options))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setAttribute(Qt::WA_Hover);
}

AutoCloseScope::~AutoCloseScope()
{
    qApp->removeEventFilter(this);
}

// The search ends at the nearest scope even when that one is not counting, so an outer scope's
// countdown is never shown in its place. A countdown paused by the lifecycle is still returned.
Countdown* AutoCloseScope::progressOf(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const AutoCloseScope*>(w)) {
            const bool running = scope->_started && !scope->_cancelled && !scope->_fired;
            return running ? scope->_controller : nullptr;
        }
    }
    return nullptr;
}

void AutoCloseScope::setEnabledCountdown(bool enabled)
{
    const bool turnedOn = enabled && !_options.enabled;
    _options.enabled = enabled;
    if (turnedOn) {
        maybeStart();
    }
}

void AutoCloseScope::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!_bound) {
        // Bound once it stands in its window: the window's clock, timers and lifecycle.
        _bound = true;
        KitContext& kit = KitContext::of(this);
        _controller = new Countdown(kit.clock(), kit.timers(), this);
        _controller->setDuration(_options.duration);
        // _fired is set before progressChanged() so that listeners asking progressOf() get null.
        // The test also keeps a repeated dismissed() from calling onClose twice.
        connect(_controller, &Countdown::dismissed, this, [this] {
            if (!_fired && !_cancelled) {
                _fired = true;
                emit progressChanged();
                if (_options.onClose) {
                    _options.onClose();
                }
            }
        });
        connect(&kit, &KitContext::lifecycleChanged, this, [this] { lifecycleChanged(); });
        connect(&kit, &KitContext::viewMetricsChanged, this, [this] { maybeStart(); });
        qApp->installEventFilter(this);
    }
    maybeStart();
}

void AutoCloseScope::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange && _bound) {
        maybeStart();
    }
}

// May be called any number of times: on each show, on a new parent, on changed view metrics and on
// enabling. The first test drops calls that come too early or too late, and _waiting keeps a
// second connection to the route from being made.
void AutoCloseScope::maybeStart()
{
    if (!_bound || _started || _cancelled || !_options.enabled) {
        return;
    }
    const KitContext& kit = KitContext::of(this);
    if (kit.accessibleNavigation() || kit.disableAnimations()) {
        // Never closes by itself for someone who navigates by assistive technology or asked for no motion.
        _cancelled = true;
        return;
    }
    Route* route = Route::of(this);
    if (!route || route->isEntryCompleted()) {
        start();
        return;
    }
    if (!_waiting) {
        _waiting = true;
        connect(route, &Route::entryCompleted, this, [this] { start(); }, Qt::SingleShotConnection);
    }
}

void AutoCloseScope::start()
{
    if (_started || _cancelled) {
        return;
    }
    _started = true;
    watchScrolling(this);
    _controller->setDuration(_options.duration);
    // In an inactive window the scope counts as started but its countdown stays at 1;
    // lifecycleChanged() runs it on the return to resumed.
    if (KitContext::of(this).lifecycle() == Lifecycle::resumed) {
        _controller->run();
    }
    emit progressChanged();
}

void AutoCloseScope::lifecycleChanged()
{
    if (!_started || _cancelled || _fired) {
        return;
    }
    if (KitContext::of(this).lifecycle() == Lifecycle::resumed) {
        _controller->run();
    } else {
        _controller->stop();
    }
}

// Connects the bars of the scroll areas that exist when start() calls it, so scrolling during the
// opening does not cancel.
void AutoCloseScope::watchScrolling(QWidget* root)
{
    // Any scroll inside counts as interaction, whatever moved it (wheel, keys, a scroll bar).
    for (auto* area : root->findChildren<QAbstractScrollArea*>()) {
        for (QAbstractSlider* bar : {static_cast<QAbstractSlider*>(area->verticalScrollBar()),
                                     static_cast<QAbstractSlider*>(area->horizontalScrollBar())}) {
            connect(bar, &QAbstractSlider::valueChanged, this, [this] { cancel(); });
        }
    }
}

// Final for this scope: maybeStart(), start() and lifecycleChanged() all return once _cancelled is
// set.
void AutoCloseScope::cancel()
{
    if (_cancelled || !_options.enabled || !_options.cancelOnInteraction) {
        return;
    }
    if (_controller) {
        _controller->stop();
    }
    _cancelled = true;
    emit progressChanged();
}

// Installed on the application, it sees the events of all objects, hence the test that the widget
// lies inside this scope. It returns false throughout, so the events still reach their targets.
bool AutoCloseScope::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::HoverMove:
    case QEvent::MouseMove: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && isInside(widget, this) && _started && !_fired) {
            if (event->type() == QEvent::HoverMove) {
                const auto* hover = static_cast<QHoverEvent*>(event);
                // A hover event at an unchanged position is no movement, so a pointer at rest does
                // not cancel the countdown.
                if (hover->position() == hover->oldPosF()) {
                    break;
                }
            }
            cancel();
        }
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace mosswick
