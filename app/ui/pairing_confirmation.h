#pragma once

#include "app/ui/quillvane_app_state.h"

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <memory>

namespace app {

class LockState;

inline constexpr QStringView kPairingFocusFailedLine = u"[main] window focus for pairing failed: ";
inline constexpr QStringView kDropOnTopFailedLine = u"[main] drop always-on-top failed: ";
inline constexpr double kPairingAvatarRadius = 28;
inline constexpr double kPairingAvatarGap = 12;
inline constexpr double kPairingLockAvatarRadius = 20;
inline constexpr double kPairingCodeSize = 34;
inline constexpr double kPairingCodeLetterSpacing = 6;

// What the pairing does to the application's window. Each call may throw.
class PairingWindow
{
public:
    virtual ~PairingWindow();
    virtual void show() = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    virtual void focus() = 0;
};

// The operations on the top-level window of a widget.
class WidgetPairingWindow final : public PairingWindow
{
public:
    explicit WidgetPairingWindow(QWidget* view) : _view(view) {}
    void show() override;
    void setAlwaysOnTop(bool onTop) override;
    void focus() override;

private:
    [[nodiscard]] QWidget& window() const;

    QPointer<QWidget> _view;
};

struct PairingPrompts
{
    LockState& lock;
    std::shared_ptr<PairingWindow> window;
    // The root navigator's context while it is mounted, else null.
    std::function<QWidget*()> context;
    // The question with the code; true only for yes.
    std::function<QFuture<bool>(QWidget* context, const PairingRequest& request)> ask;
};

// The pairing confirmation, to be run inside the prompt gate: holds the lock
// screen's biometric prompt back while it brings the window forward, waits for a
// pending relock decision, lets the user unlock first on the lock screen (a
// prompt of kind pairing; cancelling answers false) and then asks. True only when
// the user said yes. The hold is released and always-on-top dropped on every path.
[[nodiscard]] QFuture<bool> runPairingFlow(const PairingPrompts& prompts, const PairingRequest& request);

// "1 2 3 4": the code's characters separated by single spaces.
[[nodiscard]] QString spacedPairingCode(const QString& code);

// The question: title `pairRequestTitle`, the message with the client's name
// (plain text), the client's picture and the spaced code in large type; not
// closed by a tap outside.
[[nodiscard]] QFuture<bool> askPairingConfirmation(QWidget* context, const PairingRequest& request);

} // namespace app
