#pragma once

#include "runner/passkey/webauthn_plugin_types.h"

#include <QByteArray>
#include <QByteArrayView>

// The CTAP2 CBOR that the host exchanges with this authenticator: the request
// parameter maps of authenticatorMakeCredential and authenticatorGetAssertion
// (without the command byte) in, the response maps (without the status byte)
// out. Requests are outside input: bounded, strictly read, refused whole.
namespace runner::passkey {

inline constexpr qsizetype kMaxEncodedRequestBytes = 256 * 1024;
inline constexpr qsizetype kMaxCredentialListEntries = 256;
inline constexpr qsizetype kMaxCredentialIdBytes = 1023;
inline constexpr qsizetype kMaxTextBytes = 4096;
inline constexpr qsizetype kMaxUserIdBytes = 64;
inline constexpr qsizetype kClientDataHashBytes = 32;

// kSOk, or kInvalidData for anything malformed: not one map, a duplicate key,
// indefinite lengths, bytes after the map, a bound passed, a required member
// missing or of the wrong type. `out` is filled only on success.
[[nodiscard]] HResult decodeMakeCredentialRequest(QByteArrayView encoded, DecodedMakeCredentialRequest& out);
[[nodiscard]] HResult decodeGetAssertionRequest(QByteArrayView encoded, DecodedGetAssertionRequest& out);

// Canonical CBOR: definite lengths, shortest heads, map keys in CTAP2's order.
[[nodiscard]] HResult encodeMakeCredentialResponse(const CredentialAttestation& attestation, QByteArray& out);
[[nodiscard]] HResult encodeGetAssertionResponse(const GetAssertionResponse& response, QByteArray& out);

} // namespace runner::passkey
