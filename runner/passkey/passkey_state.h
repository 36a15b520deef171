#pragma once

#include "base/clock.h"
#include "runner/native_services.h"
#include "runner/passkey/webauthn_plugin_types.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace runner::passkey {

// The error name of a request that ended without an answer.
inline constexpr char kErrorCancel[] = "cancel";
inline constexpr char kErrorUnknown[] = "unknown";
inline constexpr char kSlotMain[] = "main";

// A request that waits for the application's answer.
struct PendingOperation
{
    bool isCreate = false;
    QByteArray requestJson;
    QByteArray clientDataHash;
    QUuid transactionId;
    bool allowListGiven = false;
    bool completed = false;
    QByteArray responseJson;
    QString errorName;
};

// One passkey the application publishes.
struct IndexRecord
{
    QString recordId;
    QString rpId;
    QString rpName;
    QString userName;
    QString displayName;
    QByteArray credentialId;
    QByteArray userHandle;
};

// What "getRequest" answers.
struct RequestSnapshot
{
    bool isCreate = false;
    QByteArray requestJson;
    QByteArray clientDataHash;
    bool fresh = false;
};

// Where the system's operations and the application meet: one lock over the
// fields, a completion signal, and a busy flag outside the lock. One per
// process; tests make their own with a fake clock.
class PasskeyState final
{
public:
    // `ticks` is an up-time clock: it never jumps with the wall time.
    explicit PasskeyState(const base::Clock& ticks);
    PasskeyState(const PasskeyState&) = delete;
    PasskeyState& operator=(const PasskeyState&) = delete;

    [[nodiscard]] static PasskeyState& instance();

    // Once at start: where the open and close messages go.
    void setMainThreadAndMode(ThreadMessagePoster poster, bool passkeyMode);
    [[nodiscard]] bool isPasskeyMode() const;

    // A pending operation that is not completed.
    [[nodiscard]] bool hasPendingOperation() const;
    // The transaction id of the pending operation that is not completed.
    [[nodiscard]] std::optional<QUuid> pendingTransactionId() const;
    // Finishes the pending operation once: the response, or else the error name
    // ("unknown" when empty). Signals the waiting operation and asks the loop to
    // close the passkey window. A second call, or one without a pending
    // operation, changes nothing.
    void completePendingOperation(std::optional<QByteArray> responseJson, const QString& errorName);
    void cancelPendingOperation();
    // Cancels the pending operation when its transaction id is `transactionId`.
    [[nodiscard]] bool cancelPendingOperation(const QUuid& transactionId);

    // The operation side.
    [[nodiscard]] bool tryTakeBusy() noexcept;
    void releaseBusy() noexcept;
    // Makes `operation` the pending one (replacing any other) and resets the
    // completion signal; the poster of the main thread, empty when none is set.
    [[nodiscard]] ThreadMessagePoster park(std::unique_ptr<PendingOperation> operation);
    void dropPendingOperation();
    // Whether the completion signal came within `timeout`.
    [[nodiscard]] bool waitForCompletion(std::chrono::milliseconds timeout);
    [[nodiscard]] std::unique_ptr<PendingOperation> takePendingOperation();
    void post(std::uint32_t message) const;
    [[nodiscard]] PluginLockStatus lockStatus() const;

    // The channel side.
    [[nodiscard]] std::optional<RequestSnapshot> request() const;
    // The slot while the session is valid.
    [[nodiscard]] std::optional<QString> session() const;
    void setSession(const QString& slot, std::int64_t ttlMs, std::int64_t freshMs);
    void clearSession();
    void clearIndex();
    void setVaultChanged();
    [[nodiscard]] bool takeVaultChanged();

private:
    [[nodiscard]] std::int64_t nowTicks() const;
    [[nodiscard]] bool isSessionValidLocked(std::int64_t now) const;
    // Completes the pending operation when there is one (of `transactionId` when
    // given); whether there was.
    bool completeIf(const std::optional<QUuid>& transactionId, std::optional<QByteArray> responseJson,
                    const QString& errorName);

    const base::Clock& _ticks;
    mutable std::mutex _mutex;
    ThreadMessagePoster _mainThread;
    bool _passkeyMode = false;
    QString _sessionSlot;
    std::int64_t _sessionExpiry = 0;
    std::int64_t _freshExpiry = 0;
    bool _vaultChanged = false;
    std::unique_ptr<PendingOperation> _pending;
    // The manual-reset completion event.
    std::condition_variable _completion;
    bool _signalled = false;
    std::atomic<bool> _busy{false};
};

} // namespace runner::passkey
