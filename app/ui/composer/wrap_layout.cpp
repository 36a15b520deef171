/*
 * Arranges items in wrapping rows, so the height depends on the width. One routine, place(), does
 * the row arithmetic for both uses: heightForWidth() runs it to measure without moving anything,
 * and setGeometry() runs it again to apply, which keeps the measured height and the placed rows in
 * agreement. Items enter through addItem() and belong to the layout until takeAt() hands them out;
 * those that report themselves empty take no room or spacing.
 */
#include "app/ui/composer/wrap_layout.h"

#include <QWidget>

namespace app {

WrapLayout::WrapLayout(int spacing, int runSpacing, bool centred, QWidget* parent)
    : QLayout(parent), _spacing(spacing), _runSpacing(runSpacing), _centred(centred)
{
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    // takeAt() answers null once the list is empty, which ends the loop. Deleting an item frees
    // the layout's wrapper, not the widget it stands for.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void WrapLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

QLayoutItem* WrapLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int WrapLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    // The preferred size is everything on one unwrapped row.
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += (width > 0 ? _spacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize WrapLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : _items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int WrapLayout::place(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool rtl = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    QList<QList<QLayoutItem*>> rows(1);
    int rowWidth = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const int w = item->sizeHint().width();
        // With width 100, spacing 8 and items 40, 40 and 30 wide, the second ends at 88 and stays,
        // while the third would end at 126 and opens a new row. The first item of a row is never
        // tested, so one wider than the area still gets a row.
        if (!rows.last().isEmpty() && rowWidth + _spacing + w > area.width()) {
            rows.append(QList<QLayoutItem*>());
            rowWidth = 0;
        }
        rowWidth += (rows.last().isEmpty() ? 0 : _spacing) + w;
        rows.last().append(item);
    }
    int y = area.top();
    for (const QList<QLayoutItem*>& row : rows) {
        if (row.isEmpty()) {
            continue;
        }
        int width = 0;
        int height = 0;
        for (const QLayoutItem* item : row) {
            width += (width > 0 ? _spacing : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        int x = _centred ? area.left() + std::max(0, (area.width() - width) / 2) : area.left();
        if (apply) {
            for (QLayoutItem* item : row) {
                const QSize hint = item->sizeHint();
                QRect r(x, y + (height - hint.height()) / 2, std::min(hint.width(), area.width()), hint.height());
                if (rtl) {
                    // Mirrors within the area: over 0..99, an item at 0..39 moves to 60..99.
                    r.moveLeft(area.left() + area.right() - r.right());
                }
                item->setGeometry(r);
                x += hint.width() + _spacing;
            }
        }
        y += height + _runSpacing;
    }
    const QMargins m = contentsMargins();
    // The loop adds a gap after the last row too, so it comes off here; with no rows only the
    // margins remain.
    return y - area.top() - (y > area.top() ? _runSpacing : 0) + m.top() + m.bottom();
}

} // namespace app
