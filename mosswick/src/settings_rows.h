#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace mosswick {

class TextView;

// Whether a label-and-value row shows title and value on one line: there is no
// subtitle and T + 12 + V + K ≤ A − 0.5, where A is the width W less 36 for a
// leading box and 32 for a chevron, T and V the one-line widths, and K the
// value icon's size + 4 (0 without one).
struct LabelValueMeasure
{
    double width = 0; // inside the row's 16 + 16 padding
    bool hasLeading = false;
    bool hasChevron = false;
    bool hasSubtitle = false;
    double titleWidth = 0;
    double valueWidth = 0;
    std::optional<double> valueIconSize;
};
[[nodiscard]] double labelValueAvailable(const LabelValueMeasure& m);
[[nodiscard]] bool labelValueSideBySide(const LabelValueMeasure& m);

// The one row of settings-like screens: icon, title, subtitle, value, trailing
// control, chevron; at least 48 high; a tap anywhere (outside a split trailing
// area) calls onTap.
class SettingsListRow final : public TapTarget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        std::optional<QString> subtitle;
        std::optional<int> subtitleMaxLines;
        std::optional<int> titleReservedLines;
        TextStyle titleStyle;
        QWidget* trailing = nullptr;
        bool splitTrailing = false;
        std::function<void()> onTrailingTap;
        std::optional<QString> value;
        TextStyle valueStyle;
        Icon valueIcon;
        Icon icon;
        QWidget* leading = nullptr;
        bool chevron = false;
        Icon trailingIcon;
        bool danger = false;
        bool selected = false;
        std::function<void()> onTap;
    };

    explicit SettingsListRow(Options options, QWidget* parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] const Options& options() const { return _o; }
    [[nodiscard]] TextView* titleView() const { return _title; }
    [[nodiscard]] TextView* subtitleView() const { return _subtitle; }
    [[nodiscard]] TextView* valueView() const { return _value; }
    // The split trailing tap area, when the row has one.
    [[nodiscard]] QAbstractButton* trailingArea() const { return _trailingArea; }
    // Whether the label-and-value layout currently shows title and value side by side.
    [[nodiscard]] bool valueSideBySide() const { return _sideBySide; }

    [[nodiscard]] QColor titleColor() const;
    [[nodiscard]] QColor secondaryColor() const;
    [[nodiscard]] QColor subtitleColor() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void placeValueLayout(int width);
    [[nodiscard]] LabelValueMeasure measure(int width) const;

    Options _o;
    QWidget* _leadingBox = nullptr;
    TextView* _title = nullptr;
    TextView* _subtitle = nullptr;
    TextView* _value = nullptr;
    QWidget* _valueElement = nullptr;
    QWidget* _text = nullptr;
    QAbstractButton* _trailingArea = nullptr;
    QWidget* _mainPart = nullptr;
    bool _sideBySide = false;
};

// The section title above a group of rows.
class SettingsSectionHeader final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsSectionHeader(const QString& title, QWidget* parent = nullptr);
};

// The settings switch: white active thumb on the primary token, 24 high.
class SettingsSwitch final : public TapTarget
{
    Q_OBJECT

public:
    SettingsSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    void setValue(bool value);
    [[nodiscard]] bool value() const { return isChecked(); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(bool)> _onChanged;
};

// A horizontal hairline in the separator token, indented 52 from the start with a
// leading icon (16 without), 16 from the end.
[[nodiscard]] QWidget* settingsSectionDivider(bool hasLeading = true);
// A header, the rows in a tile with dividers between them, and a 6 gap.
[[nodiscard]] QWidget* settingsListSection(const QString& title, const std::vector<QWidget*>& rows);
// The children in a column inside a rounded list tile.
[[nodiscard]] QWidget* listSection(const std::vector<QWidget*>& children, QMargins margin = {12, 0, 12, 0});
// A rounded tile (fill and 1 px border in the item token, radius 12) around a child.
[[nodiscard]] QWidget* listItemTile(QWidget* child, QMargins margin = {12, 0, 12, 0});
[[nodiscard]] QWidget* listSectionHeader(const QString& text);

struct IntroPointOptions
{
    QColor color;
    Icon icon;
    QWidget* leading = nullptr;
    std::function<void()> onTap;
};
// A bullet point of an intro: a row whose subtitle is never cut.
[[nodiscard]] SettingsListRow* introPoint(const QString& text, const QString& title, IntroPointOptions options = {});

// The rounded tile widget behind listItemTile.
class ListTileSurface final : public QWidget
{
    Q_OBJECT

public:
    explicit ListTileSurface(QWidget* child, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _clip;
};

} // namespace mosswick
