/*
 * Converts between the decoded CTAP structs and the JSON text used for passkey requests and
 * responses. Requests go out through the two build functions, which assemble JSON by hand from
 * quoted strings and base64url text. Responses come back through the two encode functions, which
 * pick members out of the JSON, decode them and let WebAuthnApi produce the final bytes. For a new
 * credential the authenticator data first has to be dug out of a CBOR attestation object, which
 * CborScanner walks. The helpers report bad input as an empty optional, and the encode functions
 * turn that into kEFail.
 */
#include "runner/passkey/passkey_encoding.h"

#include "runner/passkey/authenticator_transport.h"

#include <array>
#include <cstdint>

namespace runner::passkey {

namespace {

// The position of a character is its six-bit value. The last two are the URL variants of '+' and
// '/'.
constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr QByteArrayView kAuthDataKey = "authData";

// CBOR keeps the major type in the top three bits of an item's first byte; these are the kinds
// that extractAuthData tells apart.
constexpr std::uint8_t kMajorByteString = 2;
constexpr std::uint8_t kMajorTextString = 3;
constexpr std::uint8_t kMajorMap = 5;

// The value is escaped but the name is written as it stands, so names must be plain literals.
// Commas between members are left to the caller.
void appendMember(QByteArray& out, const char* name, QByteArrayView value)
{
    out += '"';
    out += name;
    out += "\":";
    out += jsonQuote(value);
}

void appendCredentialList(QByteArray& out, const QList<CredentialDescriptor>& list)
{
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        // The credentials' own type is not carried: every one is a public key.
        out += '{';
        appendMember(out, "type", kCredentialTypePublicKey);
        out += ',';
        // For an id of the bytes 01 02 03 this writes "id":"AQID".
        appendMember(out, "id", base64UrlEncode(list[i].id));
        out += '}';
    }
    out += ']';
}

// Prefers the UTF-8 form that came with the request and converts the wide one only when that is
// empty.
QByteArray rpIdOf(const QByteArray& utf8, QStringView wide)
{
    return !utf8.isEmpty() ? utf8 : wideToUtf8(wide);
}

// A forward reader of the few CBOR heads the attestation object may hold.
class CborScanner final
{
public:
    explicit CborScanner(QByteArrayView bytes) : _bytes(bytes) {}

    // Major type and argument of the next head; none when it cannot be read or
    // is of another kind than a definite length of at most 4 argument bytes.
    [[nodiscard]] std::optional<std::pair<std::uint8_t, std::uint64_t>> head()
    {
        if (_pos >= _bytes.size()) {
            return std::nullopt;
        }
        const auto first = static_cast<std::uint8_t>(_bytes[_pos++]);
        // For 0x58 this gives major type 2 and info 24: a byte string whose length is in the
        // following byte.
        const std::uint8_t major = first >> 5;
        const std::uint8_t info = first & 0x1F;
        if (info < 24) {
            return std::make_pair(major, std::uint64_t{info});
        }
        int width = 0;
        switch (info) {
        case 24:
            width = 1;
            break;
        case 25:
            width = 2;
            break;
        case 26:
            width = 4;
            break;
        // 27 would announce an eight-byte argument, 28 to 30 are reserved and 31 means an
        // indefinite length; none of them is accepted.
        default:
            return std::nullopt;
        }
        if (_bytes.size() - _pos < width) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            // Arguments are big-endian: the bytes 01 00 give 1 << 8 | 0 = 256.
            value = (value << 8) | static_cast<std::uint8_t>(_bytes[_pos++]);
        }
        return std::make_pair(major, value);
    }

    // The next `length` bytes; none when they run past the end.
    [[nodiscard]] std::optional<QByteArrayView> take(std::uint64_t length)
    {
        // Compares against what is left instead of adding `length` to _pos, since a huge length
        // from the input could overflow the sum. _pos never passes the end, so the difference is
        // not negative.
        if (length > static_cast<std::uint64_t>(_bytes.size() - _pos)) {
            return std::nullopt;
        }
        // A view into the scanned bytes, not a copy: it is valid only as long as the input is.
        const QByteArrayView out = _bytes.sliced(_pos, static_cast<qsizetype>(length));
        _pos += static_cast<qsizetype>(length);
        return out;
    }

private:
    QByteArrayView _bytes;
    qsizetype _pos = 0;
};

// A missing member and one that is not valid base64 both give no value; callers cannot tell them
// apart.
std::optional<QByteArray> decodedMember(QByteArrayView json, QByteArrayView key)
{
    const std::optional<QByteArray> text = jsonGetString(json, key);
    if (!text) {
        return std::nullopt;
    }
    return base64UrlDecode(*text);
}

} // namespace

// Each member is written even when the request has no relying party or user; its value is then an
// empty string, so the shape of the JSON stays the same.
QByteArray buildCreateRequestJson(const DecodedMakeCredentialRequest& request)
{
    const QByteArray rpId = request.rp ? rpIdOf(request.rpIdUtf8, request.rp->id) : rpIdOf(request.rpIdUtf8, {});
    const QByteArray rpName = request.rp ? wideToUtf8(request.rp->name) : QByteArray();
    QByteArray out;
    // Only an estimate to avoid repeated growth; longer content still fits.
    out.reserve(256 + request.excludeList.size() * 96);
    out += "{\"rp\":{";
    appendMember(out, "id", rpId);
    out += ',';
    appendMember(out, "name", rpName);
    out += "},\"user\":{";
    appendMember(out, "id", request.user ? base64UrlEncode(request.user->id) : QByteArray());
    out += ',';
    appendMember(out, "name", request.user ? wideToUtf8(request.user->name) : QByteArray());
    out += ',';
    appendMember(out, "displayName", request.user ? wideToUtf8(request.user->displayName) : QByteArray());
    out += "},";
    // The request carries a hash of the client data and not the challenge itself, so the hash is
    // what travels under this name.
    appendMember(out, "challenge", base64UrlEncode(request.clientDataHash));
    out += ",\"pubKeyCredParams\":[";
    for (qsizetype i = 0; i < request.credentialParameters.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += '{';
        appendMember(out, "type", wideToUtf8(request.credentialParameters[i].type));
        // The algorithm is a JSON number and so goes without quotes, which is why appendMember is
        // not used.
        out += ",\"alg\":";
        out += QByteArray::number(static_cast<qlonglong>(request.credentialParameters[i].alg));
        out += '}';
    }
    out += "],\"excludeCredentials\":";
    appendCredentialList(out, request.excludeList);
    out += '}';
    return out;
}

QByteArray buildGetRequestJson(const DecodedGetAssertionRequest& request)
{
    QByteArray out;
    out.reserve(128 + request.allowList.size() * 96);
    out += '{';
    appendMember(out, "rpId", rpIdOf(request.rpIdUtf8, request.rpId));
    out += ',';
    appendMember(out, "challenge", base64UrlEncode(request.clientDataHash));
    out += ",\"allowCredentials\":";
    appendCredentialList(out, request.allowList);
    out += '}';
    return out;
}

HResult encodeAttestationResponse(WebAuthnApi& api, QByteArrayView json, OperationResponse& out)
{
    const std::optional<QByteArray> attestationObject = decodedMember(json, "attestationObject");
    const std::optional<QByteArray> authData = attestationObject ? extractAuthData(*attestationObject) : std::nullopt;
    // One test covers the three ways to fail: member missing, text not decodable, or no
    // authenticator data found in the object.
    if (!authData) {
        return kEFail;
    }
    CredentialAttestation attestation;
    attestation.format = QLatin1String(kAttestationFormatNone);
    attestation.authenticatorData = *authData;
    QByteArray encoded;
    const HResult result = api.encodeMakeCredentialResponse(attestation, encoded);
    if (!succeeded(result)) {
        return result;
    }
    out.encodedResponse = std::move(encoded);
    return kSOk;
}

HResult encodeAssertionResponse(WebAuthnApi& api, QByteArrayView json, bool allowListGiven, OperationResponse& out)
{
    const std::optional<QByteArray> authData = decodedMember(json, "authenticatorData");
    const std::optional<QByteArray> signature = decodedMember(json, "signature");
    const std::optional<QByteArray> id = decodedMember(json, "id");
    if (!authData || !signature || !id) {
        return kEFail;
    }
    const std::optional<QByteArray> handleText = jsonGetString(json, "userHandle");
    // The user handle is optional: a missing one is decoded as empty text, which gives an empty
    // array and passes. A handle that is present but cannot be decoded fails the whole response.
    const std::optional<QByteArray> userHandle = base64UrlDecode(handleText ? *handleText : QByteArray());
    if (!userHandle) {
        return kEFail;
    }
    GetAssertionResponse response;
    response.authenticatorData = *authData;
    response.signature = *signature;
    response.credentialId = *id;
    response.credentialType = QLatin1String(kCredentialTypePublicKey);
    response.userId = *userHandle;
    // An empty handle leaves the optional unset, so that the response does not claim an empty user
    // id.
    if (!userHandle->isEmpty()) {
        response.userInformationId = *userHandle;
    }
    response.numberOfCredentials = 1;
    // Without an allow list the user picked the passkey.
    response.userSelected = !allowListGiven;
    QByteArray encoded;
    const HResult result = api.encodeGetAssertionResponse(response, encoded);
    if (!succeeded(result)) {
        return result;
    }
    out.encodedResponse = std::move(encoded);
    return kSOk;
}

// Walks the outer map until it meets "authData" and ignores what follows. In A3 63 "fmt" 64 "none"
// 67 "attStmt" A0 68 "authData" 58 .., A3 opens three pairs, the first two are stepped over, and
// 68 announces the eight characters of the wanted key.
std::optional<QByteArray> extractAuthData(QByteArrayView cbor)
{
    CborScanner scanner(cbor);
    const auto map = scanner.head();
    if (!map || map->first != kMajorMap) {
        return std::nullopt;
    }
    // The count comes from the input and may be huge, but a round either consumes bytes or
    // returns, so the loop ends with the input at the latest.
    for (std::uint64_t entry = 0; entry < map->second; ++entry) {
        const auto keyHead = scanner.head();
        if (!keyHead || keyHead->first != kMajorTextString) {
            return std::nullopt;
        }
        const std::optional<QByteArrayView> key = scanner.take(keyHead->second);
        if (!key) {
            return std::nullopt;
        }
        const auto valueHead = scanner.head();
        if (!valueHead) {
            return std::nullopt;
        }
        if (*key == kAuthDataKey) {
            if (valueHead->first != kMajorByteString) {
                return std::nullopt;
            }
            const std::optional<QByteArrayView> value = scanner.take(valueHead->second);
            if (!value) {
                return std::nullopt;
            }
            // Copied so that the result does not depend on the caller's buffer.
            return value->toByteArray();
        }
        // An empty map has no content to step over. A map with entries is refused below, as the
        // scanner has no way to skip nested values.
        if (valueHead->first == kMajorMap && valueHead->second == 0) {
            continue;
        }
        if (valueHead->first != kMajorTextString || !scanner.take(valueHead->second)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QByteArray base64UrlEncode(QByteArrayView bytes)
{
    QByteArray out;
    // Rounds up to whole groups of four characters, so it is enough for unpadded output too.
    out.reserve((bytes.size() + 2) / 3 * 4);
    qsizetype i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first: where char is signed, a byte of 0x80 or more
        // would otherwise spread its sign over the whole group.
        const std::uint32_t group = (std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16) |
                                    (std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8) |
                                    static_cast<std::uint8_t>(bytes[i + 2]);
        out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 6) & 0x3F];
        out += kBase64UrlAlphabet[group & 0x3F];
    }
    // One byte left gives two characters and two bytes give three, without '=' padding. FB FF, for
    // example, splits into 62, 63 and 60 and becomes "-_8".
    const qsizetype rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
        if (rest == 2) {
            group |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
        }
        out += kBase64UrlAlphabet[(group >> 18) & 0x3F];
        out += kBase64UrlAlphabet[(group >> 12) & 0x3F];
        if (rest == 2) {
            out += kBase64UrlAlphabet[(group >> 6) & 0x3F];
        }
    }
    return out;
}

// Accepts both the URL and the standard alphabet and stops at the first '='. Empty text gives an
// empty array, not a failure, and encodeAssertionResponse relies on that for a missing user
// handle.
std::optional<QByteArray> base64UrlDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4 + 1);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        std::uint32_t value = 0;
        if (c >= 'A' && c <= 'Z') {
            value = static_cast<std::uint32_t>(c - 'A');
        } else if (c >= 'a' && c <= 'z') {
            value = static_cast<std::uint32_t>(c - 'a') + 26;
        } else if (c >= '0' && c <= '9') {
            value = static_cast<std::uint32_t>(c - '0') + 52;
        } else if (c == '+' || c == '-') {
            value = 62;
        } else if (c == '/' || c == '_') {
            value = 63;
        } else {
            return std::nullopt;
        }
        // Fewer than eight bits wait from earlier characters, so 24 bits are ample. For "AQ" the
        // values 0 and 16 make twelve bits; the upper eight give the byte 01 and the last four are
        // dropped.
        bits = ((bits << 6) | value) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

QByteArray jsonEscape(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<std::uint8_t>(c) < 0x20) {
                constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(static_cast<std::uint8_t>(c) >> 4) & 0xF];
                out += kHex[static_cast<std::uint8_t>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

QByteArray jsonQuote(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() + 10);
    out += '"';
    out += jsonEscape(text);
    out += '"';
    return out;
}

// Searches the text instead of parsing it. It takes the first match at any nesting level, allows
// no space around the colon, ends the value at the next quote and returns escapes as they stand,
// so it suits compact JSON with plain values such as base64url.
std::optional<QByteArray> jsonGetString(QByteArrayView json, QByteArrayView key)
{
    QByteArray pattern;
    pattern.reserve(key.size() + 4);
    pattern += '"';
    pattern += key;
    pattern += "\":\"";
    const qsizetype at = json.indexOf(pattern);
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype start = at + pattern.size();
    const qsizetype end = json.indexOf('"', start);
    if (end < 0) {
        return std::nullopt;
    }
    return json.sliced(start, end - start).toByteArray();
}

// Text with an unpaired surrogate gives an empty result as a whole, because it has no valid UTF-8
// form.
QByteArray wideToUtf8(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Steps over the low half of a valid pair; the next round would otherwise take it for
            // an unpaired one.
            ++i;
        } else if (c.isSurrogate()) {
            return {};
        }
    }
    return text.toUtf8();
}

QString utf8ToWide(QByteArrayView text)
{
    return QString::fromUtf8(text);
}

} // namespace runner::passkey
