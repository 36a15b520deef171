/*
 * Opens sheets, dialogs and menu pop-ups as modal routes and lays out their cards.
 * openAppBottomSheet() builds the content and picks the route: menus become pop-ups, callers
 * inside a sheet host get a nested sheet in that host's navigator, and other callers get the
 * adaptive route on the root navigator. ScrimRoute calls relayout() on show and resize and
 * applyTransition() as the transition advances; the subclasses keep the resting layout apart from
 * the moving look. Escape is offered to the nested navigators first and to the root navigator
 * after them.
 */
#include "mosswick/src/sheet_host.h"

#include "mosswick/src/card_surfaces.h"
#include "mosswick/src/desktop_popup_menu.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/kit_errors.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {

// Set by DesktopPopupMenuScope::mark() and looked up by isIn() on the way up the parents.
const char* const kPopupScope = "mosswickDesktopPopup";
constexpr double kNestedSheetMaxWidth = 640;
constexpr double kNestedSheetRadius = 28;
constexpr int kNestedSheetEnterMs = 250;
constexpr int kNestedSheetExitMs = 200;
// Space above the content for the handle bar, which is painted from 14 to 18 and so leaves 4 below
// it.
constexpr double kHandleInset = 22;
constexpr double kCardShadowRoom = 20;

double easeOutCubic(double t)
{
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
}

double easeOutBack(double t)
{
    // OutBack runs past 1 before it settles, to about 1.1. A scale of 0.9 + 0.1 × this value
    // therefore swells briefly to about 1.01.
    return QEasingCurve(QEasingCurve::OutBack).valueForProgress(std::clamp(t, 0.0, 1.0));
}

// Fades and scales a widget tree about a point of its box while a route moves.
class TransitionEffect final : public QGraphicsEffect
{
public:
    explicit TransitionEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    void set(double opacity, double scale, QPointF originFraction)
    {
        // Opacity is limited to 0..1, but the scale is taken as given so that an overshooting
        // curve can pass 1.
        _opacity = std::clamp(opacity, 0.0, 1.0);
        _scale = scale;
        _origin = originFraction;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        // With nothing to fade or scale, the source is drawn directly instead of through a pixmap.
        if (_opacity >= 1.0 && std::abs(_scale - 1.0) < 1e-9) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        // The fractions may lie outside 0..1, which puts the fixed point outside the box. Moving
        // to the origin, scaling and moving back leaves that point in place: in a box from 0 to
        // 200 with origin 0.5, a scale of 0.95 moves the left edge from 0 to 5.
        const QPointF origin(box.left() + box.width() * _origin.x(), box.top() + box.height() * _origin.y());
        painter->save();
        painter->setOpacity(_opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(origin);
        painter->scale(_scale, _scale);
        painter->translate(-origin);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double _opacity = 1;
    double _scale = 1;
    QPointF _origin{0.5, 0.5};
};

// Alignment of a point in the window as a fraction of a box (the toolkit's alignment, mapped to 0..1).
QPointF scaleOrigin(std::optional<QPointF> point, QSizeF window)
{
    // Without a point, or in a window with no area, the scaling is about the middle; the check
    // also keeps the divisions below from dividing by zero.
    if (!point || window.width() <= 0 || window.height() <= 0) {
        return {0.5, 0.5};
    }
    // An x of 300 in a window 1200 wide gives −0.5 here and 0.25 as the result. Points beyond the
    // window are held at its edge.
    const double ax = std::clamp(point->x() / window.width() * 2 - 1, -1.0, 1.0);
    const double ay = std::clamp(point->y() / window.height() * 2 - 1, -1.0, 1.0);
    return {(ax + 1) / 2, (ay + 1) / 2};
}

int preferredHeight(const QWidget* w, int width)
{
    // Wrapping content grows as it narrows, so its height must be asked for at the actual width;
    // the size hint serves only widgets whose height does not depend on width.
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

// The surface of a sheet: a shadow room around a rounded fill, holding a clip
// that cuts the content to the rounded shape.
class SheetCard final : public QWidget
{
public:
    SheetCard(QWidget* content, QWidget* parent) : QWidget(parent), _clip(new RoundedClip(this))
    {
        // The layout makes the content a child of the clip, so it is cut to the rounded shape and
        // destroyed together with the card.
        auto* layout = new QVBoxLayout(_clip);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

    // May be called again on a live card, as the adaptive route does when it crosses the
    // breakpoint. A new room changes the surface rectangle inside the same widget, so the clip is
    // placed again at the end.
    void setLook(double shadowRoom, CornerRadii radii, double elevation, std::function<QColor(const QWidget*)> fill,
                 std::vector<std::tuple<QColor, double, QPointF>> boxShadows = {})
    {
        _room = shadowRoom;
        _radii = radii;
        _elevation = elevation;
        _fill = std::move(fill);
        _boxShadows = std::move(boxShadows);
        _clip->setRadii(radii.topLeft, radii.topRight, radii.bottomRight, radii.bottomLeft);
        placeClip();
    }

    [[nodiscard]] double room() const { return _room; }
    [[nodiscard]] QRectF surfaceRect() const { return QRectF(rect()).adjusted(_room, _room, -_room, -_room); }
    [[nodiscard]] RoundedClip* clip() const { return _clip; }

    // Places the card so that its surface covers `surface` (coordinates of the parent).
    void placeSurface(const QRectF& surface)
    {
        // The widget is larger than its surface by the room on each side: a surface of 400 × 300
        // at (100, 50) with room 20 needs a widget of 440 × 340 at (80, 30). Fractions are rounded
        // outwards to whole pixels.
        setGeometry(surface.adjusted(-_room, -_room, _room, _room).toAlignedRect());
        // A hidden widget gets its resize event only when it is shown, so the clip is not left to
        // resizeEvent().
        placeClip();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF surface = surfaceRect();
        // Shadows come before the fill, which then covers the part of them under the surface.
        for (const auto& [color, sigma, offset] : _boxShadows) {
            paintRoundedShadow(p, surface, _radii, color, sigma, offset);
        }
        if (_elevation > 0) {
            paintElevationShadow(p, surface, _radii, _elevation, QColor::fromRgba(kCardShadowColor));
        }
        // The colour is asked for at each paint rather than stored, so a repaint picks up the
        // current theme.
        p.fillPath(roundedPath(surface, _radii), _fill ? _fill(this) : appBottomSheetColor(this));
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeClip();
    }

private:
    void placeClip() { _clip->setGeometry(surfaceRect().toAlignedRect()); }

    RoundedClip* _clip;
    double _room = 0;
    CornerRadii _radii;
    double _elevation = 0;
    std::function<QColor(const QWidget*)> _fill;
    std::vector<std::tuple<QColor, double, QPointF>> _boxShadows;
};

// Re-lays out a route when the size hint of anything inside its card changes.
class LayoutWatcher final : public QObject
{
public:
    LayoutWatcher(QObject* parent, std::function<void()> onChange) : QObject(parent), _onChange(std::move(onChange))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            // The call is queued so that the layout request finishes before the route changes
            // geometry. Requests are not merged, so one change can cause several calls. The
            // watcher is the context object, so calls still pending when it is destroyed are
            // dropped.
            QMetaObject::invokeMethod(this, [this] { _onChange(); }, Qt::QueuedConnection);
        }
        // Returning false lets the watched widget handle the request itself, which its own layout
        // depends on.
        return false;
    }

private:
    std::function<void()> _onChange;
};

void watchLayouts(QObject* owner, const QList<QWidget*>& widgets, std::function<void()> onChange)
{
    // The watcher is a child of the route, so it cannot outlive the object its callback captures.
    auto* watcher = new LayoutWatcher(owner, std::move(onChange));
    for (QWidget* w : widgets) {
        w->installEventFilter(watcher);
    }
}

QRectF safeArea(const QWidget* route)
{
    // Without a KitContext the padding counts as zero and the whole route is usable.
    const KitContext* kit = KitContext::find(route);
    const QMarginsF pad = kit ? kit->viewPadding() : QMarginsF();
    return QRectF(route->rect()).marginsRemoved(pad);
}

double keyboardInset(const QWidget* route)
{
    const KitContext* kit = KitContext::find(route);
    return kit ? kit->keyboardInset() : 0;
}

} // namespace

namespace detail {

// A modal route that lays its card out on every resize and paints a scrim that
// follows its transition.
class ScrimRoute : public Route
{
public:
    explicit ScrimRoute(bool scrim) : _scrim(scrim) {}
    [[nodiscard]] bool isModal() const override { return true; }

protected:
    // Must bear repeated calls with nothing changed: it runs on show, on resize and, in routes
    // that watch their layouts, after layout requests inside the card.
    virtual void relayout() = 0;
    virtual void applyTransition() {}

    void transitionChanged(double t) override
    {
        // Both values are stored before applyTransition() reads them. The raw progress decides
        // whether the route is at rest and drives curves of its own; the eased one drives the
        // scrim, slides and fades. The update() repaints the scrim.
        _t = t;
        _eased = easeOutCubic(t);
        applyTransition();
        update();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        Route::resizeEvent(event);
        relayout();
    }

    void showEvent(QShowEvent* event) override
    {
        Route::showEvent(event);
        relayout();
    }

    void paintEvent(QPaintEvent*) override
    {
        if (_scrim) {
            // The scrim's own alpha is scaled by the eased progress: halfway through, OutCubic
            // gives 1 − 0.5³ = 0.875, so 87.5% of the full alpha is already there.
            QPainter p(this);
            p.fillRect(rect(),
                       withAlpha(QColor::fromRgba(kSheetScrimColor), qAlpha(kSheetScrimColor) / 255.0 * _eased));
        }
    }

    // Installs the fade-and-scale effect while the route moves; removes it once the route stands still.
    TransitionEffect* movingEffect(QWidget* target)
    {
        // Full progress alone is not rest, because a leaving route starts from there. Callers must
        // handle the null result, and must pass the same target each time, since one pointer
        // tracks one installed effect.
        if (_t >= 1.0 && !isLeaving()) {
            if (_effect) {
                // The widget owns its effect and deletes it here, so the pointer has to be cleared
                // with it.
                target->setGraphicsEffect(nullptr);
                _effect = nullptr;
            }
            return nullptr;
        }
        if (!_effect) {
            _effect = new TransitionEffect;
            target->setGraphicsEffect(_effect);
        }
        return _effect;
    }

    // Removes the effect even in mid-transition, for a route that switches to a look that slides
    // instead of fading.
    void dropEffect(QWidget* target)
    {
        if (_effect) {
            target->setGraphicsEffect(nullptr);
            _effect = nullptr;
        }
    }

    double _t = 0;
    double _eased = 0;

private:
    bool _scrim;
    TransitionEffect* _effect = nullptr;
};

// The adaptive modal route: a centred (or anchored) card on wide windows, a
// bottom sheet on narrow ones. The same content widget serves both, so a resize
// across the breakpoint keeps everything typed into it and any nested sheets.
class AdaptiveSheetRoute final : public ScrimRoute
{
public:
    AdaptiveSheetRoute(QWidget* content, std::optional<SheetAnchor> anchor, bool dismissible)
        : ScrimRoute(true)
        , _anchor(anchor)
        , _dismissible(dismissible)
    {
        // relayout() treats an anchor that is not centred as a rectangle. An unresolved one would
        // pass for an empty rectangle at the window's origin, so it is refused here.
        if (_anchor && !_anchor->isResolved()) {
            throw StateError(QString::fromLatin1(kUnresolvedAnchorMessage));
        }
        setObjectName(QStringLiteral("mosswick::AdaptiveSheetRoute"));
        // The nesting is content, handle, host, card. The host sits outside the handle so that
        // nested sheets cover the handle as well as the content. The handle is told that this
        // sheet cannot be dragged away.
        _handle = new AppBottomSheetHandle(content, false);
        _host = new CenteredSheetHost(_handle, 12);
        _card = new SheetCard(_host, this);
        watchLayouts(this, {_card->clip(), _host, _handle}, [this] { relayout(); });
    }

    // The card is still alive in this body, since child widgets are destroyed later by the base
    // class, so it can still be taken off the list.
    ~AdaptiveSheetRoute() override { AnchoredSheetCard::detach(_card); }

    [[nodiscard]] bool isWide() const { return _wide; }
    [[nodiscard]] QRectF cardSurface() const { return _surface; }
    [[nodiscard]] CenteredSheetHost* host() const { return _host; }

protected:
    [[nodiscard]] int transitionMs() const override { return kSheetTransitionMs; }

    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepted in each case, so a press on the barrier does not travel on to the parent
        // widgets.
        event->accept();
        // A tap outside is a pop request: a pop guard (a form with input to lose) may keep it.
        if (_dismissible && !_surface.contains(event->position()) && isCurrent() && allowsPop()) {
            close();
        }
    }

    void relayout() override
    {
        const bool wide = twoPaneLayout(this);
        // _wide starts as false, so a first layout on a narrow window would look like no change;
        // _laidOut makes it set the look anyway. This block has to run before the height is
        // measured, because showing or hiding the handle changes the content's height by 22.
        if (wide != _wide || !_laidOut) {
            _wide = wide;
            _laidOut = true;
            if (_wide) {
                _card->setLook(kCardShadowRoom, CornerRadii::all(kCardRadius), kCardElevation, appBottomSheetColor);
            } else {
                _card->setLook(0, CornerRadii::top(kSheetTopRadius), 0, appBottomSheetColor);
            }
            _handle->setHandleShown(!_wide);
        }
        const double H = height();
        const double W = width();
        const double keyboard = keyboardInset(this);
        if (_wide) {
            // Kept clear of the keyboard, as every card is.
            QRectF area = safeArea(this);
            area.setBottom(area.bottom() - keyboard);
            // The height limit is a fraction of the full window height, not of the area left by
            // the keyboard; the anchored cases below tighten it further. boundedTo() takes the
            // smaller value of each dimension separately.
            QSizeF max(std::min(kSheetCardMaxWidth, area.width()), kSheetMaxHeightFraction * H);
            if (_anchor && _anchor->kind() == SheetAnchor::Kind::centered) {
                const QSizeF limit = centeredAtMaxSize(QSizeF(W, H - keyboard));
                max = max.boundedTo(limit);
            } else if (_anchor && _anchor->kind() == SheetAnchor::Kind::near) {
                const KitContext* kit = KitContext::find(this);
                max = max.boundedTo(popupUsableArea(QSizeF(W, H - keyboard), kit ? kit->viewPadding() : QMarginsF())
                                        .size());
            }
            const double w = std::max(0.0, max.width());
            // The height follows from the final width, so the width must be settled first. Content
            // taller than the limit gets the limit.
            const double h = std::clamp(static_cast<double>(preferredHeight(_host, static_cast<int>(w))), 0.0,
                                        std::max(0.0, max.height()));
            const QSizeF size(w, h);
            QPointF topLeft;
            if (!_anchor) {
                topLeft = area.center() - QPointF(w / 2, h / 2);
                // Without an anchor there is nothing for an inner sheet to reuse, so the card must
                // not be listed.
                AnchoredSheetCard::detach(_card);
            } else if (_anchor->kind() == SheetAnchor::Kind::centered) {
                topLeft = centeredAtPosition(QSizeF(W, H - keyboard), _anchor->point(), size);
                // Attaching at each layout is harmless: the card is listed once and moves to the
                // end of the list.
                AnchoredSheetCard::attach(_card, *_anchor);
            } else {
                const KitContext* kit = KitContext::find(this);
                // The keyboard is taken off the height, so a card that would reach behind it flips
                // above the control or is clamped upwards.
                topLeft = popupAtAnchorPosition(QSizeF(W, H - keyboard), kit ? kit->viewPadding() : QMarginsF(),
                                                _anchor->rect(), size);
                AnchoredSheetCard::attach(_card, *_anchor);
            }
            _surface = QRectF(topLeft, size);
        } else {
            // A bottom sheet is not listed even when the route has an anchor; the anchor is kept
            // and used again if the window widens.
            AnchoredSheetCard::detach(_card);
            const QRectF area = safeArea(this);
            const double w = area.width();
            const double h = std::min(kSheetMaxHeightFraction * H,
                                      static_cast<double>(preferredHeight(_host, static_cast<int>(w))));
            // The sheet stands on the window's bottom edge or on the keyboard, not on the safe
            // area's bottom. With a height of 800, a keyboard of 300 and a sheet of 400, its top
            // is at 100.
            _surface = QRectF(area.left(), H - keyboard - h, w, h);
        }
        applyTransition();
    }

    void applyTransition() override
    {
        // _surface stays the resting place throughout, so presses are tested against it and not
        // against the moving card. The wide card stays put and grows from 0.95 to 1 while it fades
        // in.
        if (_wide) {
            _card->placeSurface(_surface);
            if (TransitionEffect* effect = movingEffect(_card)) {
                std::optional<QPointF> focus;
                if (_anchor) {
                    focus = _anchor->focusPoint();
                }
                effect->set(_eased, 0.95 + 0.05 * _eased, scaleOrigin(focus, QSizeF(size())));
            }
        } else {
            // An effect left over from the wide look would keep the bottom sheet faded or scaled,
            // so it goes first. The sheet then slides up: with 400 of height and 0.75 eased, it is
            // still 100 too low.
            dropEffect(_card);
            _card->placeSurface(_surface.translated(0, (1.0 - _eased) * _surface.height()));
        }
    }

private:
    std::optional<SheetAnchor> _anchor;
    bool _dismissible;
    AppBottomSheetHandle* _handle;
    CenteredSheetHost* _host;
    SheetCard* _card;
    QRectF _surface;
    bool _wide = false;
    bool _laidOut = false;
};

// The standard modal bottom sheet inside a card's nested navigator.
class NestedSheetRoute final : public ScrimRoute
{
public:
    NestedSheetRoute(QWidget* content, bool dismissible) : ScrimRoute(true), _dismissible(dismissible)
    {
        setObjectName(QStringLiteral("mosswick::NestedSheetRoute"));
        _handle = new AppBottomSheetHandle(content, dismissible);
        _card = new SheetCard(_handle, this);
        _card->setLook(0, CornerRadii::top(kNestedSheetRadius), 1, appBottomSheetColor);
        watchLayouts(this, {_card->clip(), _handle}, [this] { relayout(); });
    }

    [[nodiscard]] QRectF sheetRect() const { return _sheet; }

protected:
    [[nodiscard]] int transitionMs() const override { return kNestedSheetEnterMs; }
    [[nodiscard]] int reverseTransitionMs() const override { return kNestedSheetExitMs; }
    void applyTransition() override { place(); }

    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        // A route that is not the current one swallows the press without acting on it.
        if (!isCurrent()) {
            return;
        }
        if (!_sheet.contains(event->position())) {
            if (_dismissible && allowsPop()) {
                close();
            }
            return;
        }
        // A press inside the sheet that no control took may start a drag down,
        // unless a form inside holds the drag lock.
        if (!_handle->dragLock().isHeld()) {
            _dragStart = event->position().y();
            _dragging = true;
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (_dragging) {
            // Only movement below the starting point counts; dragging upwards leaves the sheet at
            // its resting place.
            _drag = std::max(0.0, event->position().y() - _dragStart);
            place();
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (!_dragging) {
            return;
        }
        _dragging = false;
        // A sheet 400 high closes when dragged by more than 200 and otherwise jumps back. On
        // closing, _drag keeps its value, so the exit slide continues from where the sheet was let
        // go.
        if (_drag > _sheet.height() / 2) {
            close();
        } else {
            _drag = 0;
            place();
        }
    }

    void relayout() override
    {
        // The limits are those of the nested navigator's page, not of the window: on a page 900
        // wide the sheet is 640 wide and starts at 130.
        const double w = std::min(kNestedSheetMaxWidth, static_cast<double>(width()));
        const double h = std::min(static_cast<double>(height()),
                                  static_cast<double>(preferredHeight(_handle, static_cast<int>(w))));
        _sheet = QRectF((width() - w) / 2, height() - h, w, h);
        place();
    }

private:
    // The transition and the drag are separate offsets that add up, so a drag during the entry
    // does not disturb the slide.
    void place() { _card->placeSurface(_sheet.translated(0, (1.0 - _eased) * _sheet.height() + _drag)); }

    bool _dismissible;
    AppBottomSheetHandle* _handle;
    SheetCard* _card;
    QRectF _sheet;
    bool _dragging = false;
    double _dragStart = 0;
    double _drag = 0;
};

// The centred dialog route of large editors: an AuthCard holding a sheet host.
class CenteredSheetModalRoute final : public ScrimRoute
{
public:
    explicit CenteredSheetModalRoute(QWidget* content) : ScrimRoute(true)
    {
        setObjectName(QStringLiteral("mosswick::CenteredSheetModalRoute"));
        setAccessibleName(QStringLiteral("dismiss"));
        _host = new CenteredSheetHost(content, 0);
        _card = new AuthCard(_host, this);
    }

    [[nodiscard]] CenteredSheetHost* host() const { return _host; }

protected:
    [[nodiscard]] int transitionMs() const override { return kSheetTransitionMs; }

    void aboutToLeave() override
    {
        // Nested sheets close with the dialog.
        _host->dismissSheets();
    }

    void applyTransition() override
    {
        // Only the effect changes here, because this card does not move; its geometry is set in
        // relayout() alone.
        if (TransitionEffect* effect = movingEffect(_card)) {
            effect->set(_eased, 0.95 + 0.05 * _eased, QPointF(0.5, 0.5));
        }
    }

    void relayout() override
    {
        // The card widget covers the whole route and gets only a size limit; the limit is renewed
        // at each resize because its height depends on the route.
        _card->setGeometry(rect());
        _card->setMaximumCardSize(QSizeF(kSheetCardMaxWidth, kSheetMaxHeightFraction * height()));
    }

private:
    CenteredSheetHost* _host;
    AuthCard* _card;
};

// The desktop pop-up of menus: a small card beside the pressed control over a
// transparent barrier; a press outside it closes it. The content's contents
// margins are room for its shadows, outside the laid-out card.
class DesktopPopupRoute final : public ScrimRoute
{
public:
    DesktopPopupRoute(QWidget* content, QRectF anchor) : ScrimRoute(false), _anchor(anchor), _content(content)
    {
        setObjectName(QStringLiteral("mosswick::DesktopPopupRoute"));
        // The content is itself the card: there is no SheetCard around it, and the route places it
        // directly. Marking it lets widgets inside find out through DesktopPopupMenuScope that
        // they are in a pop-up.
        content->setParent(this);
        DesktopPopupMenuScope::mark(content);
        watchLayouts(this, {content}, [this] { relayout(); });
    }

    [[nodiscard]] QRectF cardSurface() const { return _surface; }

protected:
    [[nodiscard]] int transitionMs() const override { return kPopupTransitionMs; }

    void showEvent(QShowEvent* event) override
    {
        // The barrier's label, as the window's texts have it now.
        setAccessibleName(KitContext::of(this).toolkitTexts().dismiss);
        ScrimRoute::showEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        // Unlike the sheets, this asks no pop guard first. _surface leaves out the shadow margins,
        // so a press there that reaches the route also closes the pop-up.
        if (!_surface.contains(event->position()) && isCurrent()) {
            close();
        }
    }

    void relayout() override
    {
        const KitContext* kit = KitContext::find(this);
        const QMarginsF insets = kit ? kit->viewPadding() : QMarginsF();
        const QRectF area = popupUsableArea(QSizeF(size()), insets);
        const QMargins room = _content->contentsMargins();
        // The size hint and the measured height include the shadow margins, while _surface does
        // not. With margins of 10 on each side, a hint of 220 gives a card 200 wide, measured at
        // 220; the margins are added back when the widget is placed.
        const int roomW = room.left() + room.right();
        const int roomH = room.top() + room.bottom();
        // As wide as the content asks (the widest item, at most 400), never wider than the window allows.
        const double w = std::min(area.width(), static_cast<double>(_content->sizeHint().width() - roomW));
        const double h = std::min(
            area.height(), static_cast<double>(preferredHeight(_content, static_cast<int>(w) + roomW) - roomH));
        const QSizeF s(std::max(0.0, w), std::max(0.0, h));
        _surface = QRectF(popupAtAnchorPosition(QSizeF(size()), insets, _anchor, s), s);
        _content->setGeometry(_surface.toAlignedRect().marginsAdded(room));
        applyTransition();
    }

    void applyTransition() override
    {
        if (TransitionEffect* effect = movingEffect(_content)) {
            // Scaled about the anchor's centre, which may lie outside the card.
            const QPointF centre = _anchor.center() - QPointF(_content->pos());
            // At least 1 in each direction, so the fractions below never divide by zero. Content
            // at x 100 and 200 wide, with an anchor centred at x 80, gives an origin of −0.1.
            const QSizeF box(std::max(1, _content->width()), std::max(1, _content->height()));
            effect->set(_eased, 0.9 + 0.1 * easeOutBack(_t),
                        QPointF(centre.x() / box.width(), centre.y() / box.height()));
        }
    }

private:
    QRectF _anchor;
    QWidget* _content;
    QRectF _surface;
};

// An empty first page for a nested navigator.
class EmptyPage final : public Route
{
public:
    // Keeps the nested navigator's stack from being empty, so a depth of 1 means that no sheet is
    // open.
    EmptyPage() { setAttribute(Qt::WA_TransparentForMouseEvents); }
};

void openAppBottomSheet(QWidget* context, SheetBuilder builder, SheetOptions options, Completion completion)
{
    // The builder runs before a route exists, because the type of the content decides which route
    // is made. A missing builder or a null result becomes an empty widget.
    QWidget* content = builder ? builder(context) : nullptr;
    if (!content) {
        content = new QWidget;
    }
    Route* route = nullptr;
    Navigator* navigator = nullptr;
    if (qobject_cast<AppBottomSheetMenu*>(content)) {
        // Menus open as pop-ups whatever the width, the anchor or the dismissal setting.
        openDesktopPopupMenu(context, new DesktopPopupMenuCard(content, kPopupMenuMaxWidth), std::move(completion));
        return;
    }
    // A nested sheet ignores the anchor. Setting fullWindow skips the host lookup and so opens
    // over the whole window even from inside a card.
    if (Navigator* nested = options.fullWindow ? nullptr : CenteredSheetScope::sheetHostContextOf(context)) {
        route = new NestedSheetRoute(content, options.isDismissible);
        navigator = nested;
    } else {
        std::optional<SheetAnchor> anchor;
        if (options.anchor) {
            // Resolved here because it depends on the last press, which a later one would replace,
            // and because the route refuses an unresolved anchor. With no anchor, a wide window
            // centres the card.
            anchor = options.anchor->resolve(context);
        }
        route = new AdaptiveSheetRoute(content, anchor, options.isDismissible);
        navigator = &Navigator::rootOf(context);
    }
    // Set before the push, so it is in place before the route can close.
    route->setCompletion(std::move(completion));
    navigator->push(route);
}

void openDesktopPopupMenu(QWidget* context, QWidget* content, Completion completion)
{
    const QPointF point = lastPointerPositionOr(context);
    // With no button under the pointer, an empty rectangle at the press stands in, and the pop-up
    // opens 2 below that point.
    const QRectF anchor = buttonRectForPoint(context, point).value_or(QRectF(point, QSizeF(0, 0)));
    auto* route = new DesktopPopupRoute(content, anchor);
    route->setCompletion(std::move(completion));
    Navigator::rootOf(context).push(route);
}

// Throws StateError for an unresolved anchor; the caller has to push the returned route.
Route* makeAdaptiveSheetRoute(QWidget* content, std::optional<SheetAnchor> anchor, bool dismissible)
{
    return new AdaptiveSheetRoute(content, anchor, dismissible);
}

Route* makeCenteredSheetDialogRoute(SheetBuilder builder, QWidget* context)
{
    QWidget* content = builder ? builder(context) : nullptr;
    return new CenteredSheetModalRoute(content ? content : new QWidget);
}

} // namespace detail

void DesktopPopupMenuScope::mark(QWidget* popup)
{
    popup->setProperty(kPopupScope, true);
}

bool DesktopPopupMenuScope::isIn(const QWidget* context)
{
    // The walk starts at the context itself. A widget without the property yields an invalid
    // value, which reads as false.
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property(kPopupScope).toBool()) {
            return true;
        }
    }
    return false;
}

namespace {

AppBottomSheetHandle* nearestHandle(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        // The innermost handle wins, so content in a nested sheet gets that sheet's handle and not
        // one further out. The const_cast is needed because callers reach the mutable drag lock
        // through a const context.
        if (auto* handle = qobject_cast<AppBottomSheetHandle*>(const_cast<QWidget*>(w))) {
            return handle;
        }
    }
    return nullptr;
}

} // namespace

SheetDragLock* SheetDragLockScope::maybeOf(const QWidget* context)
{
    AppBottomSheetHandle* handle = nearestHandle(context);
    // Null outside a handle, so callers must check. It is the handle's own lock, the one
    // NestedSheetRoute consults before it starts a drag.
    return handle ? &handle->dragLock() : nullptr;
}

bool DragDismissibleSheetScope::of(const QWidget* context)
{
    const AppBottomSheetHandle* handle = nearestHandle(context);
    return handle && handle->dragDismissible();
}

AppBottomSheetHandle::AppBottomSheetHandle(QWidget* child, bool dragDismissible, QWidget* parent)
    : QWidget(parent)
    , _child(child)
    , _dragDismissible(dragDismissible)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, static_cast<int>(kHandleInset), 0, 0);
    layout->addWidget(child);
}

void AppBottomSheetHandle::setHandleShown(bool shown)
{
    _shown = shown;
    // Hiding the bar gives its space back to the child, so the preferred height changes and the
    // owner has to measure again.
    layout()->setContentsMargins(0, shown ? static_cast<int>(kHandleInset) : 0, 0, 0);
    update();
}

void AppBottomSheetHandle::paintEvent(QPaintEvent*)
{
    if (!_shown) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    // Centred: at a width of 400 the bar starts at 184. Its corner radius of 2 is half its height,
    // which makes the ends round.
    const QRectF bar((width() - 32) / 2.0, 14, 32, 4);
    p.setPen(Qt::NoPen);
    // A variant colour of 0 counts as not set and falls back to the plain surface text colour.
    p.setBrush(QColor::fromRgba(scheme.onSurfaceVariant ? scheme.onSurfaceVariant : scheme.onSurface));
    p.drawRoundedRect(bar, 2, 2);
}

CenteredSheetHost::CenteredSheetHost(QWidget* content, double topInset, QWidget* parent)
    : QWidget(parent)
    , _content(content)
    , _nested(new Navigator(this))
    , _topInset(topInset)
{
    // Only the content is in the layout. The nested navigator is a free child laid over it, so
    // resizeEvent() has to size it by hand.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, static_cast<int>(topInset), 0, 0);
    layout->addWidget(content);
    _nested->setObjectName(QStringLiteral("mosswick::NestedNavigator"));
    // Pushed and hidden before the signal is connected, so the empty page does not run
    // depthChanged().
    _nested->push(new detail::EmptyPage);
    _nested->hide();
    connect(_nested, &Navigator::stackChanged, this, [this] { depthChanged(); });
}

CenteredSheetHost::~CenteredSheetHost()
{
    if (KitContext* kit = KitContext::find(this)) {
        kit->sheetHosts().removeAll(QPointer<QObject>(this));
    }
}

void CenteredSheetHost::registerWithContext()
{
    // Showing the host again neither adds a second entry nor changes its place in the order, on
    // which maybePopCenteredCardSheet() relies.
    if (_registered) {
        return;
    }
    _registered = true;
    auto& hosts = KitContext::of(this).sheetHosts();
    hosts.removeAll(QPointer<QObject>());
    hosts.append(this);
}

void CenteredSheetHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Registered once it stands in its window, in the order the hosts came up.
    registerWithContext();
}

void CenteredSheetHost::depthChanged()
{
    // The empty page accounts for a depth of 1. Going from one nested sheet to two changes nothing
    // here; only the first opening and the last closing do.
    const bool open = _nested->depth() > 1;
    if (open != _nestedOpen) {
        _nestedOpen = open;
        // While no nested sheet is open, the nested navigator takes neither pointer nor focus.
        _nested->setVisible(open);
        if (open) {
            _nested->raise();
        }
    }
}

void CenteredSheetHost::dismissSheets()
{
    // Leaves the empty page, so the navigator stays usable for later sheets.
    _nested->popToFirst();
}

QSize CenteredSheetHost::sizeHint() const
{
    const QSize content = _content ? _content->sizeHint() : QSize();
    return {content.width(), content.height() + static_cast<int>(_topInset)};
}

int CenteredSheetHost::heightForWidth(int width) const
{
    // Must add the same whole-pixel inset as the layout's top margin, or the content would be cut
    // or padded. Content 300 high with an inset of 12 gives 312.
    return (_content ? preferredHeight(_content, width) : 0) + static_cast<int>(_topInset);
}

void CenteredSheetHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Covers the top inset too, so nested sheets and their scrim can use the card's full height.
    _nested->setGeometry(rect());
}

Navigator* CenteredSheetScope::sheetHostContextOf(const QWidget* context)
{
    // The innermost host wins, and the context may be the host itself. A null result sends
    // openAppBottomSheet() to the root navigator.
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (const auto* host = qobject_cast<const CenteredSheetHost*>(w)) {
            return host->nestedNavigator();
        }
    }
    return nullptr;
}

bool maybePopCenteredCardSheet(const QWidget* context)
{
    KitContext* kit = KitContext::find(context);
    if (!kit) {
        return false;
    }
    // Iterating over a copy keeps the iterators valid if the list changes during a pop. The walk
    // goes from the newest host to the oldest, so the sheet of the host that came up last is asked
    // first; entries of destroyed hosts are skipped.
    const QList<QPointer<QObject>> hosts = kit->sheetHosts();
    for (auto it = hosts.rbegin(); it != hosts.rend(); ++it) {
        auto* host = qobject_cast<CenteredSheetHost*>(it->data());
        if (host && host->nestedNavigator()->canPop()) {
            // Asking is enough: a pop guard may still keep the sheet open.
            host->nestedNavigator()->maybePop();
            return true;
        }
    }
    return false;
}

void focusAfterSheetOpens(QWidget* context, QWidget* target)
{
    Route* route = Route::of(context);
    // With no route, or with one that has finished entering, no signal is to be expected, so focus
    // is set at once.
    if (!route || route->isEntryCompleted()) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    QPointer<QWidget> guarded(target);
    // The slot needs its own connection to run only once, but connect() returns that only after
    // the lambda is made; the shared pointer lets it be filled in afterwards. The target is the
    // context object, so destroying it also ends the connection.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(route, &Route::entryCompleted, target, [guarded, connection] {
        QObject::disconnect(*connection);
        if (guarded) {
            guarded->setFocus(Qt::OtherFocusReason);
        }
    });
}

bool handleRootEscape(QWidget* context)
{
    KitContext& kit = KitContext::of(context);
    // A key that something else has already dealt with must not close a sheet as well.
    if (kit.keyHandled()) {
        return false;
    }
    // With a nested sheet open in a dialog, the first Escape goes to the sheet and not to the
    // dialog. A sheet that its guard keeps open still counts as handled, so the dialog beneath it
    // stays too.
    if (maybePopCenteredCardSheet(context)) {
        return true;
    }
    return kit.rootNavigator().maybePop();
}

void installRootEscape(QWidget* window)
{
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // Works whichever widget in the window has focus. The shortcut is a child of the window and
    // ends with it.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [window] { handleRootEscape(window); });
}

void closeSheet(QWidget* inside, const QVariant& result)
{
    // Outside a route this does nothing. The result is handed to the route, whose completion was
    // set when it was opened.
    if (Route* route = Route::of(inside)) {
        route->close(result);
    }
}

Route* centeredSheetDialogRoute(SheetBuilder builder, QWidget* context, std::function<void(const QVariant&)> completion)
{
    // The builder runs at once, and the route comes back with its completion set but not pushed;
    // showing it is left to the caller.
    Route* route = detail::makeCenteredSheetDialogRoute(std::move(builder), context);
    route->setCompletion(std::move(completion));
    return route;
}

} // namespace mosswick
