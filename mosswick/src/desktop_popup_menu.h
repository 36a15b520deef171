#pragma once

#include "mosswick/src/surface_painting.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace mosswick {

class HotkeyPill;
class RoundedClip;
class TextView;

// Geometry of the desktop pop-up menus.
inline constexpr double kPopupMenuCardRadius = 14;
inline constexpr QRgb kPopupMenuNearShadow = 0x1F000000;
inline constexpr double kPopupMenuNearShadowBlur = 4;
inline constexpr QRgb kPopupMenuFarShadow = 0x2E000000;
inline constexpr double kPopupMenuFarShadowBlur = 18;
inline constexpr double kPopupMenuFarShadowOffset = 6;
// Room around the card's surface for its shadows.
inline constexpr int kPopupMenuShadowRoom = 36;
inline constexpr QMargins kPopupMenuItemPadding{16, 10, 16, 10};
inline constexpr int kPopupMenuItemLeadingGap = 14;
inline constexpr int kPopupMenuItemHotkeyGap = 12;
inline constexpr int kPopupMenuItemLabelWeight = 400;
inline constexpr int kMenuItemIconSize = 24;

// A tappable row of a menu: a leading part, a one-line label that is cut with an
// ellipsis when the row is too narrow, and a shortcut pill at the end.
class MenuRow : public TapTarget
{
    Q_OBJECT

public:
    struct Options
    {
        QWidget* leading = nullptr;
        QString label;
        std::optional<QString> hotkey;
        // The label's colour; the theme's text colour when empty.
        std::optional<QColor> color;
        std::function<void()> onTap;
    };
    // Where the parts stand in the row.
    struct Geometry
    {
        QMargins padding;
        int leadingGap = 0;
        int minLeadingWidth = 0;
        int hotkeyGap = 0;
        int minHeight = 0;
        // The label's weight; that of titleMedium when empty.
        std::optional<int> labelWeight;
    };

    MenuRow(Options options, Geometry geometry, QWidget* parent = nullptr);
    [[nodiscard]] TextView* labelView() const { return _label; }
    [[nodiscard]] HotkeyPill* hotkeyPill() const { return _hotkey; }
    [[nodiscard]] QWidget* leading() const { return _o.leading; }
    [[nodiscard]] QColor labelColor() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeParts();

    Options _o;
    Geometry _g;
    TextView* _label;
    HotkeyPill* _hotkey = nullptr;
};

// One entry of a desktop pop-up: 16 on each side and 10 above and below, the
// leading part and a 14 gap, the label in titleMedium at weight 400, a 12 gap and
// the shortcut pill.
class DesktopPopupMenuItem final : public MenuRow
{
    Q_OBJECT

public:
    explicit DesktopPopupMenuItem(Options options, QWidget* parent = nullptr);
};

// The card of a desktop pop-up: at most 400 wide and as wide as its widest item,
// radius 14 with two soft shadows, in the list item colour; its content scrolls
// when it is taller than the window. Everything inside it lies in the pop-up's
// scope. The widget keeps room around the surface for the shadows: its contents
// margins.
class DesktopPopupMenuCard final : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopPopupMenuCard(QWidget* child, double maxWidth = 400, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* child() const { return _child; }
    // The card itself, without the shadows' room.
    [[nodiscard]] QRectF surfaceRect() const;
    [[nodiscard]] double maxWidth() const { return _maxWidth; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> _child;
    RoundedClip* _clip;
    QScrollArea* _scroll;
    double _maxWidth;
};

} // namespace mosswick
