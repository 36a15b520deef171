/*
 * Holds the request that waits for the application and the session that decides between locked and
 * unlocked. An operation takes the busy flag, parks its request, waits for the signal and takes
 * the request back; meanwhile the application reads it through request() and finishes it through
 * completeIf, which answers and cancellations share. One mutex covers the changing fields except
 * the atomic busy flag. The poster is copied under the mutex and called after its release, so a
 * poster may call back into this class.
 */
#include "runner/passkey/passkey_state.h"

#include <limits>

namespace runner::passkey {

namespace {

// The system's up-time, for expiries that the wall clock must not move.
class UptimeClock final : public base::Clock
{
public:
    [[nodiscard]] std::int64_t nowMicros() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Clamps at the limits, as signed overflow is undefined. The tests subtract from the limit and so
// cannot overflow themselves. With a = 5000 and b the largest value, max - b is 0, 5000 is above
// it, and the result is the largest value: an expiry that is never reached in practice.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return a + b;
}

} // namespace

PasskeyState::PasskeyState(const base::Clock& ticks) : _ticks(ticks)
{}

PasskeyState& PasskeyState::instance()
{
    // Declared before the state, so it is destroyed after it and the state's reference to it stays
    // valid to the end.
    static const UptimeClock clock;
    static PasskeyState state(clock);
    return state;
}

std::int64_t PasskeyState::nowTicks() const
{
    return _ticks.nowMs();
}

// The caller holds _mutex. The expiry itself is already too late: a session set at 1000 for 500 ms
// is valid at 1499 and over at 1500.
bool PasskeyState::isSessionValidLocked(std::int64_t now) const
{
    return !_sessionSlot.isEmpty() && now < _sessionExpiry;
}

void PasskeyState::setMainThreadAndMode(ThreadMessagePoster poster, bool passkeyMode)
{
    const std::lock_guard lock(_mutex);
    _mainThread = std::move(poster);
    _passkeyMode = passkeyMode;
}

bool PasskeyState::isPasskeyMode() const
{
    const std::lock_guard lock(_mutex);
    return _passkeyMode;
}

bool PasskeyState::hasPendingOperation() const
{
    const std::lock_guard lock(_mutex);
    // A completed operation stays in _pending until its waiter takes it, but no longer counts as
    // pending here.
    return _pending && !_pending->completed;
}

std::optional<QUuid> PasskeyState::pendingTransactionId() const
{
    const std::lock_guard lock(_mutex);
    if (!_pending || _pending->completed) {
        return std::nullopt;
    }
    return _pending->transactionId;
}

void PasskeyState::completePendingOperation(std::optional<QByteArray> responseJson, const QString& errorName)
{
    (void)completeIf(std::nullopt, std::move(responseJson), errorName);
}

bool PasskeyState::completeIf(const std::optional<QUuid>& transactionId, std::optional<QByteArray> responseJson,
                              const QString& errorName)
{
    ThreadMessagePoster poster;
    {
        const std::lock_guard lock(_mutex);
        // Without a transaction id whatever is pending matches; with one, a different id leaves
        // the operation untouched.
        if (!_pending || (transactionId && _pending->transactionId != *transactionId)) {
            return false;
        }
        if (_pending->completed) {
            // Answered already: the second completion changes nothing.
            return true;
        }
        _pending->completed = true;
        // A response wins over an error name given with it, and an empty one still counts as a
        // response.
        if (responseJson) {
            _pending->responseJson = std::move(*responseJson);
        } else {
            // Never left empty, because the waiter reads an empty error name as success.
            _pending->errorName = errorName.isEmpty() ? QString::fromLatin1(kErrorUnknown) : errorName;
        }
        _signalled = true;
        poster = _mainThread;
    }
    // Signalled and posted outside the lock: neither the waiter nor the loop
    // ever blocks on it.
    _completion.notify_all();
    if (poster) {
        poster(kMsgPasskeyClose);
    }
    return true;
}

void PasskeyState::cancelPendingOperation()
{
    completePendingOperation(std::nullopt, QString::fromLatin1(kErrorCancel));
}

bool PasskeyState::cancelPendingOperation(const QUuid& transactionId)
{
    // Checked and completed under one lock, so that a request parked meanwhile is
    // never cancelled by another request's transaction id.
    return completeIf(transactionId, std::nullopt, QString::fromLatin1(kErrorCancel));
}

bool PasskeyState::tryTakeBusy() noexcept
{
    bool expected = false;
    // Does not wait: false means another operation holds the flag. The strong form does not fail
    // spuriously, so no retry is needed.
    return _busy.compare_exchange_strong(expected, true);
}

void PasskeyState::releaseBusy() noexcept
{
    _busy.store(false);
}

ThreadMessagePoster PasskeyState::park(std::unique_ptr<PendingOperation> operation)
{
    const std::lock_guard lock(_mutex);
    _pending = std::move(operation);
    // Reset under the same lock that installs the operation, so the signal left by an earlier
    // request cannot end the wait for this one.
    _signalled = false;
    return _mainThread;
}

void PasskeyState::dropPendingOperation()
{
    const std::lock_guard lock(_mutex);
    _pending.reset();
}

bool PasskeyState::waitForCompletion(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(_mutex);
    // The flag is tested first, so an answer that came between park and this call is not missed.
    return _completion.wait_for(lock, timeout, [this]() { return _signalled; });
}

std::unique_ptr<PendingOperation> PasskeyState::takePendingOperation()
{
    const std::lock_guard lock(_mutex);
    // Leaves _pending empty, so a completion that arrives later finds nothing and changes nothing.
    return std::move(_pending);
}

void PasskeyState::post(std::uint32_t message) const
{
    ThreadMessagePoster poster;
    {
        const std::lock_guard lock(_mutex);
        poster = _mainThread;
    }
    if (poster) {
        poster(message);
    }
}

PluginLockStatus PasskeyState::lockStatus() const
{
    const std::int64_t now = nowTicks();
    const std::lock_guard lock(_mutex);
    return isSessionValidLocked(now) ? PluginLockStatus::Unlocked : PluginLockStatus::Locked;
}

std::optional<RequestSnapshot> PasskeyState::request() const
{
    const std::int64_t now = nowTicks();
    const std::lock_guard lock(_mutex);
    if (!_pending) {
        return std::nullopt;
    }
    // Fresh needs a valid session as well: with a lifetime of 1000 ms and a fresh time of 5000 ms,
    // it ends after 1000.
    return RequestSnapshot{_pending->isCreate, _pending->requestJson, _pending->clientDataHash,
                           isSessionValidLocked(now) && now < _freshExpiry};
}

std::optional<QString> PasskeyState::session() const
{
    const std::int64_t now = nowTicks();
    const std::lock_guard lock(_mutex);
    if (!isSessionValidLocked(now)) {
        return std::nullopt;
    }
    return _sessionSlot;
}

void PasskeyState::setSession(const QString& slot, std::int64_t ttlMs, std::int64_t freshMs)
{
    const std::int64_t now = nowTicks();
    const std::lock_guard lock(_mutex);
    _sessionSlot = slot;
    _sessionExpiry = saturatingAdd(now, ttlMs);
    // Zero or a negative time means not fresh from the start, since the up-time is not below 0.
    _freshExpiry = freshMs > 0 ? saturatingAdd(now, freshMs) : 0;
}

void PasskeyState::clearSession()
{
    const std::lock_guard lock(_mutex);
    // A zero expiry is enough to end the session; the slot name stays, unlike in clearIndex.
    _sessionExpiry = 0;
    _freshExpiry = 0;
}

void PasskeyState::clearIndex()
{
    const std::lock_guard lock(_mutex);
    _sessionSlot.clear();
    _sessionExpiry = 0;
    _freshExpiry = 0;
}

void PasskeyState::setVaultChanged()
{
    const std::lock_guard lock(_mutex);
    _vaultChanged = true;
}

bool PasskeyState::takeVaultChanged()
{
    const std::lock_guard lock(_mutex);
    // Read and reset in one step, so a change is reported to one caller, and several changes
    // before the call are reported as one.
    return std::exchange(_vaultChanged, false);
}

} // namespace runner::passkey
