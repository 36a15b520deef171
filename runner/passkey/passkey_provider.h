#pragma once

#include "runner/native_services.h"
#include "runner/passkey/authenticator_transport.h"
#include "runner/passkey/passkey_channel.h"
#include "runner/passkey/passkey_state.h"
#include "runner/passkey/plugin_authenticator.h"

#include <chrono>
#include <memory>

namespace runner::passkey {

// The passkey provider of the program: a worker thread that keeps the
// authenticator class registered with the host while the program runs, the
// authenticator objects the host calls on its own threads, and the channel each
// engine window opens over the shared state.
class PasskeyWorkerProvider final : public PasskeyProvider, public ProviderServices
{
public:
    struct Timing
    {
        std::chrono::milliseconds operationTimeout = kOperationTimeout;
        std::chrono::milliseconds stopWait = kComThreadStopWait;
    };

    // `host` lives until the process ends.
    PasskeyWorkerProvider(AuthenticatorHost& host, PasskeyState& state);
    PasskeyWorkerProvider(AuthenticatorHost& host, PasskeyState& state, Timing timing);
    ~PasskeyWorkerProvider() override;

    void setMainThreadAndMode(ThreadMessagePoster poster, bool passkeyMode) override;
    // Once per provider; later calls do nothing.
    void startComThread() override;
    void stopComThread() override;
    [[nodiscard]] bool hasPendingOperation() const override;
    [[nodiscard]] std::optional<QUuid> pendingTransactionId() const override;
    void cancelPendingOperation() override;
    void cancelPendingOperation(const QUuid& transactionId) override;
    [[nodiscard]] std::unique_ptr<PasskeyChannel> createChannel(engine::Messenger& messenger) override;

    [[nodiscard]] HResult syncCredentials(const QList<IndexRecord>& records) override;
    [[nodiscard]] bool isProviderSupported() override;
    [[nodiscard]] bool isDefaultProvider() override;
    [[nodiscard]] QString openProviderSettings(bool deferPane) override;
    [[nodiscard]] bool openProviderPane() override;

    [[nodiscard]] bool isAuthenticatorKnown();
    // Adds the authenticator to the system and keeps the operation-signing key.
    [[nodiscard]] HResult registerAuthenticator();

private:
    class Worker;
    struct Shared;

    AuthenticatorHost& _host;
    PasskeyState& _state;
    std::shared_ptr<Shared> _shared;
    std::shared_ptr<Worker> _worker;
    std::chrono::milliseconds _stopWait;
    bool _started = false;
};

} // namespace runner::passkey
