#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/record_rows.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace app {

inline constexpr int kVaultTileHeight = 64;
inline constexpr int kVaultTileSpacing = 8;
inline constexpr int kVaultTileInsetH = 12;
inline constexpr int kVaultTileInsetTop = 8;
inline constexpr int kVaultTileMaxWidth = 320;
inline constexpr double kVaultTileRadius = 12;

// The grid's columns for the width inside its insets: ceil((W + 8) / (max + 8)), at
// most floor((W + 8) / (min + 8)) when a minimum is given, at least 1.
[[nodiscard]] int vaultTileColumns(int width, int maxTileWidth, int minTileWidth = 0);
// Where tile `index` stands in a grid `width` wide (insets included) of `columns` columns.
[[nodiscard]] QRect vaultTileRect(int index, int width, int columns, bool rtl);
// The height of `count` tiles in `columns` columns, the top inset included.
[[nodiscard]] int vaultTileGridHeight(int count, int columns);

// One record, folder or passkey as a tile of the grid: a card with the leading
// picture (or the icon), the title and subtitle and an optional trailing part.
class VaultGridTile final : public mosswick::RecordGestureTarget
{
    Q_OBJECT

public:
    struct Options
    {
        mosswick::Icon icon;
        QColor iconColor;
        QWidget* leading = nullptr;
        QString title;
        std::optional<QString> subtitle;
        std::function<void()> onTap;
        std::function<void()> onLongPress;
        std::function<void()> onSecondaryTap;
        QWidget* trailing = nullptr;
        bool hovered = false;
    };

    explicit VaultGridTile(Options options, QWidget* parent = nullptr);
    void setHovered(bool hovered);
    [[nodiscard]] bool hovered() const noexcept { return _o.hovered; }
    [[nodiscard]] const Options& options() const noexcept { return _o; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();

    Options _o;
    QWidget* _leadingBox;
    mosswick::RecordItemText* _text;
};

// Tiles in rows of equal columns, 8 apart, 64 high, inside 12-pixel side insets.
class VaultTileGrid final : public QWidget
{
    Q_OBJECT

public:
    VaultTileGrid(QList<QWidget*> tiles, int maxTileWidth = kVaultTileMaxWidth, int minTileWidth = 0,
                  QWidget* parent = nullptr);
    [[nodiscard]] int columns() const;
    [[nodiscard]] const QList<QWidget*>& tiles() const noexcept { return _tiles; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();

    QList<QWidget*> _tiles;
    int _max;
    int _min;
};

} // namespace app
