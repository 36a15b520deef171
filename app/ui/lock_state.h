#pragma once

#include "mosswick/src/icons.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace app {

// What a guarded operation asks on the lock screen, in this order.
enum class LockFlowKind
{
    pairing,
    fileDrop,
    signIn,
    dataRequest,
};

// "LockFlowKind.pairing" and so on.
[[nodiscard]] QString lockFlowKindText(LockFlowKind kind);

// The prompt a guarded operation shows on the lock screen. Title and subtitle
// carry outside text (a companion's name, a site): they are shown as plain text.
struct LockFlowContext
{
    LockFlowKind kind = LockFlowKind::pairing;
    QString title;
    QString subtitle;
    // None: the kind's own icon.
    std::optional<mosswick::Icon> icon;
    // Makes the picture shown in the prompt (the requesting application's); may be empty.
    std::function<QWidget*()> avatar;
    // What the system's biometric prompt says; none: the lock screen's own reason.
    std::optional<QString> reason;
    // The prompt's cancel button.
    std::function<void()> onCancel;
};

// Whether the application is locked, for one engine: the lock screens counted as
// shown, the guarded operation whose prompt they show, the pending relock
// decision and the hold on biometric prompts. Every part that acts on outside
// input asks here first. UI thread only.
class LockState final : public QObject
{
    Q_OBJECT

public:
    // One lock screen counted as shown, from its start until its release. The
    // newest one is the current lock screen. Releasing is done once, by release()
    // or by destruction, whichever comes first.
    class Presence final
    {
    public:
        ~Presence();
        Presence(const Presence&) = delete;
        Presence& operator=(const Presence&) = delete;

        // Clears the pending relock decision, stops being current, lowers the count.
        void release();
        [[nodiscard]] bool isReleased() const noexcept { return _released; }

    private:
        friend class LockState;
        Presence(LockState& state, std::function<QFuture<void>()> tryBiometrics);

        QPointer<LockState> _state;
        std::function<QFuture<void>()> _tryBiometrics;
        bool _released = false;
    };

    explicit LockState(QObject* parent = nullptr);
    ~LockState() override;

    // -- The count of lock screens shown

    [[nodiscard]] int visibleCount() const noexcept { return _visibleCount; }
    [[nodiscard]] bool isVisible() const noexcept { return _visibleCount > 0; }
    // A lock screen starts: it becomes current and, unless `silent` (its pusher
    // counted it already with countAhead), raises the count. `tryBiometrics` runs
    // its biometric attempt (tryBiometricsNow).
    [[nodiscard]] std::unique_ptr<Presence> present(bool silent, std::function<QFuture<void>()> tryBiometrics = {});
    // The relock counts the lock before its route exists, so that everything that
    // asks sees it at once; the silent screen it pushes releases that count.
    void countAhead();

    // -- The guarded operation's prompt

    [[nodiscard]] const std::shared_ptr<const LockFlowContext>& flowContext() const noexcept { return _flowContext; }
    void setFlowContext(std::shared_ptr<const LockFlowContext> context);
    // Clears the prompt only while it is still `own`: another operation may have replaced it.
    void clearFlowContext(const std::shared_ptr<const LockFlowContext>& own);

    // -- The relock's decision and the hold on biometric prompts

    [[nodiscard]] const std::optional<QFuture<bool>>& pendingRelockVerdict() const noexcept
    {
        return _pendingRelockVerdict;
    }
    void setPendingRelockVerdict(std::optional<QFuture<bool>> verdict) { _pendingRelockVerdict = std::move(verdict); }
    [[nodiscard]] int holdBiometrics() const noexcept { return _holdBiometrics; }
    void raiseHoldBiometrics() { ++_holdBiometrics; }
    // Never below 0.
    void lowerHoldBiometrics() { _holdBiometrics = _holdBiometrics > 0 ? _holdBiometrics - 1 : 0; }

    // -- Operations

    // Waits for a pending relock decision (none counts as decided), then answers
    // whether a lock screen shows; the decision's own value is not used.
    [[nodiscard]] QFuture<bool> lockedAfterVerdict();
    // Complete once the count is 0 / above 0 (at once when it already is). No time-out.
    [[nodiscard]] QFuture<void> waitUntilUnlocked();
    [[nodiscard]] QFuture<void> waitUntilVisible();
    // The current lock screen's biometric attempt; nothing when none is current.
    std::optional<QFuture<void>> tryBiometricsNow();

    // Makes the prompt from the cancel callback it is given.
    using FlowBuilder = std::function<LockFlowContext(std::function<void()> cancel)>;
    // Runs a guarded operation on the lock screen: true when the user cancelled it,
    // false when the application was unlocked or was not locked (the builder is
    // then not called). The prompt is cleared afterwards while it is still its own.
    [[nodiscard]] QFuture<bool> runFlow(const FlowBuilder& builder);

signals:
    void visibleCountChanged(int count);
    void flowContextChanged();

private:
    void setVisibleCount(int count);
    [[nodiscard]] QFuture<void> waitVisibleCount(const std::function<bool(int)>& test);

    int _visibleCount = 0;
    std::shared_ptr<const LockFlowContext> _flowContext;
    Presence* _current = nullptr;
    std::optional<QFuture<bool>> _pendingRelockVerdict;
    int _holdBiometrics = 0;
};

} // namespace app
