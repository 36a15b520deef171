#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"

#include <QFuture>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>

namespace mosswick {

class Countdown;

// A press handler that may return an asynchronous result: a button then shows a
// spinner and ignores presses until the result completes. A failure of the result
// is left to whoever made it.
class PressHandler final
{
public:
    PressHandler() = default;
    PressHandler(std::nullptr_t) {}

    template <class F>
        requires std::invocable<F&> && (!std::same_as<std::decay_t<F>, PressHandler>)
    PressHandler(F f)
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            _fn = [f = std::move(f)]() mutable -> std::optional<QFuture<void>> {
                f();
                return std::nullopt;
            };
        } else {
            _fn = [f = std::move(f)]() mutable -> std::optional<QFuture<void>> { return QFuture<void>(f()); };
        }
    }

    [[nodiscard]] explicit operator bool() const { return static_cast<bool>(_fn); }
    std::optional<QFuture<void>> operator()() const { return _fn ? _fn() : std::nullopt; }

private:
    std::function<std::optional<QFuture<void>>()> _fn;
};

// The busy flag of a control: on from the moment a press handler returns an
// asynchronous result until that result completes.
class BusyState final : public QObject
{
    Q_OBJECT

public:
    explicit BusyState(QObject* owner);
    [[nodiscard]] bool isBusy() const { return _busy; }
    // Runs the handler unless busy. Returns the asynchronous result, if any.
    std::optional<QFuture<void>> run(const PressHandler& handler);
    // Enters the busy state until `future` completes.
    void watch(QFuture<void> future);

signals:
    void busyChanged(bool busy);

private:
    bool _busy = false;
};

// Geometry of the kit's buttons.
inline constexpr int kButtonMinHeight = 48;
inline constexpr int kButtonIconSize = 26;
inline constexpr int kButtonIconGap = 8;
inline constexpr int kButtonSpinnerSize = 26;
inline constexpr double kButtonSpinnerStroke = 2;
inline constexpr int kButtonTextSize = 16;
inline constexpr int kButtonTextWeight = 600;
inline constexpr QMargins kButtonDefaultPadding{12, 0, 12, 0};

// Where a spinner goes beside a text child: next to it when the row has room for
// spinner + 8, else centred over the box with the text hidden. Offsets are
// relative to the text's box.
struct SpinnerPlacement
{
    QPointF labelOffset;
    QPointF spinnerOffset;
    bool labelHidden = false;
};
[[nodiscard]] SpinnerPlacement childWithSpinnerLayout(QSizeF label, QSizeF spinner, double maxWidth, bool rightToLeft);

enum class PrimaryButtonIconPosition
{
    left,
    right,
};

namespace detail {
class ButtonBody;
} // namespace detail

// The shared part of PrimaryButton and SecondaryButton: an outer padding around
// a full-width body at least 48 high.
class KitButton : public QWidget
{
    Q_OBJECT

public:
    void setOnPressed(PressHandler handler);
    void setLabel(const QString& label);
    void setIcon(Icon icon);
    // A custom content instead of icon and label (a TextView, for example).
    void setChild(QWidget* child);
    void setColor(QColor color);
    void setPadding(QMargins padding);
    // Bottom-pinned: the bottom padding is at least effectiveBottomPadding.
    void setPinToBottom(bool on);

    [[nodiscard]] bool isBusy() const;
    // The tappable part (the button to the keyboard and the accessibility tree).
    [[nodiscard]] QAbstractButton* body() const;
    [[nodiscard]] QString label() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    KitButton(bool filled, QWidget* parent);
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void applyPadding();

    detail::ButtonBody* _body;
    QMargins _padding = kButtonDefaultPadding;
    bool _pinToBottom = false;
};

// The filled action button: full width, at least 48 high, white text on the
// primary token (or its colour).
class PrimaryButton final : public KitButton
{
    Q_OBJECT

public:
    explicit PrimaryButton(const QString& label = {}, PressHandler onPressed = {}, QWidget* parent = nullptr);
    void setIconPosition(PrimaryButtonIconPosition position);
    // Off: the button keeps its natural width instead of taking the available width.
    void setExpand(bool expand);
};

// The outlined action button: full width, at least 48 high, border and text in
// the primary token (or its colour); optionally filled inside and with a
// countdown bar (the auto-close progress of a sheet).
class SecondaryButton final : public KitButton
{
    Q_OBJECT

public:
    explicit SecondaryButton(const QString& label = {}, PressHandler onPressed = {}, QWidget* parent = nullptr);
    // White variant for dark or coloured backgrounds.
    void setOnColoredBackground(bool on);
    void setFillColor(QColor color);
    // The inner horizontal padding of the body (the style's padding; 24 by default).
    void setInnerPadding(int horizontal);
    void setProgress(Countdown* progress);
    // Shows the countdown of the enclosing AutoCloseScope while it runs.
    void followAutoCloseProgress();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool _follow = false;
    QMetaObject::Connection _scopeConnection;
};

// Two buttons side by side, secondary first in reading order, that stack
// (primary on top) when either needs more than half the width.
struct ButtonPairLayout
{
    bool stacked = false;
    QRectF primary;
    QRectF secondary;
    QSizeF size;
};
[[nodiscard]] ButtonPairLayout actionButtonPairLayout(double maxWidth, double gap, double secondaryIntrinsic,
                                                      double primaryIntrinsic,
                                                      const std::function<double(double)>& secondaryHeight,
                                                      const std::function<double(double)>& primaryHeight,
                                                      bool rightToLeft);

class ActionButtonPair final : public QWidget
{
    Q_OBJECT

public:
    ActionButtonPair(QWidget* primary, QWidget* secondary, double gap = 12, QWidget* parent = nullptr);
    void setGap(double gap);
    [[nodiscard]] bool isStacked() const { return _layout.stacked; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    [[nodiscard]] ButtonPairLayout compute(double width) const;
    void place();

    QPointer<QWidget> _primary;
    QPointer<QWidget> _secondary;
    double _gap;
    ButtonPairLayout _layout;
};

// The busy logic for any component: the builder gets the busy flag and a run
// callback (null while busy) and is called again whenever busy changes.
class BusyAction final : public QWidget
{
    Q_OBJECT

public:
    using Run = std::function<QFuture<void>()>;
    using Builder = std::function<QWidget*(QWidget* context, bool busy, Run run)>;

    BusyAction(std::function<QFuture<void>()> action, Builder builder, QWidget* parent = nullptr);
    [[nodiscard]] bool isBusy() const { return _busy; }
    [[nodiscard]] QWidget* current() const { return _current; }

private:
    void rebuild();
    QFuture<void> run();

    std::function<QFuture<void>()> _action;
    Builder _builder;
    QPointer<QWidget> _current;
    bool _busy = false;
};

// The busy mark at the end of list rows: 18 × 18, stroke 2, the secondary token.
class ListRowSpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit ListRowSpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CircularSpinner* _spinner;
};

// The floating action button: primary token, white icon, a spinner while busy.
class PrimaryFab final : public TapTarget
{
    Q_OBJECT

public:
    PrimaryFab(Icon icon, const QString& tooltip, std::function<void()> onPressed, QWidget* parent = nullptr);
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return _busy; }
    void setHeroTag(const QString& tag) { _heroTag = tag; }
    [[nodiscard]] QSize sizeHint() const override;
    // The button's circle inside the widget (the rest is room for its shadow).
    [[nodiscard]] QRectF surfaceRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    Icon _icon;
    std::function<void()> _onPressed;
    bool _busy = false;
    QString _heroTag;
    CircularSpinner* _spinner;
};

// Where the floating button goes in a page: 16 from the right edge and 16 above
// the bottom bar (or the bottom inset), whatever the reading direction.
[[nodiscard]] QPointF symmetricEndFloatFabLocation(QSizeF scaffold, double contentBottom, double minBottomPadding,
                                                   QSizeF fab);

// The square icon chip: 48 × 48, radius 14, on surfaceContainerHighest.
class AppActionChip final : public TapTarget
{
    Q_OBJECT

public:
    AppActionChip(Icon icon, const QString& tooltip, std::function<void()> onTap = {}, QWidget* parent = nullptr);
    void setIcon(Icon icon);
    [[nodiscard]] const Icon& icon() const { return _icon; }
    // A short text drawn instead of the icon ("H" for headings).
    void setText(const QString& text);
    // A component drawn instead of both.
    void setLeading(QWidget* leading);
    void setColor(QColor color);
    void setOnTap(std::function<void()> onTap);
    [[nodiscard]] QColor contentColor() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
    QString _text;
    QPointer<QWidget> _leading;
    QColor _color;
    std::function<void()> _onTap;
};

// A child on a translucent surface backdrop (the floating chips of the composer).
class ChipsHalo final : public QWidget
{
    Q_OBJECT

public:
    explicit ChipsHalo(QWidget* child, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace mosswick
