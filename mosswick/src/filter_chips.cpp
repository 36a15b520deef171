/*
 * Draws a row of tappable chips that scrolls sideways and moves the selected one towards the
 * middle. A tap is only passed on to the caller's callback; the selection changes when
 * setSelectedIndex is called, which repaints the chips and starts the scroll. The strip pushes
 * selection and theme down into its chips, and a chip works out its own size, colours and drawing
 * from its options. Scrolling needs the chips' final places, so it waits for the first show.
 */
#include "mosswick/src/filter_chips.h"

#include "mosswick/src/edge_faded_scroll.h"
#include "mosswick/src/empty_states.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/list_selection.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {

TextStyle chipLabelStyle(const QWidget* context)
{
    return AppTheme::of(context).textTheme.labelLarge.withWeight(kFilterChipLabelWeight);
}

} // namespace

double chipCentreScrollOffset(double chipStart, double chipWidth, double viewportWidth, double contentWidth)
{
    const double maxOffset = std::max(0.0, contentWidth - viewportWidth);
    // Puts the chip's middle on the viewport's middle, as far as the ends allow. With a viewport
    // of 200 and content of 600, an 80 wide chip at 300 gives 300 + 40 - 100 = 240; one at 0 gives
    // -60, so 0; one at 520 gives 460, so 400.
    return std::clamp(chipStart + chipWidth / 2 - viewportWidth / 2, 0.0, maxOffset);
}

namespace detail {

FilterChip::FilterChip(Options options, QWidget* parent) : TapTarget(parent), _o(std::move(options))
{
    setAccessibleName(_o.label);
    setCursor(Qt::PointingHandCursor);
    if (_o.count > 0) {
        BadgeCapsule::Options badge;
        badge.count = _o.count;
        badge.borderColor = _o.badgeBorderColor;
        badge.color = AppColors::accentSecondaryOf(this);
        badge.height = 18;
        badge.minWidth = 18;
        badge.fontSize = 11;
        _badge = new BadgeCapsule(badge, this);
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_o.onTap) {
            _o.onTap();
        }
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A repaint is enough: the size hint does not depend on the selection.
void FilterChip::setSelected(bool selected)
{
    _o.selected = selected;
    update();
}

void FilterChip::setDark(bool dark, QColor badgeBorderColor)
{
    _o.dark = dark;
    _o.badgeBorderColor = badgeBorderColor;
    update();
}

// White on the primary fill in both themes; the dark flag matters only for an unselected chip.
QColor FilterChip::foregroundColor() const
{
    if (_o.selected) {
        return Qt::white;
    }
    return QColor::fromRgba(_o.dark ? kFilterChipTextDark : kFilterChipTextLight);
}

QColor FilterChip::outlineColor() const
{
    return QColor::fromRgba(_o.dark ? kFilterChipOutlineDark : kFilterChipOutlineLight);
}

int FilterChip::startPadding() const
{
    return _o.icon.isNull() ? kFilterChipPad : kFilterChipPadIcon;
}

int FilterChip::endPadding() const
{
    return _badge ? kFilterChipPadBadge : kFilterChipPad;
}

double FilterChip::labelWidth() const
{
    return std::ceil(oneLineWidth(_o.label, chipLabelStyle(this), textScaleOf(this)));
}

QSize FilterChip::sizeHint() const
{
    double w = startPadding() + labelWidth() + endPadding();
    if (!_o.icon.isNull()) {
        w += kFilterChipIconSize + kFilterChipIconGap;
    }
    if (_badge) {
        // The badge counts with its box, without the border around it; paintEvent reserves the
        // same width, and the two must agree or the label is cut.
        w += kFilterChipBadgeGap + _badge->boxSize().width();
    }
    const double h = std::max<double>(kFilterChipMinHeight, chipLabelStyle(this).lineHeight(textScaleOf(this)));
    return {std::max(kFilterChipMinWidth, static_cast<int>(std::ceil(w))), static_cast<int>(std::ceil(h))};
}

void FilterChip::resizeEvent(QResizeEvent* event)
{
    TapTarget::resizeEvent(event);
    if (_badge) {
        // The badge's box ends at the end padding; its border lies outside the box.
        const QSize s = _badge->sizeHint();
        const int room = BadgeCapsule::borderRoom();
        const int endX = width() - endPadding();
        // The badge widget reaches past its box by room at the side. With a width of 100, end
        // padding 10, badge width 24 and room 2, x is 90 - 24 + 2 = 68 and the box ends at 68 + 24
        // - 2 = 90. Right to left, x is 10 - 2 = 8 and the box starts at 10.
        const int x = layoutDirection() == Qt::RightToLeft ? endPadding() - room : endX - s.width() + room;
        _badge->move(x, (height() - s.height()) / 2);
    }
}

void FilterChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so that the 1 pixel outline lies on whole pixels and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedPath(r, CornerRadii::all(std::min(kFilterChipRadius, r.height() / 2)));
    if (_o.selected) {
        p.fillPath(shape, AppColors::primaryOf(this));
    }
    const QColor fg = foregroundColor();
    // The state layer goes over the selected fill but under the outline and label, so it does not
    // tint those.
    if (const double o = stateLayerOpacity(); o > 0) {
        p.fillPath(shape, withAlpha(fg, o));
    }
    p.setPen(QPen(outlineColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    // The content row, from the start padding in the reading direction.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Mirrors a left-to-right position: in a width of 100, an item of 20 at 10 goes to 70 when
    // right to left.
    auto placed = [&](double x, double w) { return rtl ? width() - x - w : x; };
    double x = startPadding();
    if (!_o.icon.isNull()) {
        const QRectF icon(placed(x, kFilterChipIconSize), (height() - kFilterChipIconSize) / 2.0, kFilterChipIconSize,
                          kFilterChipIconSize);
        _o.icon.paint(p, icon, fg, layoutDirection());
        x += kFilterChipIconSize + kFilterChipIconGap;
    }
    const double labelRoom =
        std::max(0.0, width() - x - endPadding() - (_badge ? kFilterChipBadgeGap + _badge->boxSize().width() : 0.0));
    const QFont font = chipLabelStyle(this).font(textScaleOf(this), _o.label);
    p.setFont(font);
    p.setPen(fg);
    const double lw = std::min(labelWidth(), labelRoom);
    // The extra half pixel keeps rounding from eliding a label that just fits.
    const QString text = QFontMetricsF(font).elidedText(_o.label, Qt::ElideRight, lw + 0.5);
    p.drawText(QRectF(placed(x, lw), 0, lw, height()), Qt::AlignCenter, text);
}

} // namespace detail

// --- FilterChipStrip -------------------------------------------------------------

FilterChipStrip::FilterChipStrip(const std::vector<FilterChipSpec>& chips, int selectedIndex,
                                 std::function<void(int)> onTapped, QWidget* parent)
    : QWidget(parent), _selected(selectedIndex), _animation(new QVariantAnimation(this))
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFilterChipGap);
    const bool dark = AppTheme::of(this).isDark();
    const QColor border = QColor::fromRgba(MosswickTheme::of(this).background);
    for (size_t i = 0; i < chips.size(); ++i) {
        detail::FilterChip::Options o;
        o.label = chips[i].label;
        o.icon = chips[i].icon;
        o.count = chips[i].count;
        o.selected = static_cast<int>(i) == selectedIndex;
        o.dark = dark;
        o.badgeBorderColor = border;
        o.onTap = [onTapped, i] {
            if (onTapped) {
                onTapped(static_cast<int>(i));
            }
        };
        auto* chip = new detail::FilterChip(o);
        layout->addWidget(chip, 0, Qt::AlignVCenter);
        _chips.push_back(chip);
    }
    row->setFixedHeight(kFilterChipBarHeight);
    _scroll = new EdgeFadedHorizontalScroll(row, kEdgeFadeExtent, this);
    // The strip takes its row's fixed height, not the chips' own.
    _scroll->setFixedHeight(kFilterChipBarHeight);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);
    setFixedHeight(kFilterChipBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _animation->setEasingCurve(easeOutCurve());
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setScrollOffset(v.toDouble()); });
}

detail::FilterChip* FilterChipStrip::chip(int index) const
{
    // A null result stands for no chip, so with an index outside the range, such as -1,
    // scrollToSelected does nothing.
    return index >= 0 && index < count() ? _chips[static_cast<size_t>(index)] : nullptr;
}

QSize FilterChipStrip::sizeHint() const
{
    // As wide as it is given; the chips scroll within.
    return {QWIDGETSIZE_MAX, kFilterChipBarHeight};
}

void FilterChipStrip::setSelectedIndex(int index)
{
    if (index == _selected) {
        return;
    }
    _selected = index;
    for (int i = 0; i < count(); ++i) {
        _chips[static_cast<size_t>(i)]->setSelected(i == index);
    }
    // Before the first show the chips have no final places; showEvent scrolls to whatever index is
    // stored by then.
    if (_shown) {
        scrollToSelected(true);
    }
}

double FilterChipStrip::scrollOffset() const
{
    // The scroll area counts from the content's start in either reading direction.
    return _scroll->horizontalScrollBar()->value();
}

void FilterChipStrip::setScrollOffset(double offset)
{
    _scroll->horizontalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
}

void FilterChipStrip::scrollToSelected(bool animate)
{
    detail::FilterChip* selected = chip(_selected);
    if (!selected) {
        return;
    }
    QWidget* content = _scroll->widget();
    // Brings the content to its hinted size before its width is used for the scroll range.
    content->adjustSize();
    const double contentWidth = content->width();
    const double viewportWidth = _scroll->viewport()->width();
    // The chip's start measured from the content's start in the reading direction.
    const QRect g = selected->geometry();
    // QRect::right() is left + width - 1, hence the extra 1: in content of 600, a chip at 500 and
    // 80 wide has right() 579 and starts 600 - 579 - 1 = 20 from the right edge.
    const double start = layoutDirection() == Qt::RightToLeft ? contentWidth - g.right() - 1 : g.left();
    const double target = chipCentreScrollOffset(start, g.width(), viewportWidth, contentWidth);
    // Stopped before a jump as well, or a running animation would go on overwriting the offset.
    _animation->stop();
    const int duration = animate ? animationDuration(this, kFilterChipScrollMs) : 0;
    if (duration <= 0) {
        setScrollOffset(target);
        return;
    }
    _animation->setDuration(duration);
    // Starts from the current offset, so a scroll interrupted halfway goes on from there without a
    // jump.
    _animation->setStartValue(scrollOffset());
    _animation->setEndValue(target);
    _animation->start();
}

void FilterChipStrip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_shown) {
        return;
    }
    _shown = true;
    // The theme read in the constructor may differ once the strip has its place among its parents,
    // so it is read again.
    applyTheme();
    // After the first frame, when the chips have their places, the selected one is brought to the middle at once.
    QTimer::singleShot(0, this, [this] { scrollToSelected(false); });
}

void FilterChipStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // setDark only stores the colours and repaints, so handling this event does not change the
    // palette again.
    if (event->type() == QEvent::PaletteChange) {
        applyTheme();
    }
}

void FilterChipStrip::applyTheme()
{
    const bool dark = AppTheme::of(this).isDark();
    const QColor border = QColor::fromRgba(MosswickTheme::of(this).background);
    for (detail::FilterChip* c : _chips) {
        c->setDark(dark, border);
    }
}

} // namespace mosswick
