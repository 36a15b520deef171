/*
 * Keeps a stack of routes in each navigator and runs their way in and out. Pushing parents, sizes
 * and enters a route; pop, removeRoute and popToFirst go through detach, while replaceAll makes
 * the old routes leave directly. A leaving route is off the stack and has delivered its result at
 * once, but stays a child widget until its exit animation ends. Focus follows the stack: push
 * remembers the covered route's focus widget, detach gives it back, and an application-wide trap
 * holds focus in the newest modal route.
 */
#include "mosswick/src/navigator.h"

#include "mosswick/src/kit_context.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace mosswick {

namespace {

// Order of pushes across every navigator of the process: the newest modal route wins the focus.
quint64 gPushSequence = 0;
const char* const kPushSequence = "mosswickPushSequence";

// Visibility is asked relative to the root, so a root that is itself hidden can still give a
// result. Callers focus the root when this returns null.
QWidget* firstFocusable(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            return w;
        }
    }
    return nullptr;
}

// The newest modal route of the window that is still in its stack.
Route* topModal(QWidget* window)
{
    Route* best = nullptr;
    quint64 bestSeq = 0;
    // The search is recursive, so routes of nested navigators compete too. Leaving routes are
    // still children here, which is why isActive is checked.
    for (Route* r : window->findChildren<Route*>()) {
        if (r->isActive() && r->isModal()) {
            const quint64 seq = r->property(kPushSequence).toULongLong();
            if (!best || seq > bestSeq) {
                best = r;
                bestSeq = seq;
            }
        }
    }
    return best;
}

// Keeps the keyboard focus inside the newest modal route of its window, so the
// content under a sheet takes no input from the keyboard either.
class FocusTrap final : public QObject
{
public:
    static void ensure()
    {
        // The application owns the trap; the QPointer clears when it is destroyed, so a later
        // application object gets a new one.
        static QPointer<FocusTrap> trap;
        if (!trap) {
            trap = new FocusTrap(qApp);
        }
    }

private:
    explicit FocusTrap(QObject* parent) : QObject(parent)
    {
        connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) {
            if (!now) {
                return;
            }
            // Moving the focus below fires focusChanged again; that second call finds the focus
            // inside the modal route and stops.
            Route* modal = topModal(now->window());
            if (!modal || isInside(now, modal)) {
                return;
            }
            QWidget* target = firstFocusable(modal);
            (target ? target : modal)->setFocus(Qt::OtherFocusReason);
        });
    }
};

} // namespace

Route::Route(QWidget* parent) : QWidget(parent)
{
    // Click focus without tab focus keeps firstFocusable from choosing a nested route in place of
    // a real control.
    setFocusPolicy(Qt::ClickFocus);
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setAnimationValue(v.toDouble()); });
}

Route::~Route()
{
    // A route destroyed by its owner still answers whoever waits on it.
    complete(QVariant());
}

bool Route::isCurrent() const
{
    return isActive() && _navigator->currentRoute() == this;
}

void Route::close(const QVariant& result)
{
    if (isActive()) {
        _navigator->removeRoute(this, result);
    }
}

Route* Route::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<Route*>(const_cast<QWidget*>(w))) {
            return route;
        }
    }
    return nullptr;
}

void Route::transitionChanged(double)
{
    update();
}

void Route::mousePressEvent(QMouseEvent* event)
{
    // Presses that reach the route itself stop here: nothing beneath it takes them.
    event->accept();
}

void Route::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void Route::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void Route::setAnimationValue(double value)
{
    _animationValue = value;
    transitionChanged(value);
    emit animationValueChanged(value);
    if (!_leaving && value >= 1.0 && !_entryCompleted) {
        _entryCompleted = true;
        emit entryCompleted();
    }
}

void Route::enter(Navigator* navigator)
{
    _navigator = navigator;
    // Set before the first transition value goes out, so handlers of that value already see this
    // route's place in the push order.
    setProperty(kPushSequence, ++gPushSequence);
    const int ms = animationDuration(navigator, transitionMs());
    if (ms <= 0) {
        // Without a duration, entryCompleted fires inside push, before the route is shown and
        // before stackChanged.
        setAnimationValue(1.0);
        return;
    }
    setAnimationValue(0.0);
    _animation->setDuration(ms);
    _animation->setDirection(QAbstractAnimation::Forward);
    _animation->start();
}

void Route::leave(const QVariant& result, bool animate)
{
    // Set first, so isActive is false from here on and a close() from aboutToLeave or the
    // completion does nothing.
    _leaving = true;
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    aboutToLeave();
    // The result goes out before the exit animation, so whoever waits on it is not held up by it.
    complete(result);
    const int ms = animate ? animationDuration(this, reverseTransitionMs()) : 0;
    if (ms <= 0 || !isVisible()) {
        hide();
        deleteLater();
        return;
    }
    _animation->stop();
    // A route caught part way in needs only that share of the time to go back: at 0.4, a 300 ms
    // exit takes 120 ms.
    _animation->setDuration(static_cast<int>(ms * _animationValue));
    _animation->setStartValue(_animationValue);
    _animation->setEndValue(0.0);
    // Connected only now, because the end of the entry animation emits finished as well.
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        hide();
        deleteLater();
    });
    _animation->start();
}

void Route::complete(const QVariant& result)
{
    if (_completed) {
        return;
    }
    // The flag is set and the callback moved out before the call, so a nested call or the later
    // destructor cannot deliver a second result.
    _completed = true;
    if (auto completion = std::move(_completion)) {
        completion(result);
    }
}

PageRoute::PageRoute(QWidget* page, QWidget* parent) : Route(parent), _page(page)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the page a child of the route, so the page is deleted with it.
    layout->addWidget(page);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

Navigator::Navigator(QWidget* parent) : QWidget(parent)
{
    FocusTrap::ensure();
}

Navigator::~Navigator()
{
    // Answers the waiting callers while the navigator's members still exist; the child routes are
    // deleted later, by the QWidget destructor.
    for (Route* route : _routes) {
        route->complete(QVariant());
    }
}

void Navigator::push(Route* route)
{
    Q_ASSERT(route && !_routes.contains(route));
    if (Route* previous = currentRoute()) {
        // Held as a QPointer, since the widget may be deleted while its route is covered.
        if (QWidget* focus = previous->focusWidget()) {
            previous->setProperty("mosswickSavedFocus", QVariant::fromValue(QPointer<QWidget>(focus)));
        }
    }
    route->setParent(this);
    route->setGeometry(rect());
    // Appended before enter, whose signals may fire at once and whose handlers may ask isCurrent.
    _routes.append(route);
    route->enter(this);
    updateVisibility();
    route->show();
    route->raise();
    if (route->isModal() || route->isOpaque()) {
        QWidget* target = firstFocusable(route);
        (target ? target : route)->setFocus(Qt::OtherFocusReason);
    }
    emit stackChanged();
}

bool Navigator::pop(const QVariant& result)
{
    if (!canPop()) {
        return false;
    }
    detach(_routes.last(), result, true);
    return true;
}

bool Navigator::maybePop(const QVariant& result)
{
    if (Route* top = currentRoute(); top && top->handleBackRequest()) {
        return true;
    }
    if (!canPop() || !_routes.last()->allowsPop()) {
        return false;
    }
    return pop(result);
}

void Navigator::removeRoute(Route* route, const QVariant& result)
{
    if (_routes.contains(route)) {
        // Only the top route animates out; one further down goes at once.
        detach(route, result, route == currentRoute());
    }
}

void Navigator::popToFirst()
{
    // Each turn is a full pop: from four routes, stackChanged fires three times.
    while (canPop()) {
        detach(_routes.last(), QVariant(), true);
    }
}

void Navigator::replaceAll(Route* route)
{
    // A copy, because the loop takes entries out of _routes. The only stackChanged comes from the
    // push at the end.
    const QList<Route*> old = _routes;
    for (Route* r : old) {
        _routes.removeOne(r);
        r->leave(QVariant(), false);
    }
    push(route);
}

void Navigator::detach(Route* route, const QVariant& result, bool animate)
{
    // Read before the removal, which changes currentRoute. Removing before leave lets the
    // completion see the stack without this route.
    const bool wasCurrent = route == currentRoute();
    _routes.removeOne(route);
    route->leave(result, animate);
    updateVisibility();
    if (wasCurrent) {
        if (Route* top = currentRoute()) {
            const auto saved = top->property("mosswickSavedFocus").value<QPointer<QWidget>>();
            // The saved widget may be gone or have moved elsewhere; the first focusable one then
            // stands in.
            if (saved && isInside(saved, top)) {
                saved->setFocus(Qt::OtherFocusReason);
            } else if (Route* modal = qobject_cast<Route*>(top); modal && (modal->isModal() || modal->isOpaque())) {
                QWidget* target = firstFocusable(modal);
                (target ? target : modal)->setFocus(Qt::OtherFocusReason);
            }
            emit top->becameCurrent();
        }
    }
    emit stackChanged();
}

void Navigator::updateVisibility()
{
    // Pages beneath the top-most opaque route are hidden: they cannot be seen or focused.
    bool covered = false;
    // Walks from the top down: with pages A and B under a sheet, the sheet and B show, and B being
    // opaque hides A.
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it) {
        (*it)->setVisible(!covered);
        if ((*it)->isOpaque()) {
            covered = true;
        }
    }
    // An overlay navigator with nothing above its empty first route lets everything through.
    if (objectName() == QLatin1String("mosswick::OverlayNavigator")) {
        // Child routes outnumber the stack while one is leaving, which keeps the overlay shown
        // until the exit ends.
        const bool busy = _routes.size() > 1 || findChildren<Route*>(QString(), Qt::FindDirectChildrenOnly).size() >
                                                     static_cast<qsizetype>(_routes.size());
        setVisible(busy);
        if (busy) {
            raise();
        }
    }
}

void Navigator::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Queued, so the child routes are counted after the removal is over.
    if (event->removed() && objectName() == QLatin1String("mosswick::OverlayNavigator")) {
        // A route that finished leaving: the overlay may hide again.
        QMetaObject::invokeMethod(this, [this] { updateVisibility(); }, Qt::QueuedConnection);
    }
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Goes over the children, not the stack, so routes still animating out are resized too.
    for (Route* r : findChildren<Route*>(QString(), Qt::FindDirectChildrenOnly)) {
        r->setGeometry(rect());
    }
}

Navigator* Navigator::of(const QWidget* widget)
{
    // Starts at the parent, so a navigator asking for itself gets the one around it.
    for (const QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) {
            return nav;
        }
    }
    return nullptr;
}

Navigator& Navigator::rootOf(const QWidget* widget)
{
    return KitContext::of(widget).rootNavigator();
}

} // namespace mosswick
