/*
 * Fades the content of a scroll view at an edge beyond which more of it lies, and reports
 * scrolling that happens inside nested views. Bar changes, resizes and layout changes of the
 * content all end in scheduleUpdate(), which folds them into one deferred updateFades(). That
 * reads the scroll bar, decides which edges fade and installs, replaces or removes an opacity mask
 * on the viewport. The two subclasses set up bars, margins and input for one direction each.
 * ScrollDepthFlattener is separate: it finds vertical bars below it and turns their values into
 * deltas.
 */
#include "mosswick/src/edge_faded_scroll.h"

#include <QChildEvent>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace mosswick {

// Stops are fractions of the view: 24 over an extent of 240 gives 0.1, while 24 over 10 would give
// 2.4 and is capped at 1. An extent of zero or less yields no fade, which also avoids dividing by
// zero.
EdgeFadeStops edgeFadeStops(double extent, double fadeExtent, bool fadeStart, bool fadeEnd)
{
    EdgeFadeStops stops;
    if (extent <= 0) {
        return stops;
    }
    stops.start = fadeStart ? std::min(1.0, fadeExtent / extent) : 0;
    stops.end = fadeEnd ? std::min(1.0, fadeExtent / extent) : 0;
    return stops;
}

EdgeFadedScroll::EdgeFadedScroll(QWidget* child, Qt::Orientation orientation, double fadeExtent, QWidget* parent)
    : QScrollArea(parent)
    , _orientation(orientation)
    , _fadeExtent(fadeExtent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setWidget(child);
    // Must follow setWidget(), which turns the child's background filling on again.
    child->setAutoFillBackground(false);
    child->installEventFilter(this);
    QScrollBar* bar = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { scheduleUpdate(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { scheduleUpdate(); });
    scheduleUpdate();
}

void EdgeFadedScroll::scheduleUpdate()
{
    // A scroll often changes value and range together; while one update is pending, further
    // requests are dropped. Passing this view as the timer's context cancels the call if the view
    // is destroyed first.
    if (_scheduled) {
        return;
    }
    _scheduled = true;
    // After the next layout, when the scroll range is known.
    QTimer::singleShot(0, this, [this] {
        _scheduled = false;
        updateFades();
    });
}

void EdgeFadedScroll::updateFades()
{
    const QScrollBar* bar = _orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // The pixels hidden before and after the view. With a range of 0 to 300, value 1 shows no
    // start fade and value 2 does, while the end fade lasts until value 298.
    const bool start = fadesBeyond(bar->value() - bar->minimum());
    const bool end = fadesBeyond(bar->maximum() - bar->value());
    // Ordinary scrolling in the middle of the content changes neither edge, so the mask is kept.
    // Only a resize sets the dirty flag again and forces a rebuild with unchanged edges.
    if (!_dirty && start == _fadeStart && end == _fadeEnd) {
        return;
    }
    _dirty = false;
    _fadeStart = start;
    _fadeEnd = end;
    if (!start && !end) {
        // The widget owns its effect and deletes it here, so the pointer has to be cleared with
        // it; a later fade creates a new one.
        viewport()->setGraphicsEffect(nullptr);
        _effect = nullptr;
        return;
    }
    if (!_effect) {
        _effect = new QGraphicsOpacityEffect;
        // The effect's default opacity is below 1 and would dim the whole view, so the mask alone
        // must decide.
        _effect->setOpacity(1.0);
        viewport()->setGraphicsEffect(_effect);
    }
    // The viewport is drawn through a mask: transparent at a fading edge, opaque between.
    const double extent = _orientation == Qt::Vertical ? viewport()->height() : viewport()->width();
    const EdgeFadeStops stops = edgeFadeStops(extent, _fadeExtent, start, end);
    QLinearGradient gradient = _orientation == Qt::Vertical ? QLinearGradient(0, 0, 0, extent)
                                                            : QLinearGradient(0, 0, extent, 0);
    // Just the alpha of the mask counts. With both edges fading and stops of 0.1, alpha rises from
    // 0 to full at 0.1, stays full until 0.9 and drops back to 0 at 1.
    gradient.setColorAt(0, start ? QColor(255, 255, 255, 0) : QColor(Qt::white));
    gradient.setColorAt(stops.start, Qt::white);
    gradient.setColorAt(1 - stops.end, Qt::white);
    gradient.setColorAt(1, end ? QColor(255, 255, 255, 0) : QColor(Qt::white));
    _effect->setOpacityMask(QBrush(gradient));
}

void EdgeFadedScroll::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The gradient spans the view: rebuild it for the new size.
    _dirty = true;
    scheduleUpdate();
}

bool EdgeFadedScroll::eventFilter(QObject* watched, QEvent* event)
{
    // Content that grows or shrinks can change what lies beyond an edge without any scrolling. The
    // event still goes to the base class, which needs it to lay out the area.
    if (watched == widget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        scheduleUpdate();
    }
    return QScrollArea::eventFilter(watched, event);
}

EdgeFadedVerticalScroll::EdgeFadedVerticalScroll(QWidget* child, double fadeExtent, QMargins padding, QWidget* parent)
    : EdgeFadedScroll(child, Qt::Vertical, fadeExtent, parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The padding lies outside the viewport, so the fade starts at its inner border and not at the
    // frame.
    setViewportMargins(padding);
}

EdgeFadedHorizontalScroll::EdgeFadedHorizontalScroll(QWidget* child, double fadeExtent, QWidget* parent)
    : EdgeFadedScroll(child, Qt::Horizontal, fadeExtent, parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Undoes the base constructor's setting: the child must keep its own width, or it would be
    // fitted to the viewport and leave nothing to scroll. Its size is then set by adjustSize()
    // below.
    setWidgetResizable(false);
    setViewportMargins(10, 0, 10, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(child->sizeHint().height());
    child->adjustSize();
}

void EdgeFadedHorizontalScroll::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas, which touchpads deliver, win over wheel angles where both are present.
    const int dy = pixels.y() != 0 ? pixels.y() : angle.y();
    const int dx = pixels.x() != 0 ? pixels.x() : angle.x();
    if (dy != 0 && dx == 0 && !(event->modifiers() & Qt::ShiftModifier)) {
        // A plain wheel turn moves the strip sideways by the same amount.
        QScrollBar* bar = horizontalScrollBar();
        // One wheel notch is an angle of 120 and moves 100 pixels: -120 gives +100, towards the
        // end of the strip. Multiplying before dividing keeps small angles alive, so 15 gives 12
        // pixels and not 0.
        const int delta = pixels.y() != 0 ? -pixels.y() : -angle.y() * 100 / 120;
        const int next = std::clamp(bar->value() + delta, bar->minimum(), bar->maximum());
        if (next != bar->value()) {
            bar->setValue(next);
        }
        // Accepted even at the end of the range, so that an enclosing view does not start to
        // scroll instead.
        event->accept();
        return;
    }
    QScrollArea::wheelEvent(event);
}

bool EdgeFadedHorizontalScroll::viewportEvent(QEvent* event)
{
    // The mouse drags the strip, as a finger would.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        _dragging = mouse->button() == Qt::LeftButton;
        _dragX = mouse->position().x();
        return true;
    }
    case QEvent::MouseMove: {
        if (_dragging) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const double x = mouse->position().x();
            // The content follows the pointer: moving it 10 pixels to the right lowers the value
            // by 10. The bar itself keeps the value in its range.
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(x - _dragX));
            _dragX = x;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        _dragging = false;
        break;
    default:
        break;
    }
    return QScrollArea::viewportEvent(event);
}

ScrollDepthFlattener::ScrollDepthFlattener(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    watch();
}

void ScrollDepthFlattener::watch()
{
    for (QScrollBar* bar : findChildren<QScrollBar*>()) {
        // The mark on the bar makes watch() repeatable: without it each further call would connect
        // the bar again and report one scroll several times.
        if (bar->orientation() != Qt::Vertical || bar->property("mosswickFlattened").toBool()) {
            continue;
        }
        bar->setProperty("mosswickFlattened", true);
        bar->setProperty("mosswickLastValue", bar->value());
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            // The signal carries just the new value, so the previous one is kept on the bar: going
            // from 120 to 150 emits 30, and going back emits -30.
            const int last = bar->property("mosswickLastValue").toInt();
            bar->setProperty("mosswickLastValue", value);
            emit scrolled(value - last);
        });
    }
}

void ScrollDepthFlattener::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added()) {
        // Queued because a child is announced before it is fully built, when its own scroll bars
        // may not exist yet.
        QMetaObject::invokeMethod(this, [this] { watch(); }, Qt::QueuedConnection);
    }
}

bool ScrollDepthFlattener::event(QEvent* event)
{
    // Child events tell of direct children alone; bars created deeper down are picked up on the
    // next layout request or show.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        watch();
    }
    return QWidget::event(event);
}

} // namespace mosswick
