#pragma once

#include "base/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborValue>
#include <QFuture>
#include <QString>
#include <QStringView>

#include <cstdint>

// The deterministic WebAuthn authenticator. From the phrase seed, a relying-party
// id and a per-site index it derives a P-256 key pair and a credential id, and it
// builds every byte a creation or an assertion hands back. No key is stored: the
// same seed, relying party and index always give the same key and credential id,
// so a restored phrase restores every passkey. All but the derivation are pure
// functions of their arguments.
namespace hollin::webauthn {

constexpr qsizetype kCredentialIdBytes = 17;
constexpr qsizetype kCredentialIdB64Chars = 23;
constexpr qsizetype kRpIdHashBytes = 32;
constexpr qsizetype kClientDataHashBytes = 32;
constexpr qsizetype kCoordinateBytes = 32;
constexpr qsizetype kCoseKeyBytes = 77;
constexpr qsizetype kSubjectPublicKeyInfoBytes = 91;
constexpr qsizetype kAaguidBytes = 16;
constexpr qsizetype kAssertionAuthDataBytes = 37;
constexpr qsizetype kAttestationAuthDataBytes = 149;
constexpr char kCredentialIdVersion = 0x01;

// Authenticator data flags. A credential carries the same user and backup bits
// from its creation on: relying parties refuse a credential whose backup flags
// change, and every one of ours is backed up by the phrase.
constexpr std::uint8_t kFlagUserPresent = 0x01;
constexpr std::uint8_t kFlagUserVerified = 0x04;
constexpr std::uint8_t kFlagBackupEligible = 0x08;
constexpr std::uint8_t kFlagBackedUp = 0x10;
constexpr std::uint8_t kFlagAttestedCredentialData = 0x40;
constexpr std::uint8_t kCredentialFlags = kFlagUserPresent | kFlagUserVerified | kFlagBackupEligible | kFlagBackedUp;
constexpr std::uint8_t kAssertionFlags = kCredentialFlags;                                 // 0x1D
constexpr std::uint8_t kAttestationFlags = kCredentialFlags | kFlagAttestedCredentialData; // 0x5D
// Nothing is stored between uses, so there is nothing to count.
constexpr std::uint32_t kSignCount = 0;
constexpr qint64 kCoseAlgorithmEs256 = -7;

class PasskeyKey;

namespace detail {
// A key from its parts; throws InvalidArgumentError for a scalar outside [1, n-1]
// or a credential id of the wrong length. Beside the derivation, tests use it to
// sign with published keys.
[[nodiscard]] PasskeyKey makePasskeyKey(const QString& rpId, base::SecretBytes privateScalar,
                                        const QByteArray& credentialId);
} // namespace detail

// A derived passkey. Only derivePasskeyKey makes one.
class PasskeyKey final
{
public:
    // The normalised relying-party id the key was derived for.
    [[nodiscard]] const QString& rpId() const noexcept { return _rpId; }
    // d, 32 bytes big-endian, 1 <= d <= n - 1.
    [[nodiscard]] const base::SecretBytes& privateScalar() const noexcept { return _privateScalar; }
    [[nodiscard]] const QByteArray& publicX() const noexcept { return _publicX; }
    [[nodiscard]] const QByteArray& publicY() const noexcept { return _publicY; }
    // 0x01, then 16 derived bytes.
    [[nodiscard]] const QByteArray& credentialId() const noexcept { return _credentialId; }
    [[nodiscard]] const QString& aaguid() const noexcept { return _aaguid; }

    // The credential id as the rest of the system knows it: base64url without
    // padding, 23 characters.
    [[nodiscard]] QString credentialIdB64() const;
    // COSE_Key {1: 2, 3: -7, -1: 1, -2: x, -3: y}, 77 bytes.
    [[nodiscard]] QByteArray coseKey() const;
    // DER SubjectPublicKeyInfo of the uncompressed point, 91 bytes.
    [[nodiscard]] QByteArray subjectPublicKeyInfo() const;

private:
    friend PasskeyKey detail::makePasskeyKey(const QString&, base::SecretBytes, const QByteArray&);
    PasskeyKey() = default;

    QString _rpId;
    base::SecretBytes _privateScalar;
    QByteArray _publicX;
    QByteArray _publicY;
    QByteArray _credentialId;
    QString _aaguid;
};

// The key for `rpId` and `index` (>= 0), derived in a worker. A negative index
// gives a future that has already failed with InvalidArgumentError naming "index".
[[nodiscard]] QFuture<PasskeyKey> derivePasskeyKey(const base::SecretBytes& seed, const QString& rpId,
                                                   std::int64_t index);

// Surrounding white space (Unicode's, and U+FEFF) removed, in lower case.
[[nodiscard]] QString normalizeRpId(QStringView rpId);
// SHA-256 of the UTF-8 of the normalised id.
[[nodiscard]] QByteArray rpIdHash(QStringView rpId);
[[nodiscard]] QByteArray sha256Bytes(QByteArrayView bytes);

// {"type", "challenge", "origin", "crossOrigin": false}, compact, non-ASCII as is.
[[nodiscard]] QString clientDataJson(const QString& challenge, bool create, const QString& origin);

// rpIdHash | flags 0x1D | sign count 0: 37 bytes.
[[nodiscard]] QByteArray assertionAuthData(QStringView rpId);
// rpIdHash | flags 0x5D | sign count 0 | AAGUID | 00 11 | credential id | COSE key: 149 bytes.
[[nodiscard]] QByteArray attestationAuthData(const PasskeyKey& key);
// The 16 bytes of the compiled-in AAGUID.
[[nodiscard]] QByteArray aaguidBytes();
// {"fmt": "none", "attStmt": {}, "authData": authData} in canonical order.
[[nodiscard]] QByteArray attestationObjectNone(QByteArrayView authData);

// Canonical CBOR (RFC 7049 section 3.9) of integers, byte strings, texts, arrays
// and maps: shortest heads, map entries sorted by their encoded keys, shorter
// first. A non-empty array of integers is taken as byte values and written as a
// byte string; a value outside 0 to 255 in it is refused. Anything else (bools,
// null, doubles, tags) throws InvalidArgumentError "unsupported CBOR value: <type>".
[[nodiscard]] QByteArray cborEncode(const QCborValue& value);

// ES256 over authData followed by the client data hash: RFC 6979 nonce, low S, DER.
[[nodiscard]] QByteArray signWebAuthn(const PasskeyKey& key, QByteArrayView authData, QByteArrayView clientDataHash);
// DER SEQUENCE of two INTEGERs from unsigned big-endian r and s of any length.
// Throws InvalidArgumentError when the sequence would not fit a one-byte length.
[[nodiscard]] QByteArray derSignature(QByteArrayView r, QByteArrayView s);

[[nodiscard]] QString base64UrlNoPad(QByteArrayView bytes);
// Base64url with or without padding (the standard alphabet's "+" and "/" pass
// too); throws base::FormatError on anything malformed.
[[nodiscard]] QByteArray base64UrlDecode(QStringView text);

// The response texts handed to the program. "id" comes first: the program finds
// each field by the first occurrence of its key.
[[nodiscard]] QString registrationResponseJson(QByteArrayView attestationObject, const QString& clientData,
                                               const PasskeyKey& key);
[[nodiscard]] QString assertionResponseJson(QByteArrayView authData, const QString& clientData, const PasskeyKey& key,
                                            QByteArrayView signature, const QString& userHandle);

namespace detail {

// The derivation itself, on the calling thread (derivePasskeyKey runs it in a worker).
[[nodiscard]] PasskeyKey derivePasskeyKeyNow(const base::SecretBytes& seed, const QString& rpId, std::int64_t index);
// (x mod (n - 1)) + 1 of the unsigned big-endian x, as 32 bytes: always a valid
// P-256 private key, whatever the input.
[[nodiscard]] base::SecretBytes scalarFromWideBytes(QByteArrayView wide);
// The AAGUID bytes of a UUID text; throws base::FormatError "bad AAGUID".
[[nodiscard]] QByteArray aaguidBytesOf(QStringView text);

} // namespace detail

} // namespace hollin::webauthn
