#pragma once

#include "mosswick/src/color_scheme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QStringView>

#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

class QVariantAnimation;
class QWidget;

namespace mosswick {

// A text style whose unset values come from whatever it is merged onto.
struct TextStyle
{
    std::optional<double> size;   // logical pixels
    std::optional<int> weight;    // 100..900
    std::optional<double> height; // line height as a multiple of the size
    std::optional<double> letterSpacing;
    std::optional<QColor> color;

    // The values that `other` sets win.
    [[nodiscard]] TextStyle merged(const TextStyle& other) const;
    [[nodiscard]] TextStyle withColor(QColor c) const;
    [[nodiscard]] TextStyle withWeight(int w) const;
    [[nodiscard]] TextStyle withSize(double s) const;
    [[nodiscard]] double resolvedSize() const { return size.value_or(14.0); }
    [[nodiscard]] QColor resolvedColor() const { return color.value_or(QColor(Qt::black)); }
    // The font at the user's text scale for `text`, in the kit's families. Letter spacing is left out when
    // the text has letters that join (Arabic script): spacing would pull them apart.
    [[nodiscard]] QFont font(double textScale = 1.0, QStringView text = {}) const;
    // Line advance in logical pixels at the text scale.
    [[nodiscard]] double lineHeight(double textScale = 1.0) const;
};

// Whether the text holds letters of a script whose letters join (Arabic, Persian, Syriac, N'Ko…).
[[nodiscard]] bool hasJoiningLetters(QStringView text);

// The Material 3 type scale (2021), in the colour onSurface of a scheme.
struct TextTheme
{
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    [[nodiscard]] static TextTheme material3(QColor color);
};

// An extension of the application theme; at most one of each kind per theme.
class ThemeExtension
{
public:
    virtual ~ThemeExtension();
    // The interpolation towards `other` at t; an extension of another kind gives this one unchanged.
    [[nodiscard]] virtual std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension* other, double t) const = 0;
};

// The kit's eight colour tokens.
class MosswickTheme final : public ThemeExtension
{
public:
    QRgb primary = 0;
    QRgb secondaryBackground = 0;
    QRgb accentSecondary = 0;
    QRgb background = 0;
    QRgb item = 0;
    QRgb separator = 0;
    QRgb secondary = 0;
    QRgb itemText = 0;

    [[nodiscard]] static const MosswickTheme& dark();
    [[nodiscard]] static const MosswickTheme& light();

    [[nodiscard]] std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension* other, double t) const override;
    [[nodiscard]] MosswickTheme lerpTokens(const MosswickTheme& other, double t) const;

    // The tokens of the widget's theme (the built-in set of its brightness when the theme has none).
    [[nodiscard]] static const MosswickTheme& of(const QWidget* context);

    friend bool operator==(const MosswickTheme& a, const MosswickTheme& b)
    {
        return a.primary == b.primary && a.secondaryBackground == b.secondaryBackground &&
               a.accentSecondary == b.accentSecondary && a.background == b.background && a.item == b.item &&
               a.separator == b.separator && a.secondary == b.secondary && a.itemText == b.itemText;
    }
};

// The snack-bar look of the application.
struct SnackBarTheme
{
    bool floating = true;
    double cornerRadius = 8;
};

[[nodiscard]] SnackBarTheme appSnackBarTheme();

// The application theme: the colour scheme and what the kit derives from it.
struct AppTheme
{
    ColorScheme colorScheme;
    TextTheme textTheme;
    bool useMaterial3 = true;
    // Input decorations: only the hint colour differs from the defaults.
    QColor hintColor;
    // App bars.
    double appBarTitleSpacing = 0;
    double appBarActionsPadding = 4;
    std::optional<QColor> appBarIconColor;
    std::optional<QColor> appBarActionsIconColor;
    // Text selection.
    std::optional<QColor> cursorColor;
    std::optional<QColor> selectionColor;
    std::optional<QColor> selectionHandleColor;
    // The primary colour of platform-styled (iOS-like) components.
    std::optional<QColor> cupertinoPrimaryColor;
    SnackBarTheme snackBarTheme;
    std::vector<std::shared_ptr<const ThemeExtension>> extensions;

    [[nodiscard]] bool isDark() const noexcept { return colorScheme.isDark(); }
    // The toolkit's disabled foreground colour.
    [[nodiscard]] QColor disabledColor() const;

    template <class T>
    [[nodiscard]] const T* extension() const
    {
        for (const auto& e : extensions) {
            if (const auto* typed = dynamic_cast<const T*>(e.get())) {
                return typed;
            }
        }
        return nullptr;
    }

    // The theme of the widget's window (see ThemeController), or the light theme outside one.
    [[nodiscard]] static const AppTheme& of(const QWidget* context);
};

// The theme for a brightness: scheme from the seed, hint colour, app bars, snack
// bars, then the built-in token set of that brightness.
[[nodiscard]] AppTheme buildAppTheme(Brightness brightness);
// A copy of `theme` with `tokens` as its only MosswickTheme and the colours derived from them.
[[nodiscard]] AppTheme withMosswickTheme(const AppTheme& theme, const MosswickTheme& tokens);

// Fixed kit colours that do not follow the theme.
class AppColors final
{
public:
    static constexpr QRgb primary = 0xFF326AFB;
    static constexpr QRgb accent = 0xFFAB23D8;
    static constexpr QRgb danger = 0xFFDE3B3B;
    static constexpr QRgb success = 0xFF2FA84F;
    static constexpr QRgb info = 0xFF6E8398;

    [[nodiscard]] static QColor primaryOf(const QWidget* context);
    [[nodiscard]] static QColor secondaryBackgroundOf(const QWidget* context);
    [[nodiscard]] static QColor accentSecondaryOf(const QWidget* context);
};

class ListColors final
{
public:
    [[nodiscard]] static QColor background(const QWidget* context);
    [[nodiscard]] static QColor item(const QWidget* context);
    [[nodiscard]] static QColor separator(const QWidget* context);
    [[nodiscard]] static QColor secondary(const QWidget* context);
};

class ListItemTextColors final
{
public:
    [[nodiscard]] static QColor itemText(const QWidget* context);
};

class AppFonts final
{
public:
    // The large name headline of profile, contact and card headers.
    [[nodiscard]] static TextStyle nameStyle(const QWidget* context);
};

[[nodiscard]] TextStyle chatListItemTimeStyle(const QWidget* context);
[[nodiscard]] TextStyle chatListItemSubtitleStyle(const QWidget* context);

// Colour interpolation per ARGB channel, as the toolkit does it.
[[nodiscard]] QRgb lerpColor(QRgb a, QRgb b, double t);
[[nodiscard]] QColor withAlpha(QColor color, double alpha);
[[nodiscard]] QColor withAlpha(QRgb color, double alpha);

// The one width breakpoint of the application.
inline constexpr double kTwoPaneBreakpoint = 600;
[[nodiscard]] constexpr bool isTwoPaneWidth(double width) noexcept
{
    return width >= kTwoPaneBreakpoint;
}
// True when the widget's window is at least 600 logical pixels wide.
[[nodiscard]] bool twoPaneLayout(const QWidget* context);

inline constexpr double kMinBottomPadding = 12;
[[nodiscard]] constexpr double effectiveBottomPadding(double bottomViewPadding) noexcept
{
    return bottomViewPadding == 0 ? kMinBottomPadding
                                  : (bottomViewPadding > kMinBottomPadding ? bottomViewPadding : kMinBottomPadding);
}
[[nodiscard]] double effectiveBottomPadding(const QWidget* context);

// Durations of the kit.
inline constexpr int kThemeAnimationMs = 200;
inline constexpr int kSurfaceAnimationMs = 200;

// The light and dark theme of one window and the switch between them. While a
// switch runs, the tokens are interpolated with MosswickTheme::lerp; the window's
// palette follows so that plain Qt widgets match.
class ThemeController final : public QObject
{
    Q_OBJECT

public:
    explicit ThemeController(QWidget* window);
    ~ThemeController() override;

    void setThemes(AppTheme light, AppTheme dark);
    void setBrightness(Brightness brightness, bool animate = true);
    [[nodiscard]] Brightness brightness() const noexcept { return _brightness; }
    [[nodiscard]] const AppTheme& current() const noexcept { return _current; }
    [[nodiscard]] bool isAnimating() const;

signals:
    void themeChanged();

private:
    void apply(double t);
    void publish();

    QPointer<QWidget> _window;
    AppTheme _light;
    AppTheme _dark;
    AppTheme _from;
    AppTheme _current;
    Brightness _brightness = Brightness::light;
    QVariantAnimation* _animation = nullptr;
};

// The palette that plain Qt widgets get under a theme.
[[nodiscard]] QPalette paletteFor(const AppTheme& theme);

} // namespace mosswick
