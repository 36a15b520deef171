#pragma once

#include "runner/passkey/authenticator_transport.h"
#include "runner/passkey/passkey_state.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace runner::passkey {

// How long a request waits for the application's answer.
inline constexpr std::chrono::milliseconds kOperationTimeout{300000};

// What every authenticator object of the process works with. Shared, so that an
// object the host still holds never outlives it.
struct PluginEnvironment
{
    PasskeyState& state;
    // The plug-in library; nullptr when the system has none.
    WebAuthnApi* api = nullptr;
    // The key that signs the system's operation requests; none when unknown.
    std::function<std::optional<QByteArray>()> operationSigningKey;
    std::chrono::milliseconds timeout = kOperationTimeout;
};

// The authenticator object the host activates; its operations run on the host's
// threads, several at once.
class PluginAuthenticator final
{
public:
    explicit PluginAuthenticator(std::shared_ptr<const PluginEnvironment> environment)
        : _environment(std::move(environment))
    {}

    [[nodiscard]] HResult makeCredential(const OperationRequest* request, OperationResponse* response);
    [[nodiscard]] HResult getAssertion(const OperationRequest* request, OperationResponse* response);
    [[nodiscard]] HResult cancelOperation(const CancelOperationRequest* request);
    [[nodiscard]] HResult getLockStatus(PluginLockStatus* status);

private:
    [[nodiscard]] HResult handlePluginOperation(bool isCreate, const OperationRequest* request,
                                                OperationResponse* response);
    [[nodiscard]] HResult waitAndAnswer(bool isCreate, OperationResponse& response);

    std::shared_ptr<const PluginEnvironment> _environment;
};

// The class object: one per provider, stateless, making authenticator objects.
class ClassFactory final
{
public:
    explicit ClassFactory(std::shared_ptr<const PluginEnvironment> environment) : _environment(std::move(environment))
    {}
    [[nodiscard]] std::shared_ptr<PluginAuthenticator> createInstance() const;

private:
    std::shared_ptr<const PluginEnvironment> _environment;
};

// The result for the error name the application failed with.
[[nodiscard]] HResult resultForErrorName(const QString& name);

} // namespace runner::passkey
