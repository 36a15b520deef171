/*
 * Lets the user reorder a column of rows by dragging them with the mouse. A drag zone filters the
 * mouse events of its whole widget subtree and turns a press that moves into startDrag, dragTo and
 * endDrag calls, in that order, on the nearest column above it. While a drag runs, the row list
 * keeps its old order and only the target index and the positions on screen change; endDrag then
 * commits the new order. The geometry comes from two free functions that work on row heights
 * alone. A drag index of -1 means that no row is held.
 */
#include "mosswick/src/app_reorder.h"

#include "mosswick/src/kit_context.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mosswick {

void appReorderHapticStart(int)
{}

void appReorderHapticEnd(int)
{}

// Counts the neighbours whose centre the dragged row has crossed, measured in the layout before
// the drag, so the answer does not depend on where an animation has moved them. With three rows of
// 40, spacing 8 and row 0 dragged to 30, its bottom is 70; the centres below are 68 and 116, so
// the target is 1.
int reorderTargetIndex(const std::vector<double>& heights, double spacing, int from, double draggedTop)
{
    const int n = static_cast<int>(heights.size());
    // An index outside the rows comes back unchanged. This also handles an empty list, for which
    // the clamp at the end would get an upper bound of -1.
    if (from < 0 || from >= n) {
        return from;
    }
    const double draggedBottom = draggedTop + heights[static_cast<size_t>(from)];
    int target = from;
    double top = 0;
    for (int j = 0; j < n; ++j) {
        const double centre = top + heights[static_cast<size_t>(j)] / 2;
        if (j > from && draggedBottom > centre) {
            ++target;
        } else if (j < from && draggedTop < centre) {
            --target;
        }
        top += heights[static_cast<size_t>(j)] + spacing;
    }
    return std::clamp(target, 0, n - 1);
}

// Takes row `from` out, puts it back at `to` and stacks the result, storing each top under the
// row's old index. Heights 40, 20, 30 with spacing 10, moving 0 to 2, stack as 1, 2, 0 and give
// tops 70, 0, 30. A `from` of -1 leaves the order as it is, which callers use for the plain
// layout.
std::vector<double> reorderedTops(const std::vector<double>& heights, double spacing, int from, int to)
{
    const int n = static_cast<int>(heights.size());
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        if (i != from) {
            order.push_back(i);
        }
    }
    if (from >= 0 && from < n) {
        order.insert(order.begin() + std::clamp(to, 0, n - 1), from);
    }
    std::vector<double> tops(static_cast<size_t>(n), 0);
    double y = 0;
    for (int i : order) {
        tops[static_cast<size_t>(i)] = y;
        y += heights[static_cast<size_t>(i)] + spacing;
    }
    return tops;
}

// --- ReorderableColumn ------------------------------------------------------

ReorderableColumn::ReorderableColumn(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _move(new QVariantAnimation(this))
{
    // The height depends on the width because rows may wrap, so an enclosing layout has to ask
    // heightForWidth.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _move->setStartValue(0.0);
    _move->setEndValue(1.0);
    _move->setEasingCurve(QEasingCurve::OutCubic);
    // Each tick moves the rows between their _from and _to tops. The dragged row is skipped, since
    // the pointer sets its position.
    connect(_move, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        for (size_t i = 0; i < _rows.size() && i < _to.size(); ++i) {
            if (_rows[i] && static_cast<int>(i) != _drag) {
                const double y = _from[i] + (_to[i] - _from[i]) * t;
                _rows[i]->move(0, static_cast<int>(std::round(y)));
            }
        }
    });
}

// Rows that appear in both the old and the new list are kept. Drag zones are not renumbered here,
// so their indexes must already match the new order.
void ReorderableColumn::setRows(const std::vector<QWidget*>& rows)
{
    _move->stop();
    // Dropping the drag state makes later dragTo and endDrag calls from a zone return without
    // effect.
    _drag = -1;
    _target = -1;
    for (const auto& old : _rows) {
        if (old && std::find(rows.begin(), rows.end(), old.data()) == rows.end()) {
            // A row may be replaced from inside its own drop handler: delete it later.
            old->hide();
            old->deleteLater();
        }
    }
    _rows.clear();
    for (QWidget* row : rows) {
        // Reparenting hides a widget, so a new row needs the show() that follows.
        row->setParent(this);
        row->show();
        _rows.emplace_back(row);
    }
    updateGeometry();
    placeRows(reorderedTops(heights(width()), _o.spacing, -1, -1), false);
}

std::vector<QWidget*> ReorderableColumn::rows() const
{
    std::vector<QWidget*> out;
    for (const auto& row : _rows) {
        if (row) {
            out.push_back(row);
        }
    }
    return out;
}

std::vector<double> ReorderableColumn::heights(int width) const
{
    std::vector<double> out;
    for (const auto& row : _rows) {
        if (!row) {
            // A row deleted elsewhere counts as height 0 but keeps its slot, so heights stay
            // aligned with the indexes of _rows.
            out.push_back(0);
            continue;
        }
        out.push_back(row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height());
    }
    return out;
}

// Sizes the rows and moves them to `tops`, which is indexed like _rows. The dragged row keeps its
// size and position.
void ReorderableColumn::placeRows(const std::vector<double>& tops, bool animate)
{
    const std::vector<double> h = heights(width());
    _from.assign(_rows.size(), 0);
    _to = tops;
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (!_rows[i]) {
            continue;
        }
        // Starting from the current position lets a new target take over in the middle of an
        // animation without a jump.
        _from[i] = _rows[i]->y();
        if (static_cast<int>(i) != _drag) {
            _rows[i]->resize(width(), static_cast<int>(std::round(h[i])));
        }
    }
    const int duration = animate ? animationDuration(this, kReorderMoveMs) : 0;
    // start() does nothing on a running animation, so the old run has to be stopped for the new
    // one to begin at 0.
    _move->stop();
    if (duration > 0) {
        _move->setDuration(duration);
        _move->start();
    } else {
        for (size_t i = 0; i < _rows.size(); ++i) {
            if (_rows[i] && static_cast<int>(i) != _drag) {
                _rows[i]->move(0, static_cast<int>(std::round(_to[i])));
            }
        }
    }
}

bool ReorderableColumn::startDrag(int index, QPointF globalPosition)
{
    if (isDragging() || index < 0 || index >= count() || !_rows[static_cast<size_t>(index)]) {
        return false;
    }
    _drag = index;
    _target = index;
    // The press point and the row's top are both kept in column coordinates, so dragTo can add the
    // pointer's travel to the starting top.
    _pressY = mapFromGlobal(globalPosition).y();
    _dragStartTop = _rows[static_cast<size_t>(index)]->y();
    // Raised so that the row is drawn over the ones it passes.
    _rows[static_cast<size_t>(index)]->raise();
    if (_o.onReorderStart) {
        _o.onReorderStart(index);
    }
    return true;
}

void ReorderableColumn::dragTo(QPointF globalPosition)
{
    if (!isDragging()) {
        return;
    }
    QWidget* row = _rows[static_cast<size_t>(_drag)];
    if (!row) {
        return;
    }
    // The row follows the pointer but stays within the rows.
    const double bottom = std::min(height(), heightForWidth(width()));
    // A row that started at 48, pressed at 60, has its top at 63 when the pointer reaches 75. The
    // inner max keeps the upper bound from falling below 0, as std::clamp requires.
    const double top = std::clamp(_dragStartTop + mapFromGlobal(globalPosition).y() - _pressY, 0.0,
                                  std::max(0.0, bottom - row->height()));
    row->move(0, static_cast<int>(std::round(top)));
    const int target = reorderTargetIndex(heights(width()), _o.spacing, _drag, top);
    // The other rows are placed again only when the target changes; doing it on each mouse move
    // would keep restarting their animation.
    if (target != _target) {
        _target = target;
        placeRows(reorderedTops(heights(width()), _o.spacing, _drag, _target), true);
    }
}

void ReorderableColumn::endDrag()
{
    if (!isDragging()) {
        return;
    }
    const int from = _drag;
    const int to = _target;
    QPointer<QWidget> moved = _rows[static_cast<size_t>(from)];
    // `to` is an index in the list without the moved row, so erasing comes first: A B C with 0 to
    // 2 becomes B C A.
    _rows.erase(_rows.begin() + from);
    _rows.insert(_rows.begin() + to, moved);
    _drag = -1;
    _target = -1;
    // Zones pass their stored index to startDrag, so it must follow the new order before the next
    // drag.
    renumberZones();
    // With _drag already cleared, the dropped row is included and snaps into its slot.
    placeRows(reorderedTops(heights(width()), _o.spacing, -1, -1), false);
    // The handlers may replace the rows, this column's included; nothing is touched after them.
    const auto onEnd = _o.onReorderEnd;
    // Both handlers are copied before either runs, so the second call does not read _o after the
    // first has returned.
    const auto onReorder = _o.onReorder;
    if (onEnd) {
        onEnd(to);
    }
    // The end handler runs after every completed drag, this one only when the index changed.
    if (onReorder && from != to) {
        onReorder(from, to);
    }
}

void ReorderableColumn::renumberZones()
{
    for (size_t i = 0; i < _rows.size(); ++i) {
        if (!_rows[i]) {
            continue;
        }
        // The search is recursive but leaves out the row itself, which is added below if it is a
        // zone. It also finds zones of columns nested in a row; the of() check leaves those to
        // their own column.
        auto zones = _rows[i]->findChildren<AppReorderDragZone*>();
        if (auto* self = qobject_cast<AppReorderDragZone*>(_rows[i].data())) {
            zones.push_back(self);
        }
        for (AppReorderDragZone* zone : zones) {
            if (ReorderableColumn::of(zone) == this) {
                zone->setIndex(static_cast<int>(i));
            }
        }
    }
}

ReorderableColumn* ReorderableColumn::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* column = qobject_cast<ReorderableColumn*>(w)) {
            return column;
        }
    }
    return nullptr;
}

QSize ReorderableColumn::sizeHint() const
{
    int w = 0;
    for (const auto& row : _rows) {
        if (row) {
            w = std::max(w, row->sizeHint().width());
        }
    }
    return {w, heightForWidth(w)};
}

QSize ReorderableColumn::minimumSizeHint() const
{
    int w = 0;
    for (const auto& row : _rows) {
        if (row) {
            w = std::max(w, row->minimumSizeHint().width());
        }
    }
    return {w, heightForWidth(w)};
}

int ReorderableColumn::heightForWidth(int width) const
{
    const std::vector<double> h = heights(width);
    // Gaps lie only between rows: three rows of 40 with spacing 8 need 136. Rounding up keeps a
    // fractional height from cutting off the last row.
    double total = _o.spacing * std::max(0, static_cast<int>(h.size()) - 1);
    for (double v : h) {
        total += v;
    }
    return static_cast<int>(std::ceil(total));
}

void ReorderableColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The plain layout would undo the gap opened for the dragged row; endDrag lays the rows out
    // again.
    if (!isDragging()) {
        placeRows(reorderedTops(heights(width()), _o.spacing, -1, -1), false);
    }
}

bool ReorderableColumn::event(QEvent* event)
{
    // The column has no QLayout, so it must answer the request itself when a row's size hint
    // changes.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        if (!isDragging()) {
            placeRows(reorderedTops(heights(width()), _o.spacing, -1, -1), false);
        }
    }
    return QWidget::event(event);
}

// --- AppReorderDragZone -----------------------------------------------------

AppReorderDragZone::AppReorderDragZone(int index, QWidget* child, QWidget* parent)
    : QWidget(parent), _index(index), _child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // Comes after addWidget so that the child's subtree is covered too.
    watch(this);
}

// Filters the object and each widget below it, because a descendant that accepts a press would
// keep it from reaching the zone. Installing the filter twice on one object does not make it run
// twice.
void AppReorderDragZone::watch(QObject* object)
{
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType()) {
            watch(child);
        }
    }
}

// A left press sets _pending, enough movement turns it into _dragging, and a release clears both.
// Events that end in a break still reach the widget; those used by a drag are consumed.
bool AppReorderDragZone::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject* added = static_cast<QChildEvent*>(event)->child();
        if (added->isWidgetType()) {
            watch(added);
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press reaches each widget it bubbles through; the first one counts.
        if (mouse->button() == Qt::LeftButton && !_pending && !_dragging) {
            _pending = true;
            _pressGlobal = mouse->globalPosition();
        }
        break;
    }
    case QEvent::MouseMove: {
        if (_cancelling) {
            break;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragging) {
            if (_column) {
                _column->dragTo(mouse->globalPosition());
            }
            return true;
        }
        if (!_pending || !(mouse->buttons() & Qt::LeftButton)) {
            break;
        }
        const QPointF moved = mouse->globalPosition() - _pressGlobal;
        // A move of (0.6, 0.6) is about 0.85 long and stays a tap; (1, 0) reaches the slop and
        // starts the drag.
        if (std::hypot(moved.x(), moved.y()) < kReorderDragSlop) {
            break;
        }
        // Cleared before startDrag, so a refused drag is not tried again until the next press.
        _pending = false;
        _column = ReorderableColumn::of(this);
        // Starts from the press point rather than the current one; the dragTo call below then
        // makes up the distance already moved.
        if (!_column || !_column->startDrag(_index, _pressGlobal)) {
            break;
        }
        _dragging = true;
        // The press becomes a drag: the widget that took it sees its release outside itself, so no tap fires.
        if (auto* target = qobject_cast<QWidget*>(watched)) {
            // sendEvent delivers at once and passes through this same filter. The flag lets the
            // artificial release reach the widget instead of ending the drag that has just begun.
            _cancelling = true;
            const QPointF outside(-1e6, -1e6);
            QMouseEvent release(QEvent::MouseButtonRelease, outside, target->mapToGlobal(outside), Qt::LeftButton,
                                Qt::NoButton, mouse->modifiers());
            QCoreApplication::sendEvent(target, &release);
            _cancelling = false;
        }
        _column->dragTo(mouse->globalPosition());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (_cancelling) {
            break;
        }
        _pending = false;
        if (_dragging) {
            // Reset before endDrag, which runs the caller's handlers.
            _dragging = false;
            // The drop may replace this zone's row; the column deletes replaced rows later.
            if (QPointer<ReorderableColumn> column = _column) {
                column->endDrag();
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace mosswick
