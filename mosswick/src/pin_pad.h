#pragma once

#include "mosswick/src/icons.h"
#include "mosswick/src/pin_entry.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace base {
class TimerService;
} // namespace base

namespace mosswick {

class AppIconButton;
class AuthScaffold;
class CircularSpinner;
class TextView;

// Geometry and timing of the PIN pad.
inline constexpr double kPinDotSize = 18;
inline constexpr double kPinDotRing = 2;
inline constexpr int kPinDotFillMs = 220;
inline constexpr int kPinLengthSlotWidth = 40;
inline constexpr int kPinLengthIconSize = 22;
inline constexpr int kPinDotsBoxHeight = 48;
inline constexpr int kPinPadGap = 20;
inline constexpr int kPinNumPadMaxWidth = 320;
inline constexpr int kPinKeyWidth = 80;
inline constexpr int kPinKeyHeight = 60;
inline constexpr double kPinKeyRadius = 8;
inline constexpr int kPinNumPadHeight = 4 * kPinKeyHeight;
inline constexpr int kPinPadDimMs = 150;
inline constexpr double kPinPadBusyOpacity = 0.35;
inline constexpr int kPinShakeMs = 500;
inline constexpr double kPinShakeDistance = 16;
inline constexpr double kPinSpinnerSize = 18;
inline constexpr double kPinSpinnerStroke = 2.5;
inline constexpr int kPinPromptMaxWidth = 400;
inline constexpr int kPinPromptMargin = 16;
inline constexpr double kPinPromptRadius = 14;
inline constexpr int kPinPromptIconSize = 22;
inline constexpr int kPinExtraKeyIconSize = 28;
inline constexpr int kPinStatusEmptyHeight = 240;

// Horizontal padding on each side of a dot for a PIN length.
[[nodiscard]] constexpr double pinDotPadding(int pinLength)
{
    return pinLength <= 5 ? 12 : (pinLength <= 7 ? 8 : 6);
}
// The horizontal offset of the shake at its progress t (0..1): up to 16 and back,
// with the bounce of the curve near the end.
[[nodiscard]] double pinShakeOffset(double t);

// The panel above the dots that says which operation waits for the unlock. A
// plain value; the pad builds its view.
struct PinPadPromptPanel
{
    QString text;
    // Its first occurrence in the text is drawn in weight 600.
    QString highlight;
    Icon icon;
    // Shown in the icon's 22 × 22 box instead of the icon.
    std::function<QWidget*()> leading;
    // Null: onSurfaceVariant of the scheme.
    QColor iconColor;
    QString closeTooltip;
    std::function<void()> onClose;
};

// The content of the pad's bottom-left key given by the screen (the fingerprint).
struct PinPadKeyIcon
{
    Icon icon;
    double size = kPinExtraKeyIconSize;
    // Null: onSurface of the scheme.
    QColor color;
    QString accessibleName;
};

namespace detail {
class PinDots;
class PinNumPad;
class PinPadKey;
class PinPromptView;
class ContextTimers;
} // namespace detail

// The PIN pad: an optional prompt or subtitle, the dots (or a spinner while a slow
// verification runs) and the number pad. Keys act on press; digits typed on the
// keyboard count too. The entered digits are never shown or read aloud: the pad
// says only how many are entered.
class PinPadPanel final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<QString> subtitle;
        // Replaces the subtitle when present.
        std::optional<PinPadPromptPanel> promptPanel;
        PinEntry::Verify onCompleted;
        int pinLength = kPinMinLength;
        // When present, minus and plus beside the dots ask for a shorter or longer PIN.
        std::function<void(int)> onLengthChanged;
        // The bottom-left key; given together.
        std::optional<PinPadKeyIcon> extraKeyIcon;
        std::function<void()> onExtraKey;
        // Without an extra key, the bottom-left key clears the entry while digits are entered.
        bool showClearKey = false;
        // Where a verification that failed instead of answering is reported.
        PinEntry::Log onLog;
    };

    explicit PinPadPanel(Options options, QWidget* parent = nullptr);
    ~PinPadPanel() override;

    // The pad with new values; a new PIN length empties the entry.
    void setOptions(Options options);
    [[nodiscard]] const Options& options() const { return _o; }

    [[nodiscard]] PinEntry& entry() const { return *_entry; }
    // The number pad's opacity: 0.35 while the spinner shows.
    [[nodiscard]] double padOpacity() const;
    // The shake's current horizontal offset of the dots.
    [[nodiscard]] double shakeOffset() const;
    [[nodiscard]] bool isShaking() const;
    [[nodiscard]] QWidget* dots() const;
    [[nodiscard]] QWidget* numPad() const;
    // The dots' centres inside the dots row (for checking that they stay put).
    [[nodiscard]] std::vector<double> dotCentres() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildTop();
    void refresh();

    Options _o;
    std::unique_ptr<detail::ContextTimers> _timers;
    PinEntry* _entry;
    QWidget* _top = nullptr;
    detail::PinDots* _dots;
    detail::PinNumPad* _pad;
    std::vector<detail::PinPadKey*> _keys;
    detail::PinPadKey* _extraKey = nullptr;
    detail::PinPadKey* _backKey = nullptr;
    // One shake per panel, 500 ms.
    QVariantAnimation* _shake;
    bool _focusedOnce = false;
};

// Takes the pad's place while the passkey window works: a spinner and the status
// text, in exactly the pad's room, so that swapping them moves nothing.
class PinPadStatusPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit PinPadStatusPanel(std::optional<QString> status = std::nullopt, QWidget* parent = nullptr);
    void setStatus(std::optional<QString> status);
    [[nodiscard]] std::optional<QString> status() const { return _status; }

private:
    std::optional<QString> _status;
    QWidget* _row;
    CircularSpinner* _spinner;
    TextView* _text;
};

// The frame of the PIN screens: an authentication frame over the wallpaper with
// an optional brand title (only without an app bar), the caller's content centred
// above the pad, and the pad.
class PinPadScaffold final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<QString> title;
        QWidget* content = nullptr;
        QWidget* appBar = nullptr;
        PinPadPanel::Options pad;
    };

    explicit PinPadScaffold(Options options, QWidget* parent = nullptr);
    // The pad with new values (a new prompt, a new length).
    void setPadOptions(PinPadPanel::Options pad);
    [[nodiscard]] PinPadPanel* panel() const { return _panel; }
    [[nodiscard]] AuthScaffold* scaffold() const { return _scaffold; }

private:
    PinPadPanel* _panel;
    AuthScaffold* _scaffold;
};

} // namespace mosswick
