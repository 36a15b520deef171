/*
 * Lays out and draws the controls of a list in selection mode: a bar of action buttons and an
 * animated check mark. For the bar, place() measures the labels, hands the widths to the pure
 * geometry function selectionBarLayout(), and applies the resulting slots to buttons created once
 * in the constructor. It runs again on a resize and on a change of font or layout direction. The
 * check mark keeps one progress value between 0 and 1, which the animation moves and paintEvent()
 * turns into colours and opacity.
 */
#include "mosswick/src/list_selection.h"

#include "mosswick/src/buttons.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace mosswick {

namespace {

// The style place() measures labels with. It has to match what the buttons draw, or the test for
// whether a label fits goes wrong.
TextStyle selectionLabelStyle()
{
    return TextStyle{static_cast<double>(kButtonTextSize), kButtonTextWeight, std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

const QEasingCurve& easeOutCurve()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

std::optional<QColor> selectionActionColor(const SelectionBarAction& action)
{
    if (action.destructive && action.onTap) {
        return QColor::fromRgba(AppColors::danger);
    }
    return std::nullopt;
}

// Positions are computed left to right and mirrored in placed() for right-to-left. For example,
// width 336 with two actions and a trailing one gives a share of (336 - 84 - 12) / 2 = 120, so a
// label up to 54 wide is shown. The actions start at 0 and 132 and the trailing slot at 264;
// mirrored, they start at 216, 84 and 0.
SelectionBarLayout selectionBarLayout(double width, const std::vector<double>& labelWidths, bool hasTrailing,
                                      bool rightToLeft)
{
    SelectionBarLayout out;
    const double n = static_cast<double>(labelWidths.size());
    const double trailingRoom = hasTrailing ? kSelectionBarGap + kSelectionBarTrailingWidth : 0;
    const double gaps = labelWidths.empty() ? 0 : kSelectionBarGap * (n - 1);
    // The empty case avoids a division by zero. The clamp turns a bar too narrow for its gaps into
    // zero-width slots, which are never labelled because the label room alone exceeds them.
    const double share = labelWidths.empty() ? 0 : std::max(0.0, (width - trailingRoom - gaps) / n);
    auto placed = [&](double x, double w) {
        return QRectF(rightToLeft ? width - x - w : x, 0, w, kSelectionBarRowHeight);
    };
    double x = 0;
    for (const double label : labelWidths) {
        out.actions.push_back({placed(x, share), label + kSelectionBarLabelRoom <= share});
        x += share + kSelectionBarGap;
    }
    if (hasTrailing) {
        out.trailing = placed(std::max(0.0, width - kSelectionBarTrailingWidth), kSelectionBarTrailingWidth);
    }
    return out;
}

// --- SelectionBottomBar -------------------------------------------------------

SelectionBottomBar::SelectionBottomBar(std::vector<SelectionBarAction> actions,
                                       std::optional<SelectionBarAction> trailingAction, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)), _trailing(std::move(trailingAction))
{
    auto make = [this](const SelectionBarAction& action) {
        auto* button = new SecondaryButton(QString(), action.onTap ? PressHandler(action.onTap) : PressHandler(), this);
        button->setIcon(action.icon);
        button->setPadding({});
        button->setFillColor(QColor::fromRgba(MosswickTheme::of(this).item));
        if (const std::optional<QColor> color = selectionActionColor(action)) {
            button->setColor(*color);
        }
        // Order matters: place() finds the button of action i at index i, and the trailing button
        // right after the last action.
        _buttons.push_back(button);
    };
    for (const SelectionBarAction& action : _actions) {
        make(action);
    }
    if (_trailing) {
        make(*_trailing);
    }
    _labelled.assign(_buttons.size(), false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(kSelectionBarPaddingTop + kSelectionBarRowHeight + bottomPadding());
}

int SelectionBottomBar::bottomPadding() const
{
    return std::max(kSelectionBarMinBottom, static_cast<int>(std::lround(effectiveBottomPadding(this))));
}

// An index out of range gives false. The trailing button is also false, since it is placed as
// icon-only.
bool SelectionBottomBar::isLabelled(int index) const
{
    return index >= 0 && index < static_cast<int>(_labelled.size()) && _labelled[static_cast<size_t>(index)];
}

QSize SelectionBottomBar::sizeHint() const
{
    return {360, kSelectionBarPaddingTop + kSelectionBarRowHeight + bottomPadding()};
}

// The zero minimum width lets a parent layout squeeze the bar below the preferred 360; labels then
// give way to icons.
QSize SelectionBottomBar::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void SelectionBottomBar::place()
{
    const double scale = textScaleOf(this);
    std::vector<double> widths;
    for (const SelectionBarAction& action : _actions) {
        widths.push_back(oneLineWidth(action.label, selectionLabelStyle(), scale));
    }
    // The layout works inside the side padding, so a 360 wide bar offers 336. apply() shifts each
    // slot back by the left and top padding.
    const double inner = std::max(0, width() - 2 * kSelectionBarPaddingH);
    const SelectionBarLayout layout =
        selectionBarLayout(inner, widths, _trailing.has_value(), layoutDirection() == Qt::RightToLeft);
    auto apply = [this](size_t i, const SelectionBarAction& action, const QRectF& rect, bool labelled) {
        SecondaryButton* button = _buttons[i];
        _labelled[i] = labelled;
        // Label and inner padding switch together: an icon-only button has neither, which leaves
        // its slot to the icon.
        button->setLabel(labelled ? action.label : QString());
        button->setInnerPadding(labelled ? kSelectionBarInnerPadding : 0);
        // An icon-only action still has its name, for the tooltip and for assistive technology.
        button->body()->setAccessibleName(action.label);
        button->setToolTip(labelled ? QString() : action.label);
        button->setGeometry(rect.translated(kSelectionBarPaddingH, kSelectionBarPaddingTop).toAlignedRect());
    };
    for (size_t i = 0; i < _actions.size(); ++i) {
        apply(i, _actions[i], layout.actions[i].rect, layout.actions[i].labelled);
    }
    if (_trailing && layout.trailing) {
        apply(_actions.size(), *_trailing, *layout.trailing, false);
    }
}

void SelectionBottomBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SelectionBottomBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
        place();
    }
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) {
        // The fill follows the theme of the window the bar ends up in.
        for (SecondaryButton* button : _buttons) {
            button->setFillColor(QColor::fromRgba(MosswickTheme::of(this).item));
        }
        // The bottom padding may differ in the new window, so the height is computed again with
        // the formula used in the constructor.
        setFixedHeight(kSelectionBarPaddingTop + kSelectionBarRowHeight + bottomPadding());
    }
}

// --- SelectionCheckIndicator ----------------------------------------------------

SelectionCheckIndicator::SelectionCheckIndicator(bool selected, QWidget* parent)
    : QWidget(parent), _selected(selected), _t(selected ? 1.0 : 0.0), _animation(new QVariantAnimation(this))
{
    setFixedSize(kSelectionCheckSize, kSelectionCheckSize);
    // Clicks on the mark go through to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _animation->setEasingCurve(easeOutCurve());
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _t = v.toDouble();
        update();
    });
}

void SelectionCheckIndicator::setSelected(bool selected)
{
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    _animation->stop();
    const int duration = animationDuration(this, kSelectionCheckAnimationMs);
    // With animations off, or while hidden, the mark jumps straight to its final look.
    if (duration <= 0 || !isVisible()) {
        _t = selected ? 1.0 : 0.0;
        update();
        return;
    }
    _animation->setDuration(duration);
    // Starting from the current progress avoids a jump when the state flips midway: deselecting at
    // 0.4 runs from 0.4 down to 0, over the full duration.
    _animation->setStartValue(_t);
    _animation->setEndValue(selected ? 1.0 : 0.0);
    _animation->start();
}

QSize SelectionCheckIndicator::sizeHint() const
{
    return {kSelectionCheckSize, kSelectionCheckSize};
}

void SelectionCheckIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& scheme = AppTheme::of(this).colorScheme;
    // An outline of 0 means the scheme has none, so onSurface takes its place.
    const QRgb outline = scheme.outline ? scheme.outline : scheme.onSurface;
    const QColor primary = QColor::fromRgba(AppColors::primary);
    const QColor border = QColor::fromRgba(lerpColor(outline, AppColors::primary, _t));
    // A pen is centred on its path. Insetting by half the 1.5 stroke, 0.75 on each side, keeps the
    // ring inside the 22 px widget instead of clipping it.
    const QRectF box = QRectF(rect()).adjusted(kSelectionCheckBorder / 2, kSelectionCheckBorder / 2,
                                               -kSelectionCheckBorder / 2, -kSelectionCheckBorder / 2);
    p.setPen(QPen(border, kSelectionCheckBorder));
    p.setBrush(withAlpha(primary, _t));
    p.drawEllipse(box);
    if (_t > 0) {
        p.setOpacity(_t);
        // Centres the mark: (22 - 14) / 2 leaves a margin of 4 on each side.
        const double m = (kSelectionCheckSize - kSelectionCheckMarkSize) / 2.0;
        icons::check().paint(p, QRectF(m, m, kSelectionCheckMarkSize, kSelectionCheckMarkSize), Qt::white,
                             layoutDirection());
    }
}

void listSelectionHaptic()
{}

} // namespace mosswick
