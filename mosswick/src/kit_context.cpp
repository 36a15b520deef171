/*
 * Keeps the kit's state for one window in a QObject parented to that window, reached from a widget
 * through of() or find(). An event filter on the whole application feeds it: presses update the
 * last pointer position, activation changes drive the lifecycle, and resizes keep the overlay
 * navigator over the window. The metric setters store a value and signal viewMetricsChanged, while
 * clock, timers and root navigator fall back to defaults until set.
 */
#include "mosswick/src/kit_context.h"

#include "base/clock.h"
#include "mosswick/src/navigator.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace mosswick {

namespace {

// A transparent first route for the overlay navigator: nothing to show, no input.
class EmptyRoute final : public Route
{
public:
    using Route::Route;
};

} // namespace

KitContext::KitContext(QWidget* window)
    : QObject(window)
    , _window(window)
    , _theme(new ThemeController(window))
{
    setObjectName(QStringLiteral("mosswick::KitContext"));
    _theme->setThemes(buildAppTheme(Brightness::light), buildAppTheme(Brightness::dark));
    // Presses anywhere in the window are recorded without being consumed; the
    // window's activation drives the countdowns' lifecycle.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        _appActive = state == Qt::ApplicationActive;
        updateLifecycle();
    });
}

KitContext::~KitContext()
{
    qApp->removeEventFilter(this);
}

KitContext* KitContext::find(const QWidget* context)
{
    if (!context) {
        return nullptr;
    }
    // A dialog is its own window even when it has a parent, so it gets its own context. A
    // recursive search here could return the context of such a nested dialog.
    const QWidget* window = context->window();
    return window->findChild<KitContext*>(QString(), Qt::FindDirectChildrenOnly);
}

KitContext& KitContext::of(const QWidget* context)
{
    Q_ASSERT(context);
    if (KitContext* existing = find(context)) {
        return *existing;
    }
    return *new KitContext(const_cast<QWidget*>(context->window()));
}

const AppTheme& KitContext::currentTheme() const
{
    return _theme->current();
}

// The metric setters signal on each call, even when the value is unchanged, so a listener that
// calls one of them again would recurse.
void KitContext::setViewPadding(QMarginsF padding)
{
    _viewPadding = padding;
    emit viewMetricsChanged();
}

void KitContext::setKeyboardInset(double inset)
{
    _keyboardInset = inset;
    emit viewMetricsChanged();
}

void KitContext::setTextScale(double scale)
{
    _textScale = scale;
    emit viewMetricsChanged();
}

bool KitContext::accessibleNavigation() const
{
    return _accessibleNavigation.value_or(QAccessible::isActive());
}

void KitContext::setAccessibleNavigation(std::optional<bool> on)
{
    _accessibleNavigation = on;
    emit viewMetricsChanged();
}

void KitContext::setDisableAnimations(bool disable)
{
    _disableAnimations = disable;
    emit viewMetricsChanged();
}

void KitContext::setToolkitTexts(ToolkitTexts texts)
{
    _texts = std::move(texts);
}

const base::Clock& KitContext::clock() const
{
    return _clock ? *_clock : base::SystemClock::instance();
}

base::TimerService& KitContext::timers() const
{
    return _timers ? *_timers : base::QtTimerService::instance();
}

void KitContext::setTimeSources(const base::Clock* clock, base::TimerService* timers)
{
    _clock = clock;
    _timers = timers;
}

void KitContext::recordPointerDown(QPointF windowPosition)
{
    _lastPointer = windowPosition;
}

Navigator& KitContext::rootNavigator()
{
    // The QPointer also turns null when a navigator set earlier is destroyed; the next call then
    // builds an overlay.
    if (!_rootNavigator) {
        auto* overlay = new Navigator(_window);
        // The Resize case in eventFilter() recognises the overlay by this name. If the two differ,
        // the overlay stops following the window's size.
        overlay->setObjectName(QStringLiteral("mosswick::OverlayNavigator"));
        overlay->setGeometry(_window->rect());
        overlay->push(new EmptyRoute);
        _rootNavigator = overlay;
    }
    return *_rootNavigator;
}

void KitContext::setRootNavigator(Navigator* navigator)
{
    _rootNavigator = navigator;
}

void KitContext::markKeyHandled()
{
    _keyHandled = true;
    QTimer::singleShot(0, this, [this] { _keyHandled = false; });
}

void KitContext::updateLifecycle()
{
    // Until a deactivation has been seen, nothing is known, which counts as resumed.
    const Lifecycle next = _appActive && _windowActive ? Lifecycle::resumed : Lifecycle::inactive;
    // Signals real transitions only: when window and application deactivate one after the other,
    // the second call finds the state already inactive and stays silent.
    if (next != _lifecycle) {
        _lifecycle = next;
        emit lifecycleChanged(next);
    }
}

bool KitContext::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter also sees presses in other windows and on receivers that are not widgets,
        // such as a QWindow; both are skipped.
        if (widget && widget->window() == _window) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Each press passes up through the parents; the receiver's window position is the same for all.
            _lastPointer = widget->mapTo(_window, mouse->position());
        }
        break;
    }
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
        if (watched == _window) {
            _windowActive = event->type() == QEvent::WindowActivate;
            updateLifecycle();
        }
        break;
    case QEvent::Resize:
        if (watched == _window && _rootNavigator && _rootNavigator->parentWidget() == _window &&
            _rootNavigator->objectName() == QLatin1String("mosswick::OverlayNavigator")) {
            _rootNavigator->setGeometry(_window->rect());
        }
        break;
    default:
        break;
    }
    return false;
}

// A widget counts as inside itself, and a null widget is inside nothing. The walk continues past a
// window to its parent, so a dialog parented into the subtree is inside too.
bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == ancestor) {
            return true;
        }
    }
    return false;
}

int animationDuration(const QWidget* context, int durationMs)
{
    // Uses find(), not of(), so that asking for a duration creates no context; without one the
    // duration passes through unchanged.
    const KitContext* kit = context ? KitContext::find(context) : nullptr;
    return kit && kit->disableAnimations() ? 0 : durationMs;
}

} // namespace mosswick
