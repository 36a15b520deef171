/*
 * Builds the light and dark themes, answers colour and text style queries for widgets, and fades a
 * window from one theme to the other. An AppTheme combines a colour scheme, a text theme and a
 * MosswickTheme token set stored as an extension; colours such as the cursor and selection are
 * derived from the tokens. Queries go from a widget to its KitContext's theme, with a light theme
 * as the fallback. ThemeController keeps both themes and the current one; each change ends in
 * publish, which hands the palette to the window and then emits the signal.
 */
#include "mosswick/src/theme.h"

#include "mosswick/src/fonts/kit_fonts.h"
#include "mosswick/src/kit_context.h"

#include <QPalette>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace mosswick {

// Fields set in the other style win, and unset ones keep the value from this style. The result is
// a copy, so shared text theme entries can be used as a base.
TextStyle TextStyle::merged(const TextStyle& other) const
{
    TextStyle result = *this;
    if (other.size) {
        result.size = other.size;
    }
    if (other.weight) {
        result.weight = other.weight;
    }
    if (other.height) {
        result.height = other.height;
    }
    if (other.letterSpacing) {
        result.letterSpacing = other.letterSpacing;
    }
    if (other.color) {
        result.color = other.color;
    }
    return result;
}

TextStyle TextStyle::withColor(QColor c) const
{
    TextStyle result = *this;
    result.color = c;
    return result;
}

TextStyle TextStyle::withWeight(int w) const
{
    TextStyle result = *this;
    result.weight = w;
    return result;
}

TextStyle TextStyle::withSize(double s) const
{
    TextStyle result = *this;
    result.size = s;
    return result;
}

// One letter of a joining script is enough, even in mixed text. TextStyle::font then leaves out
// letter spacing, which would pull the connected letters apart.
bool hasJoiningLetters(QStringView text)
{
    for (const QChar c : text) {
        switch (c.script()) {
        case QChar::Script_Arabic:
        case QChar::Script_Syriac:
        case QChar::Script_Nko:
        case QChar::Script_Mongolian:
        case QChar::Script_Mandaic:
            return true;
        default:
            break;
        }
    }
    return false;
}

QFont TextStyle::font(double textScale, QStringView text) const
{
    QFont f;
    applyKitFontFamilies(f);
    // Pixel sizes are whole numbers in QFont; the scaled size is rounded once here.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(resolvedSize() * textScale))));
    // An unset weight counts as 400, and others are held within 100 to 900.
    f.setWeight(static_cast<QFont::Weight>(std::clamp(weight.value_or(400), 100, 900)));
    if (letterSpacing && *letterSpacing != 0 && !hasJoiningLetters(text)) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    }
    return f;
}

// The height is a multiple of the font size, so it grows with the text scale: 14 px with a height
// of 20/14 at scale 1.15 gives 16.1 * 20/14 = 23. Without a height, 1.17 times the size is used,
// rounded up. The size is not rounded to whole pixels here, unlike in font().
double TextStyle::lineHeight(double textScale) const
{
    const double px = resolvedSize() * textScale;
    return height ? px * *height : std::ceil(px * 1.17);
}

namespace {

// Takes the line height in pixels and stores it as a ratio of the size, the form lineHeight
// expects: 20 over 14 becomes about 1.43.
TextStyle style(double size, int weight, double height, double spacing, QColor color)
{
    return TextStyle{size, weight, height / size, spacing, color};
}

} // namespace

TextTheme TextTheme::material3(QColor c)
{
    TextTheme t;
    t.displayLarge = style(57, 400, 64, -0.25, c);
    t.displayMedium = style(45, 400, 52, 0, c);
    t.displaySmall = style(36, 400, 44, 0, c);
    t.headlineLarge = style(32, 400, 40, 0, c);
    t.headlineMedium = style(28, 400, 36, 0, c);
    t.headlineSmall = style(24, 400, 32, 0, c);
    t.titleLarge = style(22, 400, 28, 0, c);
    t.titleMedium = style(16, 500, 24, 0.15, c);
    t.titleSmall = style(14, 500, 20, 0.1, c);
    t.bodyLarge = style(16, 400, 24, 0.5, c);
    t.bodyMedium = style(14, 400, 20, 0.25, c);
    t.bodySmall = style(12, 400, 16, 0.4, c);
    t.labelLarge = style(14, 500, 20, 0.1, c);
    t.labelMedium = style(12, 500, 16, 0.5, c);
    t.labelSmall = style(11, 500, 16, 0.5, c);
    return t;
}

ThemeExtension::~ThemeExtension() = default;

// Colours are written as 0xAARRGGBB. The set is built on the first call and lives until the
// program ends, so the reference can be kept.
const MosswickTheme& MosswickTheme::dark()
{
    static const MosswickTheme tokens = [] {
        MosswickTheme t;
        t.primary = 0xFF326AFB;
        // The primary colour with alpha 0x1F, 31 of 255, or about 12 percent opaque.
        t.secondaryBackground = 0x1F326AFB;
        t.accentSecondary = 0xFFAB23D8;
        t.background = 0xFF010102;
        t.item = 0xFF17171A;
        t.separator = 0xFF3A3A3D;
        t.secondary = 0xFF99999E;
        t.itemText = 0xFFFAFAFF;
        return t;
    }();
    return tokens;
}

// The first three tokens equal those of the dark set, so a fade between the two sets moves only
// the background, item, separator and text tokens.
const MosswickTheme& MosswickTheme::light()
{
    static const MosswickTheme tokens = [] {
        MosswickTheme t;
        t.primary = 0xFF326AFB;
        t.secondaryBackground = 0x1F326AFB;
        t.accentSecondary = 0xFFAB23D8;
        t.background = 0xFFF1F1F3;
        t.item = 0xFFFCFCFF;
        t.separator = 0xFFE4E4E7;
        t.secondary = 0xFF8B8B8E;
        t.itemText = 0xFF010102;
        return t;
    }();
    return tokens;
}

// Blends each channel on its own, alpha included. From 153 to 250 at 0.3 gives 182.1, cut to 182.
// The clamp keeps a channel valid when t lies outside 0 to 1.
QRgb lerpColor(QRgb a, QRgb b, double t)
{
    const auto channel = [t](int x, int y) {
        // Truncation towards zero, as the toolkit's integer interpolation does.
        return std::clamp(static_cast<int>(x + (y - x) * t), 0, 255);
    };
    return qRgba(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)),
                 channel(qAlpha(a), qAlpha(b)));
}

// Replaces the colour's alpha rather than multiplying it, so a colour that is already translucent
// does not get fainter still.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QColor withAlpha(QRgb color, double alpha)
{
    return withAlpha(QColor::fromRgba(color), alpha);
}

// Works token by token, so a token added to the set needs its own line here to take part in the
// fade.
MosswickTheme MosswickTheme::lerpTokens(const MosswickTheme& other, double t) const
{
    MosswickTheme r;
    r.primary = lerpColor(primary, other.primary, t);
    r.secondaryBackground = lerpColor(secondaryBackground, other.secondaryBackground, t);
    r.accentSecondary = lerpColor(accentSecondary, other.accentSecondary, t);
    r.background = lerpColor(background, other.background, t);
    r.item = lerpColor(item, other.item, t);
    r.separator = lerpColor(separator, other.separator, t);
    r.secondary = lerpColor(secondary, other.secondary, t);
    r.itemText = lerpColor(itemText, other.itemText, t);
    return r;
}

// A null or different kind of extension cannot be blended; the result is then a copy of this set,
// whatever t is.
std::shared_ptr<const ThemeExtension> MosswickTheme::lerp(const ThemeExtension* other, double t) const
{
    if (const auto* tokens = dynamic_cast<const MosswickTheme*>(other)) {
        return std::make_shared<MosswickTheme>(lerpTokens(*tokens, t));
    }
    return std::make_shared<MosswickTheme>(*this);
}

// Tokens stored in the theme come first, then the built-in set for its brightness. The reference
// may point into the theme's own extension, so read it at once instead of keeping it across a
// theme change.
const MosswickTheme& MosswickTheme::of(const QWidget* context)
{
    const AppTheme& theme = AppTheme::of(context);
    if (const auto* tokens = theme.extension<MosswickTheme>()) {
        return *tokens;
    }
    return theme.isDark() ? dark() : light();
}

SnackBarTheme appSnackBarTheme()
{
    return SnackBarTheme{true, 8};
}

QColor AppTheme::disabledColor() const
{
    return withAlpha(colorScheme.onSurface, 0.38);
}

// A null widget, or one for which no KitContext is found, gets a light theme built on first need,
// so callers need no null check.
const AppTheme& AppTheme::of(const QWidget* context)
{
    if (const KitContext* kit = context ? KitContext::find(context) : nullptr) {
        return kit->currentTheme();
    }
    static const AppTheme fallback = buildAppTheme(Brightness::light);
    return fallback;
}

// The colour scheme must come first, since the text and hint colours are taken from it. The tokens
// go in last, because withMosswickTheme works on a copy and also reads the theme's brightness.
AppTheme buildAppTheme(Brightness brightness)
{
    AppTheme theme;
    theme.colorScheme = ColorScheme::fromSeed(brightness);
    theme.textTheme = TextTheme::material3(QColor::fromRgba(theme.colorScheme.onSurface));
    theme.hintColor = withAlpha(theme.colorScheme.onSurfaceVariant, 0.5);
    theme.appBarTitleSpacing = 0;
    theme.appBarActionsPadding = 4;
    theme.snackBarTheme = appSnackBarTheme();
    theme.useMaterial3 = true;
    return withMosswickTheme(theme, brightness == Brightness::dark ? MosswickTheme::dark() : MosswickTheme::light());
}

// Returns a changed copy and leaves the given theme as it was. Colours derived from the primary
// token are set here as well, so tokens should be swapped through this function to keep them in
// step.
AppTheme withMosswickTheme(const AppTheme& theme, const MosswickTheme& tokens)
{
    AppTheme result = theme;
    // Removes the previous token set first, so the theme holds one set and a lookup cannot find
    // the old one.
    std::erase_if(result.extensions, [](const std::shared_ptr<const ThemeExtension>& e) {
        return dynamic_cast<const MosswickTheme*>(e.get()) != nullptr;
    });
    result.extensions.push_back(std::make_shared<MosswickTheme>(tokens));
    const QColor p = QColor::fromRgba(tokens.primary);
    result.appBarIconColor = p;
    result.appBarActionsIconColor = p;
    result.cursorColor = p;
    // The selection tint follows the scheme's brightness, not the token set.
    result.selectionColor = withAlpha(p, theme.isDark() ? 0.4 : 0.25);
    result.selectionHandleColor = p;
    result.cupertinoPrimaryColor = p;
    return result;
}

QColor AppColors::primaryOf(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).primary);
}

QColor AppColors::secondaryBackgroundOf(const QWidget* context)
{
    // fromRgba keeps the token's alpha; building a QColor straight from the QRgb would make this
    // tint opaque.
    return QColor::fromRgba(MosswickTheme::of(context).secondaryBackground);
}

QColor AppColors::accentSecondaryOf(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).accentSecondary);
}

QColor ListColors::background(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).background);
}

QColor ListColors::item(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).item);
}

QColor ListColors::separator(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).separator);
}

QColor ListColors::secondary(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).secondary);
}

QColor ListItemTextColors::itemText(const QWidget* context)
{
    return QColor::fromRgba(MosswickTheme::of(context).itemText);
}

// Size, weight and colour are replaced, while the line height ratio and spacing stay those of
// headlineSmall: 26 px at 32/24 gives lines of about 34.7 px.
TextStyle AppFonts::nameStyle(const QWidget* context)
{
    const AppTheme& theme = AppTheme::of(context);
    return theme.textTheme.headlineSmall.merged(
        TextStyle{26.0, 600, std::nullopt, std::nullopt, QColor::fromRgba(theme.colorScheme.onSurface)});
}

TextStyle chatListItemTimeStyle(const QWidget* context)
{
    return AppTheme::of(context).textTheme.bodySmall.withColor(ListColors::secondary(context));
}

// The colour lies 30 percent of the way from the secondary token to the item text. In the dark set
// red goes from 0x99 to 0xFA, so 153 becomes 182.
TextStyle chatListItemSubtitleStyle(const QWidget* context)
{
    const MosswickTheme& tokens = MosswickTheme::of(context);
    return AppTheme::of(context)
        .textTheme.bodyMedium.withWeight(300)
        .withColor(QColor::fromRgba(lerpColor(tokens.secondary, tokens.itemText, 0.3)));
}

// Measures the top-level window, not the widget, so widgets in one window agree on the layout. A
// null widget counts as one pane.
bool twoPaneLayout(const QWidget* context)
{
    return context && isTwoPaneWidth(context->window()->width());
}

double effectiveBottomPadding(const QWidget* context)
{
    const KitContext* kit = context ? KitContext::find(context) : nullptr;
    return effectiveBottomPadding(kit ? kit->viewPadding().bottom() : 0.0);
}

// Works from a theme rather than a widget, so it can be used for a half-faded theme. It repeats
// the token fallback of MosswickTheme::of for that reason.
QPalette paletteFor(const AppTheme& theme)
{
    const ColorScheme& s = theme.colorScheme;
    const MosswickTheme& tokens = theme.extension<MosswickTheme>()
                                      ? *theme.extension<MosswickTheme>()
                                      : (theme.isDark() ? MosswickTheme::dark() : MosswickTheme::light());
    QPalette p;
    const QColor text = QColor::fromRgba(tokens.itemText);
    p.setColor(QPalette::Window, QColor::fromRgba(tokens.background));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor::fromRgba(tokens.item));
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(s.surfaceContainer));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor::fromRgba(s.surfaceContainerHigh));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor::fromRgba(s.onError));
    p.setColor(QPalette::Highlight, theme.selectionColor.value_or(QColor::fromRgba(tokens.primary)));
    // Selected text keeps its normal colour, because the selection colour set by withMosswickTheme
    // is a translucent tint.
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, QColor::fromRgba(tokens.primary));
    p.setColor(QPalette::PlaceholderText, theme.hintColor);
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(s.inverseSurface));
    p.setColor(QPalette::ToolTipText, QColor::fromRgba(s.onInverseSurface));
    p.setColor(QPalette::Mid, QColor::fromRgba(tokens.separator));
    p.setColor(QPalette::Dark, QColor::fromRgba(s.outline));
    p.setColor(QPalette::Light, QColor::fromRgba(s.surfaceBright));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    // Setting a role without a group sets it for all groups, so the disabled colours have to
    // follow the general ones or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, theme.disabledColor());
    }
    return p;
}

// Both themes are built up front, and the light one is current until a setter changes it. The
// window is also the QObject parent and so deletes the controller.
ThemeController::ThemeController(QWidget* window)
    : QObject(window)
    , _window(window)
    , _light(buildAppTheme(Brightness::light))
    , _dark(buildAppTheme(Brightness::dark))
    , _current(_light)
{
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(kThemeAnimationMs);
    _animation->setEasingCurve(QEasingCurve::Linear);
    // The animated value is the progress of the fade from 0 to 1, not a colour; apply turns it
    // into a theme.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { apply(v.toDouble()); });
}

ThemeController::~ThemeController() = default;

void ThemeController::setThemes(AppTheme light, AppTheme dark)
{
    _light = std::move(light);
    _dark = std::move(dark);
    // Stops a running fade so that no later step blends from the old themes. The new theme is
    // shown at once, without a fade.
    _animation->stop();
    _current = _brightness == Brightness::dark ? _dark : _light;
    publish();
}

void ThemeController::setBrightness(Brightness brightness, bool animate)
{
    // An equal brightness is ignored only at rest. During a fade the call goes on, and can restart
    // the fade from the present mix or jump to its end.
    if (brightness == _brightness && !_animation->state()) {
        return;
    }
    _brightness = brightness;
    // Copies what is shown now, which may be a half-finished mix, so turning back in mid-fade
    // starts from the visible colours without a jump.
    _from = _current;
    // Needed before start, which does nothing on an animation that is already running.
    _animation->stop();
    if (animate && _window && animationDuration(_window, kThemeAnimationMs) > 0) {
        _animation->start();
    } else {
        apply(1.0);
    }
}

bool ThemeController::isAnimating() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

// Below 1 the tokens are mixed and the rest is already the target's. Halfway from light to dark,
// the background's red goes from 241 towards 1 and stands at 121. At 1 the target is taken as it
// is, so no rounding from the mix remains.
void ThemeController::apply(double t)
{
    const AppTheme& target = _brightness == Brightness::dark ? _dark : _light;
    if (t >= 1.0) {
        _current = target;
    } else {
        // The toolkit switches the non-token parts of the theme at once and
        // interpolates the tokens, as the theme animation does.
        _current = target;
        const ThemeExtension* fromTokens = _from.extension<MosswickTheme>();
        const ThemeExtension* toTokens = target.extension<MosswickTheme>();
        if (fromTokens && toTokens) {
            const auto mixed = static_cast<const MosswickTheme*>(fromTokens)->lerp(toTokens, t);
            // Sets the primary-derived colours again from the mixed tokens. If either side has no
            // tokens, this is skipped and the plain target stays.
            _current = withMosswickTheme(target, *static_cast<const MosswickTheme*>(mixed.get()));
        }
    }
    publish();
}

// Runs on every step of a fade as well as on direct changes. The signal comes last, so listeners
// find the current theme and the palette already in place.
void ThemeController::publish()
{
    if (_window) {
        _window->setPalette(paletteFor(_current));
        _window->update();
        // Descendants at any depth are repainted explicitly, since a widget that takes its colours
        // from the theme may not react to a palette change.
        for (QWidget* child : _window->findChildren<QWidget*>()) {
            child->update();
        }
    }
    emit themeChanged();
}

} // namespace mosswick
