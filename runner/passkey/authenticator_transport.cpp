/*
 * Supplies the default decoding and encoding of WebAuthnApi by passing each call, with its
 * HResult, through to the codec function of the same name. A host can override each step
 * separately.
 */
#include "runner/passkey/authenticator_transport.h"

#include "runner/passkey/ctap_codec.h"

namespace runner::passkey {

WebAuthnApi::~WebAuthnApi() = default;
AuthenticatorHost::~AuthenticatorHost() = default;

HResult WebAuthnApi::decodeMakeCredentialRequest(QByteArrayView encoded, DecodedMakeCredentialRequest& out)
{
    // The qualifier is needed: the bare name would find this member first and recurse without end.
    return passkey::decodeMakeCredentialRequest(encoded, out);
}

HResult WebAuthnApi::decodeGetAssertionRequest(QByteArrayView encoded, DecodedGetAssertionRequest& out)
{
    return passkey::decodeGetAssertionRequest(encoded, out);
}

HResult WebAuthnApi::encodeMakeCredentialResponse(const CredentialAttestation& attestation, QByteArray& out)
{
    return passkey::encodeMakeCredentialResponse(attestation, out);
}

HResult WebAuthnApi::encodeGetAssertionResponse(const GetAssertionResponse& response, QByteArray& out)
{
    return passkey::encodeGetAssertionResponse(response, out);
}

} // namespace runner::passkey
