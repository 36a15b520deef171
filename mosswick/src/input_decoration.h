#pragma once

#include "mosswick/src/theme.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {

// One side of a field's outline.
struct BorderSide
{
    double width = 0;
    QColor color;
    friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

// A 0.5 px side in the scheme's outlineVariant (onSurface, the scheme's background
// foreground, where the scheme has no outlineVariant).
[[nodiscard]] BorderSide inputFieldBorderSide(const QWidget* context);
// A 0.5 px side in the primary colour.
[[nodiscard]] BorderSide inputFieldBorderSideFocused(const QWidget* context);
[[nodiscard]] BorderSide inputFieldErrorSide(const QWidget* context, double width);

inline constexpr double kInputBorderWidth = 0.5;
inline constexpr double kInputErrorBorderWidth = 1;
inline constexpr double kInputDefaultRadius = 8;
inline constexpr QMargins kInputContentPadding{12, 12, 12, 12};
inline constexpr QMargins kInputDenseContentPadding{12, 8, 12, 8};

enum class InputBorderShape
{
    outline,   // a rounded rectangle all round
    underline, // a line under the field, with rounded top corners for the fill
};

// How a kit text field is drawn.
struct InputDecoration
{
    InputBorderShape shape = InputBorderShape::outline;
    double borderRadius = kInputDefaultRadius;
    std::optional<QMargins> contentPadding;
    bool hasError = false;
    std::optional<int> hintMaxLines;
    std::optional<QString> hintText;
    std::optional<QColor> hintColor;
    bool isDense = false;
    bool filled = true;
    QColor fillColor;
    // Focus and hover layers; the kit keeps both transparent.
    QColor focusColor = Qt::transparent;
    QColor hoverColor = Qt::transparent;
    BorderSide border;
    BorderSide focusedBorder;
    std::optional<QSize> prefixIconConstraints;
    std::optional<QSize> suffixIconConstraints;

    [[nodiscard]] QMargins resolvedContentPadding() const
    {
        return contentPadding.value_or(isDense ? kInputDenseContentPadding : kInputContentPadding);
    }
};

struct FormFieldDecorationOptions
{
    double borderRadius = kInputDefaultRadius;
    std::optional<QMargins> contentPadding;
    bool hasError = false;
    std::optional<int> hintMaxLines;
    std::optional<QString> hintText;
    bool isDense = false;
    std::optional<QSize> prefixIconConstraints;
    std::optional<QSize> suffixIconConstraints;
};

// The kit's one input decoration: filled in the item token, a thin outline that
// turns primary on focus, 1 px in the error colour on error whatever the focus.
[[nodiscard]] InputDecoration appFormFieldDecoration(const QWidget* context, const FormFieldDecorationOptions& options = {});

// An editor (a line edit or a text box) drawn with a decoration, with optional
// prefix and suffix icons beside it. The decoration comes from a callback so that
// it follows the theme and the field's state.
class DecoratedField final : public QWidget
{
    Q_OBJECT

public:
    using DecorationBuilder = std::function<InputDecoration(const QWidget* context)>;

    DecoratedField(QWidget* editor, DecorationBuilder decoration, QWidget* parent = nullptr);

    void setPrefix(QWidget* prefix);
    void setSuffix(QWidget* suffix);
    void setDecoration(DecorationBuilder decoration);
    [[nodiscard]] InputDecoration decoration() const;
    [[nodiscard]] QWidget* editor() const { return _editor; }
    [[nodiscard]] QWidget* prefix() const { return _prefix; }
    [[nodiscard]] QWidget* suffix() const { return _suffix; }
    [[nodiscard]] bool isFocused() const;
    // The side drawn now: the focused one while the editor has the focus.
    [[nodiscard]] BorderSide activeBorder() const;
    // Applies the decoration's padding, hint and colours again (after a change of state).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QWidget* box, QWidget* child, const std::optional<QSize>& constraints);

    QPointer<QWidget> _editor;
    QPointer<QWidget> _prefix;
    QPointer<QWidget> _suffix;
    QWidget* _prefixBox;
    QWidget* _suffixBox;
    DecorationBuilder _decoration;
};

} // namespace mosswick
