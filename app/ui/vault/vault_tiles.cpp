/*
 * Lays out and paints the vault's grid of record tiles. Free functions compute the column count,
 * each tile's rectangle and the total height from plain numbers; the grid widget feeds them its
 * width when it is resized or its direction changes. Each tile in turn places its leading box,
 * text and trailing widget by hand, without a layout. Measuring and placing share the same column
 * formula, and have to, or the reserved height would not match the rows.
 */
#include "app/ui/vault/vault_tiles.h"

#include "base/clock.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr int kTileStart = 10;
constexpr int kTileEnd = 12;
constexpr int kTileGap = 8;

} // namespace

// The width is what remains inside the side insets. Rounding up gives the fewest columns that keep
// tiles within the maximum; a minimum then lowers the count and wins over the maximum. With a
// spacing of 10, a maximum of 300 and a width of 700, 1019 / 310 gives 3 columns of about 227. A
// minimum of 250 allows 710 / 260 = 2, each 345 wide.
int vaultTileColumns(int width, int maxTileWidth, int minTileWidth)
{
    int columns =
        (width + kVaultTileSpacing + maxTileWidth + kVaultTileSpacing - 1) / (maxTileWidth + kVaultTileSpacing);
    if (minTileWidth > 0) {
        columns = std::min(columns, (width + kVaultTileSpacing) / (minTileWidth + kVaultTileSpacing));
    }
    // The callers divide by this count, so it must not reach 0 on a very narrow widget.
    return std::max(columns, 1);
}

QRect vaultTileRect(int index, int width, int columns, bool rtl)
{
    const int inner = width - 2 * kVaultTileInsetH;
    const double tileW = (inner - (columns - 1) * kVaultTileSpacing) / static_cast<double>(columns);
    const int row = index / columns;
    const int col = index % columns;
    // Both edges are rounded from exact positions, so errors don't add up across a row. Three
    // columns in 100 with spacing 10 and no inset are 26.67 each: they run 0 to 27, 37 to 63 and
    // 73 to 100, with widths of 27, 26 and 27.
    const int x0 = static_cast<int>(std::lround(kVaultTileInsetH + col * (tileW + kVaultTileSpacing)));
    const int x1 = static_cast<int>(std::lround(kVaultTileInsetH + col * (tileW + kVaultTileSpacing) + tileW));
    const int w = x1 - x0;
    return {rtl ? width - x0 - w : x0, kVaultTileInsetTop + row * (kVaultTileHeight + kVaultTileSpacing), w,
            kVaultTileHeight};
}

int vaultTileGridHeight(int count, int columns)
{
    // Rounds up, so a partly filled row counts: 7 tiles in 3 columns make 3 rows with 2 gaps. No
    // tiles leave just the top inset.
    const int rows = (count + columns - 1) / columns;
    return kVaultTileInsetTop + (rows > 0 ? rows * kVaultTileHeight + (rows - 1) * kVaultTileSpacing : 0);
}

VaultGridTile::VaultGridTile(Options options, QWidget* parent) : RecordGestureTarget(parent), _o(std::move(options))
{
    // Reads _o, because options has already been moved from.
    setGestureActions(_o.onLongPress, _o.onSecondaryTap);
    setObjectName(QStringLiteral("vaultGridTile"));
    setAccessibleName(_o.title);
    setFocusPolicy(Qt::StrongFocus);
    _leadingBox = new QWidget(this);
    _leadingBox->setFixedSize(mosswick::kRecordRowLeadingBox, mosswick::kRecordRowLeadingBox);
    // Presses on the box, its content and the text fall through to the tile. The trailing widget
    // is not set so and keeps its own clicks.
    _leadingBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    QWidget* leading = _o.leading;
    // A given leading widget wins over the icon. With neither, the box stays empty but still takes
    // its space, so titles line up between tiles.
    if (!leading && !_o.icon.isNull()) {
        leading = new mosswick::IconView(_o.icon, mosswick::kRecordRowIconSize, _o.iconColor);
    }
    if (leading) {
        leading->setParent(_leadingBox);
        const QSize s = leading->sizeHint().boundedTo(_leadingBox->size());
        leading->setGeometry((_leadingBox->width() - s.width()) / 2, (_leadingBox->height() - s.height()) / 2,
                             s.width(), s.height());
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    mosswick::RecordItemText::Options text;
    text.title = _o.title;
    text.titleStyle = [](const QWidget* w) {
        return mosswick::TextStyle{16.0, 400, 1.0, std::nullopt, mosswick::ListItemTextColors::itemText(w)};
    };
    text.subtitle = _o.subtitle;
    _text = new mosswick::RecordItemText(text, this);
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_o.trailing) {
        _o.trailing->setParent(this);
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_o.onTap) {
            _o.onTap();
        }
    });
    setMinimumHeight(kVaultTileHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void VaultGridTile::setHovered(bool hovered)
{
    if (_o.hovered != hovered) {
        _o.hovered = hovered;
        update();
    }
}

QSize VaultGridTile::sizeHint() const
{
    return {kVaultTileMaxWidth, kVaultTileHeight};
}

void VaultGridTile::place()
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int w = width();
    const int h = height();
    // Positions are worked out left to right and flipped here. In a tile 300 wide a trailing
    // widget of 40 starts at 300 - 12 - 40 = 248, which becomes 300 - 248 - 40 = 12 from right to
    // left.
    auto mirrored = [&](int x, int width) { return rtl ? w - x - width : x; };
    _leadingBox->move(mirrored(kTileStart, _leadingBox->width()), (h - _leadingBox->height()) / 2);
    const int textX = kTileStart + _leadingBox->width() + kTileGap;
    int textW = w - textX - kTileEnd;
    if (_o.trailing) {
        const QSize s = _o.trailing->sizeHint();
        textW -= s.width() + kTileGap;
        _o.trailing->setGeometry(mirrored(w - kTileEnd - s.width(), s.width()), (h - s.height()) / 2, s.width(),
                                 s.height());
    }
    // A narrow tile can leave less than nothing for the text, and a negative width must not reach
    // heightForWidth.
    textW = std::max(0, textW);
    const int th = std::min(h, _text->heightForWidth(textW));
    _text->setGeometry(mirrored(textX, textW), (h - th) / 2, textW, th);
}

void VaultGridTile::resizeEvent(QResizeEvent* event)
{
    RecordGestureTarget::resizeEvent(event);
    place();
}

void VaultGridTile::changeEvent(QEvent* event)
{
    RecordGestureTarget::changeEvent(event);
    // A change of direction brings no resize, so the children are mirrored here.
    if (event->type() == QEvent::LayoutDirectionChange) {
        place();
    }
}

void VaultGridTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const mosswick::AppTheme& theme = mosswick::AppTheme::of(this);
    QColor card = QColor::fromRgba(theme.isDark() ? mosswick::kRecordRowDarkBase : mosswick::kRecordRowLightBase);
    const QColor onSurface = QColor::fromRgba(theme.colorScheme.onSurface);
    if (_o.hovered) {
        card = mosswick::alphaBlend(mosswick::withAlpha(onSurface, 0.1), card);
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kVaultTileRadius, kVaultTileRadius);
    p.fillPath(shape, card);
    if (const double o = stateLayerOpacity(); o > 0) {
        p.fillPath(shape, mosswick::withAlpha(mosswick::ListItemTextColors::itemText(this), o));
    }
    if (hasFocus()) {
        p.setPen(QPen(mosswick::AppColors::primaryOf(this), 2));
        p.drawPath(shape);
    }
}

VaultTileGrid::VaultTileGrid(QList<QWidget*> tiles, int maxTileWidth, int minTileWidth, QWidget* parent)
    : QWidget(parent), _tiles(std::move(tiles)), _max(maxTileWidth), _min(minTileWidth)
{
    setObjectName(QStringLiteral("vaultTileGrid"));
    for (QWidget* tile : _tiles) {
        tile->setParent(this);
    }
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes layouts ask heightForWidth, since fewer columns need more rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int VaultTileGrid::columns() const
{
    return vaultTileColumns(width() - 2 * kVaultTileInsetH, _max, _min);
}

int VaultTileGrid::heightForWidth(int width) const
{
    return vaultTileGridHeight(static_cast<int>(_tiles.size()),
                               vaultTileColumns(width - 2 * kVaultTileInsetH, _max, _min));
}

QSize VaultTileGrid::sizeHint() const
{
    // The width is nominal; the height is the one that belongs to it.
    return {1000, heightForWidth(1000)};
}

void VaultTileGrid::place()
{
    const int cols = columns();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles[i]->setGeometry(vaultTileRect(i, width(), cols, rtl));
    }
    // Keeps room for all rows even where the parent ignores height for width. The value depends on
    // the width alone, so a resize in height that it causes sets the same minimum again and goes
    // no further.
    setMinimumHeight(heightForWidth(width()));
}

void VaultTileGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void VaultTileGrid::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        place();
    }
}

} // namespace app
