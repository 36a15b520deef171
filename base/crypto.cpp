/*
 * Offers hashes, MACs, key derivation, authenticated encryption, key agreement and signatures over
 * byte views, dividing the work between libsodium and Botan. A call checks its arguments, makes
 * sure libsodium is started where it is used, and lets the library write into a buffer sized for
 * the result. Unusable arguments mostly throw, while signature verification and key agreement
 * answer false or nothing. Derived keys and shared secrets come back as SecretBytes. P-256
 * signatures pass through the library as fixed-width r and s, and their DER form is written and
 * parsed here.
 */
#include "base/crypto.h"

#include "base/errors.h"

#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/exceptn.h>
#include <botan/hash.h>
#include <botan/kdf.h>
#include <botan/mac.h>
#include <botan/pubkey.h>
#include <botan/pwdhash.h>
#include <botan/system_rng.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace base::crypto {
namespace {

// The uncompressed point: a 0x04 byte, then X and Y of 32 bytes each, 65 in all.
constexpr qsizetype kP256PointBytes = 1 + 2 * kP256ScalarBytes;
constexpr qsizetype kP256RawSignatureBytes = 2 * kP256ScalarBytes;
// HKDF numbers its blocks with one byte starting at 1, so it can give at most 255 blocks of 32
// bytes, 8160 in all.
constexpr qsizetype kHkdfSha256MaxBytes = 255 * 32;
constexpr qsizetype kHmacSha1BlockBytes = 64;

const QString kNegativeByteCount = QStringLiteral("Negative byte count");
const QString kEd25519SeedLength = QStringLiteral("Invalid Ed25519 seed length");
const QString kP256SigningFailed = QStringLiteral("P-256 signing failed");

// The order n of the P-256 group, big-endian.
constexpr std::array<unsigned char, 32> kP256Order = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                                      0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                                      0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

void ensureSodium()
{
    // The static makes sodium_init() run once even when threads arrive together. If the lambda
    // throws, the static stays unset and the next call tries again.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            throw Error(QStringLiteral("The cryptography library could not start"));
        }
        return true;
    }();
    (void)ready;
}

// libsodium and Botan want a valid pointer even for empty input; an empty view may have none.
const unsigned char* bytesOf(QByteArrayView v) noexcept
{
    static const unsigned char kNothing = 0;
    return v.isEmpty() ? &kNothing : reinterpret_cast<const unsigned char*>(v.data());
}

// libsodium counts message bytes in unsigned long long; its key lengths and Botan's lengths are
// size_t, hence the second helper.
unsigned long long lengthOf(QByteArrayView v) noexcept
{
    return static_cast<unsigned long long>(v.size());
}

std::size_t sizeOf(QByteArrayView v) noexcept
{
    return static_cast<std::size_t>(v.size());
}

// A stack buffer for a secret, wiped however the scope is left.
template <std::size_t N> struct WipedBuffer
{
    // Starts uninitialised and must be filled before it is read.
    unsigned char bytes[N];
    WipedBuffer() = default;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    // sodium_memzero is not optimised away, as a plain memset of a buffer about to die may be.
    ~WipedBuffer() { sodium_memzero(bytes, N); }
};

// Whether the 32-byte big-endian value lies in [1, n-1] for n = kP256Order. The
// comparison does not branch on the value's bytes, which may be a private key.
bool inP256ScalarRange(const unsigned char* value) noexcept
{
    unsigned int borrow = 0;
    unsigned int any = 0;
    // Subtracts n from the value, starting at the lowest byte. A borrow left over after the top
    // byte means that the value is below n.
    for (int i = 31; i >= 0; --i) {
        const unsigned int diff =
            static_cast<unsigned int>(value[i]) - kP256Order[static_cast<std::size_t>(i)] - borrow;
        // In the last byte, 0x10 - 0x51 wraps to 0xffffffbf, whose bit 8 is set: a borrow. A
        // difference that does not wrap is at most 0xff and leaves that bit clear.
        borrow = (diff >> 8) & 1U;
        any |= value[i];
    }
    return (borrow & static_cast<unsigned int>(any != 0)) != 0; // value < n and value != 0
}

void requireLength(QByteArrayView v, qsizetype expected, const QString& error)
{
    if (v.size() != expected) {
        throw InvalidArgumentError(error);
    }
}

void requireXChachaKeyAndNonce(QByteArrayView key, QByteArrayView nonce)
{
    requireLength(key, kXChaChaKeyBytes, QStringLiteral("Invalid key length"));
    requireLength(nonce, kXChaChaNonceBytes, QStringLiteral("Invalid nonce length"));
}

QByteArray botanHash(const char* name, QByteArrayView data)
{
    // Throws when this Botan build has no such algorithm, so the pointer needs no null check.
    const auto hash = Botan::HashFunction::create_or_throw(name);
    hash->update(bytesOf(data), sizeOf(data));
    QByteArray out(static_cast<qsizetype>(hash->output_length()), Qt::Uninitialized);
    hash->final(reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

// Gives access to the state that the Sha256 constructor built in raw storage, so it is valid only
// after that constructor has run. The launder call is what makes the cast pointer refer to that
// object.
crypto_hash_sha256_state* sha256State(unsigned char* storage) noexcept
{
    return std::launder(reinterpret_cast<crypto_hash_sha256_state*>(storage));
}

// One body for both hash sizes, with libsodium's functions as template arguments. The state type,
// the three functions and the tag size must all belong to the same hash.
template <typename State, auto Init, auto Update, auto Final, std::size_t Bytes>
QByteArray sodiumHmac(QByteArrayView key, QByteArrayView data)
{
    ensureSodium();
    State state;
    // The init function takes a key of any length and hashes one longer than the block itself, so
    // no length check is needed.
    Init(&state, bytesOf(key), sizeOf(key));
    Update(&state, bytesOf(data), lengthOf(data));
    QByteArray out(static_cast<qsizetype>(Bytes), Qt::Uninitialized);
    Final(&state, reinterpret_cast<unsigned char*>(out.data()));
    sodium_memzero(&state, sizeof state); // holds the padded key
    return out;
}

SecretBytes pbkdf2(const char* family, QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                   qsizetype length)
{
    if (iterations == 0) {
        throw InvalidArgumentError(QStringLiteral("PBKDF2 needs at least one iteration"));
    }
    // Also keeps a negative length from becoming a huge size_t in the cast below.
    if (length <= 0) {
        throw InvalidArgumentError(QStringLiteral("PBKDF2 needs a positive output length"));
    }
    SecretBytes out(length);
    // The count is used as given and not tuned to the machine, so the same input gives the same
    // key everywhere.
    const auto pwdhash = Botan::PasswordHashFamily::create_or_throw(family)->from_iterations(iterations);
    pwdhash->derive_key(out.data(), static_cast<std::size_t>(length), reinterpret_cast<const char*>(bytesOf(password)),
                        sizeOf(password), bytesOf(salt), sizeOf(salt));
    return out;
}

const Botan::EC_Group& p256Group()
{
    // Built on first use and shared, because setting up a group is costly; the reference stays
    // valid until the program ends.
    static const Botan::EC_Group group("secp256r1");
    return group;
}

// With this padding Botan hashes the message itself, so callers pass the message and not its
// digest. Signing and verifying must name the same padding.
constexpr const char* kP256Padding = "EMSA1(SHA-256)";
// Botan's own implementation, which has the RFC 6979 nonces; another provider might not.
constexpr const char* kBotanProvider = "base";

std::unique_ptr<Botan::ECDSA_PrivateKey> p256PrivateKey(QByteArrayView scalar)
{
    // Botan takes x = 0 as a request for a new random key, so zero must be stopped before the
    // constructor.
    if (!p256IsValidScalar(scalar)) {
        throw InvalidArgumentError(QStringLiteral("Invalid P-256 private key"));
    }
    const Botan::BigInt x(bytesOf(scalar), sizeOf(scalar)); // Botan wipes its limbs on destruction
    return std::make_unique<Botan::ECDSA_PrivateKey>(Botan::system_rng(), p256Group(), x);
}

// One DER INTEGER of a signature: positive, minimal, at most 32 bytes of value.
// Writes the value right-aligned into `out` and advances `pos`.
bool readDerInteger(QByteArrayView der, qsizetype& pos, unsigned char* out)
{
    // On failure neither `pos` nor `out` has changed. Testing what is left, not a sum, also keeps
    // the two header bytes within the view.
    if (der.size() - pos < 2 || static_cast<unsigned char>(der[pos]) != 0x02) {
        return false;
    }
    const auto length = static_cast<unsigned char>(der[pos + 1]);
    // Values of at most 33 bytes always take the short length form.
    if (length == 0 || length > kP256ScalarBytes + 1 || der.size() - pos - 2 < length) {
        return false;
    }
    QByteArrayView value = der.sliced(pos + 2, length);
    const auto first = static_cast<unsigned char>(value[0]);
    if ((first & 0x80) != 0) {
        return false; // negative
    }
    // 00 80 is accepted, since 80 alone would read as negative; 00 7f is refused, since 7f can
    // stand alone. The size is tested first because a lone zero has no second byte.
    if (first == 0 && (value.size() == 1 || (static_cast<unsigned char>(value[1]) & 0x80) == 0)) {
        return false; // zero, or a leading zero byte that was not needed
    }
    if (first == 0) {
        value = value.sliced(1);
    }
    // Catches 33 bytes that do not start with the sign byte.
    if (value.size() > kP256ScalarBytes) {
        return false;
    }
    // Clearing first matters for short values: one of 31 bytes leaves out[0] as zero.
    std::memset(out, 0, static_cast<std::size_t>(kP256ScalarBytes));
    std::memcpy(out + (kP256ScalarBytes - value.size()), value.data(), sizeOf(value));
    pos += 2 + length;
    return true;
}

// Strict DER: SEQUENCE { INTEGER r, INTEGER s } and nothing else, r and s in [1, n-1].
bool parseDerSignature(QByteArrayView der, unsigned char* raw)
{
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) {
        return false;
    }
    const auto length = static_cast<unsigned char>(der[1]);
    // The longest body is two integers of 2 + 33 bytes, 70 in all, so the long length form is
    // never needed and is refused. The exact match rules out bytes after the sequence.
    if ((length & 0x80) != 0 || length != der.size() - 2) {
        return false;
    }
    qsizetype pos = 2;
    // r fills the first half of `raw` and s the second. The check on `pos` refuses anything inside
    // the sequence after s.
    if (!readDerInteger(der, pos, raw) || !readDerInteger(der, pos, raw + kP256ScalarBytes) || pos != der.size()) {
        return false;
    }
    // A value can fit in 32 bytes and still be n or more.
    return inP256ScalarRange(raw) && inP256ScalarRange(raw + kP256ScalarBytes);
}

void appendDerInteger(QByteArray& out, const char* value)
{
    qsizetype skip = 0;
    // Stops before the last byte, so that at least one byte is written even for zero.
    while (skip < kP256ScalarBytes - 1 && value[skip] == 0) {
        ++skip;
    }
    // A set top bit would make the number negative, so a zero byte goes in front. A value whose
    // first byte is 0x80 is written as 02 21 00 80 and so on, 0x21 being 33; one with a single
    // leading zero and then 0x7f starts 02 1f 7f.
    const bool pad = (static_cast<unsigned char>(value[skip]) & 0x80) != 0;
    out.append(char(0x02));
    out.append(static_cast<char>(kP256ScalarBytes - skip + (pad ? 1 : 0)));
    if (pad) {
        out.append(char(0x00));
    }
    out.append(value + skip, kP256ScalarBytes - skip);
}

} // namespace

QByteArray randomBytes(qsizetype count)
{
    if (count < 0) {
        throw InvalidArgumentError(kNegativeByteCount);
    }
    ensureSodium();
    QByteArray out(count, Qt::Uninitialized);
    // A count of zero is valid and gives an empty array without asking the generator.
    if (count > 0) {
        randombytes_buf(out.data(), static_cast<std::size_t>(count));
    }
    return out;
}

// Draws as randomBytes() does, but straight into SecretBytes, so that no ordinary array holds the
// value on the way.
SecretBytes randomSecret(qsizetype count)
{
    if (count < 0) {
        throw InvalidArgumentError(kNegativeByteCount);
    }
    ensureSodium();
    SecretBytes out(count);
    if (count > 0) {
        randombytes_buf(out.data(), static_cast<std::size_t>(count));
    }
    return out;
}

std::uint32_t randomUniform(std::uint32_t upperBound)
{
    if (upperBound == 0) {
        throw InvalidArgumentError(QStringLiteral("Empty random range"));
    }
    ensureSodium();
    // Gives a value from 0 to upperBound - 1 without the bias towards low values that a plain
    // modulo has. A bound of 1 always gives 0.
    return randombytes_uniform(upperBound);
}

QByteArray sha1(QByteArrayView data)
{
    // Comes from Botan because libsodium offers no SHA-1.
    return botanHash("SHA-1", data);
}

QByteArray sha256(QByteArrayView data)
{
    ensureSodium();
    QByteArray out(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), bytesOf(data), lengthOf(data));
    return out;
}

QByteArray sha512(QByteArrayView data)
{
    ensureSodium();
    QByteArray out(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512(reinterpret_cast<unsigned char*>(out.data()), bytesOf(data), lengthOf(data));
    return out;
}

Sha256::Sha256()
{
    // The state is built inside the raw bytes of _state. The build stops if libsodium's state
    // needs more room than that or a stricter alignment than 16.
    static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(_state));
    static_assert(alignof(crypto_hash_sha256_state) <= 16);
    ensureSodium();
    crypto_hash_sha256_init(new (_state) crypto_hash_sha256_state);
}

Sha256::~Sha256()
{
    // The state can still hold input that has not filled a block.
    sodium_memzero(_state, sizeof _state);
}

void Sha256::update(QByteArrayView data)
{
    // How the input is split does not matter: "ab" and then "c" give the digest of "abc".
    crypto_hash_sha256_update(sha256State(_state), bytesOf(data), lengthOf(data));
}

QByteArray Sha256::final()
{
    QByteArray out(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256_final(sha256State(_state), reinterpret_cast<unsigned char*>(out.data()));
    crypto_hash_sha256_init(sha256State(_state)); // ready for the next stream
    return out;
}

QByteArray hmacSha1(QByteArrayView key, QByteArrayView data)
{
    // Botan caps HMAC keys in length; a key longer than the block is hashed first
    // (RFC 2104), which gives the same tag for any length.
    SecretBytes hashedKey;
    // A 64-byte key is used as it is; a 65-byte key becomes its 20-byte digest.
    if (key.size() > kHmacSha1BlockBytes) {
        QByteArray digest = sha1(key);
        hashedKey = SecretBytes::takeFrom(digest);
        // From here `key` views hashedKey, which is why that is declared outside this block and
        // must live until the MAC is done.
        key = hashedKey.view();
    }
    const auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-1)");
    mac->set_key(bytesOf(key), sizeOf(key));
    mac->update(bytesOf(data), sizeOf(data));
    QByteArray out(static_cast<qsizetype>(mac->output_length()), Qt::Uninitialized);
    mac->final(reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    return sodiumHmac<crypto_auth_hmacsha256_state, crypto_auth_hmacsha256_init, crypto_auth_hmacsha256_update,
                      crypto_auth_hmacsha256_final, crypto_auth_hmacsha256_BYTES>(key, data);
}

QByteArray hmacSha512(QByteArrayView key, QByteArrayView data)
{
    return sodiumHmac<crypto_auth_hmacsha512_state, crypto_auth_hmacsha512_init, crypto_auth_hmacsha512_update,
                      crypto_auth_hmacsha512_final, crypto_auth_hmacsha512_BYTES>(key, data);
}

SecretBytes hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    if (length < 0 || length > kHkdfSha256MaxBytes) {
        throw InvalidArgumentError(QStringLiteral("HKDF-SHA256 output length out of range"));
    }
    SecretBytes out(length);
    // An empty output is a valid request, answered without calling Botan.
    if (length == 0) {
        return out;
    }
    const auto kdf = Botan::KDF::create_or_throw("HKDF(SHA-256)");
    // Salt comes before info here. Both are a pointer and a size, so swapping them would compile
    // and silently derive different keys.
    kdf->kdf(out.data(), static_cast<std::size_t>(length), bytesOf(ikm), sizeOf(ikm), bytesOf(salt), sizeOf(salt),
             bytesOf(info), sizeOf(info));
    return out;
}

SecretBytes pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations, qsizetype length)
{
    return pbkdf2("PBKDF2(SHA-512)", password, salt, iterations, length);
}

SecretBytes pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations, qsizetype length)
{
    return pbkdf2("PBKDF2(SHA-256)", password, salt, iterations, length);
}

// `out` must have room for the plaintext plus kXChaChaTagBytes. The caller chooses the nonce and
// must not use one twice with the same key, or secrecy and authenticity are both lost.
void xchachaSealTo(char* out, QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad)
{
    requireXChachaKeyAndNonce(key, nonce);
    ensureSodium();
    unsigned long long sealedLength = 0;
    // The null argument is a secret nonce that this construction does not use.
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out), &sealedLength, bytesOf(plaintext),
                                               lengthOf(plaintext), bytesOf(aad), lengthOf(aad), nullptr,
                                               bytesOf(nonce), bytesOf(key));
}

// False covers a short input, a wrong key, nonce or aad, and altered bytes alike; only a key or
// nonce of the wrong length throws. `out` needs room for the sealed size less the tag.
bool xchachaOpenTo(char* out, QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed, QByteArrayView aad)
{
    requireXChachaKeyAndNonce(key, nonce);
    ensureSodium();
    if (sealed.size() < kXChaChaTagBytes) {
        return false;
    }
    // libsodium checks the tag before it writes anything, and clears `out` on failure.
    unsigned long long openedLength = 0;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out), &openedLength, nullptr,
                                                      bytesOf(sealed), lengthOf(sealed), bytesOf(aad), lengthOf(aad),
                                                      bytesOf(nonce), bytesOf(key)) == 0;
}

// One error for every cause, so that a short input looks the same to the caller as a wrong key.
void failAuthentication()
{
    throw AuthenticationError(QStringLiteral("Authentication failed"));
}

QByteArray xchachaSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad)
{
    // The tag follows the ciphertext, so an empty plaintext gives an array of just the tag.
    QByteArray out(plaintext.size() + kXChaChaTagBytes, Qt::Uninitialized);
    xchachaSealTo(out.data(), key, nonce, plaintext, aad);
    return out;
}

QByteArray xchachaOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed, QByteArrayView aad)
{
    // xchachaOpenTo() makes these checks too, but only after the buffer exists. Done first, they
    // report a bad key length as such even for a short input, and keep the size below from going
    // negative.
    requireXChachaKeyAndNonce(key, nonce);
    if (sealed.size() < kXChaChaTagBytes) {
        failAuthentication();
    }
    QByteArray out(sealed.size() - kXChaChaTagBytes, Qt::Uninitialized);
    if (!xchachaOpenTo(out.data(), key, nonce, sealed, aad)) {
        failAuthentication();
    }
    return out;
}

// Follows the steps of xchachaOpen(), but the plaintext is written straight into SecretBytes, with
// no QByteArray in between.
SecretBytes xchachaOpenSecret(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed, QByteArrayView aad)
{
    requireXChachaKeyAndNonce(key, nonce);
    if (sealed.size() < kXChaChaTagBytes) {
        failAuthentication();
    }
    SecretBytes out(sealed.size() - kXChaChaTagBytes);
    if (!xchachaOpenTo(reinterpret_cast<char*>(out.data()), key, nonce, sealed, aad)) {
        failAuthentication();
    }
    return out;
}

QByteArray x25519PublicKey(QByteArrayView privateKey)
{
    requireLength(privateKey, kX25519KeyBytes, QStringLiteral("Invalid X25519 private key length"));
    ensureSodium();
    QByteArray out(kX25519KeyBytes, Qt::Uninitialized);
    // X25519 fixes certain bits of the scalar itself, so any 32 bytes will do as a private key.
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char*>(out.data()), bytesOf(privateKey)) != 0) {
        throw Error(QStringLiteral("X25519 public key computation failed"));
    }
    return out;
}

std::optional<SecretBytes> x25519(QByteArrayView privateKey, QByteArrayView publicKey)
{
    // A key of the wrong length gives nothing, just as an unusable peer key does further down, so
    // callers have one failure to handle.
    if (privateKey.size() != kX25519KeyBytes || publicKey.size() != kX25519KeyBytes) {
        return std::nullopt;
    }
    ensureSodium();
    SecretBytes shared(kX25519KeyBytes);
    // libsodium refuses a result of all zeros (a peer key of low order); check it here too.
    if (crypto_scalarmult(shared.data(), bytesOf(privateKey), bytesOf(publicKey)) != 0 ||
        sodium_is_zero(shared.data(), static_cast<std::size_t>(shared.size())) != 0) {
        return std::nullopt;
    }
    return shared;
}

QByteArray ed25519PublicKey(QByteArrayView seed)
{
    requireLength(seed, kEd25519SeedBytes, kEd25519SeedLength);
    ensureSodium();
    QByteArray publicKey(kEd25519PublicKeyBytes, Qt::Uninitialized);
    // libsodium's secret key is the seed followed by the public key, so it needs wiping as much as
    // the seed does.
    WipedBuffer<crypto_sign_SECRETKEYBYTES> secretKey;
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publicKey.data()), secretKey.bytes, bytesOf(seed));
    return publicKey;
}

QByteArray ed25519Sign(QByteArrayView seed, QByteArrayView message)
{
    requireLength(seed, kEd25519SeedBytes, kEd25519SeedLength);
    ensureSodium();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    WipedBuffer<crypto_sign_SECRETKEYBYTES> secretKey;
    // The key pair is rebuilt from the seed for each signature, so callers need to store only the
    // seed. Signing takes the public half from secretKey; the separate copy is there because the
    // function must write one.
    crypto_sign_seed_keypair(publicKey, secretKey.bytes, bytesOf(seed));
    QByteArray signature(kEd25519SignatureBytes, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, bytesOf(message),
                         lengthOf(message), secretKey.bytes);
    return signature;
}

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // libsodium reads fixed sizes from these pointers and would run past the end of shorter input.
    if (publicKey.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) {
        return false;
    }
    ensureSodium();
    return crypto_sign_verify_detached(bytesOf(signature), bytesOf(message), lengthOf(message), bytesOf(publicKey)) ==
           0;
}

bool p256IsValidScalar(QByteArrayView scalar)
{
    // The size must be tested first, since the range check always reads 32 bytes.
    return scalar.size() == kP256ScalarBytes && inP256ScalarRange(bytesOf(scalar));
}

QByteArray p256PublicKey(QByteArrayView privateScalar)
{
    // Stands outside the try block: a bad scalar is the caller's error and keeps its own exception
    // type.
    const auto key = p256PrivateKey(privateScalar);
    try {
        // The uncompressed form is the one p256VerifyDer() accepts.
        const std::vector<std::uint8_t> point = key->public_point().encode(Botan::PointGFp::UNCOMPRESSED);
        return {reinterpret_cast<const char*>(point.data()), static_cast<qsizetype>(point.size())};
    } catch (const Botan::Exception&) {
        throw Error(QStringLiteral("P-256 public key computation failed"));
    }
}

QByteArray p256SignRaw(QByteArrayView privateScalar, QByteArrayView message)
{
    const auto key = p256PrivateKey(privateScalar);
    try {
        // With the RFC 6979 generator built in, Botan derives the nonce from the key
        // and the message; the generator only blinds the arithmetic.
        Botan::PK_Signer signer(*key, Botan::system_rng(), kP256Padding, Botan::IEEE_1363, kBotanProvider);
        std::vector<std::uint8_t> signature =
            signer.sign_message(bytesOf(message), sizeOf(message), Botan::system_rng());
        if (signature.size() != static_cast<std::size_t>(kP256RawSignatureBytes)) {
            throw Error(kP256SigningFailed);
        }
        const Botan::BigInt& order = p256Group().get_order();
        Botan::BigInt s(signature.data() + kP256ScalarBytes, static_cast<std::size_t>(kP256ScalarBytes));
        // For a valid (r, s), (r, n - s) is valid too, and the lower one is chosen. With n = 11
        // the half is 5: s = 8 becomes 3, while s = 5 stays.
        if (s > (order >> 1)) {
            s = order - s; // the low-S form of the same signature
            // Pads with zeros on the left, so s keeps its 32 bytes even when the new value is
            // shorter.
            Botan::BigInt::encode_1363(signature.data() + kP256ScalarBytes, static_cast<std::size_t>(kP256ScalarBytes),
                                       s);
        }
        return {reinterpret_cast<const char*>(signature.data()), kP256RawSignatureBytes};
    } catch (const Botan::Exception&) {
        throw Error(kP256SigningFailed);
    }
}

QByteArray p256SignDer(QByteArrayView privateScalar, QByteArrayView message)
{
    const QByteArray raw = p256SignRaw(privateScalar, message);
    QByteArray body;
    // Each integer takes at most a tag, a length, a sign byte and 32 value bytes: 35, so 70 for
    // both.
    body.reserve(2 * (kP256ScalarBytes + 3));
    appendDerInteger(body, raw.constData());
    appendDerInteger(body, raw.constData() + kP256ScalarBytes);
    QByteArray der;
    der.reserve(body.size() + 2);
    der.append(char(0x30));
    // At most 70, which fits the one-byte length form.
    der.append(static_cast<char>(body.size()));
    der.append(body);
    return der;
}

bool p256VerifyDer(QByteArrayView publicKey, QByteArrayView message, QByteArrayView derSignature)
{
    unsigned char raw[kP256RawSignatureBytes];
    // The size is tested before the first byte is read, and `raw` is filled only when parsing
    // succeeds. Either form of s passes here; only signing settles on the lower one.
    if (publicKey.size() != kP256PointBytes || static_cast<unsigned char>(publicKey[0]) != 0x04 ||
        !parseDerSignature(derSignature, raw)) {
        return false;
    }
    try {
        const Botan::EC_Group& group = p256Group();
        const Botan::BigInt x(bytesOf(publicKey) + 1, static_cast<std::size_t>(kP256ScalarBytes));
        const Botan::BigInt y(bytesOf(publicKey) + 1 + kP256ScalarBytes, static_cast<std::size_t>(kP256ScalarBytes));
        // Coordinates of p or more are refused and not reduced, so that a point has just one
        // encoding.
        if (x >= group.get_p() || y >= group.get_p()) {
            return false;
        }
        const Botan::PointGFp point = group.point(x, y);
        // Two coordinates below p need not satisfy the curve equation, so that is tested
        // explicitly.
        if (point.is_zero() || !point.on_the_curve()) {
            return false;
        }
        const Botan::ECDSA_PublicKey key(group, point);
        Botan::PK_Verifier verifier(key, kP256Padding, Botan::IEEE_1363, kBotanProvider);
        return verifier.verify_message(bytesOf(message), sizeOf(message), raw, sizeof raw);
    } catch (const std::exception&) {
        return false; // a point Botan refuses
    }
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // The comparison of lengths is not hidden; only that of the contents takes constant time.
    if (a.size() != b.size()) {
        return false;
    }
    // Empty views may have null pointers, so they are answered before the library call.
    if (a.isEmpty()) {
        return true;
    }
    return sodium_memcmp(a.data(), b.data(), sizeOf(a)) == 0;
}

} // namespace base::crypto
