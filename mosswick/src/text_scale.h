#pragma once

#include "mosswick/src/surface_painting.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class QSlider;

namespace mosswick {

class SettingsSwitch;
class TextView;

// How text of a given size is drawn larger or smaller. Qt has none of its own: the
// kit's components ask textScaleOf (kit_context.h) for their widget's factor.
class TextScaler
{
public:
    virtual ~TextScaler();
    [[nodiscard]] virtual double scale(double fontSize) const = 0;
    // The linear factor of the scaler.
    [[nodiscard]] virtual double textScaleFactor() const = 0;
    [[nodiscard]] virtual bool equals(const TextScaler& other) const = 0;
    [[nodiscard]] virtual std::size_t hash() const = 0;
    [[nodiscard]] virtual QString toString() const = 0;

    friend bool operator==(const TextScaler& a, const TextScaler& b) { return a.equals(b); }
};

// A plain factor; 1 is no scaling.
class LinearTextScaler final : public TextScaler
{
public:
    explicit LinearTextScaler(double factor = 1.0) : _factor(factor) {}
    [[nodiscard]] double scale(double fontSize) const override { return fontSize * _factor; }
    [[nodiscard]] double textScaleFactor() const override { return _factor; }
    [[nodiscard]] bool equals(const TextScaler& other) const override;
    [[nodiscard]] std::size_t hash() const override;
    [[nodiscard]] QString toString() const override;

private:
    double _factor;
};

// Another scaler multiplied by a factor.
class CompositeTextScaler final : public TextScaler
{
public:
    CompositeTextScaler(std::shared_ptr<const TextScaler> base, double factor);
    [[nodiscard]] const TextScaler& base() const { return *_base; }
    [[nodiscard]] double factor() const { return _factor; }
    [[nodiscard]] double scale(double fontSize) const override { return _base->scale(fontSize) * _factor; }
    [[nodiscard]] double textScaleFactor() const override { return _base->textScaleFactor() * _factor; }
    // Equal to a composite scaler with an equal base and a numerically equal factor only.
    [[nodiscard]] bool equals(const TextScaler& other) const override;
    [[nodiscard]] std::size_t hash() const override;
    [[nodiscard]] QString toString() const override;

private:
    std::shared_ptr<const TextScaler> _base;
    double _factor;
};

// The scaler in force at the widget: the nearest active TextScaleArea's, else the window's.
[[nodiscard]] std::shared_ptr<const TextScaler> textScalerOf(const QWidget* context);

// A region whose text is drawn at `scale` where `baseScale` is already applied
// around it: its subtree gets the ambient factor times scale / baseScale. Off, with
// a base of 0 or less, or with a ratio within 1e-6 of 1, the subtree is left alone.
class TextScaleArea final : public QWidget
{
    Q_OBJECT

public:
    TextScaleArea(QWidget* child, bool enabled, double baseScale, double scale, QWidget* parent = nullptr);

    void setScales(bool enabled, double baseScale, double scale);
    [[nodiscard]] QWidget* child() const { return _child; }
    // The factor the subtree gets on top of the ambient one, or nothing when it is left alone.
    [[nodiscard]] std::optional<double> factor() const;

private:
    void relayoutSubtree();

    QPointer<QWidget> _child;
    bool _enabled;
    double _baseScale;
    double _scale;
};

// The range of the text-size slider.
inline constexpr double kTextScaleMin = 0.9;
inline constexpr double kTextScaleMax = 1.4;
inline constexpr double kTextScaleStep = 0.05;
inline constexpr int kTextScaleDivisions = 10;

// "x" and the scale with two decimals (x1.00, x1.15), in every locale.
[[nodiscard]] QString textScaleLabel(double scale);
// The scale one step up or down, held within the slider's range.
[[nodiscard]] double steppedTextScale(double scale, bool up);

// The content of the text-size sheet: the title with the current scale, the
// slider between a small and a large "A" and an optional switch. It keeps no
// value: the owner builds it again with the new scale.
class TextScaleSheetBody final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        double scale = 1.0;
        std::function<void(double)> onChanged;
        std::optional<QString> toggleLabel;
        bool toggleValue = false;
        std::function<void(bool)> onToggleChanged;
    };

    explicit TextScaleSheetBody(Options options, QWidget* parent = nullptr);

    [[nodiscard]] QSlider* slider() const { return _slider; }
    [[nodiscard]] TextView* scaleLabel() const { return _label; }
    [[nodiscard]] TapTarget* stepDownButton() const { return _down; }
    [[nodiscard]] TapTarget* stepUpButton() const { return _up; }
    [[nodiscard]] SettingsSwitch* toggle() const { return _toggle; }
    [[nodiscard]] double sliderValue() const;

private:
    Options _o;
    QSlider* _slider;
    TextView* _label;
    TapTarget* _down;
    TapTarget* _up;
    SettingsSwitch* _toggle = nullptr;
};

} // namespace mosswick
