#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

#include "base/clock.h"

namespace base {
class PreferenceStore;
} // namespace base

namespace mosswick {

// The window's bounds as four global preferences (logical pixels, rounded).
inline constexpr char16_t kWindowXKey[] = u"quillvane_window_x";
inline constexpr char16_t kWindowYKey[] = u"quillvane_window_y";
inline constexpr char16_t kWindowWidthKey[] = u"quillvane_window_width";
inline constexpr char16_t kWindowHeightKey[] = u"quillvane_window_height";

inline constexpr QSize kWindowMinimumSize{360, 560};
inline constexpr int kWindowDefaultWidth = 420;
inline constexpr int kWindowDefaultHeight = 780;
inline constexpr int kWindowBoundsSaveDelayMs = 500;
inline constexpr int kWindowVisibilityPollMs = 1000;

inline constexpr char16_t kDefaultWindowSizeLog[] = u"[DesktopWindow] defaultWindowSize: ";
inline constexpr char16_t kPersistBoundsLog[] = u"[DesktopWindow] persistBounds: ";
inline constexpr char16_t kIsVisibleFailedLog[] = u"[DesktopWindow] isVisible failed: ";

// What the kit needs of the window manager for one top-level window. Every call may
// throw a base::Error when the window manager cannot answer.
class WindowManager : public QObject
{
    Q_OBJECT

public:
    ~WindowManager() override;

    virtual void ensureInitialized() = 0;
    // The size to open with, whether to centre on the primary display, and the minimum size.
    virtual void applyOptions(QSize size, bool center, QSize minimum) = 0;
    virtual void setBounds(const QRect& bounds) = 0;
    [[nodiscard]] virtual QRect bounds() const = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    // The visible size of the primary display (its full size when that is unknown).
    [[nodiscard]] virtual QSize primaryDisplaySize() const = 0;
    // The visible areas of the connected displays, the primary one first.
    [[nodiscard]] virtual QList<QRect> displayAreas() const = 0;

signals:
    void moved();
    void resized();
    void shown();
    void hidden();
    void focused();
};

// The window manager over a top-level widget, its screens and its events.
class WidgetWindowManager final : public WindowManager
{
    Q_OBJECT

public:
    explicit WidgetWindowManager(QWidget* window);

    void ensureInitialized() override;
    void applyOptions(QSize size, bool center, QSize minimum) override;
    void setBounds(const QRect& bounds) override;
    [[nodiscard]] QRect bounds() const override;
    [[nodiscard]] bool isVisible() const override;
    [[nodiscard]] QSize primaryDisplaySize() const override;
    [[nodiscard]] QList<QRect> displayAreas() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] QWidget& window() const;

    QPointer<QWidget> _window;
};

// The bounds read from the four preferences when all exist and the size is at
// least the minimum; nothing otherwise.
[[nodiscard]] std::optional<QRect> storedWindowBounds(const base::PreferenceStore& prefs);

// The size of a first start: 420 wide, 780 high limited to the display's height
// and raised to at least 560. A display lower than 560 (or a failing query) keeps
// 780 and prints the reason.
[[nodiscard]] QSize defaultWindowSize(const std::function<QSize()>& displaySize);

// A rectangle that lies on no display is moved onto the nearest one (the whole of
// it where it fits); one that shows on any display is left where it is.
[[nodiscard]] QRect boundsOntoDisplays(const QRect& bounds, const QList<QRect>& displays);

// Restores the window where and as large as the user left it (at least 360 × 560;
// a first start opens a centred window of the default size) and saves its bounds
// 500 ms after the last move or resize, on the timers of the window's kit context.
// A window manager that cannot start leaves the window as it is and saves nothing.
void initDesktopWindowState(QWidget* window, base::PreferenceStore& prefs);
void initDesktopWindowState(QWidget* window, base::PreferenceStore& prefs, std::unique_ptr<WindowManager> manager);
// Saves the current bounds at once; nothing before initDesktopWindowState has finished.
void flushDesktopWindowBounds(const QWidget* window);

// Whether the window of `context` shows, watched while at least one gate retains it.
// While the window is known to be hidden it is asked every second, because a window
// can become visible without telling.
class WindowVisibility final : public QObject
{
    Q_OBJECT

public:
    // The tracker of the widget's window, created on first use.
    [[nodiscard]] static WindowVisibility& of(const QWidget* context);
    // Tests (and hosts with a window manager of their own) replace the manager.
    void setManager(WindowManager* manager);

    [[nodiscard]] bool isVisible() const { return _visible; }
    [[nodiscard]] int users() const { return _users; }
    void retain();
    void release();
    // Asks the window manager now.
    void query();

signals:
    void visibleChanged(bool visible);

private:
    explicit WindowVisibility(QWidget* window);
    void set(bool visible);
    void connectManager();
    void disconnectManager();

    QPointer<QWidget> _window;
    WindowManager* _manager;
    std::unique_ptr<WindowManager> _ownManager;
    bool _visible = true;
    int _users = 0;
    quint64 _generation = 0;
    std::unique_ptr<base::Timer> _poll;
    bool _failureLogged = false;
    QList<QMetaObject::Connection> _connections;
};

// Animations inside this gate run only while its window shows. Animated widgets ask
// tickingEnabled() and follow tickingChanged() of the nearest gate.
class HiddenWindowTickerGate final : public QWidget
{
    Q_OBJECT

public:
    explicit HiddenWindowTickerGate(QWidget* child, QWidget* parent = nullptr);
    ~HiddenWindowTickerGate() override;

    [[nodiscard]] bool tickingEnabled() const { return _ticking; }
    // The nearest gate above the widget, or null.
    [[nodiscard]] static HiddenWindowTickerGate* of(const QWidget* widget);

signals:
    void tickingChanged(bool enabled);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<WindowVisibility> _tracker;
    bool _ticking = true;
};

inline constexpr double kPulsingDotSize = 8;
inline constexpr double kPulsingDotBorderWidth = 1.5;
inline constexpr int kPulseCycleMs = 2400;
inline constexpr double kPulseGrowFraction = 0.55;
inline constexpr double kPulseHaloGrowth = 12;
inline constexpr double kPulseHaloOpacity = 0.35;

// The halo at animation value `a` of a pulse cycle: its diameter and opacity, or
// nothing in the still part of the cycle.
struct PulseHalo
{
    double diameter = 0;
    double opacity = 0;
};
[[nodiscard]] std::optional<PulseHalo> pulseHaloAt(double a);

// A small status dot, optionally pulsing. The pulse stops while the window is
// hidden and never runs when the window asks for no animations.
class PulsingDot final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        double size = kPulsingDotSize;
        std::optional<QColor> color; // the primary token by default
        std::optional<QColor> borderColor;
        bool pulse = false;
    };

    explicit PulsingDot(Options options, QWidget* parent = nullptr);
    ~PulsingDot() override;
    void setPulse(bool pulse);
    [[nodiscard]] bool isPulsing() const;
    [[nodiscard]] QSize sizeHint() const override;

    // The halo's value in the current cycle (0..1).
    [[nodiscard]] double animationValue() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    class Halo;
    void updateAnimation();
    void placeHalo();
    [[nodiscard]] QColor color() const;

    Options _o;
    HiddenWindowTickerGate* _gate;
    QVariantAnimation* _animation;
    QPointer<Halo> _halo;
};

} // namespace mosswick
