#pragma once

#include "mosswick/src/icons.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QEasingCurve;
class QVariantAnimation;

namespace mosswick {

class SecondaryButton;

// Geometry of the selection bar and the check mark.
inline constexpr int kSelectionBarPaddingH = 12;
inline constexpr int kSelectionBarPaddingTop = 8;
inline constexpr int kSelectionBarMinBottom = 8;
inline constexpr int kSelectionBarRowHeight = 48;
inline constexpr int kSelectionBarGap = 12;
inline constexpr int kSelectionBarTrailingWidth = 72;
// What a labelled action needs beside its label: icon, gap and inner padding.
inline constexpr int kSelectionBarLabelRoom = 66;
inline constexpr int kSelectionBarInnerPadding = 16;
inline constexpr int kSelectionCheckSize = 22;
inline constexpr double kSelectionCheckBorder = 1.5;
inline constexpr int kSelectionCheckMarkSize = 14;
inline constexpr int kSelectionCheckAnimationMs = 120;

// One action of the selection bar; without onTap it is disabled.
struct SelectionBarAction
{
    Icon icon;
    QString label;
    std::function<void()> onTap;
    bool destructive = false;
};

// The colour an action's button is drawn in: the danger colour only for an
// enabled destructive action; nothing (the default colour) otherwise.
[[nodiscard]] std::optional<QColor> selectionActionColor(const SelectionBarAction& action);

struct SelectionBarSlot
{
    QRectF rect;
    bool labelled = false;
};
struct SelectionBarLayout
{
    std::vector<SelectionBarSlot> actions;
    std::optional<QRectF> trailing;
};
// The row of the bar inside its side padding, `width` wide: the actions share the
// width equally, 12 apart; each shows its label when the label's one-line width
// plus 66 fits its share. A trailing action takes a 72 wide slot after a 12 gap.
[[nodiscard]] SelectionBarLayout selectionBarLayout(double width, const std::vector<double>& labelWidths,
                                                    bool hasTrailing, bool rightToLeft);

// The bar of actions at the bottom of a list in selection mode.
class SelectionBottomBar final : public QWidget
{
    Q_OBJECT

public:
    explicit SelectionBottomBar(std::vector<SelectionBarAction> actions,
                                std::optional<SelectionBarAction> trailingAction = std::nullopt,
                                QWidget* parent = nullptr);

    // The buttons of the actions in order, then the trailing one.
    [[nodiscard]] const std::vector<SecondaryButton*>& buttons() const { return _buttons; }
    // Whether the action at `index` shows its label now.
    [[nodiscard]] bool isLabelled(int index) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();
    [[nodiscard]] int bottomPadding() const;

    std::vector<SelectionBarAction> _actions;
    std::optional<SelectionBarAction> _trailing;
    std::vector<SecondaryButton*> _buttons;
    std::vector<bool> _labelled;
};

// The round check mark in front of a selectable row.
class SelectionCheckIndicator final : public QWidget
{
    Q_OBJECT

public:
    explicit SelectionCheckIndicator(bool selected = false, QWidget* parent = nullptr);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return _selected; }
    // 0 = the unselected look, 1 = the selected one.
    [[nodiscard]] double progress() const { return _t; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _selected;
    double _t;
    QVariantAnimation* _animation;
};

// The standard ease-out curve, cubic Bézier (0, 0, 0.58, 1).
[[nodiscard]] const QEasingCurve& easeOutCurve();

// The haptic tick given when a list enters selection mode; the desktop has none.
void listSelectionHaptic();

} // namespace mosswick
