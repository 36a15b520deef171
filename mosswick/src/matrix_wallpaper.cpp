/*
 * Draws a still picture of binary digits from a fixed seed and keeps it in a pixmap. A paint event
 * takes the pixmap from cached(), which draws a new one through paintMatrixRain when the size,
 * brightness or device pixel ratio differs from the stored one. The glyphs and alphas come from
 * matrixRainCells, which feeds the whole grid from one SeededRandom. The picture depends on the
 * order of those draws, so adding, dropping or moving one changes the numbers that later cells
 * get.
 */
#include "mosswick/src/matrix_wallpaper.h"

#include "mosswick/src/theme.h"

#include <QEvent>
#include <QFont>
#include <QPainter>
#include <QStaticText>

#include <array>
#include <cmath>
#include <optional>

namespace mosswick {

std::uint64_t SeededRandom::next()
{
    std::uint64_t z = (_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int SeededRandom::nextInt(int bound)
{
    // The bound must not be 0, as it is the divisor below. Unsigned 0 - b wraps to 2^64 - b, so
    // the threshold equals 2^64 mod b: a bound of 10 gives 6, and draws of 0 to 5 are repeated.
    const auto b = static_cast<std::uint64_t>(bound);
    // Values below the threshold would favour the small results; they are drawn again.
    const std::uint64_t threshold = (0 - b) % b;
    std::uint64_t r = next();
    while (r < threshold) {
        r = next();
    }
    return static_cast<int>(r % b);
}

std::vector<MatrixCell> matrixRainCells(int columns, int rows)
{
    std::vector<MatrixCell> cells;
    if (columns <= 0 || rows <= 0) {
        return cells;
    }
    cells.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    SeededRandom random(kMatrixSeed);
    for (int c = 0; c < columns; ++c) {
        const int head = random.nextInt(rows);
        const int trail = random.nextInt(10);
        for (int r = 0; r < rows; ++r) {
            MatrixCell cell;
            cell.one = random.nextInt(2) == 0;
            // Distance upwards from the head, wrapping round the column: with 20 rows and the head
            // at 3, row 18 gives -15 + 20 = 5.
            int d = head - r;
            if (d < 0) {
                d += rows;
            }
            if (d == 0) {
                cell.alphaStep = 10;
            } else if (d > trail + 4) {
                // Only far cells make this extra draw, so the count of draws differs from column
                // to column.
                cell.alphaStep = random.nextInt(10) == 0 ? 3 : 1;
            } else {
                // Fades in a straight line down to 1 at the trail's end: with trail 2, d = 1 gives
                // 6 and d = 6 gives 1. The divisor is at least 4.
                const double s = 7 - d * 6.0 / (trail + 4);
                cell.alphaStep = std::clamp(static_cast<int>(std::lround(s)), 1, 7);
            }
            cells.push_back(cell);
        }
    }
    return cells;
}

void paintMatrixRain(QPainter& painter, QSizeF size, bool dark)
{
    painter.fillRect(QRectF(QPointF(0, 0), size),
                     QColor::fromRgba(dark ? kMatrixBackgroundDark : kMatrixBackgroundLight));
    // Rounding up covers the partial cells at the right and bottom edges: a width of 100 gives 8
    // columns.
    const int columns = static_cast<int>(std::ceil(size.width() / kMatrixCellWidth));
    const int rows = static_cast<int>(std::ceil(size.height() / kMatrixCellHeight));
    const std::vector<MatrixCell> cells = matrixRainCells(columns, rows);
    if (cells.empty()) {
        return;
    }
    QFont font;
    font.setPixelSize(kMatrixGlyphSize);
    font.setWeight(static_cast<QFont::Weight>(kMatrixGlyphWeight));
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor glyph = QColor::fromRgba(dark ? kMatrixGlyphDark : kMatrixGlyphLight);
    // Laid-out glyphs for this paint, by glyph and alpha step (at most 20).
    std::array<std::optional<QStaticText>, 20> laid;
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            const MatrixCell& cell = cells[static_cast<std::size_t>(c) * rows + r];
            // Steps 1 to 10 map to slots 0 to 9 for "0" and 10 to 19 for "1".
            const std::size_t key = (cell.one ? 10 : 0) + static_cast<std::size_t>(cell.alphaStep - 1);
            if (!laid[key]) {
                QStaticText text(cell.one ? QStringLiteral("1") : QStringLiteral("0"));
                QTextOption option;
                option.setTextDirection(Qt::LeftToRight);
                text.setTextOption(option);
                text.prepare(QTransform(), font);
                laid[key] = text;
            }
            painter.setPen(withAlpha(glyph, cell.alphaStep / 10.0));
            painter.drawStaticText(QPointF(c * kMatrixCellWidth + kMatrixGlyphInset, r * kMatrixCellHeight),
                                   *laid[key]);
        }
    }
}

MatrixWallpaper::MatrixWallpaper(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("matrixWallpaper"));
    // Qt does not clear the background before painting, so the pixmap has to cover the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool MatrixWallpaper::isDark() const
{
    return AppTheme::of(this).isDark();
}

QImage MatrixWallpaper::render() const
{
    return cached().toImage();
}

const QPixmap& MatrixWallpaper::cached() const
{
    const qreal dpr = devicePixelRatioF();
    const bool dark = isDark();
    if (_cache.isNull() || _cache.deviceIndependentSize() != QSizeF(size()) || _cacheDark != dark ||
        _cache.devicePixelRatio() != dpr) {
        // The pixmap is sized in device pixels. Its ratio is set before the painter opens, so the
        // painting code works in logical coordinates.
        QPixmap pixmap(QSize(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr))));
        pixmap.setDevicePixelRatio(dpr);
        QPainter p(&pixmap);
        paintMatrixRain(p, QSizeF(size()), dark);
        // Qt makes a deep copy of a pixmap that is still being painted on, so the painter ends
        // before the assignment.
        p.end();
        _cache = pixmap;
        _cacheDark = dark;
    }
    return _cache;
}

void MatrixWallpaper::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0) {
        return;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, cached());
}

void MatrixWallpaper::changeEvent(QEvent* event)
{
    // A theme switch reaches the widget as a palette change; only a new brightness repaints.
    if (event->type() == QEvent::PaletteChange && !_cache.isNull() && _cacheDark != isDark()) {
        // This only schedules a paint; cached() then finds the brightness changed and draws the
        // new picture.
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace mosswick
