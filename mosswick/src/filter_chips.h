#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"

#include <QColor>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace mosswick {

class BadgeCapsule;
class EdgeFadedHorizontalScroll;

// Geometry and colours of the filter chips.
inline constexpr int kFilterChipBarHeight = 40;
inline constexpr int kFilterChipGap = 10;
inline constexpr int kFilterChipMinWidth = 50;
inline constexpr int kFilterChipMinHeight = 30;
inline constexpr double kFilterChipRadius = 14;
inline constexpr int kFilterChipIconSize = 16;
inline constexpr int kFilterChipIconGap = 5;
inline constexpr int kFilterChipBadgeGap = 6;
inline constexpr int kFilterChipPadIcon = 8;
inline constexpr int kFilterChipPadBadge = 4;
inline constexpr int kFilterChipPad = 10;
inline constexpr int kFilterChipLabelWeight = 400;
inline constexpr QRgb kFilterChipTextDark = 0xFFE6E6E6;
inline constexpr QRgb kFilterChipTextLight = 0xFF373737;
inline constexpr QRgb kFilterChipOutlineDark = 0xFF373737;
inline constexpr QRgb kFilterChipOutlineLight = 0xFFC8C8CC;
inline constexpr int kFilterChipScrollMs = 200;

// The scroll offset (from the start of the content) that puts the middle of a
// chip at the middle of the visible width, within the scrollable range.
[[nodiscard]] double chipCentreScrollOffset(double chipStart, double chipWidth, double viewportWidth,
                                            double contentWidth);

namespace detail {

// One chip: an outlined pill with an optional icon, the label and an optional count badge.
class FilterChip final : public TapTarget
{
    Q_OBJECT

public:
    struct Options
    {
        QString label;
        Icon icon;
        bool selected = false;
        int count = 0;
        bool dark = false;
        QColor badgeBorderColor;
        std::function<void()> onTap;
    };

    explicit FilterChip(Options options, QWidget* parent = nullptr);
    void setSelected(bool selected);
    void setDark(bool dark, QColor badgeBorderColor);
    [[nodiscard]] bool isSelected() const { return _o.selected; }
    // The count badge; null when the count is not above 0.
    [[nodiscard]] BadgeCapsule* badge() const { return _badge; }
    [[nodiscard]] QColor foregroundColor() const;
    [[nodiscard]] QColor outlineColor() const;
    // The inner padding at the start and at the end.
    [[nodiscard]] int startPadding() const;
    [[nodiscard]] int endPadding() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] double labelWidth() const;

    Options _o;
    BadgeCapsule* _badge = nullptr;
};

} // namespace detail

struct FilterChipSpec
{
    QString label;
    Icon icon;
    int count = 0;
};

// The chip row behind FilterChipBar, by the chips' positions.
class FilterChipStrip : public QWidget
{
    Q_OBJECT

public:
    FilterChipStrip(const std::vector<FilterChipSpec>& chips, int selectedIndex, std::function<void(int)> onTapped,
                    QWidget* parent = nullptr);

    // Selects a chip and scrolls it to the middle over 200 ms.
    void setSelectedIndex(int index);
    [[nodiscard]] int selectedIndex() const { return _selected; }
    [[nodiscard]] int count() const { return static_cast<int>(_chips.size()); }
    [[nodiscard]] detail::FilterChip* chip(int index) const;
    [[nodiscard]] EdgeFadedHorizontalScroll* scroll() const { return _scroll; }
    // The distance the content is scrolled from its start.
    [[nodiscard]] double scrollOffset() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void scrollToSelected(bool animate);
    void setScrollOffset(double offset);
    void applyTheme();

    std::vector<detail::FilterChip*> _chips;
    int _selected;
    EdgeFadedHorizontalScroll* _scroll;
    QVariantAnimation* _animation;
    bool _shown = false;
};

template <class T> struct FilterChipItem
{
    T value;
    QString label;
    Icon icon;
    int count = 0;
};

// A row of filter chips that scrolls sideways, one of them selected, with optional
// counts. A tap reports the chip's value; the caller then selects it.
template <class T> class FilterChipBar final : public FilterChipStrip
{
public:
    FilterChipBar(std::vector<FilterChipItem<T>> items, const T& selected, std::function<void(const T&)> onSelected,
                  QWidget* parent = nullptr)
        : FilterChipStrip(
              specs(items), indexIn(items, selected),
              [values = valuesOf(items), onSelected = std::move(onSelected)](int i) {
                  if (onSelected) {
                      onSelected(values[static_cast<size_t>(i)]);
                  }
              },
              parent),
          _items(std::move(items))
    {}

    void setSelected(const T& value) { setSelectedIndex(indexIn(_items, value)); }
    [[nodiscard]] const std::vector<FilterChipItem<T>>& items() const { return _items; }

private:
    static std::vector<FilterChipSpec> specs(const std::vector<FilterChipItem<T>>& items)
    {
        std::vector<FilterChipSpec> out;
        for (const auto& item : items) {
            out.push_back({item.label, item.icon, item.count});
        }
        return out;
    }
    static std::vector<T> valuesOf(const std::vector<FilterChipItem<T>>& items)
    {
        std::vector<T> out;
        for (const auto& item : items) {
            out.push_back(item.value);
        }
        return out;
    }
    static int indexIn(const std::vector<FilterChipItem<T>>& items, const T& value)
    {
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].value == value) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::vector<FilterChipItem<T>> _items;
};

} // namespace mosswick
