#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace mosswick {

// The feedback at the start and the end of a reorder. A desktop has no haptics,
// so both do nothing; lists pass them so that a device that has them can answer.
void appReorderHapticStart(int index);
void appReorderHapticEnd(int index);

// Where a row dragged from `from` would land when its top stands at `draggedTop`:
// it passes a neighbour once it covers half of it. Rows are `heights` high with
// `spacing` between them.
[[nodiscard]] int reorderTargetIndex(const std::vector<double>& heights, double spacing, int from, double draggedTop);
// The top of every row (by its index before the move) once row `from` stands at `to`.
[[nodiscard]] std::vector<double> reorderedTops(const std::vector<double>& heights, double spacing, int from, int to);

inline constexpr int kReorderMoveMs = 200;
// A mouse press that moves at all is a drag; one that stays put is a tap.
inline constexpr double kReorderDragSlop = 1;

// A column of rows that the user reorders by dragging: a drag started by an
// AppReorderDragZone moves its row with the pointer while the others make room.
// On the drop the row takes its new place and the list reports the row's old
// index and its index after the move (nothing when they are equal).
class ReorderableColumn final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::function<void(int oldIndex, int newIndex)> onReorder;
        std::function<void(int index)> onReorderStart = appReorderHapticStart;
        std::function<void(int index)> onReorderEnd = appReorderHapticEnd;
        double spacing = 0;
    };

    explicit ReorderableColumn(Options options, QWidget* parent = nullptr);

    // Replaces every row; the old ones are deleted once control returns to the event loop.
    void setRows(const std::vector<QWidget*>& rows);
    [[nodiscard]] std::vector<QWidget*> rows() const;
    [[nodiscard]] int count() const { return static_cast<int>(_rows.size()); }

    [[nodiscard]] bool isDragging() const { return _drag >= 0; }
    // The index the dragged row would land at now.
    [[nodiscard]] int targetIndex() const { return _target; }

    // Called by drag zones with the pointer's global position. startDrag is refused
    // (false) while another drag runs or for an index that is not a row.
    bool startDrag(int index, QPointF globalPosition);
    void dragTo(QPointF globalPosition);
    void endDrag();

    // The nearest column above a widget, or null.
    [[nodiscard]] static ReorderableColumn* of(const QWidget* widget);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] std::vector<double> heights(int width) const;
    void placeRows(const std::vector<double>& tops, bool animate);
    void renumberZones();

    Options _o;
    std::vector<QPointer<QWidget>> _rows;
    QVariantAnimation* _move;
    std::vector<double> _from;
    std::vector<double> _to;
    int _drag = -1;
    int _target = -1;
    double _pressY = 0;
    double _dragStartTop = 0;
};

// Pressing anywhere on the child and moving starts dragging row `index` of the
// enclosing ReorderableColumn at once, without a long press; a press that does not
// move stays a tap on the child.
class AppReorderDragZone final : public QWidget
{
    Q_OBJECT

public:
    AppReorderDragZone(int index, QWidget* child, QWidget* parent = nullptr);
    [[nodiscard]] int index() const { return _index; }
    void setIndex(int index) { _index = index; }
    [[nodiscard]] QWidget* child() const { return _child; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    int _index;
    QPointer<QWidget> _child;
    QPointer<ReorderableColumn> _column;
    QPointF _pressGlobal;
    bool _pending = false;
    bool _dragging = false;
    bool _cancelling = false;
};

} // namespace mosswick
