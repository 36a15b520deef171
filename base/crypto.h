#pragma once

#include "base/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// The one home of every cryptographic primitive. Nothing else in the program
// calls libsodium or Botan directly.
namespace base::crypto {

constexpr qsizetype kXChaChaKeyBytes = 32;
constexpr qsizetype kXChaChaNonceBytes = 24;
constexpr qsizetype kXChaChaTagBytes = 16;
constexpr qsizetype kX25519KeyBytes = 32;
constexpr qsizetype kEd25519SeedBytes = 32;
constexpr qsizetype kEd25519PublicKeyBytes = 32;
constexpr qsizetype kEd25519SignatureBytes = 64;
constexpr qsizetype kP256ScalarBytes = 32;

// Bytes from the system's cryptographically secure random source.
[[nodiscard]] QByteArray randomBytes(qsizetype count);
[[nodiscard]] SecretBytes randomSecret(qsizetype count);
// A uniform integer in [0, upperBound).
[[nodiscard]] std::uint32_t randomUniform(std::uint32_t upperBound);

[[nodiscard]] QByteArray sha1(QByteArrayView data);
[[nodiscard]] QByteArray sha256(QByteArrayView data);
[[nodiscard]] QByteArray sha512(QByteArrayView data);

// Incremental SHA-256 for streams.
class Sha256 final
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(QByteArrayView data);
    [[nodiscard]] QByteArray final();

private:
    alignas(16) unsigned char _state[128];
};

[[nodiscard]] QByteArray hmacSha1(QByteArrayView key, QByteArrayView data);
[[nodiscard]] QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
[[nodiscard]] QByteArray hmacSha512(QByteArrayView key, QByteArrayView data);

// HKDF-SHA256 (RFC 5869). Throws InvalidArgumentError when length exceeds 255 * 32.
[[nodiscard]] SecretBytes hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qsizetype length);

// PBKDF2 (RFC 8018). Throws InvalidArgumentError for zero iterations or length.
[[nodiscard]] SecretBytes pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                                           qsizetype length);
[[nodiscard]] SecretBytes pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                                           qsizetype length);

// XChaCha20-Poly1305 (IETF). The sealed form is ciphertext followed by the 16-byte tag.
// Throws InvalidArgumentError on a wrong key or nonce length.
[[nodiscard]] QByteArray xchachaSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                                     QByteArrayView aad = {});
// Throws AuthenticationError when the tag does not verify (or the input is shorter than a tag).
[[nodiscard]] QByteArray xchachaOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                     QByteArrayView aad = {});
[[nodiscard]] SecretBytes xchachaOpenSecret(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                            QByteArrayView aad = {});
// Throws AuthenticationError "Authentication failed": how every seal that does not
// open is reported.
[[noreturn]] void failAuthentication();
// In-place forms for streams: `out` holds plaintext.size() + 16 bytes (seal) or
// sealed.size() - 16 bytes (open). Open returns false when the tag does not verify.
void xchachaSealTo(char* out, QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                   QByteArrayView aad = {});
[[nodiscard]] bool xchachaOpenTo(char* out, QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                 QByteArrayView aad = {});

// X25519. The public key of a 32-byte private scalar (clamped by the function).
[[nodiscard]] QByteArray x25519PublicKey(QByteArrayView privateKey);
// The shared secret, or nothing when the peer's key is of low order (the result
// would be all zeros) or either key has the wrong length.
[[nodiscard]] std::optional<SecretBytes> x25519(QByteArrayView privateKey, QByteArrayView publicKey);

// Ed25519 from a 32-byte seed (RFC 8032).
[[nodiscard]] QByteArray ed25519PublicKey(QByteArrayView seed);
[[nodiscard]] QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message);
[[nodiscard]] bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// ECDSA over P-256 with SHA-256. The public key is the uncompressed point (65 bytes, 0x04 || X || Y).
// Signing uses RFC 6979 deterministic nonces and returns the low-S signature in DER.
// Throws InvalidArgumentError when the scalar is not in [1, n-1].
[[nodiscard]] QByteArray p256PublicKey(QByteArrayView privateScalar);
[[nodiscard]] QByteArray p256SignDer(QByteArrayView privateScalar, QByteArrayView message);
// The raw (r, s) pair, 32 bytes each, of the same signature.
[[nodiscard]] QByteArray p256SignRaw(QByteArrayView privateScalar, QByteArrayView message);
// Verifies a strict-DER signature over `message`; false for any malformed input.
[[nodiscard]] bool p256VerifyDer(QByteArrayView publicKey, QByteArrayView message, QByteArrayView derSignature);
// Whether `scalar` (32 bytes, big-endian) is a valid private key: 1 <= scalar < n.
[[nodiscard]] bool p256IsValidScalar(QByteArrayView scalar);

// Constant-time equality of two byte strings of the same length.
[[nodiscard]] bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace base::crypto
