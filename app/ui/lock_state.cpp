/*
 * Counts the lock screens shown and emits visibleCountChanged each time the count is set; the
 * waits and the guarded operations below are listeners on that signal. A screen comes in through
 * present() and leaves through its Presence, which also drops the pending relock decision. runFlow
 * publishes a prompt as the shared flow context, starts the current screen's biometric attempt,
 * and settles when the prompt is cancelled or the count reaches 0.
 */
#include "app/ui/lock_state.h"

#include <QCoreApplication>
#include <QPromise>

namespace app {

QString lockFlowKindText(LockFlowKind kind)
{
    switch (kind) {
    case LockFlowKind::pairing:
        return QStringLiteral("LockFlowKind.pairing");
    case LockFlowKind::fileDrop:
        return QStringLiteral("LockFlowKind.fileDrop");
    case LockFlowKind::signIn:
        return QStringLiteral("LockFlowKind.signIn");
    case LockFlowKind::dataRequest:
        return QStringLiteral("LockFlowKind.dataRequest");
    }
    return {};
}

// ---------------------------------------------------------------- presence

LockState::Presence::Presence(LockState& state, std::function<QFuture<void>()> tryBiometrics)
    : _state(&state), _tryBiometrics(std::move(tryBiometrics))
{}

LockState::Presence::~Presence()
{
    release();
}

void LockState::Presence::release()
{
    if (_released) {
        return;
    }
    // Set before the work below, so that a listener of the count which releases this presence
    // again stops at the check above and the count is lowered only once.
    _released = true;
    if (!_state) {
        return;
    }
    _state->_pendingRelockVerdict.reset();
    // An older screen may go after a newer one became current; the newer one's pointer then stays.
    if (_state->_current == this) {
        _state->_current = nullptr;
    }
    // Last, because listeners run inside this call and must find the decision and the current
    // pointer already cleared.
    _state->setVisibleCount(_state->_visibleCount - 1);
}

// ---------------------------------------------------------------- state

LockState::LockState(QObject* parent) : QObject(parent)
{}

LockState::~LockState()
{
    // A presence that outlives the state finds it gone and releases nothing.
}

std::unique_ptr<LockState::Presence> LockState::present(bool silent, std::function<QFuture<void>()> tryBiometrics)
{
    std::unique_ptr<Presence> presence(new Presence(*this, std::move(tryBiometrics)));
    _current = presence.get();
    // With countAhead the count is already 1; a silent screen leaves it at 1 and its release
    // brings it to 0.
    if (!silent) {
        setVisibleCount(_visibleCount + 1);
    }
    return presence;
}

void LockState::countAhead()
{
    setVisibleCount(_visibleCount + 1);
}

void LockState::setVisibleCount(int count)
{
    // The signal goes out even when the clamped value is the old one, so listeners must test the
    // count and not assume a change.
    _visibleCount = count > 0 ? count : 0;
    emit visibleCountChanged(_visibleCount);
}

void LockState::setFlowContext(std::shared_ptr<const LockFlowContext> context)
{
    _flowContext = std::move(context);
    emit flowContextChanged();
}

void LockState::clearFlowContext(const std::shared_ptr<const LockFlowContext>& own)
{
    // Compares the pointer, not the content: two prompts with equal texts are still different
    // operations.
    if (_flowContext && _flowContext == own) {
        setFlowContext(nullptr);
    }
}

QFuture<bool> LockState::lockedAfterVerdict()
{
    if (!_pendingRelockVerdict) {
        return QtFuture::makeReadyFuture(isVisible());
    }
    // The continuation takes the future itself rather than its bool, so a decision that ended in
    // an exception still reaches it. A state destroyed meanwhile answers false.
    QPointer<LockState> self(this);
    // The application object outlives the state; a failed decision still counts as decided.
    return QFuture<bool>(*_pendingRelockVerdict).then(QCoreApplication::instance(), [self](QFuture<bool> /*decided*/) {
        return self && self->isVisible();
    });
}

QFuture<void> LockState::waitUntilUnlocked()
{
    return waitVisibleCount([](int count) { return count == 0; });
}

QFuture<void> LockState::waitUntilVisible()
{
    return waitVisibleCount([](int count) { return count > 0; });
}

QFuture<void> LockState::waitVisibleCount(const std::function<bool(int)>& test)
{
    if (test(_visibleCount)) {
        return QtFuture::makeReadyFuture();
    }
    struct Waiter
    {
        QPromise<void> done;
        QMetaObject::Connection connection;
    };
    auto waiter = std::make_shared<Waiter>();
    waiter->done.start();
    QFuture<void> future = waiter->done.future();
    // The connection owns the waiter: when the state goes first, the promise is
    // dropped and the future ends cancelled.
    waiter->connection = connect(this, &LockState::visibleCountChanged, this, [waiter, test](int count) {
        // finish() can run continuations at once, and one that changes the count comes back here
        // before the disconnect; the isFinished test prevents a second finish.
        if (test(count) && !waiter->done.future().isFinished()) {
            waiter->done.finish();
            QObject::disconnect(waiter->connection);
        }
    });
    return future;
}

std::optional<QFuture<void>> LockState::tryBiometricsNow()
{
    if (!_current || !_current->_tryBiometrics) {
        return std::nullopt;
    }
    return _current->_tryBiometrics();
}

QFuture<bool> LockState::runFlow(const FlowBuilder& builder)
{
    if (_visibleCount < 1) {
        return QtFuture::makeReadyFuture(false);
    }
    struct Flow
    {
        QPromise<bool> answer;
        bool settled = false;
        QMetaObject::Connection unlocked;
        std::shared_ptr<const LockFlowContext> context;
    };
    auto flow = std::make_shared<Flow>();
    flow->answer.start();
    QFuture<bool> answer = flow->answer.future();
    QPointer<LockState> self(this);
    // The flow holds the context, whose cancel callback holds settle; a strong pointer there would
    // close a cycle and the flow would never be freed.
    const std::weak_ptr<Flow> weak = flow;
    auto settle = [self, weak](bool cancelled) {
        // Keeps the flow alive to the end of this call, since the disconnect below drops the
        // listener's own reference.
        const std::shared_ptr<Flow> f = weak.lock();
        if (!f || f->settled) {
            return;
        }
        f->settled = true;
        QObject::disconnect(f->unlocked);
        if (self) {
            self->clearFlowContext(f->context);
        }
        f->answer.addResult(cancelled);
        f->answer.finish();
    };
    // The cancel callback holds the flow only weakly: a prompt kept by someone
    // else after the flow ended does nothing.
    flow->context = std::make_shared<const LockFlowContext>(builder([settle]() { settle(true); }));
    // The count's listener owns the flow until it has settled.
    flow->unlocked = connect(this, &LockState::visibleCountChanged, this, [flow, settle](int count) {
        if (count == 0) {
            settle(false);
        }
    });
    // The listener is connected before this point, so an attempt that unlocks at once still
    // settles the flow with false.
    setFlowContext(flow->context);
    tryBiometricsNow();
    return answer;
}

} // namespace app
