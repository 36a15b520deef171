/*
 * Draws two pill-shaped controls that measure their own text: a single pill with a leading widget,
 * label and trailing icon, and a row of segments on a track. The switcher's geometry comes from
 * compute, which picks the layout, sets it on the segments and measures them; heightForWidth keeps
 * only the track height, while place applies the rectangles to the children. A tap on a segment
 * only calls the callback with its index, and the selection changes when the caller passes an
 * index to setSelectedIndex.
 */
#include "mosswick/src/pills.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/text_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mosswick {

namespace {

TextStyle switcherTextStyle(const QWidget* context)
{
    return AppTheme::of(context).textTheme.bodyMedium.withWeight(kSwitcherTextWeight);
}

} // namespace

// --- SelectedPill ---------------------------------------------------------------

SelectedPill::SelectedPill(QWidget* leading, QString label, std::function<void()> onTap, Icon trailing, QWidget* parent)
    : TapTarget(parent), _leading(leading), _label(std::move(label)), _onTap(std::move(onTap)),
      _trailing(std::move(trailing))
{
    setAccessibleName(_label);
    if (_leading) {
        _leading->setParent(this);
        // Lets presses on the leading widget fall through to the pill, so the whole surface acts
        // as one button.
        _leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, [this] { _onTap(); });
    } else {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Maximum makes sizeHint the upper limit while letting a layout shrink the pill towards
    // minimumSizeHint, at the cost of eliding the label.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

TextStyle SelectedPill::labelStyle(const QWidget* context)
{
    const AppTheme& theme = AppTheme::of(context);
    return theme.textTheme.bodySmall.withWeight(600).withColor(QColor::fromRgba(theme.colorScheme.onSurface));
}

// At scale 1 a label 50 wide gives 12 + 4 + 24 + 6 + 50 = 96 without a trailing icon, and 4 + 4 +
// 24 + 6 + 50 + 18 + 2 + 4 = 112 with one. Paddings and gaps do not grow with the text scale.
// labelRoom subtracts the same parts, so a change here has to be made there too.
int SelectedPill::measureWidth(const QWidget* context, bool hasTrailing, const QString& label)
{
    const double s = textScaleOf(context);
    double w = (hasTrailing ? kSelectedPillPad : kSelectedPillPadEnd) + kSelectedPillPad + s * kSelectedPillLeading;
    if (!label.isEmpty()) {
        w += kSelectedPillLabelGap + oneLineWidth(label, labelStyle(context), s);
    }
    if (hasTrailing) {
        w += s * kSelectedPillTrailing + kSelectedPillTrailingGap + kSelectedPillTrailingPad;
    }
    return static_cast<int>(std::ceil(w));
}

double SelectedPill::measureHeight(const QWidget* context)
{
    return textScaleOf(context) * kSelectedPillLeading + 2 * kSelectedPillPad;
}

double SelectedPill::scale() const
{
    return textScaleOf(this);
}

QSize SelectedPill::sizeHint() const
{
    return {measureWidth(this, !_trailing.isNull(), _label), static_cast<int>(std::ceil(measureHeight(this)))};
}

// Leaves out the label and its gap, so the narrowest pill still holds the leading box and the
// trailing icon.
QSize SelectedPill::minimumSizeHint() const
{
    return {measureWidth(this, !_trailing.isNull(), QString()), static_cast<int>(std::ceil(measureHeight(this)))};
}

double SelectedPill::labelRoom() const
{
    const double s = scale();
    double room = width() - kSelectedPillPad - s * kSelectedPillLeading - kSelectedPillLabelGap;
    room -= _trailing.isNull()
                ? kSelectedPillPadEnd
                : kSelectedPillPad + kSelectedPillTrailingPad + s * kSelectedPillTrailing + kSelectedPillTrailingGap;
    // At the minimum width the missing label gap makes this negative: 40 - 4 - 24 - 6 - 12 = -6
    // without a trailing icon at scale 1.
    return std::max(0.0, room);
}

bool SelectedPill::labelElided() const
{
    // Uses the same comparison as paintEvent; the 0.01 absorbs floating-point error, so a label
    // that just fits does not count as cut.
    return !_label.isEmpty() && oneLineWidth(_label, labelStyle(this), scale()) > labelRoom() + 0.01;
}

void SelectedPill::place()
{
    if (!_leading) {
        return;
    }
    const double box = scale() * kSelectedPillLeading;
    // A larger widget is cut down to the box and a smaller one centred in it. At scale 1 a 16-wide
    // icon starts at 4 + (24 - 16) / 2 = 8, or at 100 - 8 - 16 = 76 in a right-to-left pill 100
    // wide.
    const QSizeF s = QSizeF(_leading->sizeHint()).boundedTo(QSizeF(box, box));
    const double start = kSelectedPillPad + (box - s.width()) / 2;
    const double x = layoutDirection() == Qt::RightToLeft ? width() - start - s.width() : start;
    _leading->setGeometry(QRectF(QPointF(x, kSelectedPillPad + (box - s.height()) / 2), s).toRect());
}

void SelectedPill::resizeEvent(QResizeEvent* event)
{
    TapTarget::resizeEvent(event);
    place();
}

void SelectedPill::changeEvent(QEvent* event)
{
    TapTarget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        place();
    }
}

void SelectedPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor onSurface = QColor::fromRgba(AppTheme::of(this).colorScheme.onSurface);
    const QPainterPath shape = roundedPath(QRectF(rect()), CornerRadii::all(kSelectedPillRadius));
    p.fillPath(shape, withAlpha(onSurface, kSelectedPillFillAlpha));
    if (_onTap) {
        if (const double o = stateLayerOpacity(); o > 0) {
            p.fillPath(shape, withAlpha(onSurface, o));
        }
    }
    const double s = scale();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    auto placed = [&](double x, double w) { return rtl ? width() - x - w : x; };
    if (!_label.isEmpty()) {
        const double x = kSelectedPillPad + s * kSelectedPillLeading + kSelectedPillLabelGap;
        const double room = labelRoom();
        const TextStyle style = labelStyle(this);
        const QFont font = style.font(s, _label);
        const double natural = oneLineWidth(_label, style, s);
        const double w = std::min(natural, room);
        p.setFont(font);
        p.setPen(style.resolvedColor());
        const QString text =
            natural > room + 0.01 ? QFontMetricsF(font).elidedText(_label, Qt::ElideRight, room) : _label;
        // The extra pixel keeps rounding in the text width from clipping the last glyph.
        p.drawText(QRectF(placed(x, w + 1), 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeading, text);
    }
    if (!_trailing.isNull()) {
        const double size = s * kSelectedPillTrailing;
        const double x = width() - kSelectedPillPad - kSelectedPillTrailingPad - size;
        const QRectF icon(rtl ? width() - x - size : x, (height() - size) / 2, size, size);
        _trailing.paint(p, icon, withAlpha(onSurface, kSelectedPillTrailingAlpha), layoutDirection());
    }
}

// --- PillSegmentedSwitcher ----------------------------------------------------------

double segmentedContentWidth(const std::vector<double>& textWidths, const QStringList& texts)
{
    double w = 2 * kSwitcherTrackPadding;
    for (size_t i = 0; i < textWidths.size(); ++i) {
        w += 2 * kSwitcherSegmentPadContent;
        if (!texts.value(static_cast<qsizetype>(i)).isEmpty()) {
            // Room for the check is counted in each segment with text, selected or not, so the
            // result does not depend on the selection and a tap cannot flip the layout. Texts of
            // 60 and 80 need 8 + 2 * 44 + 2 * 22 + 140 = 280.
            w += kSwitcherCheckSize + kSwitcherCheckGap + textWidths[i];
        }
    }
    return w;
}

SegmentLayout segmentLayoutFor(double available, double contentWidth)
{
    return !std::isfinite(available) || available >= contentWidth ? SegmentLayout::content : SegmentLayout::wrap;
}

namespace detail {

// One segment: a rounded box, filled while selected, with the check mark and the text.
class SwitcherSegment final : public TapTarget
{
public:
    SwitcherSegment(QString text, bool selected, QWidget* parent)
        : TapTarget(parent), _text(std::move(text)), _selected(selected), _t(selected ? 1 : 0),
          _label(new TextView(_text, this)), _animation(new QVariantAnimation(this))
    {
        setAccessibleName(_text);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        _label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The lambda reads _selected at each call, so the colour follows the selection without
        // installing a new provider.
        _label->setStyleProvider([this](const QWidget* w) {
            return switcherTextStyle(w).withColor(_selected ? QColor(Qt::white)
                                                            : QColor::fromRgba(AppTheme::of(w).colorScheme.onSurface));
        });
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _t = v.toDouble();
            update();
        });
    }

    [[nodiscard]] TextView* label() const { return _label; }
    [[nodiscard]] bool hasText() const { return !_text.isEmpty(); }
    [[nodiscard]] bool showsCheck() const { return _selected && hasText(); }

    void setSelected(bool selected)
    {
        if (selected == _selected) {
            return;
        }
        _selected = selected;
        setChecked(selected);
        _label->update();
        _animation->stop();
        const int duration = animationDuration(this, kSwitcherAnimationMs);
        if (duration <= 0 || !isVisible()) {
            _t = selected ? 1 : 0;
            update();
            return;
        }
        _animation->setDuration(duration);
        // Starts from the current fill, so a reversal in mid-fade does not jump: a segment
        // deselected at 0.6 runs from 0.6 to 0.
        _animation->setStartValue(_t);
        _animation->setEndValue(selected ? 1.0 : 0.0);
        _animation->start();
    }

    void setLayout(SegmentLayout layout)
    {
        _layout = layout;
        _label->setMaxLines(layout == SegmentLayout::wrap ? 4 : 2);
        _label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    }

    // The width of the slot before the text: the check and its gap, or the same
    // room kept empty by an unselected segment in the wrap layout.
    [[nodiscard]] double slotWidth() const
    {
        if (!hasText()) {
            return 0;
        }
        // In the wrap layout the slot is 16 + 6 = 22 whether selected or not, so selecting a
        // segment does not rewrap its text.
        return showsCheck() || _layout == SegmentLayout::wrap ? kSwitcherCheckSize + kSwitcherCheckGap : 0;
    }
    [[nodiscard]] double horizontalPadding() const
    {
        return _layout == SegmentLayout::wrap ? kSwitcherSegmentPadWrap : kSwitcherSegmentPadContent;
    }
    // Room for the text inside a segment `width` wide (wrap layout).
    [[nodiscard]] double textRoom(double width) const
    {
        // The wrap layout reserves a matching 22 after the text, which keeps the text centred
        // although the check stands on one side. A segment 150 wide leaves 150 - 24 - 22 - 22 = 82
        // for text.
        const double closing = _layout == SegmentLayout::wrap ? kSwitcherCheckSize + kSwitcherCheckGap : 0;
        return std::max(0.0, width - 2 * horizontalPadding() - slotWidth() - closing);
    }
    [[nodiscard]] double contentHeight(double textWidth) const
    {
        const double text = hasText() ? _label->heightForWidth(static_cast<int>(std::ceil(textWidth))) : 0;
        return 2 * kSwitcherSegmentPadV + std::max(text, showsCheck() ? double(kSwitcherCheckSize) : 0.0);
    }

    // Must run after the segment's geometry is set, since it centres within width() and height().
    // In the wrap layout at 150 wide with 82 of text, the row is 22 + 82 + 22 = 126 and starts at
    // 12, so the check sits at 12 and the text at 34; mirrored, the check moves to 150 - 12 - 16 =
    // 122 and the text stays at 34.
    void placeContent(double textWidth)
    {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double closing = _layout == SegmentLayout::wrap ? kSwitcherCheckSize + kSwitcherCheckGap : 0;
        const double row = slotWidth() + textWidth + closing;
        const double start = (width() - row) / 2;
        const double textX = start + slotWidth();
        const double th = hasText() ? _label->heightForWidth(static_cast<int>(std::ceil(textWidth))) : 0;
        const double x = rtl ? width() - textX - textWidth : textX;
        // Rounds outwards to whole pixels, so the label is not narrower than the width its height
        // was measured for.
        _label->setGeometry(QRectF(x, (height() - th) / 2, textWidth, th).toAlignedRect());
        _label->setVisible(hasText());
        _checkRect = showsCheck()
                         ? QRectF(rtl ? width() - start - kSwitcherCheckSize : start,
                                  (height() - kSwitcherCheckSize) / 2.0, kSwitcherCheckSize, kSwitcherCheckSize)
                         : QRectF();
    }

protected:
    // Empty, so a click does not toggle the checked state by itself; setSelected sets it instead.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = roundedPath(QRectF(rect()), CornerRadii::all(kSwitcherSegmentRadius));
        if (_t > 0) {
            p.fillPath(shape, withAlpha(AppColors::primaryOf(this), _t));
        }
        if (const double o = stateLayerOpacity(); o > 0) {
            const QColor fg =
                _selected ? QColor(Qt::white) : QColor::fromRgba(AppTheme::of(this).colorScheme.onSurface);
            p.fillPath(shape, withAlpha(fg, o));
        }
        if (_checkRect.isValid()) {
            icons::check().paint(p, _checkRect, Qt::white, layoutDirection());
        }
    }

private:
    QString _text;
    bool _selected;
    double _t;
    TextView* _label;
    QVariantAnimation* _animation;
    SegmentLayout _layout = SegmentLayout::content;
    // Null while no check is shown. It is set only by placeContent, so a selection change needs a
    // new placement as well.
    QRectF _checkRect;
};

} // namespace detail

PillSegmentedSwitcher::PillSegmentedSwitcher(QStringList segments, int selectedIndex,
                                             std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent), _texts(std::move(segments)), _selected(selectedIndex), _onChanged(std::move(onChanged))
{
    for (qsizetype i = 0; i < _texts.size(); ++i) {
        auto* segment = new detail::SwitcherSegment(_texts[i], i == selectedIndex, this);
        // Reported even for the segment already selected; the callback decides what to do.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (_onChanged) {
                _onChanged(static_cast<int>(i));
            }
        });
        _segments.push_back(segment);
    }
    // The height follows the width (texts wrap when the segments share it).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Does not call the callback. An index outside the list, such as -1, leaves no segment selected.
void PillSegmentedSwitcher::setSelectedIndex(int index)
{
    if (index == _selected) {
        return;
    }
    _selected = index;
    // Segments are updated before place, because their slot widths and check marks depend on the
    // selection.
    for (size_t i = 0; i < _segments.size(); ++i) {
        _segments[i]->setSelected(static_cast<int>(i) == index);
    }
    updateGeometry();
    place();
}

QAbstractButton* PillSegmentedSwitcher::segment(int index) const
{
    return index >= 0 && index < static_cast<int>(_segments.size()) ? _segments[static_cast<size_t>(index)] : nullptr;
}

bool PillSegmentedSwitcher::showsCheck(int index) const
{
    const auto* s = static_cast<detail::SwitcherSegment*>(segment(index));
    return s && s->showsCheck();
}

TextView* PillSegmentedSwitcher::segmentText(int index) const
{
    const auto* s = static_cast<detail::SwitcherSegment*>(segment(index));
    return s ? s->label() : nullptr;
}

std::vector<double> PillSegmentedSwitcher::textWidths() const
{
    std::vector<double> out;
    const TextStyle style = switcherTextStyle(this);
    const double scale = textScaleOf(this);
    for (const QString& text : _texts) {
        out.push_back(std::ceil(oneLineWidth(text, style, scale)));
    }
    return out;
}

double PillSegmentedSwitcher::contentWidth() const
{
    return segmentedContentWidth(textWidths(), _texts);
}

PillSegmentedSwitcher::Geometry PillSegmentedSwitcher::compute(int width) const
{
    Geometry g;
    const std::vector<double> widths = textWidths();
    g.layout = segmentLayoutFor(width, segmentedContentWidth(widths, _texts));
    // Has to come before the measuring below: slot width, text room and height all read the
    // layout.
    for (detail::SwitcherSegment* s : _segments) {
        s->setLayout(g.layout);
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const double pad = kSwitcherTrackPadding;
    std::vector<double> segWidths;
    std::vector<double> textWidthsIn;
    double height = 0;
    if (g.layout == SegmentLayout::content) {
        for (size_t i = 0; i < _segments.size(); ++i) {
            const detail::SwitcherSegment* s = _segments[i];
            const double tw = s->hasText() ? widths[i] : 0;
            // With texts of 60 and 80 and the first selected, the segments are 44 + 22 + 60 = 126
            // and 44 + 80 = 124 wide.
            segWidths.push_back(2 * kSwitcherSegmentPadContent + s->slotWidth() + tw);
            textWidthsIn.push_back(tw);
            height = std::max(height, s->contentHeight(tw));
        }
    } else {
        // Equal shares of the width inside the track: 220 with two segments gives (220 - 8) / 2 =
        // 106 each. The empty check avoids a division by zero.
        const double share =
            _segments.empty() ? 0 : std::max(0.0, (width - 2 * pad) / static_cast<double>(_segments.size()));
        for (const detail::SwitcherSegment* s : _segments) {
            const double tw = s->textRoom(share);
            segWidths.push_back(share);
            textWidthsIn.push_back(tw);
            height = std::max(height, s->contentHeight(tw));
        }
    }
    double row = 0;
    for (const double w : segWidths) {
        row += w;
    }
    const double trackWidth = g.layout == SegmentLayout::content ? row + 2 * pad : width;
    // The check room counted for unselected segments is not used, so the track can be narrower
    // than the content width and is centred: segments of 126 and 124 make a track of 258, which
    // starts at 11 in a width of 280.
    const double trackX = g.layout == SegmentLayout::content ? std::max(0.0, (width - trackWidth) / 2) : 0;
    g.track = QRectF(trackX, 0, trackWidth, height + 2 * pad);
    double x = pad;
    for (const double w : segWidths) {
        // Mirrors within the track, putting the first segment at the right: 258 - 4 - 126 = 128.
        const double left = rtl ? trackWidth - x - w : x;
        g.segments.push_back(QRectF(trackX + left, pad, w, height));
        x += w;
    }
    g.textWidths = std::move(textWidthsIn);
    return g;
}

int PillSegmentedSwitcher::heightForWidth(int width) const
{
    return static_cast<int>(std::ceil(compute(width).track.height()));
}

QSize PillSegmentedSwitcher::sizeHint() const
{
    const int w = static_cast<int>(std::ceil(contentWidth()));
    return {w, heightForWidth(w)};
}

QSize PillSegmentedSwitcher::minimumSizeHint() const
{
    // Only the side paddings count towards the width, 2 * 24 + 8 = 56 for two segments. The height
    // is the one at the preferred width; the extra height of wrapped texts comes through
    // heightForWidth.
    return {static_cast<int>(_segments.size()) * 2 * kSwitcherSegmentPadWrap + 2 * kSwitcherTrackPadding,
            heightForWidth(sizeHint().width())};
}

void PillSegmentedSwitcher::place()
{
    const Geometry g = compute(width());
    _layout = g.layout;
    _track = g.track;
    for (size_t i = 0; i < _segments.size(); ++i) {
        detail::SwitcherSegment* s = _segments[i];
        s->setGeometry(g.segments[i].toAlignedRect());
        s->placeContent(g.textWidths[i]);
    }
    update();
}

void PillSegmentedSwitcher::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void PillSegmentedSwitcher::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Both events can change the geometry at an unchanged size, which resizeEvent would miss.
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) {
        place();
    }
}

void PillSegmentedSwitcher::paintEvent(QPaintEvent*)
{
    // Paints only the track, from the rectangle left by the last place; the segments are child
    // widgets and draw over it.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppTheme::of(this).isDark();
    const QColor fill = dark ? withAlpha(QColor(Qt::white), 0.12) : withAlpha(QColor(Qt::black), 0.08);
    p.fillPath(roundedPath(_track, CornerRadii::all(kSwitcherTrackRadius)), fill);
}

} // namespace mosswick
