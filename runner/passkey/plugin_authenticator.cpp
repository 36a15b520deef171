/*
 * Answers the system's passkey calls by handing them to the application and waiting for its reply.
 * Creating and asserting share handlePluginOperation, which verifies the signature, takes the busy
 * flag, turns the request into JSON, parks it in PasskeyState and posts the open message.
 * waitAndAnswer then blocks the calling thread until completion or timeout and encodes the
 * outcome. cancelOperation has to come in on another thread, and ends that wait through the same
 * state.
 */
#include "runner/passkey/plugin_authenticator.h"

#include "base/crypto.h"
#include "runner/passkey/passkey_encoding.h"

namespace runner::passkey {

namespace {

// Clears the busy flag on every way out.
class BusyGuard final
{
public:
    explicit BusyGuard(PasskeyState& state) : _state(state) {}
    // Releases without checking, so a guard may be made only after tryTakeBusy returned true;
    // otherwise it would clear the flag of a running operation.
    ~BusyGuard() { _state.releaseBusy(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    PasskeyState& _state;
};

} // namespace

HResult resultForErrorName(const QString& name)
{
    struct Entry
    {
        const char* name;
        HResult result;
    };
    static constexpr Entry kTable[] = {
        {kErrorCancel, kNteUserCancelled}, {"InvalidStateError", kNteExists}, {"NotSupportedError", kNteNotSupported},
        {"NotAllowedError", kNteNotFound}, {"SecurityError", kNtePerm},
    };
    // Names must match exactly, case included. A name outside the table, "unknown" among them,
    // ends as kEFail.
    for (const Entry& entry : kTable) {
        if (name == QLatin1String(entry.name)) {
            return entry.result;
        }
    }
    return kEFail;
}

HResult PluginAuthenticator::makeCredential(const OperationRequest* request, OperationResponse* response)
{
    return handlePluginOperation(true, request, response);
}

HResult PluginAuthenticator::getAssertion(const OperationRequest* request, OperationResponse* response)
{
    return handlePluginOperation(false, request, response);
}

HResult PluginAuthenticator::handlePluginOperation(bool isCreate, const OperationRequest* request,
                                                   OperationResponse* response)
{
    if (!response) {
        return kEInvalidArg;
    }
    // Emptied before the other checks, so a failing call does not leave earlier bytes in the
    // caller's response.
    response->encodedResponse.clear();
    WebAuthnApi* api = _environment->api;
    if (!request || !api || request->requestType != kRequestTypeCtap2Cbor) {
        return kEInvalidArg;
    }
    // Only what the system signed is decoded: anyone else reaching the class
    // must not open a window or learn anything.
    const std::optional<QByteArray> key =
        _environment->operationSigningKey ? _environment->operationSigningKey() : std::nullopt;
    // A missing key, a missing signature and a wrong one give the same result. This stands before
    // tryTakeBusy, so a call that fails it neither occupies the flag nor finds out that it is
    // taken.
    if (!key || request->requestSignature.isEmpty() ||
        !base::crypto::p256VerifyDer(*key, request->encodedRequest, request->requestSignature)) {
        return kNteBadSignature;
    }
    PasskeyState& state = _environment->state;
    // Refused, not queued: there is one pending slot, and park would replace the request already
    // waiting in it.
    if (!state.tryTakeBusy()) {
        return kErrorBusy;
    }
    // Lives until waitAndAnswer has returned, so the flag covers the whole wait and the encoding.
    const BusyGuard busy(state);

    auto operation = std::make_unique<PendingOperation>();
    operation->isCreate = isCreate;
    operation->transactionId = request->transactionId;
    if (isCreate) {
        DecodedMakeCredentialRequest decoded;
        const HResult decodedResult = api->decodeMakeCredentialRequest(request->encodedRequest, decoded);
        if (!succeeded(decodedResult)) {
            return decodedResult;
        }
        operation->requestJson = buildCreateRequestJson(decoded);
        operation->clientDataHash = decoded.clientDataHash;
    } else {
        DecodedGetAssertionRequest decoded;
        const HResult decodedResult = api->decodeGetAssertionRequest(request->encodedRequest, decoded);
        if (!succeeded(decodedResult)) {
            return decodedResult;
        }
        operation->requestJson = buildGetRequestJson(decoded);
        operation->clientDataHash = decoded.clientDataHash;
        // Kept with the operation because the decoded request ends with this block, while
        // encodeAssertionResponse needs the fact after the wait.
        operation->allowListGiven = !decoded.allowList.isEmpty();
    }

    // Parked before the open message goes out, so that the window finds the request when it asks
    // for it.
    const ThreadMessagePoster mainThread = state.park(std::move(operation));
    // Without a poster no window can open, and waiting would only run into the timeout.
    if (!mainThread) {
        state.dropPendingOperation();
        return kEUnexpected;
    }
    mainThread(kMsgPasskeyOpen);
    return waitAndAnswer(isCreate, *response);
}

HResult PluginAuthenticator::waitAndAnswer(bool isCreate, OperationResponse& response)
{
    PasskeyState& state = _environment->state;
    const bool signalled = state.waitForCompletion(_environment->timeout);
    // Taken whether or not the signal came, so the slot is empty before the busy flag is released
    // and a late answer has no effect.
    const std::unique_ptr<PendingOperation> operation = state.takePendingOperation();
    if (signalled && operation && operation->completed) {
        if (!operation->errorName.isEmpty()) {
            return resultForErrorName(operation->errorName);
        }
        return isCreate ? encodeAttestationResponse(*_environment->api, operation->responseJson, response)
                        : encodeAssertionResponse(*_environment->api, operation->responseJson,
                                                  operation->allowListGiven, response);
    }
    // Nobody answered: the window must not stay open for a request that is gone.
    state.post(kMsgPasskeyClose);
    // A timeout looks to the system like a cancellation by the user.
    return kNteUserCancelled;
}

HResult PluginAuthenticator::cancelOperation(const CancelOperationRequest* request)
{
    if (!request) {
        return kEInvalidArg;
    }
    // An operation that is already completed but not yet taken still gives success, and its answer
    // stays as it was. kNteNotFound means nothing is pending or the id belongs to another request.
    return _environment->state.cancelPendingOperation(request->transactionId) ? kSOk : kNteNotFound;
}

HResult PluginAuthenticator::getLockStatus(PluginLockStatus* status)
{
    if (!status) {
        return kEInvalidArg;
    }
    *status = _environment->state.lockStatus();
    return kSOk;
}

std::shared_ptr<PluginAuthenticator> ClassFactory::createInstance() const
{
    // Every object shares the one environment, so the busy flag and the pending slot hold across
    // all instances.
    return std::make_shared<PluginAuthenticator>(_environment);
}

} // namespace runner::passkey
