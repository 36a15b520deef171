/*
 * Works out how large text is drawn at a given widget and builds the sheet body in which the user
 * picks a scale. A lookup climbs the parent widgets: each area with an active factor multiplies it
 * in, and the window's scale ends the chain. The result comes either as a plain number or as a
 * scaler object that can be compared and hashed; both follow the same recursion, so a change to
 * one belongs in the other too. The sheet's buttons and slider hand the new scale to the callback
 * in its options.
 */
#include "mosswick/src/text_scale.h"

#include "mosswick/src/kit_context.h"
#include "mosswick/src/settings_rows.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace mosswick {

namespace {

constexpr double kRatioTolerance = 1e-6;
constexpr QMargins kSheetPadding{16, 12, 16, 24};
constexpr int kStepButtonSize = 48;
constexpr int kStepDownFontSize = 14;
constexpr int kStepUpFontSize = 20;
constexpr int kToggleDividerHeight = 24;
constexpr double kTrackHeight = 4;
constexpr double kThumbRadius = 10;

// A round 48 × 48 ink area with an "A" in the primary token.
class ScaleStepButton final : public TapTarget
{
public:
    ScaleStepButton(int fontSize, std::function<void()> onTap, QWidget* parent = nullptr)
        : TapTarget(parent), _fontSize(fontSize)
    {
        setFixedSize(kStepButtonSize, kStepButtonSize);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = AppColors::primaryOf(this);
        if (const double layer = stateLayerOpacity(); layer > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary, layer));
            p.drawEllipse(QRectF(rect()));
        }
        TextStyle style;
        style.size = _fontSize;
        style.weight = 600;
        // The letter follows the text scale in force at the button, while the button itself keeps
        // its fixed size.
        p.setFont(style.font(textScaleOf(this), u"A"));
        p.setPen(primary);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("A"));
    }

private:
    int _fontSize;
};

// The slider in the primary token: the active part of the track and the thumb.
class ScaleSlider final : public QSlider
{
public:
    ScaleSlider() : QSlider(Qt::Horizontal)
    {
        setMinimumHeight(kStepButtonSize);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = AppColors::primaryOf(this);
        const double cy = height() / 2.0;
        const double left = kThumbRadius;
        // The track is inset by the thumb's radius so the thumb stays inside at both ends: a width
        // of 220 gives a span of 200 starting at 10. The lower bound of 1 keeps the span positive
        // in a very narrow widget.
        const double span = std::max(1.0, width() - 2 * kThumbRadius);
        // An empty range would divide by zero, so it places the thumb at the start.
        double t = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
        if (layoutDirection() == Qt::RightToLeft) {
            // Right to left, the position is mirrored: a quarter of the range puts the thumb at
            // three quarters of the span, and the active part runs from there to the right end.
            t = 1 - t;
        }
        const double x = left + t * span;
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(primary, 0.24));
        p.drawRoundedRect(QRectF(left, cy - kTrackHeight / 2, span, kTrackHeight), 2, 2);
        p.setBrush(primary);
        const QRectF active = layoutDirection() == Qt::RightToLeft
                                  ? QRectF(x, cy - kTrackHeight / 2, left + span - x, kTrackHeight)
                                  : QRectF(left, cy - kTrackHeight / 2, x - left, kTrackHeight);
        p.drawRoundedRect(active, 2, 2);
        p.drawEllipse(QPointF(x, cy), kThumbRadius, kThumbRadius);
    }
};

double clampScale(double scale)
{
    return std::clamp(scale, kTextScaleMin, kTextScaleMax);
}

// The window's scaler: none at 1, else its factor over the system's (which never scales here).
std::shared_ptr<const TextScaler> windowScaler(const QWidget* context)
{
    const KitContext* kit = context ? KitContext::find(context) : nullptr;
    const double scale = kit ? kit->textScale() : 1.0;
    auto system = std::make_shared<LinearTextScaler>();
    if (scale == 1.0) {
        return system;
    }
    return std::make_shared<CompositeTextScaler>(system, scale);
}

// Starts at the context itself and goes up. Areas without a factor are passed over as if absent;
// when no area is active, the result is null and *factor keeps the caller's value.
const TextScaleArea* nearestActiveArea(const QWidget* context, double* factor)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (const auto* area = qobject_cast<const TextScaleArea*>(w)) {
            if (const auto f = area->factor()) {
                *factor = *f;
                return area;
            }
        }
    }
    return nullptr;
}

} // namespace

TextScaler::~TextScaler() = default;

bool LinearTextScaler::equals(const TextScaler& other) const
{
    const auto* linear = dynamic_cast<const LinearTextScaler*>(&other);
    // The factors are compared exactly, in keeping with the hash, which is taken from the same
    // number.
    return linear && linear->_factor == _factor;
}

std::size_t LinearTextScaler::hash() const
{
    return std::hash<double>{}(_factor);
}

QString LinearTextScaler::toString() const
{
    return _factor == 1.0 ? QStringLiteral("no scaling") : QStringLiteral("linear (%1x)").arg(_factor);
}

// A null base is replaced by a linear scaler, so the other methods can use _base without a check.
CompositeTextScaler::CompositeTextScaler(std::shared_ptr<const TextScaler> base, double factor)
    : _base(base ? std::move(base) : std::make_shared<LinearTextScaler>()), _factor(factor)
{
}

bool CompositeTextScaler::equals(const TextScaler& other) const
{
    const auto* composite = dynamic_cast<const CompositeTextScaler*>(&other);
    // The base compares itself through its own virtual equals, so nested composites are compared
    // level by level down to the innermost one.
    return composite && composite->_factor == _factor && composite->_base->equals(*_base);
}

std::size_t CompositeTextScaler::hash() const
{
    // Built from the same two parts that equals compares, so equal scalers get equal hashes. The
    // multiplication makes the order of nested factors count.
    return _base->hash() * 31 + std::hash<double>{}(_factor);
}

QString CompositeTextScaler::toString() const
{
    return QStringLiteral("CompositeTextScaler(base: ") + _base->toString() + QStringLiteral(", factor: ") +
           QString::number(_factor) + QLatin1Char(')');
}

std::shared_ptr<const TextScaler> textScalerOf(const QWidget* context)
{
    double factor = 1;
    if (const TextScaleArea* area = nearestActiveArea(context, &factor)) {
        // The search resumes above the area found; starting from the area itself would find it
        // again and never end. Everything outside the area becomes the base of the new scaler.
        return std::make_shared<CompositeTextScaler>(textScalerOf(area->parentWidget()), factor);
    }
    return windowScaler(context);
}

double textScaleOf(const QWidget* context)
{
    double factor = 1;
    if (const TextScaleArea* area = nearestActiveArea(context, &factor)) {
        // Factors multiply from the outside in: a window scale of 1.2 and an area factor of 1.25
        // give 1.5. An area without a parent passes null, which counts as a window scale of 1.
        return textScaleOf(area->parentWidget()) * factor;
    }
    const KitContext* kit = context ? KitContext::find(context) : nullptr;
    return kit ? kit->textScale() : 1.0;
}

TextScaleArea::TextScaleArea(QWidget* child, bool enabled, double baseScale, double scale, QWidget* parent)
    : QWidget(parent), _child(child), _enabled(enabled), _baseScale(baseScale), _scale(scale)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the child to the layout makes this area its parent, and thus its owner.
    layout->addWidget(child);
}

// The base scale is the one the child would have without the area, so dividing by it cancels the
// scale outside: a base of 1.2 and a scale of 1.5 give 1.25, which the lookup multiplies by the
// window's 1.2 to reach 1.5. There is no factor when the area is disabled, when the base is not
// positive, which also avoids a division by zero, or when the ratio is 1 within the tolerance.
std::optional<double> TextScaleArea::factor() const
{
    if (!_enabled || _baseScale <= 0) {
        return std::nullopt;
    }
    const double f = _scale / _baseScale;
    if (std::abs(f - 1) < kRatioTolerance) {
        return std::nullopt;
    }
    return f;
}

void TextScaleArea::setScales(bool enabled, double baseScale, double scale)
{
    _enabled = enabled;
    _baseScale = baseScale;
    _scale = scale;
    relayoutSubtree();
}

void TextScaleArea::relayoutSubtree()
{
    // The kit's components read the scale as they measure and paint: asking again is enough.
    for (QWidget* w : findChildren<QWidget*>()) {
        w->updateGeometry();
        w->update();
    }
    // The area's own size hint follows its content, so the layout around it has to ask again as
    // well.
    updateGeometry();
}

// Two decimals are kept even for whole scales: 1 becomes "x1.00" and 1.25 becomes "x1.25".
QString textScaleLabel(double scale)
{
    // QString::number never uses the locale's decimal sign.
    return QLatin1Char('x') + QString::number(scale, 'f', 2);
}

// A step beyond either limit returns the limit. The result is not snapped to the slider's grid, so
// a scale between two stops stays between stops until it is clamped.
double steppedTextScale(double scale, bool up)
{
    return clampScale(scale + (up ? kTextScaleStep : -kTextScaleStep));
}

TextScaleSheetBody::TextScaleSheetBody(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    auto* title = new TextView(_o.title);
    title->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.bodyLarge.withWeight(600); });
    head->addWidget(title, 1);
    _label = new TextView(textScaleLabel(_o.scale));
    _label->setObjectName(QStringLiteral("textScaleLabel"));
    _label->setForceLeftToRight(true);
    _label->setStyleProvider([](const QWidget* w) { return AppTheme::of(w).textTheme.labelMedium; });
    head->addWidget(_label);
    v->addLayout(head);
    v->addSpacing(8);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Steps start from the scale in the options, not from the slider's position. Calling an empty
    // callback would throw, hence the check.
    const auto step = [this](bool up) {
        if (_o.onChanged) {
            _o.onChanged(steppedTextScale(_o.scale, up));
        }
    };
    _down = new ScaleStepButton(kStepDownFontSize, [step] { step(false); });
    _down->setObjectName(QStringLiteral("textScaleDown"));
    _down->setAccessibleName(QStringLiteral("−"));
    _up = new ScaleStepButton(kStepUpFontSize, [step] { step(true); });
    _up->setObjectName(QStringLiteral("textScaleUp"));
    _up->setAccessibleName(QStringLiteral("+"));
    _slider = new ScaleSlider;
    _slider->setObjectName(QStringLiteral("textScaleSlider"));
    _slider->setRange(0, kTextScaleDivisions);
    // Turns the scale into the index of the nearest stop. Rounding matters because the quotient
    // may come out as 6.9999, which a plain cast would cut to 6. The value is set before the
    // signal is connected, so opening the sheet reports no change.
    _slider->setValue(static_cast<int>(std::lround((clampScale(_o.scale) - kTextScaleMin) / kTextScaleStep)));
    _slider->setAccessibleName(_o.title);
    connect(_slider, &QSlider::valueChanged, this, [this](int index) {
        if (_o.onChanged) {
            _o.onChanged(kTextScaleMin + index * kTextScaleStep);
        }
    });
    row->addWidget(_down);
    row->addWidget(_slider, 1);
    row->addWidget(_up);
    v->addLayout(row);

    // The toggle needs both its label and its handler; with either one missing, the divider and
    // the row are left out.
    if (_o.toggleLabel && _o.onToggleChanged) {
        v->addSpacing(kToggleDividerHeight / 2);
        v->addWidget(settingsSectionDivider(false));
        v->addSpacing(kToggleDividerHeight / 2);
        auto* toggleRow = new QHBoxLayout;
        toggleRow->setContentsMargins(0, 0, 0, 0);
        toggleRow->addWidget(new TextView(*_o.toggleLabel), 1);
        _toggle = new SettingsSwitch(_o.toggleValue, _o.onToggleChanged);
        _toggle->setObjectName(QStringLiteral("textScaleToggle"));
        _toggle->setAccessibleName(*_o.toggleLabel);
        toggleRow->addWidget(_toggle);
        v->addLayout(toggleRow);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppBottomSheetBody(column, kSheetPadding));
}

// The inverse of the index calculation in the constructor. It yields a stop of the grid, so it can
// differ slightly from a scale in the options that lies between stops.
double TextScaleSheetBody::sliderValue() const
{
    return kTextScaleMin + _slider->value() * kTextScaleStep;
}

} // namespace mosswick
