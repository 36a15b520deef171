#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <vector>

class QPainter;

namespace mosswick {

// Geometry and colours of the wallpaper of falling binary digits.
inline constexpr int kMatrixCellWidth = 14;
inline constexpr int kMatrixCellHeight = 16;
inline constexpr int kMatrixGlyphSize = 13;
inline constexpr int kMatrixGlyphWeight = 600;
inline constexpr double kMatrixGlyphInset = 2;
inline constexpr std::uint64_t kMatrixSeed = 1999;
inline constexpr QRgb kMatrixBackgroundDark = 0xFF0A120B;
inline constexpr QRgb kMatrixBackgroundLight = 0xFFEDF5EC;
inline constexpr QRgb kMatrixGlyphDark = 0xFF41FF6A;
inline constexpr QRgb kMatrixGlyphLight = 0xFF14813B;

// A small deterministic generator of uniform integers (SplitMix64 with rejection
// sampling), so the wallpaper is the same picture with every standard library.
class SeededRandom final
{
public:
    explicit SeededRandom(std::uint64_t seed) : _state(seed) {}
    [[nodiscard]] std::uint64_t next();
    // A uniform integer in [0, bound); bound > 0.
    [[nodiscard]] int nextInt(int bound);

private:
    std::uint64_t _state;
};

// One cell of the wallpaper: its glyph ("1" or "0") and its alpha step (1..10, the
// glyph's alpha in tenths).
struct MatrixCell
{
    bool one = false;
    int alphaStep = 1;
};

// The cells of a grid, column by column (cell (c, r) at c × rows + r), drawn from
// the generator seeded 1999 in a fixed order: each column's head and trail, then
// per row the glyph and, in the far trail, the chance of a brighter glyph.
[[nodiscard]] std::vector<MatrixCell> matrixRainCells(int columns, int rows);

// Paints the wallpaper over a size: the background, then one glyph per 14 × 16 cell.
void paintMatrixRain(QPainter& painter, QSizeF size, bool dark);

// The wallpaper behind the authentication card. Nothing moves: it is drawn once per
// size and brightness into a pixmap and repainted only when the brightness changes.
class MatrixWallpaper final : public QWidget
{
    Q_OBJECT

public:
    explicit MatrixWallpaper(QWidget* parent = nullptr);
    [[nodiscard]] bool isDark() const;
    // The picture at the current size (for checking what is drawn).
    [[nodiscard]] QImage render() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] const QPixmap& cached() const;

    mutable QPixmap _cache;
    mutable bool _cacheDark = false;
};

} // namespace mosswick
