#pragma once

#include "runner/passkey/webauthn_plugin_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace runner::passkey {

class WebAuthnApi;

// The request texts the application reads through "getRequest": compact JSON in
// UTF-8, members in a fixed order. They cannot fail: missing parts become empty
// texts or empty lists.
[[nodiscard]] QByteArray buildCreateRequestJson(const DecodedMakeCredentialRequest& request);
[[nodiscard]] QByteArray buildGetRequestJson(const DecodedGetAssertionRequest& request);

// The application's response JSON turned into the system's structures and handed
// to the encoder. E_FAIL for a response that cannot be read; the encoder's own
// failure passes on unchanged.
[[nodiscard]] HResult encodeAttestationResponse(WebAuthnApi& api, QByteArrayView json, OperationResponse& out);
[[nodiscard]] HResult encodeAssertionResponse(WebAuthnApi& api, QByteArrayView json, bool allowListGiven,
                                              OperationResponse& out);

// The attestation object's "authData" byte string; none for anything but the
// application's small form (text keys, text or empty-map values before it).
[[nodiscard]] std::optional<QByteArray> extractAuthData(QByteArrayView cbor);

// base64url without padding.
[[nodiscard]] QByteArray base64UrlEncode(QByteArrayView bytes);
// Both alphabets, padding optional, stopping at the first "="; none for any other
// character, white space included.
[[nodiscard]] std::optional<QByteArray> base64UrlDecode(QByteArrayView text);

// JSON string escaping of UTF-8 bytes; multi-byte sequences pass unchanged.
[[nodiscard]] QByteArray jsonEscape(QByteArrayView text);
[[nodiscard]] QByteArray jsonQuote(QByteArrayView text);
// The raw value of the first `"key":"` in the application's compact JSON, not
// unescaped; none without it or without its closing quotation mark.
[[nodiscard]] std::optional<QByteArray> jsonGetString(QByteArrayView json, QByteArrayView key);

// UTF-16 to UTF-8; text with an unpaired surrogate becomes the empty string.
[[nodiscard]] QByteArray wideToUtf8(QStringView text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
[[nodiscard]] QString utf8ToWide(QByteArrayView text);

} // namespace runner::passkey
