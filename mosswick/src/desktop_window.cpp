/*
 * Puts a top-level window back where it last stood, saves its bounds after moves and resizes, and
 * stops a pulsing dot while its window is hidden or minimised. The window is reached through a
 * WindowManager, whose Qt version turns window events into signals. One child object of the window
 * gathers those signals into delayed saves; another counts its users and tracks visibility. A gate
 * retains that tracker when first shown and releases it when destroyed, and the dot starts or
 * stops its animation on its gate's signal.
 */
#include "mosswick/src/desktop_window.h"

#include "base/clock.h"
#include "base/errors.h"
#include "base/preference_store.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/kit_errors.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace mosswick {

namespace {

using namespace Qt::Literals::StringLiterals;

QString failureText(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const base::Error*>(&e)) {
        return error->toString();
    }
    return QString::fromUtf8(e.what());
}

void printDebug(const char16_t* tag, const QString& failure)
{
    qDebug().noquote() << (QString::fromUtf16(tag) + failure);
}

// Halves away from zero, as the stored bounds are rounded.
std::int64_t roundedPixels(double v)
{
    return static_cast<std::int64_t>(std::llround(v));
}

} // namespace

// --- WindowManager ---------------------------------------------------------

WindowManager::~WindowManager() = default;

// A null window is accepted here and reported later: ensureInitialized() and window() then throw
// StateError.
WidgetWindowManager::WidgetWindowManager(QWidget* window) : _window(window)
{
    if (window) {
        window->installEventFilter(this);
    }
}

QWidget& WidgetWindowManager::window() const
{
    if (!_window) {
        throw StateError(u"the window is gone"_s);
    }
    return *_window;
}

void WidgetWindowManager::ensureInitialized()
{
    if (!_window || !_window->isWindow()) {
        throw StateError(u"no top-level window to manage"_s);
    }
    if (!QGuiApplication::primaryScreen()) {
        throw StateError(u"no display"_s);
    }
}

void WidgetWindowManager::applyOptions(QSize size, bool center, QSize minimum)
{
    QWidget& w = window();
    w.setMinimumSize(minimum);
    w.resize(size.expandedTo(minimum));
    if (center) {
        const QList<QRect> areas = displayAreas();
        if (!areas.isEmpty()) {
            QRect r(QPoint(0, 0), w.size());
            r.moveCenter(areas.first().center());
            w.move(r.topLeft());
        }
    }
}

void WidgetWindowManager::setBounds(const QRect& bounds)
{
    window().setGeometry(bounds);
}

QRect WidgetWindowManager::bounds() const
{
    return window().geometry();
}

bool WidgetWindowManager::isVisible() const
{
    const QWidget& w = window();
    // QWidget::isVisible() stays true for a minimised window, so that state is checked on its own.
    return w.isVisible() && !w.isMinimized();
}

QSize WidgetWindowManager::primaryDisplaySize() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        throw StateError(u"no display"_s);
    }
    const QSize visible = screen->availableSize();
    return visible.isEmpty() ? screen->size() : visible;
}

// The primary screen comes first: applyOptions() centres in the first area, and
// boundsOntoDisplays() picks the earlier of two equally near displays.
QList<QRect> WidgetWindowManager::displayAreas() const
{
    QList<QRect> out;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        out.push_back(primary->availableGeometry());
    }
    for (const QScreen* s : QGuiApplication::screens()) {
        if (s != primary) {
            out.push_back(s->availableGeometry());
        }
    }
    return out;
}

bool WidgetWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Move:
            emit moved();
            break;
        case QEvent::Resize:
            emit resized();
            break;
        case QEvent::Show:
            emit shown();
            break;
        case QEvent::Hide:
            emit hidden();
            break;
        case QEvent::WindowActivate:
            emit focused();
            break;
        case QEvent::WindowStateChange:
            // A minimised window shows nothing, though no hide event comes.
            emit focused();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- bounds ----------------------------------------------------------------

std::optional<QRect> storedWindowBounds(const base::PreferenceStore& prefs)
{
    const auto x = prefs.getInt(QString::fromUtf16(kWindowXKey));
    const auto y = prefs.getInt(QString::fromUtf16(kWindowYKey));
    const auto w = prefs.getInt(QString::fromUtf16(kWindowWidthKey));
    const auto h = prefs.getInt(QString::fromUtf16(kWindowHeightKey));
    // All four values have to be there, and a size below the minimum voids the position as well;
    // the caller then starts from the default size.
    if (!x || !y || !w || !h || *w < kWindowMinimumSize.width() || *h < kWindowMinimumSize.height()) {
        return std::nullopt;
    }
    // A quarter of the int range, 536870911, leaves room for sums such as left plus width in later
    // rectangle arithmetic.
    static constexpr std::int64_t kMax = std::numeric_limits<int>::max() / 4;
    auto bounded = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -kMax, kMax)); };
    return QRect(bounded(*x), bounded(*y), bounded(*w), bounded(*h));
}

QSize defaultWindowSize(const std::function<QSize()>& displaySize)
{
    int height = kWindowDefaultHeight;
    // A throw from displaySize() and the one below both end in the same catch, which logs and
    // keeps the default height.
    try {
        const int display = displaySize().height();
        if (display > 0) {
            // std::clamp needs a lower bound that does not exceed the upper one, so a display
            // shorter than the minimum has to leave before it.
            if (display < kWindowMinimumSize.height()) {
                throw base::InvalidArgumentError(u"display height %1 is below the minimum window height %2"_s
                                                     .arg(display)
                                                     .arg(kWindowMinimumSize.height()));
            }
            height = std::clamp(kWindowDefaultHeight, kWindowMinimumSize.height(), display);
        }
    } catch (const std::exception& e) {
        printDebug(kDefaultWindowSizeLog, failureText(e));
        height = kWindowDefaultHeight;
    }
    return {kWindowDefaultWidth, height};
}

// Bounds that overlap some display, even by one pixel, come back unchanged; otherwise the window
// is fitted and moved onto the nearest display.
QRect boundsOntoDisplays(const QRect& bounds, const QList<QRect>& displays)
{
    if (displays.isEmpty()) {
        return bounds;
    }
    for (const QRect& d : displays) {
        if (d.intersects(bounds)) {
            return bounds;
        }
    }
    // The display nearest to the window's centre takes it.
    const QPoint c = bounds.center();
    // Squared distance from the centre to the display, 0 along an axis on which the centre lies
    // within it. A window 800 wide at left 2500 has its centre at x 2899, so a display from 0 to
    // 1919 gives dx = 980. Doubles keep the squares from overflowing int.
    auto distance = [&c](const QRect& d) {
        const double dx = std::max({d.left() - c.x(), 0, c.x() - d.right()});
        const double dy = std::max({d.top() - c.y(), 0, c.y() - d.bottom()});
        return dx * dx + dy * dy;
    };
    const QRect target = *std::min_element(displays.begin(), displays.end(), [&distance](const QRect& a, const QRect& b) {
        return distance(a) < distance(b);
    });
    QRect r = bounds;
    r.setWidth(std::max(kWindowMinimumSize.width(), std::min(r.width(), target.width())));
    r.setHeight(std::max(kWindowMinimumSize.height(), std::min(r.height(), target.height())));
    // For that window, still 800 wide, the range is 0 to 1919 + 1 - 800 = 1120, so x becomes 1120.
    // When the minimum size keeps the window wider than the display, the inner max keeps the range
    // valid and the left edges line up.
    const int x = std::clamp(r.left(), target.left(), std::max(target.left(), target.right() + 1 - r.width()));
    const int y = std::clamp(r.top(), target.top(), std::max(target.top(), target.bottom() + 1 - r.height()));
    r.moveTo(x, y);
    return r;
}

namespace {

// What initDesktopWindowState keeps for the rest of the window's life.
class DesktopWindowState final : public QObject
{
public:
    // Being a child of the window, the object dies with it and takes the pending timer along. The
    // store is only pointed to and has to outlive this object.
    DesktopWindowState(QWidget* window, base::PreferenceStore& prefs, std::unique_ptr<WindowManager> manager)
        : QObject(window), _window(window), _prefs(&prefs), _manager(std::move(manager))
    {
        // The class has no Q_OBJECT, so findChild() can't tell it from other QObjects by type; the
        // name does that.
        setObjectName(u"mosswick::DesktopWindowState"_s);
    }

    [[nodiscard]] static DesktopWindowState* find(const QWidget* window)
    {
        return window ? window->findChild<DesktopWindowState*>(u"mosswick::DesktopWindowState"_s,
                                                              Qt::FindDirectChildrenOnly)
                      : nullptr;
    }

    void start()
    {
        try {
            _manager->ensureInitialized();
        } catch (const std::exception&) {
            // Silent: the window keeps the size the host gave it, and nothing is saved.
            return;
        }
        const std::optional<QRect> stored = storedWindowBounds(*_prefs);
        // The display is asked for inside defaultWindowSize(), so a failure there is caught and
        // gives the default height.
        const QSize size = stored ? stored->size()
                                  : defaultWindowSize([this] { return _manager->primaryDisplaySize(); });
        _manager->applyOptions(size, !stored, kWindowMinimumSize);
        if (stored) {
            QList<QRect> displays;
            try {
                displays = _manager->displayAreas();
            } catch (const std::exception&) {
                displays.clear();
            }
            _manager->setBounds(boundsOntoDisplays(*stored, displays));
        }
        // The signals are connected last, so that those sent during the placing above don't
        // schedule a save. Until this point is reached, flush() does nothing.
        _ready = true;
        connect(_manager.get(), &WindowManager::moved, this, &DesktopWindowState::schedule);
        connect(_manager.get(), &WindowManager::resized, this, &DesktopWindowState::schedule);
    }

    // Saves at once, whether or not a save was pending; the pending one is dropped so that it
    // doesn't write again.
    void flush()
    {
        if (!_ready) {
            return;
        }
        _pending.reset();
        save();
    }

private:
    // Each move or resize replaces the waiting timer, so a steady drag leads to one save, once the
    // delay has passed without another signal.
    void schedule()
    {
        _pending.reset();
        base::TimerService& timers = KitContext::of(_window).timers();
        _pending = timers.startOneShot(std::chrono::milliseconds(kWindowBoundsSaveDelayMs), [this] {
            save();
        });
    }

    // Runs from the timer and from flush(). A window that is gone or a failed write ends in the
    // debug log and does not reach the caller.
    void save()
    {
        try {
            const QRect r = _manager->bounds();
            // Each value is written before the next; a failure stops there.
            const std::pair<const char16_t*, std::int64_t> values[] = {
                {kWindowXKey, roundedPixels(r.left())},
                {kWindowYKey, roundedPixels(r.top())},
                {kWindowWidthKey, roundedPixels(r.width())},
                {kWindowHeightKey, roundedPixels(r.height())},
            };
            for (const auto& [key, value] : values) {
                if (!_prefs->setInt(QString::fromUtf16(key), value)) {
                    throw base::StorageError(_prefs->lastWriteError());
                }
            }
        } catch (const std::exception& e) {
            printDebug(kPersistBoundsLog, failureText(e));
        }
    }

    QPointer<QWidget> _window;
    base::PreferenceStore* _prefs;
    std::unique_ptr<WindowManager> _manager;
    std::unique_ptr<base::Timer> _pending;
    bool _ready = false;
};

} // namespace

void initDesktopWindowState(QWidget* window, base::PreferenceStore& prefs)
{
    initDesktopWindowState(window, prefs, std::make_unique<WidgetWindowManager>(window));
}

void initDesktopWindowState(QWidget* window, base::PreferenceStore& prefs, std::unique_ptr<WindowManager> manager)
{
    if (!window) {
        return;
    }
    // An earlier state goes first, along with its timer and manager; two of them would both save,
    // and find() would return just one.
    delete DesktopWindowState::find(window);
    auto* state = new DesktopWindowState(window, prefs, std::move(manager));
    state->start();
}

void flushDesktopWindowBounds(const QWidget* window)
{
    if (DesktopWindowState* state = DesktopWindowState::find(window)) {
        state->flush();
    }
}

// --- WindowVisibility ------------------------------------------------------

WindowVisibility::WindowVisibility(QWidget* window)
    : QObject(window), _window(window), _ownManager(std::make_unique<WidgetWindowManager>(window))
{
    setObjectName(u"mosswick::WindowVisibility"_s);
    _manager = _ownManager.get();
}

// Gives the tracker of the context's window, made on first use as a child of that window, so
// widgets of one window share it. The context must not be null.
WindowVisibility& WindowVisibility::of(const QWidget* context)
{
    QWidget* window = const_cast<QWidget*>(context)->window();
    if (auto* found = window->findChild<WindowVisibility*>(u"mosswick::WindowVisibility"_s, Qt::FindDirectChildrenOnly)) {
        return *found;
    }
    return *new WindowVisibility(window);
}

// Moves live connections over to the new manager; null goes back to the built-in one. A manager
// passed in is not owned and has to stay alive while it is set.
void WindowVisibility::setManager(WindowManager* manager)
{
    if (_users > 0) {
        disconnectManager();
    }
    _manager = manager ? manager : _ownManager.get();
    if (_users > 0) {
        connectManager();
    }
}

void WindowVisibility::connectManager()
{
    _connections.push_back(connect(_manager, &WindowManager::shown, this, [this] { set(true); }));
    _connections.push_back(connect(_manager, &WindowManager::hidden, this, [this] { set(false); }));
    // This signal also stands for a changed window state, which can go either way, so the manager
    // is asked instead of taking the window as shown.
    _connections.push_back(connect(_manager, &WindowManager::focused, this, &WindowVisibility::query));
}

void WindowVisibility::disconnectManager()
{
    for (const auto& c : _connections) {
        disconnect(c);
    }
    _connections.clear();
}

void WindowVisibility::retain()
{
    if (_users++ == 0) {
        connectManager();
        query();
    }
}

void WindowVisibility::release()
{
    // A release without a matching retain is ignored.
    if (_users == 0 || --_users > 0) {
        return;
    }
    disconnectManager();
    // Makes a query() that is still in progress drop its answer.
    ++_generation;
    _poll.reset();
    _failureLogged = false;
    // With nobody watching, the window counts as visible, so a later user does not begin from an
    // old hidden state.
    if (!_visible) {
        _visible = true;
        emit visibleChanged(true);
    }
}

// Applies the manager's answer only if it is still current: set() and the last release() raise the
// generation, so a change made during isVisible() wins over the older answer. A failed call keeps
// the known state and is logged once until the last user lets go.
void WindowVisibility::query()
{
    const quint64 generation = _generation;
    bool answer = true;
    try {
        answer = _manager->isVisible();
    } catch (const std::exception& e) {
        if (!_failureLogged) {
            _failureLogged = true;
            printDebug(kIsVisibleFailedLog, failureText(e));
        }
        return;
    }
    if (_users > 0 && generation == _generation && answer != _visible) {
        set(answer);
    }
}

void WindowVisibility::set(bool visible)
{
    ++_generation;
    const bool changed = visible != _visible;
    _visible = visible;
    // Polling runs only while the window is hidden, to notice a return that came without a signal;
    // a timer that already runs is kept.
    if (visible) {
        _poll.reset();
    } else if (!_poll && _window) {
        _poll = KitContext::of(_window).timers().startPeriodic(std::chrono::milliseconds(kWindowVisibilityPollMs),
                                                                [this] { query(); });
    }
    if (changed) {
        emit visibleChanged(visible);
    }
}

// --- HiddenWindowTickerGate ------------------------------------------------

HiddenWindowTickerGate::HiddenWindowTickerGate(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
}

HiddenWindowTickerGate::~HiddenWindowTickerGate()
{
    if (_tracker) {
        _tracker->release();
    }
}

HiddenWindowTickerGate* HiddenWindowTickerGate::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* gate = qobject_cast<HiddenWindowTickerGate*>(const_cast<QWidget*>(w))) {
            return gate;
        }
    }
    return nullptr;
}

void HiddenWindowTickerGate::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows return here, so one gate counts as one user.
    if (_tracker) {
        return;
    }
    // Retained once the gate stands in a window, released when it goes.
    WindowVisibility& tracker = WindowVisibility::of(this);
    _tracker = &tracker;
    // Connected before retain(), whose first query may already emit.
    connect(&tracker, &WindowVisibility::visibleChanged, this, [this](bool visible) {
        if (visible != _ticking) {
            _ticking = visible;
            emit tickingChanged(visible);
        }
    });
    tracker.retain();
    // Catches a tracker that an earlier user already found hidden, in which case retain() emits
    // nothing.
    if (tracker.isVisible() != _ticking) {
        _ticking = tracker.isVisible();
        emit tickingChanged(_ticking);
    }
}

// --- PulsingDot ------------------------------------------------------------

std::optional<PulseHalo> pulseHaloAt(double a)
{
    // The halo grows during the first kPulseGrowFraction of a cycle; after that x stays at 1 and
    // no halo is returned. At a = 0 it has the dot's size and the full kPulseHaloOpacity; where t
    // is 0.5 it has half the growth and half the opacity.
    const double x = std::clamp(a / kPulseGrowFraction, 0.0, 1.0);
    // The standard ease-out curve, cubic Bézier (0, 0, 0.58, 1).
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    const double t = x >= 1 ? 1.0 : curve.valueForProgress(x);
    if (t >= 1) {
        return std::nullopt;
    }
    return PulseHalo{kPulsingDotSize + kPulseHaloGrowth * t, (1 - t) * kPulseHaloOpacity};
}

// The halo stands behind the dot in the dot's parent, so it overflows the dot's
// box without changing the layout.
class PulsingDot::Halo final : public QWidget
{
public:
    explicit Halo(PulsingDot* dot) : QWidget(dot->parentWidget()), _dot(dot)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!_dot) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        if (_dot->isPulsing()) {
            if (const std::optional<PulseHalo> halo = pulseHaloAt(_dot->animationValue())) {
                p.setPen(Qt::NoPen);
                p.setBrush(withAlpha(_dot->color(), halo->opacity));
                p.drawEllipse(c, halo->diameter / 2, halo->diameter / 2);
            }
        }
        if (_dot->_o.borderColor) {
            // A ring outside the circle's edge.
            const double r = kPulsingDotSize / 2 + kPulsingDotBorderWidth / 2;
            // The pen is centred on its path, so half its width is added to the radius: a border 2
            // wide runs 1 outside the dot's edge and covers 0 to 2 beyond it.
            p.setPen(QPen(*_dot->_o.borderColor, kPulsingDotBorderWidth));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, r, r);
        }
    }

private:
    QPointer<PulsingDot> _dot;
};

PulsingDot::PulsingDot(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _gate(new HiddenWindowTickerGate(nullptr, this)),
      _animation(new QVariantAnimation(this))
{
    setFixedSize(static_cast<int>(std::ceil(kPulsingDotSize)), static_cast<int>(std::ceil(kPulsingDotSize)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The gate has no child and no size; it is there to be shown with the dot and to report the
    // window's visibility.
    _gate->setFixedSize(0, 0);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(kPulseCycleMs);
    _animation->setLoopCount(-1);
    // Only the halo is repainted for each frame; the dot itself doesn't change.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this] {
        if (_halo) {
            _halo->update();
        }
    });
    connect(_gate, &HiddenWindowTickerGate::tickingChanged, this, &PulsingDot::updateAnimation);
}

PulsingDot::~PulsingDot()
{
    // The animation and the gate go first, while their signals can still reach a whole dot.
    disconnect(_animation, nullptr, this, nullptr);
    disconnect(_gate, nullptr, this, nullptr);
    delete _animation;
    delete _gate;
    // The halo is a child of the dot's parent and would otherwise stay behind.
    delete _halo;
}

void PulsingDot::setPulse(bool pulse)
{
    _o.pulse = pulse;
    updateAnimation();
}

bool PulsingDot::isPulsing() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

double PulsingDot::animationValue() const
{
    return _animation->currentValue().toDouble();
}

QSize PulsingDot::sizeHint() const
{
    return size();
}

QColor PulsingDot::color() const
{
    return _o.color.value_or(QColor::fromRgba(MosswickTheme::of(this).primary));
}

// Runs the animation only while a pulse is wanted, animations aren't disabled, the gate ticks and
// the dot is visible. Without a KitContext, animations count as enabled. The halo is repainted
// after a stop too, which clears its last frame.
void PulsingDot::updateAnimation()
{
    const KitContext* kit = KitContext::find(this);
    const bool reduced = kit && kit->disableAnimations();
    const bool run = _o.pulse && !reduced && _gate->tickingEnabled() && isVisible();
    if (run && _animation->state() != QAbstractAnimation::Running) {
        _animation->start();
    } else if (!run && _animation->state() != QAbstractAnimation::Stopped) {
        _animation->stop();
    }
    if (_halo) {
        _halo->update();
    }
}

// Called on show and after moves, since the halo is a sibling and doesn't follow the dot. A dot
// that has changed parents gets a new halo there, as stackUnder() works only among siblings.
void PulsingDot::placeHalo()
{
    if (!parentWidget()) {
        return;
    }
    if (!_halo || _halo->parentWidget() != parentWidget()) {
        delete _halo;
        _halo = new Halo(this);
    }
    const double extent = kPulsingDotSize + kPulseHaloGrowth;
    // Rounding up and adding 2 leaves room for the smoothed edge: an extent of 20.5 gives 23.
    const int side = static_cast<int>(std::ceil(extent)) + 2;
    QRect r(0, 0, side, side);
    r.moveCenter(geometry().center());
    _halo->setGeometry(r);
    _halo->stackUnder(this);
    _halo->show();
}

void PulsingDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeHalo();
    updateAnimation();
}

void PulsingDot::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (_halo) {
        placeHalo();
    }
}

void PulsingDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The widget's size is rounded up to whole pixels, while the circle keeps the exact one.
    const QRectF box(0, 0, kPulsingDotSize, kPulsingDotSize);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawEllipse(box);
}

} // namespace mosswick
