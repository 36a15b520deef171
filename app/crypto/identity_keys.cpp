/*
 * Derives an X25519 and an Ed25519 private key from a phrase seed by HKDF under separate labels,
 * computes their public halves, and moves the four keys to and from hex JSON. Reading JSON accepts
 * keys of any length, so address() and x25519KeyPair() run checkLengths() first, while the plain
 * accessors and toJson() hand out what is stored. The text forms return or take wiped memory and
 * overwrite the strings of the JSON tree they pass through. Apart from this, a public key is
 * turned into 25 decimal digits taken from the start of its SHA-256.
 */
#include "app/crypto/identity_keys.h"

#include "app/crypto/bech32.h"
#include "base/crypto.h"
#include "base/errors.h"
#include "base/json.h"

#include <algorithm>
#include <array>
#include <string>

namespace app {

namespace {

constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kDigestBytes = 10;
// The largest 80-bit number, 2^80 - 1 = 1208925819614629174706175, has exactly 25 digits, so this
// value and kDigestBytes must change together.
constexpr int kDigits = 25;
constexpr int kGroupDigits = 5;

constexpr char kX25519PrivateMember[] = "x25519Private";
constexpr char kX25519PublicMember[] = "x25519Public";
constexpr char kEd25519PrivateMember[] = "ed25519Private";
constexpr char kEd25519PublicMember[] = "ed25519Public";

const QString kDamagedKeys = QStringLiteral("Identity keys have the wrong length");
const QString kPublicKeyLength = QStringLiteral("Public key must be 32 bytes");
const QString kIdentityKeysWhat = QStringLiteral("Identity keys");

// Overwrites a string's characters in a way the compiler cannot drop as a dead store.
void wipeString(std::string& s) noexcept
{
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) {
        p[i] = 0;
    }
}

// Walks one level, which covers the flat object of four strings that toJson() builds.
void wipeStrings(base::Json& object) noexcept
{
    for (auto& [key, value] : object.items()) {
        if (value.is_string()) {
            // The reference reaches the characters stored in the tree; a copy would leave them in
            // place.
            wipeString(value.get_ref<std::string&>());
        }
    }
}

[[nodiscard]] base::Json hexValue(const unsigned char* bytes, qsizetype size)
{
    static constexpr char kDigitsLower[] = "0123456789abcdef";
    std::string hex(static_cast<std::size_t>(size) * 2, '0');
    for (qsizetype i = 0; i < size; ++i) {
        // High nibble first: 0x3C becomes "3c".
        hex[static_cast<std::size_t>(2 * i)] = kDigitsLower[bytes[i] >> 4];
        hex[static_cast<std::size_t>(2 * i + 1)] = kDigitsLower[bytes[i] & 0x0F];
    }
    return base::Json(std::move(hex));
}

// Returns -1 for anything that is not a hex digit. Upper case is accepted although hexValue()
// writes lower case.
[[nodiscard]] int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes one member straight into wiped memory: length / 2 bytes, so a trailing
// odd digit is ignored.
[[nodiscard]] base::SecretBytes hexMember(const base::Json& object, const char* member)
{
    const auto it = object.find(member);
    const QString name = QLatin1String(member);
    if (it == object.end() || it->is_null()) {
        throw base::FormatError(name + QStringLiteral(": missing"));
    }
    if (!it->is_string()) {
        throw base::FormatError(name + QStringLiteral(": expected string"));
    }
    const std::string& hex = it->get_ref<const std::string&>();
    // An empty string gives zero bytes and no error here; checkLengths() is what refuses such a
    // key later.
    base::SecretBytes out(static_cast<qsizetype>(hex.size() / 2));
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int high = hexDigit(hex[static_cast<std::size_t>(2 * i)]);
        const int low = hexDigit(hex[static_cast<std::size_t>(2 * i + 1)]);
        // Tested before the shift, so -1 never gets into a byte. For "7f" the digits 7 and 15 give
        // 7 << 4 | 15 = 127.
        if (high < 0 || low < 0) {
            throw base::FormatError(name + QStringLiteral(": invalid hex"));
        }
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return out;
}

// hexMember() returns wiped memory for every member; public keys are not secret and are kept as
// plain byte arrays.
[[nodiscard]] QByteArray publicBytes(const base::SecretBytes& bytes)
{
    return bytes.toByteArray();
}

} // namespace

base::SecretBytes deriveKey(QByteArrayView secret, QByteArrayView label, QByteArrayView salt)
{
    // The salt goes before the label here, the reverse of this function's own parameters. Both are
    // byte views, so a swap would still compile and would change every derived key.
    return base::crypto::hkdfSha256(secret, salt, label, kDerivedKeyBytes);
}

// Takes the keys as they are, without a length check, so that damaged stored keys can be loaded
// and reported on use.
IdentityKeys::IdentityKeys(base::SecretBytes x25519Private, QByteArray x25519Public, base::SecretBytes ed25519Private,
                           QByteArray ed25519Public)
    : _x25519Private(std::move(x25519Private)), _x25519Public(std::move(x25519Public)),
      _ed25519Private(std::move(ed25519Private)), _ed25519Public(std::move(ed25519Public))
{
}

// Tests lengths only; it says nothing about whether a public key belongs to its private key.
bool IdentityKeys::hasValidLengths() const noexcept
{
    return _x25519Private.size() == kKeyBytes && _x25519Public.size() == kKeyBytes &&
           _ed25519Private.size() == kKeyBytes && _ed25519Public.size() == kKeyBytes;
}

void IdentityKeys::checkLengths() const
{
    if (!hasValidLengths()) {
        throw base::FormatError(kDamagedKeys);
    }
}

QString IdentityKeys::address() const
{
    // Covers all four keys, so a damaged Ed25519 key also blocks the address, which is built from
    // the X25519 key alone.
    checkLengths();
    return encodeIdentityAddress(_x25519Public);
}

X25519KeyPair IdentityKeys::x25519KeyPair() const
{
    checkLengths();
    return {_x25519Private, _x25519Public};
}

base::Json IdentityKeys::toJson() const
{
    base::Json object = base::Json::object();
    object[kX25519PrivateMember] = hexValue(_x25519Private.data(), _x25519Private.size());
    object[kX25519PublicMember] =
        hexValue(reinterpret_cast<const unsigned char*>(_x25519Public.constData()), _x25519Public.size());
    object[kEd25519PrivateMember] = hexValue(_ed25519Private.data(), _ed25519Private.size());
    object[kEd25519PublicMember] =
        hexValue(reinterpret_cast<const unsigned char*>(_ed25519Public.constData()), _ed25519Public.size());
    return object;
}

base::SecretBytes IdentityKeys::toJsonText() const
{
    base::Json object = toJson();
    QByteArray text = base::dumpJson(object);
    // Must follow the dump, since it turns the hex into zero characters. From here on the text is
    // the copy that counts.
    wipeStrings(object);
    return base::SecretBytes::takeFrom(text);
}

IdentityKeys IdentityKeys::fromJson(const base::Json& object)
{
    base::requireObject(object, kIdentityKeysWhat);
    base::SecretBytes x25519Private = hexMember(object, kX25519PrivateMember);
    const base::SecretBytes x25519Public = hexMember(object, kX25519PublicMember);
    base::SecretBytes ed25519Private = hexMember(object, kEd25519PrivateMember);
    const base::SecretBytes ed25519Public = hexMember(object, kEd25519PublicMember);
    return IdentityKeys(std::move(x25519Private), publicBytes(x25519Public), std::move(ed25519Private),
                        publicBytes(ed25519Public));
}

IdentityKeys IdentityKeys::fromJsonText(const base::SecretBytes& utf8)
{
    base::Json object = base::parseJson(utf8.view(), kIdentityKeysWhat);
    // Both ways out wipe the tree. fromJson() has decoded the keys into their own buffers by then,
    // so wiping does not touch the result.
    try {
        IdentityKeys keys = fromJson(object);
        wipeStrings(object);
        return keys;
    } catch (...) {
        wipeStrings(object);
        throw;
    }
}

bool IdentityKeys::operator==(const IdentityKeys& other) const
{
    return _x25519Private == other._x25519Private && _x25519Public == other._x25519Public &&
           _ed25519Private == other._ed25519Private && _ed25519Public == other._ed25519Public;
}

IdentityKeys deriveIdentityKeysFromSeed(const base::SecretBytes& seed)
{
    // HKDF takes input of any length, so a wrong seed would otherwise yield plausible but useless
    // keys.
    jessamor::requirePhraseSeed(seed);
    // The HKDF output itself, clamped, is the private key: hashing it once more (as
    // some seed-keypair helpers do) would give other keys than every other device.
    base::SecretBytes x25519Private = deriveKey(seed.view(), kLabelX25519);
    // X25519 clamping: clearing the low three bits makes the scalar a multiple of 8, so 0x9F
    // becomes 0x98.
    x25519Private[0] = static_cast<unsigned char>(x25519Private[0] & 0xF8);
    // Sets bit 254 and clears bit 255: 0x93 becomes 0xD3, then 0x53.
    x25519Private[31] = static_cast<unsigned char>((x25519Private[31] | 0x40) & 0x7F);
    QByteArray x25519Public = base::crypto::x25519PublicKey(x25519Private.view());

    // Not clamped: this is the Ed25519 seed, which signing hashes before use. The separate label
    // keeps it unrelated to the X25519 key.
    base::SecretBytes ed25519Private = deriveKey(seed.view(), kLabelEd25519);
    QByteArray ed25519Public = base::crypto::ed25519PublicKey(ed25519Private.view());

    return IdentityKeys(std::move(x25519Private), std::move(x25519Public), std::move(ed25519Private),
                        std::move(ed25519Public));
}

QString digestDigits(QByteArrayView publicKey)
{
    // groupedDecimal80() would accept the digest of input of any length, so the key's length has
    // to be checked here.
    if (publicKey.size() != kKeyBytes) {
        throw base::FormatError(kPublicKeyLength);
    }
    return detail::groupedDecimal80(base::crypto::sha256(publicKey).first(kDigestBytes));
}

namespace detail {

QString groupedDecimal80(QByteArrayView bytes)
{
    // Long division by 10 of the big-endian number, least significant digit first.
    std::array<unsigned char, kDigestBytes> number{};
    // Shorter input is right-aligned behind zero bytes, and longer input keeps its last ten bytes.
    // The two bytes 01 00 land at positions 8 and 9 and mean 256; empty input gives 25 zeros.
    const qsizetype n = std::min(bytes.size(), kDigestBytes);
    for (qsizetype i = 0; i < n; ++i) {
        number[static_cast<std::size_t>(kDigestBytes - n + i)] = static_cast<unsigned char>(bytes[bytes.size() - n + i]);
    }
    QString digits(kDigits, u'0');
    for (int d = kDigits - 1; d >= 0; --d) {
        // One pass divides the whole number by ten in place. The remainder is at most 9, so value
        // is at most 9 * 256 + 255 = 2559 and its quotient fits a byte. For 01 00 the last two
        // steps are 1 / 10 = 0 remainder 1, then 256 / 10 = 25 remainder 6: digit 6 is stored and
        // 25 is left for the next pass.
        unsigned remainder = 0;
        for (unsigned char& byte : number) {
            const unsigned value = remainder << 8 | byte;
            byte = static_cast<unsigned char>(value / 10);
            remainder = value % 10;
        }
        digits[d] = QChar(u'0' + remainder);
    }
    QStringList groups;
    for (int i = 0; i < kDigits; i += kGroupDigits) {
        groups.append(digits.mid(i, kGroupDigits));
    }
    return groups.join(QLatin1Char(' '));
}

} // namespace detail

} // namespace app
