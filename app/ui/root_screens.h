#pragma once

#include "app/ui/lock_state.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace app {

// How a lock screen is shown.
struct LockScreenOptions
{
    // Shown because the user came back to a running application, not at start.
    bool resume = false;
    // Its pusher counted it already (LockState::countAhead).
    bool silent = false;
    // When given, the unlock is handed here instead of navigating.
    std::function<void(bool switched)> onUnlocked;
    // When given, it replaces the return to the welcome screen after a wipe.
    std::function<void()> onWiped;
};

// The screens the root's navigation starts with or replaces everything with: the
// start gate's three, the relock's lock screen and the main shell. Each is a
// placeholder until its own screen sets its maker here.
class RootScreens final
{
public:
    using Welcome = std::function<QWidget*()>;
    using PinSetup = std::function<QWidget*(bool fromRestore)>;
    using Lock = std::function<QWidget*(const LockScreenOptions& options)>;
    using MainShell = std::function<QWidget*()>;

    explicit RootScreens(LockState& lock);

    [[nodiscard]] QWidget* welcome() const;
    [[nodiscard]] QWidget* pinSetup(bool fromRestore) const;
    [[nodiscard]] QWidget* lock(const LockScreenOptions& options) const;
    [[nodiscard]] QWidget* mainShell() const;

    void setWelcome(Welcome maker) { _welcome = std::move(maker); }
    void setPinSetup(PinSetup maker) { _pinSetup = std::move(maker); }
    void setLock(Lock maker) { _lock = std::move(maker); }
    void setMainShell(MainShell maker) { _mainShell = std::move(maker); }

private:
    LockState& _lockState;
    Welcome _welcome;
    PinSetup _pinSetup;
    Lock _lock;
    MainShell _mainShell;
};

// A screen that is not built yet: its object name is the screen's class and its
// property "placeholder" is true. The lock screen's placeholder counts itself
// shown in the lock state as the lock screen does, until it goes.
class ScreenPlaceholder final : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenPlaceholder(const QString& screenClass, QWidget* parent = nullptr);
    ~ScreenPlaceholder() override;

    // The lock screen's: counted from now on until this widget goes.
    void holdPresence(std::unique_ptr<LockState::Presence> presence);

private:
    std::unique_ptr<LockState::Presence> _presence;
};

} // namespace app
