#pragma once

#include "mosswick/src/theme.h"

#include <QList>
#include <QMarginsF>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <optional>

namespace base {
class Clock;
class TimerService;
} // namespace base

namespace mosswick {

class Navigator;

// Where the application stands in its lifecycle, as the kit's countdowns see it.
// On the desktop the window is "resumed" while it is the active window.
enum class Lifecycle
{
    resumed,
    inactive,
};

// Texts of the kit's own controls that a toolkit would localise itself. The
// application root fills them from its catalogue; the English values stand until then.
struct ToolkitTexts
{
    QString back = QStringLiteral("Back");
    QString dismiss = QStringLiteral("Dismiss");
    QString close = QStringLiteral("Close");
    // The PIN pad's icon keys and what it says of the entry (never the digits).
    QString pinBackspace = QStringLiteral("Backspace");
    QString pinClear = QStringLiteral("Clear");
    QString pinShorter = QStringLiteral("Fewer digits");
    QString pinLonger = QStringLiteral("More digits");
    // %1: digits entered, %2: digits of the PIN.
    QString pinProgress = QStringLiteral("%1 of %2 digits entered");
};

// The kit's state for one window (one engine): its theme, view metrics, the last
// pointer press, the root navigator, the mounted sheet hosts and anchored cards,
// and the live keyboard shortcuts. Two windows never share any of it, so Escape
// in one window never acts on another. It lives as a child of the window.
class KitContext final : public QObject
{
    Q_OBJECT

public:
    // The context of the widget's window, created on first use.
    [[nodiscard]] static KitContext& of(const QWidget* context);
    // The context of the widget's window when it has one.
    [[nodiscard]] static KitContext* find(const QWidget* context);
    ~KitContext() override;

    [[nodiscard]] QWidget* window() const { return _window; }
    [[nodiscard]] ThemeController& theme() { return *_theme; }
    [[nodiscard]] const AppTheme& currentTheme() const;

    // View metrics. On the desktop the insets are zero; they stay settable for
    // hosts that have system bars or an on-screen keyboard.
    [[nodiscard]] QMarginsF viewPadding() const { return _viewPadding; }
    void setViewPadding(QMarginsF padding);
    [[nodiscard]] double keyboardInset() const { return _keyboardInset; }
    void setKeyboardInset(double inset);
    [[nodiscard]] double textScale() const { return _textScale; }
    void setTextScale(double scale);
    [[nodiscard]] bool accessibleNavigation() const;
    void setAccessibleNavigation(std::optional<bool> on);
    [[nodiscard]] bool disableAnimations() const { return _disableAnimations; }
    void setDisableAnimations(bool disable);

    [[nodiscard]] Lifecycle lifecycle() const { return _lifecycle; }

    [[nodiscard]] const ToolkitTexts& toolkitTexts() const { return _texts; }
    void setToolkitTexts(ToolkitTexts texts);

    // Time sources of the kit's countdowns. Tests inject fakes; the context does not own them.
    [[nodiscard]] const base::Clock& clock() const;
    [[nodiscard]] base::TimerService& timers() const;
    void setTimeSources(const base::Clock* clock, base::TimerService* timers);

    // The last pointer-down position in window coordinates; empty until the first press.
    [[nodiscard]] std::optional<QPointF> lastPointerPosition() const { return _lastPointer; }
    void recordPointerDown(QPointF windowPosition);

    // The navigator that modal routes go on. When the application sets none, an
    // overlay navigator over the whole window is made on first use.
    [[nodiscard]] Navigator& rootNavigator();
    void setRootNavigator(Navigator* navigator);

    // Registries of the sheet host and the shortcuts (see sheet_host.h, primary_action_shortcuts.h).
    [[nodiscard]] QList<QPointer<QObject>>& sheetHosts() { return _sheetHosts; }
    [[nodiscard]] QList<QPointer<QObject>>& anchoredCards() { return _anchoredCards; }
    [[nodiscard]] QList<QPointer<QObject>>& shortcutStack() { return _shortcutStack; }
    [[nodiscard]] bool keyHandled() const { return _keyHandled; }
    // Set while one key event is being answered; cleared once the event loop runs again.
    void markKeyHandled();

signals:
    void viewMetricsChanged();
    void lifecycleChanged(mosswick::Lifecycle lifecycle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KitContext(QWidget* window);
    void updateLifecycle();

    QWidget* _window;
    ThemeController* _theme;
    QMarginsF _viewPadding;
    double _keyboardInset = 0;
    double _textScale = 1.0;
    std::optional<bool> _accessibleNavigation;
    bool _disableAnimations = false;
    Lifecycle _lifecycle = Lifecycle::resumed;
    bool _appActive = true;
    bool _windowActive = true;
    ToolkitTexts _texts;
    const base::Clock* _clock = nullptr;
    base::TimerService* _timers = nullptr;
    std::optional<QPointF> _lastPointer;
    QPointer<Navigator> _rootNavigator;
    QList<QPointer<QObject>> _sheetHosts;
    QList<QPointer<QObject>> _anchoredCards;
    QList<QPointer<QObject>> _shortcutStack;
    bool _keyHandled = false;
};

// The widget and the window that holds it both lie in `ancestor`'s subtree.
[[nodiscard]] bool isInside(const QWidget* widget, const QWidget* ancestor);

// The duration the kit animates with: zero when the window asks for no animations.
[[nodiscard]] int animationDuration(const QWidget* context, int durationMs);

// The text scale at the widget: the nearest active TextScaleArea above it first
// (text_scale.h), else the user's scale of its window (1 outside one).
[[nodiscard]] double textScaleOf(const QWidget* context);

} // namespace mosswick
