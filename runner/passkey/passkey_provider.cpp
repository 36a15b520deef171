/*
 * Keeps the authenticator class registered from a thread of its own and gives the program one
 * object to start, stop and query it. The constructor builds a Shared block around the environment
 * the authenticator objects work with; startComThread hands it to a Worker, which registers the
 * class, may add the authenticator to the system, and then sleeps until stopComThread signals it.
 * Pending requests are not kept here: those calls go straight to PasskeyState. The system's
 * passkey functions are reached through the host's WebAuthnApi, which may be null and is checked
 * before use.
 */
#include "runner/passkey/passkey_provider.h"

#include <QDebug>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace runner::passkey {

namespace {

const char kTag[] = "[Passkey]";

} // namespace

// What the worker thread and the authenticator objects may still reach after the
// provider went (a thread that did not stop in time is left to end by itself).
struct PasskeyWorkerProvider::Shared
{
    // A plain reference, so the host has to outlive a detached worker as well, which still calls
    // it to revoke the class.
    AuthenticatorHost& host;
    std::shared_ptr<PluginEnvironment> environment;
    // Guards signingKey: a registration writes it on the worker or on a caller's thread, while an
    // operation may be reading it to verify a request.
    std::mutex keyMutex;
    // Empty until a registration in this run brings back a response; a later registration
    // overwrites it.
    std::optional<QByteArray> signingKey;

    Shared(AuthenticatorHost& h, PasskeyState& state, std::chrono::milliseconds timeout) : host(h)
    {
        // The interface pointer is taken once here, whereas the methods below ask the host again
        // on each call. The empty third member is the key lookup, which the provider's constructor
        // fills in afterwards.
        environment = std::make_shared<PluginEnvironment>(PluginEnvironment{state, h.webAuthnApi(), {}, timeout});
    }

    // The key this run was given at registration, else the one the system hands out.
    std::optional<QByteArray> operationSigningKey()
    {
        {
            // The inner scope releases the lock before the system is asked for its key, so a slow
            // call there does not hold up a registration that wants to store one.
            const std::lock_guard lock(keyMutex);
            if (signingKey) {
                return signingKey;
            }
        }
        WebAuthnApi* api = host.webAuthnApi();
        return api ? api->operationSigningPublicKey(authenticatorClsid()) : std::nullopt;
    }

    // Takes a successful state query as proof that the system knows the authenticator, whatever
    // the state's value. The caller's variable is written only on success, so its initial value
    // survives a failure.
    bool isAuthenticatorKnown(std::uint32_t* state = nullptr)
    {
        WebAuthnApi* api = host.webAuthnApi();
        std::uint32_t value = 0;
        if (!api || !succeeded(api->getAuthenticatorState(authenticatorClsid(), value))) {
            return false;
        }
        if (state) {
            *state = value;
        }
        return true;
    }

    HResult registerAuthenticator()
    {
        WebAuthnApi* api = host.webAuthnApi();
        if (!api) {
            return kENotImpl;
        }
        const AddAuthenticatorOptions options{QString::fromLatin1(kAuthenticatorName), authenticatorClsid(),
                                              QString::fromLatin1(kDefaultPluginRpId), authenticatorInfo()};
        std::optional<AddAuthenticatorResponse> response;
        const HResult result = api->addAuthenticator(options, response);
        // Success without a response leaves the stored key as it was; with none stored,
        // operationSigningKey falls back to the system's.
        if (succeeded(result) && response) {
            const std::lock_guard lock(keyMutex);
            signingKey = response->operationSigningPublicKey;
        }
        return result;
    }
};

// The thread that holds the class registration until it is told to stop.
class PasskeyWorkerProvider::Worker final
{
public:
    void run(std::shared_ptr<Shared> shared, std::shared_ptr<ClassFactory> factory)
    {
        const std::optional<std::uint64_t> cookie = shared->host.registerClassObject(authenticatorClsid(), factory);
        if (cookie) {
            PluginEnvironment& environment = *shared->environment;
            // Only an interactive run of an installed program adds itself to the
            // system; passkey mode was started by the system, which knows it.
            if (!environment.state.isPasskeyMode() && environment.api && shared->host.isPackaged() &&
                !shared->isAuthenticatorKnown()) {
                (void)shared->registerAuthenticator();
            }
            std::unique_lock lock(_mutex);
            // The condition is tested before sleeping, so a stop signalled while the class was
            // still being registered ends this wait at once.
            _stop.wait(lock, [this]() { return _stopSignalled; });
            // Released before the revoke, because waitFinished needs this mutex to return on time
            // even when the host is slow to revoke.
            lock.unlock();
            shared->host.revokeClassObject(*cookie);
        } else {
            // Expected where the system has no plug-in interface: nothing reaches us.
            qInfo().noquote() << kTag << "the authenticator class cannot be registered";
        }
        // Reached on both paths. After a failed registration the thread is finished too, and
        // stopComThread can join it without using up its wait.
        const std::lock_guard lock(_mutex);
        _finished = true;
        _done.notify_all();
    }

    void signalStop()
    {
        const std::lock_guard lock(_mutex);
        _stopSignalled = true;
        _stop.notify_all();
    }

    [[nodiscard]] bool waitFinished(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(_mutex);
        return _done.wait_for(lock, timeout, [this]() { return _finished; });
    }

    // Started, joined and detached by the provider. It must be joined or detached before the
    // Worker is destroyed, since destroying a joinable std::thread terminates the program.
    std::thread thread;

private:
    std::mutex _mutex;
    std::condition_variable _stop;
    std::condition_variable _done;
    // Both flags are guarded by _mutex and only ever turn true, so a Worker serves a single run.
    bool _stopSignalled = false;
    bool _finished = false;
};

PasskeyWorkerProvider::PasskeyWorkerProvider(AuthenticatorHost& host, PasskeyState& state)
    : PasskeyWorkerProvider(host, state, Timing{})
{}

PasskeyWorkerProvider::PasskeyWorkerProvider(AuthenticatorHost& host, PasskeyState& state, Timing timing)
    : _host(host), _state(state), _shared(std::make_shared<Shared>(host, state, timing.operationTimeout)),
      _stopWait(timing.stopWait)
{
    // Weak because the lookup is stored in the environment that Shared itself owns: a strong
    // pointer would close a cycle and neither would be freed. Once Shared is gone the lookup gives
    // no key, and handlePluginOperation refuses the request.
    std::weak_ptr<Shared> weak = _shared;
    _shared->environment->operationSigningKey = [weak]() -> std::optional<QByteArray> {
        const std::shared_ptr<Shared> shared = weak.lock();
        return shared ? shared->operationSigningKey() : std::nullopt;
    };
}

PasskeyWorkerProvider::~PasskeyWorkerProvider()
{
    stopComThread();
}

void PasskeyWorkerProvider::setMainThreadAndMode(ThreadMessagePoster poster, bool passkeyMode)
{
    _state.setMainThreadAndMode(std::move(poster), passkeyMode);
}

void PasskeyWorkerProvider::startComThread()
{
    if (_started) {
        return;
    }
    // Stays true after stopComThread, so a stopped provider does not start a second thread.
    _started = true;
    _worker = std::make_shared<Worker>();
    auto factory = std::make_shared<ClassFactory>(_shared->environment);
    // The thread owns copies of all three pointers, which is what allows it to go on after the
    // provider is destroyed.
    _worker->thread = std::thread([worker = _worker, shared = _shared, factory]() { worker->run(shared, factory); });
}

void PasskeyWorkerProvider::stopComThread()
{
    if (!_worker) {
        return;
    }
    _worker->signalStop();
    if (_worker->waitFinished(_stopWait)) {
        _worker->thread.join();
    } else {
        // Shutdown goes on; the thread holds what it needs and ends by itself.
        qWarning().noquote() << kTag << "the provider's thread did not stop in time";
        // The handle must not stay joinable when the Worker goes. The thread's own reference keeps
        // the Worker's mutex and conditions alive until run returns.
        _worker->thread.detach();
    }
    // Makes a second stop, such as the destructor's after an explicit one, return at the top.
    _worker.reset();
}

bool PasskeyWorkerProvider::hasPendingOperation() const
{
    return _state.hasPendingOperation();
}

std::optional<QUuid> PasskeyWorkerProvider::pendingTransactionId() const
{
    return _state.pendingTransactionId();
}

void PasskeyWorkerProvider::cancelPendingOperation()
{
    _state.cancelPendingOperation();
}

void PasskeyWorkerProvider::cancelPendingOperation(const QUuid& transactionId)
{
    (void)_state.cancelPendingOperation(transactionId);
}

std::unique_ptr<PasskeyChannel> PasskeyWorkerProvider::createChannel(engine::Messenger& messenger)
{
    return std::make_unique<PasskeyMethodChannel>(messenger, _state, *this);
}

HResult PasskeyWorkerProvider::syncCredentials(const QList<IndexRecord>& records)
{
    WebAuthnApi* api = _host.webAuthnApi();
    if (!api || !_shared->isAuthenticatorKnown()) {
        return kSyncNothingDone;
    }
    const QUuid clsid = authenticatorClsid();
    // The system's list is replaced as a whole: everything is removed, then the current records
    // are added. The result of the removal is returned only when there is nothing to add. With
    // three records, one of them without a credential id, two are sent and the caller gets the
    // result of addCredentials.
    HResult result = api->removeAllCredentials(clsid);
    QList<PluginCredentialDetails> details;
    for (const IndexRecord& record : records) {
        if (record.credentialId.isEmpty()) {
            continue;
        }
        details.append(PluginCredentialDetails{record.credentialId, record.rpId,
                                               record.rpName.isEmpty() ? record.rpId : record.rpName, record.userHandle,
                                               record.userName, record.displayName});
    }
    if (!details.isEmpty()) {
        result = api->addCredentials(clsid, details);
    }
    return result;
}

bool PasskeyWorkerProvider::isProviderSupported()
{
    return _host.webAuthnApi() && _host.isPackaged();
}

bool PasskeyWorkerProvider::isDefaultProvider()
{
    std::uint32_t state = 0;
    // A failed query and a known authenticator in some other state both count as not being the
    // default.
    return _shared->isAuthenticatorKnown(&state) && state == kAuthenticatorStateEnabled;
}

QString PasskeyWorkerProvider::openProviderSettings(bool deferPane)
{
    const QString settings = QStringLiteral("settings");
    const QString rejected = QStringLiteral("rejected");
    if (!isProviderSupported()) {
        return rejected;
    }
    if (!isAuthenticatorKnown()) {
        (void)registerAuthenticator();
    }
    // With deferPane the answer "settings" comes before anything is opened, and the caller shows
    // the pane later through openProviderPane. The outcome of the registration above does not
    // change the answer.
    if (deferPane) {
        return settings;
    }
    return _host.openUri(QString::fromLatin1(kPasskeySettingsUri)) ? settings : rejected;
}

bool PasskeyWorkerProvider::openProviderPane()
{
    return _host.openUri(QString::fromLatin1(kPasskeySettingsUri));
}

bool PasskeyWorkerProvider::isAuthenticatorKnown()
{
    return _shared->isAuthenticatorKnown();
}

HResult PasskeyWorkerProvider::registerAuthenticator()
{
    return _shared->registerAuthenticator();
}

} // namespace runner::passkey
