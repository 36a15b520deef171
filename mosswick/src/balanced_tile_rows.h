#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <vector>

namespace mosswick {

// Where each tile of a set of rows stands, and the size of the whole.
struct TileRowsPlacement
{
    std::vector<QRectF> rects;
    QSizeF size;
};

enum class TileRowsMode
{
    // As few rows as fit, the tiles spread evenly over them, each row centred.
    balanced,
    // Rows filled in turn from the start edge, as a wrap of the tiles.
    flowFromStart,
};

// Tiles spread over rows of similar length: as few rows as the widths allow
// (greedy), then as even a split of the tiles over that many rows as still fits.
// Each row is centred; right to left, each row reads from the right.
class BalancedTileRows final : public QWidget
{
    Q_OBJECT

public:
    BalancedTileRows(const std::vector<QWidget*>& children, double spacing = 8, double runSpacing = 12,
                     TileRowsMode mode = TileRowsMode::balanced, QWidget* parent = nullptr);

    // The sizes of n items in k rows as even as possible, the first rows one larger:
    // 7 in 3 gives 3, 2, 2. Fewer than one item gives no rows; k is kept within 1..n.
    [[nodiscard]] static std::vector<int> splitEvenly(int count, int rows);
    // How many tiles of these widths each row holds within maxWidth.
    [[nodiscard]] static std::vector<int> rowSizes(const std::vector<double>& widths, double spacing, double maxWidth,
                                                   TileRowsMode mode = TileRowsMode::balanced);
    // The rows laid out within maxWidth, centred in the widest row's width kept
    // within minWidth..maxWidth.
    [[nodiscard]] static TileRowsPlacement place(const std::vector<QSizeF>& sizes, double spacing, double runSpacing,
                                                 double maxWidth, bool rightToLeft, double minWidth = 0,
                                                 TileRowsMode mode = TileRowsMode::balanced);

    [[nodiscard]] const std::vector<QPointer<QWidget>>& tiles() const { return _children; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] std::vector<QSizeF> childSizes(double maxWidth) const;
    void relayout();

    std::vector<QPointer<QWidget>> _children;
    double _spacing;
    double _runSpacing;
    TileRowsMode _mode;
};

} // namespace mosswick
