#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace mosswick {

class BalancedTileRows;
class MenuRow;
class SheetTitleBar;
class TextView;

// Geometry of the sheet menus and tile menus.
inline constexpr int kSheetMenuSidePadding = 16;
inline constexpr int kSheetMenuTop = 8;
inline constexpr int kSheetMenuEndGap = 8;
inline constexpr int kSheetMenuTitleGap = 8;
inline constexpr int kSheetMenuItemHeight = 56;
inline constexpr int kSheetMenuItemMinLeading = 28;
inline constexpr int kSheetMenuItemTitleGap = 16;
inline constexpr int kTileWidth = 104;
inline constexpr int kTilePaddingV = 10;
inline constexpr int kTileIconBox = 48;
inline constexpr int kTileIconSize = 44;
inline constexpr int kTileLabelGap = 8;
inline constexpr int kTileLabelLines = 2;
inline constexpr double kTileRadius = 12;
inline constexpr int kTileSpacing = 8;
inline constexpr int kTileRunSpacing = 12;
inline constexpr int kTileMenuTitleGap = 16;
inline constexpr int kTileMenuEndGap = 16;

// What a menu entry is, for setting danger items apart.
enum class MenuEntryKind
{
    item,
    danger,
    divider,
};

// The entries of a menu as shown: the given entries' indices in order, with
// kInsertedDivider where a line goes in. A line goes before each danger item that
// follows anything but a divider or another danger item, so every run of danger
// items is set apart by exactly one line and no line is doubled.
inline constexpr int kInsertedDivider = -1;
[[nodiscard]] std::vector<int> withDangerDividers(const std::vector<MenuEntryKind>& entries);

// A full-width line 1 high in the separator colour.
class AppBottomSheetMenuDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit AppBottomSheetMenuDivider(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One action of a menu. Inside a desktop pop-up it is a DesktopPopupMenuItem;
// embedded in a sheet it is a 56-high list row.
class AppBottomSheetMenuItem final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        Icon icon;
        // Shown in place of the icon, centred in 24 × 24; it gets the icon colour as its foreground.
        QWidget* leading = nullptr;
        QString label;
        // When set, a tap first closes the menu with this value (an invalid one: nothing).
        std::optional<QVariant> result;
        // Runs on a tap, after the menu was closed when a result is set.
        std::function<void()> onTap;
        // The keyboard shortcut of the same action, shown as a pill.
        std::optional<QString> hotkey;
        bool danger = false;
        // The icon's colour (the label keeps the text colour).
        std::optional<QColor> color;
    };

    explicit AppBottomSheetMenuItem(Options options, QWidget* parent = nullptr);
    [[nodiscard]] bool isDanger() const { return _o.danger; }
    [[nodiscard]] const QString& label() const { return _o.label; }
    // The icon colour (empty: the theme's) and the label colour (empty: the text colour).
    [[nodiscard]] std::optional<QColor> iconColor() const;
    [[nodiscard]] std::optional<QColor> labelColor() const;
    // The row shown now.
    [[nodiscard]] MenuRow* row() const { return _row; }
    // Shows the form of the scope the item stands in (pop-up or sheet).
    void rebuild();

protected:
    bool event(QEvent* event) override;

private:
    Options _o;
    QPointer<QWidget> _leadingPart;
    MenuRow* _row = nullptr;
    std::optional<bool> _popupForm;
};

// A menu, described once. The sheet host always opens it as a pop-up beside the
// pressed control (a column of the items, as wide as the widest); embedded in a
// sheet it shows its title and its items with 16 on each side.
class AppBottomSheetMenu : public QWidget
{
    Q_OBJECT

public:
    // An empty menu, for content laid out by the caller.
    explicit AppBottomSheetMenu(QWidget* parent = nullptr);
    // Items are AppBottomSheetMenuItems, AppBottomSheetMenuDividers or plain
    // dividers (a QFrame drawn as a horizontal line).
    explicit AppBottomSheetMenu(const std::vector<QWidget*>& items, std::optional<QString> title = std::nullopt,
                                QWidget* parent = nullptr);

    // The entries as shown, danger dividers included.
    [[nodiscard]] std::vector<QWidget*> entries() const;
    // The title as shown embedded in a sheet; null in a pop-up or without a title.
    [[nodiscard]] TextView* titleView() const { return _titleView; }
    [[nodiscard]] bool isPopupForm() const { return _popupForm.value_or(false); }
    // Lays the entries out for the scope the menu stands in.
    void rebuild();

protected:
    bool event(QEvent* event) override;

private:
    std::vector<QPointer<QWidget>> _entries;
    std::optional<QString> _title;
    QPointer<QWidget> _frame;
    TextView* _titleView = nullptr;
    bool _managed = false;
    std::optional<bool> _popupForm;
};

// A large icon tile: a box 104 wide with the icon at 44 in its colour and the
// label below it in at most two lines.
class AppBottomSheetTileItem final : public TapTarget
{
    Q_OBJECT

public:
    // With a result, a tap first closes the sheet with it (an invalid one: nothing), then runs onTap.
    AppBottomSheetTileItem(Icon icon, QColor color, const QString& label, std::function<void()> onTap,
                           std::optional<QVariant> result = std::nullopt, QWidget* parent = nullptr);
    [[nodiscard]] TextView* labelView() const { return _label; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Icon _icon;
    QColor _color;
    TextView* _label;
};

enum class TileAlignment
{
    start,
    center,
};

// The tiles of a tile menu: balanced centred rows when centred or fewer than
// three, else rows that flow from the start; 8 between tiles, 12 between rows.
class AppBottomSheetTileRows final : public QWidget
{
    Q_OBJECT

public:
    AppBottomSheetTileRows(TileAlignment alignment, const std::vector<QWidget*>& tiles, QWidget* parent = nullptr);
    [[nodiscard]] bool isBalanced() const { return _balanced; }
    [[nodiscard]] BalancedTileRows* rows() const { return _rows; }

private:
    bool _balanced;
    BalancedTileRows* _rows;
};

// A picker of large tiles, shown as an ordinary sheet: a title bar when the title
// is not empty (its action a check unless given another icon), the tiles, a 16 gap.
class AppBottomSheetTileMenu final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        Icon actionIcon;
        std::function<void()> onAction;
        // The action button's accessible name; the title when empty.
        QString actionLabel;
        TileAlignment alignment = TileAlignment::start;
        std::vector<AppBottomSheetTileItem*> tiles;
    };

    explicit AppBottomSheetTileMenu(Options options, QWidget* parent = nullptr);
    // Null when the title is empty.
    [[nodiscard]] SheetTitleBar* titleBar() const { return _titleBar; }
    [[nodiscard]] AppBottomSheetTileRows* tileRows() const { return _rows; }

private:
    SheetTitleBar* _titleBar = nullptr;
    AppBottomSheetTileRows* _rows;
};

} // namespace mosswick
