#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"
#include "mosswick/src/theme.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace mosswick {

class TextView;

// Geometry of the selected pill.
inline constexpr double kSelectedPillRadius = 20;
inline constexpr double kSelectedPillFillAlpha = 0.1;
inline constexpr int kSelectedPillPad = 4;
inline constexpr int kSelectedPillPadEnd = 12;
inline constexpr int kSelectedPillLeading = 24;
inline constexpr int kSelectedPillLabelGap = 6;
inline constexpr int kSelectedPillTrailing = 18;
inline constexpr int kSelectedPillTrailingGap = 2;
inline constexpr int kSelectedPillTrailingPad = 4;
inline constexpr double kSelectedPillTrailingAlpha = 0.7;

// A small rounded pill showing a chosen item: a leading icon or avatar, the label
// and an optional trailing icon. Its size is known before it is built.
class SelectedPill final : public TapTarget
{
    Q_OBJECT

public:
    SelectedPill(QWidget* leading, QString label, std::function<void()> onTap = {}, Icon trailing = {},
                 QWidget* parent = nullptr);

    // The pill's width at the context's text scale, rounded up.
    [[nodiscard]] static int measureWidth(const QWidget* context, bool hasTrailing, const QString& label);
    // The pill's height at the context's text scale: s(24) + 8.
    [[nodiscard]] static double measureHeight(const QWidget* context);
    [[nodiscard]] static TextStyle labelStyle(const QWidget* context);

    [[nodiscard]] const QString& label() const { return _label; }
    // Whether the label was cut at the last paint.
    [[nodiscard]] bool labelElided() const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] double scale() const;
    [[nodiscard]] double labelRoom() const;
    void place();

    QPointer<QWidget> _leading;
    QString _label;
    std::function<void()> _onTap;
    Icon _trailing;
};

// Whether the switcher's segments keep their own widths or share the width.
enum class SegmentLayout
{
    content,
    wrap,
};

// Geometry of the segmented switcher.
inline constexpr int kSwitcherTrackPadding = 4;
inline constexpr double kSwitcherTrackRadius = 28;
inline constexpr double kSwitcherSegmentRadius = 24;
inline constexpr int kSwitcherSegmentPadV = 10;
inline constexpr int kSwitcherSegmentPadContent = 22;
inline constexpr int kSwitcherSegmentPadWrap = 12;
inline constexpr int kSwitcherCheckSize = 16;
inline constexpr int kSwitcherCheckGap = 6;
inline constexpr int kSwitcherTextWeight = 500;
inline constexpr int kSwitcherAnimationMs = 180;

// The width the segments need at their own widths: 8, plus 44 per segment, plus
// 22 and the text's one-line width per segment with text.
[[nodiscard]] double segmentedContentWidth(const std::vector<double>& textWidths, const QStringList& texts);
// `content` when the texts fit the available width (or it is unbounded), `wrap` otherwise.
[[nodiscard]] SegmentLayout segmentLayoutFor(double available, double contentWidth);

namespace detail {
class SwitcherSegment;
} // namespace detail

// A pill-shaped switch between two or more texts. A tap reports the segment's
// index; the caller then selects it.
class PillSegmentedSwitcher final : public QWidget
{
    Q_OBJECT

public:
    PillSegmentedSwitcher(QStringList segments, int selectedIndex, std::function<void(int)> onChanged,
                          QWidget* parent = nullptr);

    void setSelectedIndex(int index);
    [[nodiscard]] int selectedIndex() const { return _selected; }
    [[nodiscard]] SegmentLayout currentLayout() const { return _layout; }
    [[nodiscard]] double contentWidth() const;
    // The segment's tap area and whether it shows the check mark now.
    [[nodiscard]] QAbstractButton* segment(int index) const;
    [[nodiscard]] bool showsCheck(int index) const;
    [[nodiscard]] TextView* segmentText(int index) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Geometry
    {
        SegmentLayout layout = SegmentLayout::content;
        QRectF track;
        std::vector<QRectF> segments;
        std::vector<double> textWidths;
    };
    [[nodiscard]] Geometry compute(int width) const;
    [[nodiscard]] std::vector<double> textWidths() const;
    void place();

    QStringList _texts;
    int _selected;
    std::function<void(int)> _onChanged;
    std::vector<detail::SwitcherSegment*> _segments;
    SegmentLayout _layout = SegmentLayout::content;
    QRectF _track;
};

} // namespace mosswick
