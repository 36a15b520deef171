#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/surface_painting.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace mosswick {

class AppBarTitleField;
class TextView;

// Geometry of the standard sheets.
inline constexpr QMargins kStandardSheetInset{16, 8, 16, 0};
inline constexpr double kSheetBodyMaxHeightFraction = 0.85;
inline constexpr double kChoiceSheetMaxHeightFraction = 0.8;
inline constexpr int kChoiceSheetKeyboardMs = 150;
inline constexpr QMargins kChoiceSheetTitlePadding{16, 12, 16, 4};
inline constexpr int kSheetTitleBarHeight = 44;
inline constexpr int kSheetTitleActionIconSize = 24;
inline constexpr int kSheetInfoIconSize = 40;
inline constexpr int kSheetMessageTextSize = 16;
inline constexpr int kSheetDetailMaxLines = 12;
inline constexpr int kSheetDetailMaxChars = 1200;
inline constexpr int kSheetDetailTextSize = 13;
inline constexpr int kSheetGapIcon = 16;
inline constexpr int kSheetGapTitle = 12;
inline constexpr int kSheetGapFooterTop = 24;
inline constexpr int kSheetGapConfirmFooterTop = 16;
inline constexpr int kSheetGapFooterBottom = 8;

// An icon-only round button on surfaceContainerHighest (surface where the scheme
// has none), or filled with a colour. `accessibleName` is also its tooltip.
class RoundIconButton final : public TapTarget
{
    Q_OBJECT

public:
    RoundIconButton(Icon icon, const QString& accessibleName, std::function<void()> onPressed = {},
                    QWidget* parent = nullptr);
    // Filled in a colour, with a white icon.
    void setFillColor(QColor color);
    void setIconSize(double size) { _iconSize = size; update(); }
    // The icon in this colour instead of the theme's (or white on a fill).
    void setIconColor(QColor color) { _iconColor = color; update(); }
    void setDiameter(int diameter);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    Icon _icon;
    QColor _fill;
    QColor _iconColor;
    double _iconSize = 24;
    int _diameter = 40;
};

// A sheet's content with the side safe areas, at least effectiveBottomPadding
// below, and `padding` around the child.
class AppBottomSheetBody : public QWidget
{
    Q_OBJECT

public:
    explicit AppBottomSheetBody(QWidget* child, QMargins padding = kStandardSheetInset, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* child() const { return _child; }
    // Limits the body to a fraction of the window's height less the keyboard inset (0: no limit).
    void setMaxHeightFraction(double fraction);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyMargins();
    [[nodiscard]] QMargins margins() const;
    [[nodiscard]] int maxHeight() const;

    QPointer<QWidget> _child;
    QMargins _padding;
    double _maxFraction = 0;
};

// Header, a scrolling content and a footer that stay in place while it scrolls; the
// whole at most `maxHeightFraction` of the window's height (less the keyboard).
class AppBottomSheetScrollBody final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::vector<QWidget*> header;
        QWidget* content = nullptr;
        std::vector<QWidget*> footer;
        double maxHeightFraction = kSheetBodyMaxHeightFraction;
        QMargins padding = kStandardSheetInset;
        // Receives the assembled column and gives what is shown in its place.
        std::function<QWidget*(QWidget* column)> wrap;
    };

    explicit AppBottomSheetScrollBody(Options options, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* column() const { return _column; }
    [[nodiscard]] QWidget* scroll() const { return _scroll; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

private:
    QWidget* _column;
    QWidget* _scroll = nullptr;
    AppBottomSheetBody* _body;
};

// The 44-high bar of sheets: a round close button, the title (or a title field)
// with an optional subtitle, and an optional filled action button. Without an
// action in a sheet that can be dragged closed, both ends shrink away.
class SheetTitleBar final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<QString> title;
        AppBarTitleField* titleField = nullptr;
        std::optional<QString> subtitle;
        Icon actionIcon;
        std::function<void()> onAction;
        // The action button's accessible name; the title when empty.
        QString actionLabel;
    };

    explicit SheetTitleBar(Options options, QWidget* parent = nullptr);
    [[nodiscard]] RoundIconButton* closeButton() const { return _close; }
    [[nodiscard]] RoundIconButton* actionButton() const { return _action; }
    [[nodiscard]] TextView* titleView() const { return _title; }
    // The width of each end slot now (44, or 0 when they shrink away).
    [[nodiscard]] int slotWidth() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateSlots();
    void place();

    Options _o;
    RoundIconButton* _close;
    RoundIconButton* _action = nullptr;
    TextView* _title = nullptr;
    TextView* _subtitle = nullptr;
    QWidget* _middle;
    bool _collapsed = false;
};

// A sheet's 40-pixel icon, centred, in its colour or the primary colour.
class AppBottomSheetInfoIcon final : public QWidget
{
    Q_OBJECT

public:
    explicit AppBottomSheetInfoIcon(Icon icon, std::optional<QColor> iconColor = std::nullopt,
                                    QWidget* parent = nullptr);
    [[nodiscard]] QColor color() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon _icon;
    std::optional<QColor> _color;
};

// A technical detail, shortened for display, in a small selectable monospace text.
class SheetDetailText final : public QWidget
{
    Q_OBJECT

public:
    explicit SheetDetailText(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();

    QLabel* _label;
};

// One step of a multi-step sheet: its title bar, a 12 gap, the children, an 8 gap.
class WizardSheetStep final : public AppBottomSheetBody
{
    Q_OBJECT

public:
    WizardSheetStep(SheetTitleBar* titleBar, const std::vector<QWidget*>& children, QWidget* parent = nullptr);
    [[nodiscard]] SheetTitleBar* titleBar() const { return _titleBar; }

private:
    SheetTitleBar* _titleBar;
};

struct InfoSheetOptions
{
    std::optional<QString> title;
    std::optional<QString> message;
    // Shown instead of `message`.
    QWidget* messageContent = nullptr;
    std::optional<QString> detail;
    QWidget* content = nullptr;
    // Nothing: no icon.
    std::optional<Icon> icon = icons::infoOutline();
    std::optional<QColor> iconColor;
    std::optional<std::chrono::milliseconds> autoClose;
};

// A message with one close button; Enter and Escape close it too. With autoClose
// it closes by itself unless the user touches it first. Completes once it has closed.
// Throws base::InvalidArgumentError when neither a message nor a message content is given.
QFuture<void> showInfoBottomSheet(QWidget* context, const QString& closeLabel, InfoSheetOptions options);

struct ConfirmSheetOptions
{
    QString title;
    QString message;
    QWidget* content = nullptr;
    std::optional<Icon> icon;
    std::optional<QColor> iconColor;
    std::optional<QColor> confirmColor;
    bool isDismissible = true;
    // Escape dismisses (nothing) instead of cancelling (false).
    bool escDismisses = false;
};

// A question: true when confirmed (also Enter), false when cancelled (Escape unless
// escDismisses), nothing when dismissed. Anything but true is a refusal.
QFuture<std::optional<bool>> showAppConfirmBottomSheet(QWidget* context, const QString& cancelLabel,
                                                       const QString& confirmLabel, ConfirmSheetOptions options = {});

template <class T>
struct ChoiceOption
{
    QString title;
    T value;
};

namespace detail {

struct VariantChoice
{
    QString title;
    QVariant value;
};

[[nodiscard]] QWidget* buildSingleChoiceSheet(const QList<VariantChoice>& options, const QString& title,
                                              const std::optional<QVariant>& selected);
[[nodiscard]] QWidget* buildMultiToggleSheet(const QString& toggleAllLabel, const QList<VariantChoice>& options,
                                             const QVariantList& selected, const QString& title);

template <class T>
QList<VariantChoice> toVariantChoices(const QList<ChoiceOption<T>>& options)
{
    QList<VariantChoice> out;
    for (const auto& o : options) {
        out.push_back({o.title, QVariant::fromValue(o.value)});
    }
    return out;
}

} // namespace detail

// A list of choices with a check on the selected one; gives the chosen value, or
// nothing when dismissed.
template <class T>
QFuture<std::optional<T>> showSingleChoiceSheet(QWidget* context, const QList<ChoiceOption<T>>& options,
                                                const QString& title, std::optional<T> selected = std::nullopt)
{
    const auto choices = detail::toVariantChoices(options);
    const std::optional<QVariant> chosen =
        selected ? std::optional<QVariant>(QVariant::fromValue(*selected)) : std::nullopt;
    return showAppBottomSheet<T>(
        context, [choices, title, chosen](QWidget*) { return detail::buildSingleChoiceSheet(choices, title, chosen); });
}

// Switches with a toggle-all row. The caller's selection is never changed; the
// values that are on come back (in the options' order) only through the title
// bar's check, nothing when the sheet is closed otherwise.
template <class T>
QFuture<std::optional<QList<T>>> showMultiToggleSheet(QWidget* context, const QString& toggleAllLabel,
                                                      const QList<ChoiceOption<T>>& options,
                                                      const QList<T>& selected, const QString& title)
{
    const auto choices = detail::toVariantChoices(options);
    QVariantList on;
    for (const T& v : selected) {
        on.push_back(QVariant::fromValue(v));
    }
    return showAppBottomSheet<QVariantList>(context,
                                            [toggleAllLabel, choices, on, title](QWidget*) {
                                                return detail::buildMultiToggleSheet(toggleAllLabel, choices, on,
                                                                                     title);
                                            })
        .then([](const std::optional<QVariantList>& values) -> std::optional<QList<T>> {
            if (!values) {
                return std::nullopt;
            }
            QList<T> out;
            for (const QVariant& v : *values) {
                out.push_back(v.value<T>());
            }
            return out;
        });
}

} // namespace mosswick
