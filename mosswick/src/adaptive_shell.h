#pragma once

#include "mosswick/src/app_screen_bar.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/surface_painting.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace mosswick {

// One destination of the shell. The overlay paints over the icon (a count badge).
struct ShellDestination
{
    Icon icon;
    Icon selectedIcon;
    QString label;
    std::function<void(QPainter&, const QRectF& iconRect, bool selected)> overlay;
};

struct AdaptiveShellOptions
{
    QString title;
    QWidget* titleWidget = nullptr;
    QWidget* titleTrailing = nullptr;
    // None: the app bar's own choice (centred for a title widget).
    std::optional<bool> centerTitle;
    int currentIndex = 0;
    std::function<void(int)> onDestinationSelected;
    std::vector<ShellDestination> destinations;
    QWidget* body = nullptr;
    // Null: the background token.
    QColor backgroundColor;
    bool limitWidth = false;
    std::vector<QWidget*> actions;
    QWidget* leading = nullptr;
    QWidget* bottom = nullptr;
    bool hideAppBar = false;
    bool hideNavigation = false;
};

inline constexpr int kRailWidth = 64;
inline constexpr int kBottomBarHeight = 56;
inline constexpr double kContentMaxWidth = 640;

// Its child aligned top-centre with at most `maxWidth` of width.
class ContentWidthLimiter final : public QWidget
{
    Q_OBJECT

public:
    ContentWidthLimiter(QWidget* child, double maxWidth, QWidget* parent = nullptr);
    void setMaxWidth(double maxWidth);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _child;
    double _max;
};

namespace detail {
class NavRail;
class CompactNavBar;
} // namespace detail

// The frame of the main window: a side rail on windows at least 600 wide, a
// bottom navigation bar on narrower ones; the app bar and the body beside or
// above it. Mirrors in right-to-left layouts.
class AdaptiveShell final : public QWidget
{
    Q_OBJECT

public:
    explicit AdaptiveShell(AdaptiveShellOptions options, QWidget* parent = nullptr);

    void setCurrentIndex(int index);
    [[nodiscard]] int currentIndex() const { return _o.currentIndex; }
    // A new app bar and the flags around the body from `options` (its body, its
    // destinations and its callback are ignored); the body stays as it is. The
    // destinations repaint, so that their markers follow.
    void setChrome(AdaptiveShellOptions options);
    [[nodiscard]] bool showsRail() const;
    [[nodiscard]] bool showsBottomBar() const;
    [[nodiscard]] QWidget* rail() const;
    [[nodiscard]] QWidget* bottomBar() const;
    [[nodiscard]] AppBar* appBar() const { return _appBar; }
    // The destination buttons of the rail or the bar (whichever shows).
    [[nodiscard]] std::vector<QAbstractButton*> destinationButtons() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    void buildAppBar();

    AdaptiveShellOptions _o;
    AppBar* _appBar = nullptr;
    ContentWidthLimiter* _body;
    detail::NavRail* _rail;
    detail::CompactNavBar* _bar;
};

// The system-bar style for a region of a colour: bars in the colour, icons of
// the opposite brightness.
struct SystemBarsStyle
{
    QColor navigationBarColor;
    bool navigationIconsLight = false;
    bool enforceContrast = false;
    QColor statusBarColor;
    bool statusBarDark = false;
    bool statusIconsLight = false;
};
// The toolkit's estimate: light when (luminance + 0.05)² > 0.15.
[[nodiscard]] bool estimateIsLight(QColor color);
[[nodiscard]] SystemBarsStyle appSystemBarsStyle(QColor color);

// Marks a region with a system-bar style. A desktop window has no system bars;
// the mark is there for hosts that have them.
class AppSystemBars final : public QWidget
{
    Q_OBJECT

public:
    AppSystemBars(QWidget* child, QColor color = {}, QWidget* parent = nullptr);
    [[nodiscard]] SystemBarsStyle style() const;

private:
    QColor _color;
};

} // namespace mosswick
