/*
 * Wraps tiles into rows and balances how many stand in each. rowSizes() picks the counts and
 * place() turns them into rectangles and a total size; both are static and work on numbers alone.
 * Height queries and relayout() feed place() from the same childSizes(), so the measured height
 * and the real layout follow the same rules. A tile deleted elsewhere leaves a null pointer in
 * _children, which is skipped wherever tiles are measured or moved.
 */
#include "mosswick/src/balanced_tile_rows.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {

// Widths that only rounding makes pass the limit still fit.
constexpr double kWidthTolerance = 1e-10;
// Stands in for an unbounded width when asking for the natural size.
constexpr double kUnbounded = 1e9;

double rowWidth(const std::vector<double>& widths, int first, int count, double spacing)
{
    double w = 0;
    for (int i = first; i < first + count; ++i) {
        w += widths[static_cast<size_t>(i)];
    }
    return w + spacing * std::max(0, count - 1);
}

} // namespace

BalancedTileRows::BalancedTileRows(const std::vector<QWidget*>& children, double spacing, double runSpacing,
                                   TileRowsMode mode, QWidget* parent)
    : QWidget(parent), _spacing(spacing), _runSpacing(runSpacing), _mode(mode)
{
    for (QWidget* child : children) {
        child->setParent(this);
        _children.emplace_back(child);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

std::vector<int> BalancedTileRows::splitEvenly(int count, int rows)
{
    if (count < 1) {
        return {};
    }
    const int r = std::clamp(rows, 1, count);
    std::vector<int> sizes(static_cast<size_t>(r), count / r);
    for (int i = 0; i < count % r; ++i) {
        ++sizes[static_cast<size_t>(i)];
    }
    return sizes;
}

// Fills rows greedily to find how many are needed, then tries an even split over that number. Five
// tiles of 100 with spacing 10 in 430 give 4, 1 greedily (four take exactly 430); the even split
// 3, 2 needs at most 320, so it is returned.
std::vector<int> BalancedTileRows::rowSizes(const std::vector<double>& widths, double spacing, double maxWidth,
                                            TileRowsMode mode)
{
    const double limit = maxWidth + kWidthTolerance;
    std::vector<int> greedy;
    int inRow = 0;
    double width = 0;
    for (double w : widths) {
        // The inRow test lets a tile wider than the limit take a row of its own instead of leaving
        // an empty row before it.
        if (inRow > 0 && width + spacing + w > limit) {
            greedy.push_back(inRow);
            inRow = 0;
            width = 0;
        }
        width += (inRow > 0 ? spacing : 0) + w;
        ++inRow;
    }
    if (inRow > 0) {
        greedy.push_back(inRow);
    }
    if (greedy.size() <= 1 || mode == TileRowsMode::flowFromStart) {
        return greedy;
    }
    const std::vector<int> even = splitEvenly(static_cast<int>(widths.size()), static_cast<int>(greedy.size()));
    int first = 0;
    for (int count : even) {
        // One row too wide rejects the whole even split. Widths 50, 50, 50, 150 with spacing 10 in
        // 170 give 3, 1 greedily; the split 2, 2 would need 210 in its second row, so 3, 1 stays.
        if (rowWidth(widths, first, count, spacing) > limit) {
            return greedy;
        }
        first += count;
    }
    return even;
}

TileRowsPlacement BalancedTileRows::place(const std::vector<QSizeF>& sizes, double spacing, double runSpacing,
                                          double maxWidth, bool rightToLeft, double minWidth, TileRowsMode mode)
{
    TileRowsPlacement out;
    std::vector<double> widths;
    widths.reserve(sizes.size());
    for (const QSizeF& s : sizes) {
        widths.push_back(s.width());
    }
    const std::vector<int> rows = rowSizes(widths, spacing, maxWidth, mode);
    double widest = 0;
    double height = 0;
    std::vector<double> rowHeights;
    int first = 0;
    for (int count : rows) {
        widest = std::max(widest, rowWidth(widths, first, count, spacing));
        double h = 0;
        for (int i = first; i < first + count; ++i) {
            h = std::max(h, sizes[static_cast<size_t>(i)].height());
        }
        rowHeights.push_back(h);
        height += h;
        first += count;
    }
    height += runSpacing * std::max(0, static_cast<int>(rows.size()) - 1);
    // std::clamp needs its low bound not above the high one. Taking the smaller of minWidth and
    // maxWidth, and at least 0 for the top, keeps that true even for a minimum above the maximum
    // or a negative maximum.
    const double boxWidth = std::clamp(widest, std::min(minWidth, maxWidth), std::max(maxWidth, 0.0));
    out.size = QSizeF(boxWidth, height);
    out.rects.resize(sizes.size());
    double y = 0;
    first = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const int count = rows[r];
        double x = mode == TileRowsMode::balanced ? (boxWidth - rowWidth(widths, first, count, spacing)) / 2 : 0;
        for (int i = first; i < first + count; ++i) {
            const QSizeF s = sizes[static_cast<size_t>(i)];
            // x runs from the start edge and is mirrored only here. In a box of 300, a tile 80
            // wide at x = 20 gets left = 300 - 20 - 80 = 200.
            const double left = rightToLeft ? boxWidth - x - s.width() : x;
            out.rects[static_cast<size_t>(i)] = QRectF(QPointF(left, y), s);
            x += s.width() + spacing;
        }
        y += rowHeights[r] + runSpacing;
        first += count;
    }
    return out;
}

// The result leaves out deleted tiles, so its indexes can differ from those of _children. The
// width is capped before the height is asked for, because a tile that wraps its content grows
// taller when narrowed.
std::vector<QSizeF> BalancedTileRows::childSizes(double maxWidth) const
{
    std::vector<QSizeF> sizes;
    for (const auto& child : _children) {
        if (!child) {
            continue;
        }
        const QSize hint = child->sizeHint().expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
        const int w = static_cast<int>(std::min<double>(hint.width(), maxWidth));
        const int h = child->hasHeightForWidth() ? child->heightForWidth(w) : hint.height();
        sizes.emplace_back(w, h);
    }
    return sizes;
}

QSize BalancedTileRows::sizeHint() const
{
    const std::vector<QSizeF> sizes = childSizes(kUnbounded);
    double width = _spacing * std::max(0, static_cast<int>(sizes.size()) - 1);
    for (const QSizeF& s : sizes) {
        width += s.width();
    }
    // Rounded up so that a fractional spacing does not make heightForWidth() break the single row.
    const int w = static_cast<int>(std::ceil(width));
    return {w, heightForWidth(w)};
}

// As narrow as the widest single tile, for rows can hold one tile each; the height is the one
// needed at that width.
QSize BalancedTileRows::minimumSizeHint() const
{
    int width = 0;
    for (const auto& child : _children) {
        if (child) {
            const QSize min = child->minimumSizeHint();
            width = std::max(width, min.isValid() ? min.width() : child->sizeHint().width());
        }
    }
    return {width, heightForWidth(width)};
}

int BalancedTileRows::heightForWidth(int width) const
{
    const TileRowsPlacement laid = place(childSizes(width), _spacing, _runSpacing, width, false, 0, _mode);
    return static_cast<int>(std::ceil(laid.size.height()));
}

void BalancedTileRows::relayout()
{
    const double w = width();
    const TileRowsPlacement laid =
        place(childSizes(w), _spacing, _runSpacing, w, layoutDirection() == Qt::RightToLeft, w, _mode);
    size_t i = 0;
    for (const auto& child : _children) {
        if (child) {
            child->setGeometry(laid.rects[i++].toRect());
        }
    }
}

void BalancedTileRows::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool BalancedTileRows::event(QEvent* event)
{
    // No QLayout manages the tiles, so a tile's changed size hint arrives as a LayoutRequest. The
    // parent is told of the new size needs and the tiles are placed again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::LayoutDirectionChange) {
        updateGeometry();
        relayout();
    }
    return QWidget::event(event);
}

} // namespace mosswick
