/*
 * Derives P-256 passkeys from a seed and builds the bytes and JSON with which WebAuthn registers
 * them and signs in. The same seed, relying party ID and index give the same key, so a key can be
 * derived again instead of stored. A registration goes from the key through attestationAuthData
 * and attestationObjectNone to registrationResponseJson. A sign-in goes through assertionAuthData
 * and signWebAuthn to assertionResponseJson. In both, the caller makes the client data once with
 * clientDataJson and uses that same string throughout; for a sign-in its SHA-256 hash is what
 * signWebAuthn needs.
 */
#include "hollin/src/webauthn.h"

#include "base/byte_io.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "base/isolate_task.h"
#include "base/json.h"
#include "hollin/src/aaguid.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace hollin::webauthn {

namespace {

// The labels enter the HKDF info of every key, so changing one loses all passkeys derived before.
// They differ from each other so that the public credential id is independent of the private
// scalar.
constexpr char kScalarLabel[] = "quillvane/webauthn/v1/";
constexpr char kCredentialIdLabel[] = "quillvane/webauthn-id/v1/";
// 384 bits, 128 more than the group order has, so that reducing them leaves only a negligible bias
// in the scalar.
constexpr qsizetype kWideScalarBytes = 48;
// With the version byte in front this makes the 17 bytes that makePasskeyKey demands.
constexpr qsizetype kCredentialIdDerivedBytes = 16;

// id-ecPublicKey on prime256v1, then a 66-byte BIT STRING with no unused bits.
constexpr char kSpkiPrefix[] =
    "\x30\x59\x30\x13\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01"
    "\x07\x03\x42\x00";
// Taken from sizeof because the prefix itself ends in a zero byte, which strlen would drop; the 1
// is the literal's own terminator.
constexpr qsizetype kSpkiPrefixBytes = sizeof(kSpkiPrefix) - 1;
constexpr char kUncompressedPoint = 0x04;

// COSE key parameters (RFC 8152): key type EC2 on P-256.
constexpr qint64 kCoseKty = 1;
constexpr qint64 kCoseAlg = 3;
constexpr qint64 kCoseCrv = -1;
constexpr qint64 kCoseX = -2;
constexpr qint64 kCoseY = -3;
constexpr qint64 kCoseKtyEc2 = 2;
constexpr qint64 kCoseCrvP256 = 1;

constexpr char kFmt[] = "fmt";
constexpr char kFmtNone[] = "none";
constexpr char kAttStmt[] = "attStmt";
constexpr char kAuthData[] = "authData";

constexpr char kTypeCreate[] = "webauthn.create";
constexpr char kTypeGet[] = "webauthn.get";
constexpr char kPublicKeyType[] = "public-key";
constexpr char kAttachmentPlatform[] = "platform";
constexpr char kClientDataJsonKey[] = "clientDataJSON";
constexpr char kAuthenticatorDataKey[] = "authenticatorData";

constexpr char kUnsupportedCbor[] = "unsupported CBOR value: ";
constexpr char kBadAaguid[] = "bad AAGUID";

// Unicode's White_Space, and the byte order mark, which pasted text often carries.
bool isWhiteSpace(char16_t c) noexcept
{
    // Each of these characters is a single UTF-16 unit, so testing one unit at a time is enough.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

// Returns the error instead of throwing it, so that derivePasskeyKey can put it into a future and
// derivePasskeyKeyNow can throw it.
base::InvalidArgumentError negativeIndex()
{
    return base::InvalidArgumentError(QStringLiteral("Invalid argument (index): must not be negative"));
}

// ---- the scalar ----------------------------------------------------------------

using Limbs = std::array<std::uint32_t, 9>; // 288 bits, least significant limb first

// n - 1 of P-256.
constexpr Limbs kOrderMinusOne = {0xFC632550, 0xF3B9CAC2, 0xA7179E84, 0xBCE6FAAD, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0x00000000, 0xFFFFFFFF, 0x00000000};

void wipeLimbs(Limbs& limbs) noexcept
{
    // Writes through a volatile pointer may not be optimised away, as plain writes to an array
    // about to go out of scope could be.
    volatile std::uint32_t* p = limbs.data();
    for (std::size_t i = 0; i < limbs.size(); ++i) {
        p[i] = 0;
    }
}

// ---- CBOR ----------------------------------------------------------------------

QString cborTypeName(QCborValue::Type type)
{
    switch (type) {
    case QCborValue::False:
    case QCborValue::True:
        return QStringLiteral("bool");
    case QCborValue::Null:
        return QStringLiteral("null");
    case QCborValue::Undefined:
        return QStringLiteral("undefined");
    case QCborValue::Double:
        return QStringLiteral("double");
    case QCborValue::SimpleType:
        return QStringLiteral("simple value");
    case QCborValue::Invalid:
        return QStringLiteral("invalid");
    // Besides plain tags this catches the types Qt builds on tags, such as dates, URLs and UUIDs.
    // Integers, strings, arrays and maps do not get here, since writeCbor handles them itself.
    default:
        return QStringLiteral("tag");
    }
}

// A non-empty array of integers only: such a list stands for bytes.
bool isByteList(const QCborArray& array)
{
    // all_of is true for an empty array, so without the first test an empty list would be written
    // as an empty byte string.
    return !array.isEmpty() &&
           std::all_of(array.begin(), array.end(), [](const QCborValue& v) { return v.isInteger(); });
}

QByteArray bytesOfList(const QCborArray& array)
{
    QByteArray bytes;
    bytes.reserve(array.size());
    for (const QCborValue& v : array) {
        const qint64 b = v.toInteger();
        // Since every non-empty list of integers is taken for bytes, a list such as [1, 300] is an
        // error and not a CBOR array.
        if (b < 0 || b > 255) {
            throw base::InvalidArgumentError(QStringLiteral("a list of byte values holds one outside 0 to 255"));
        }
        bytes.append(static_cast<char>(b));
    }
    return bytes;
}

// Declared ahead because encodeOne and writeCbor call each other: a map encodes each key on its
// own to sort by it.
void writeCbor(QCborStreamWriter& writer, const QCborValue& value);

QByteArray encodeOne(const QCborValue& value)
{
    QByteArray out;
    QCborStreamWriter writer(&out);
    writeCbor(writer, value);
    return out;
}

// Shorter encodings first, equal lengths by unsigned byte order.
bool canonicalLess(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // char may be signed, which would put 0x80 before 0x01; the casts keep the byte order that
    // canonical CBOR asks for.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

void writeCbor(QCborStreamWriter& writer, const QCborValue& value)
{
    switch (value.type()) {
    case QCborValue::Integer:
        writer.append(static_cast<qint64>(value.toInteger()));
        return;
    case QCborValue::ByteArray:
        writer.append(value.toByteArray());
        return;
    case QCborValue::String:
        writer.append(value.toString());
        return;
    case QCborValue::Array: {
        const QCborArray array = value.toArray();
        if (isByteList(array)) {
            writer.append(bytesOfList(array));
            return;
        }
        // The count is written up front, since canonical CBOR does not allow arrays or maps of
        // indefinite length.
        writer.startArray(static_cast<quint64>(array.size()));
        for (const QCborValue& element : array) {
            writeCbor(writer, element);
        }
        writer.endArray();
        return;
    }
    case QCborValue::Map: {
        const QCborMap map = value.toMap();
        struct Entry
        {
            QByteArray encodedKey;
            QCborValue key;
            QCborValue value;
        };
        std::vector<Entry> entries;
        entries.reserve(static_cast<std::size_t>(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // The encoded key serves only for sorting. Insertion order therefore has no effect on
            // the output, and callers may fill their maps in any order.
            entries.push_back({encodeOne(it.key()), it.key(), it.value()});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return canonicalLess(a.encodedKey, b.encodedKey); });
        writer.startMap(static_cast<quint64>(entries.size()));
        for (const Entry& entry : entries) {
            writeCbor(writer, entry.key); // the same bytes as the sort key: the encoding is deterministic
            writeCbor(writer, entry.value);
        }
        writer.endMap();
        return;
    }
    default:
        // Also reached from inside arrays and maps, when part of the output is written; the
        // exception then discards encodeOne's buffer, so no caller sees half a value.
        throw base::InvalidArgumentError(QLatin1String(kUnsupportedCbor) + cborTypeName(value.type()));
    }
}

// ---- DER -----------------------------------------------------------------------

QByteArray derInteger(QByteArrayView value)
{
    qsizetype start = 0;
    // DER wants the shortest form of a signed number. Leading zeros go, then one comes back if the
    // top bit is set, as the value would read as negative: 00 00 80 becomes 80, then 00 80, and is
    // written 02 02 00 80. Zero or empty input ends as 02 01 00.
    while (start < value.size() && value[start] == 0) {
        ++start;
    }
    QByteArray body = value.sliced(start).toByteArray();
    if (body.isEmpty() || (static_cast<unsigned char>(body[0]) & 0x80) != 0) {
        body.prepend('\0');
    }
    // Lengths up to 127 fit the single length byte written below; longer ones need another form.
    if (body.size() > 127) {
        throw base::InvalidArgumentError(QStringLiteral("DER integer too long"));
    }
    return QByteArray(1, 0x02) + static_cast<char>(body.size()) + body;
}

// ---- JSON ----------------------------------------------------------------------

// The members every response shares, around its own "response" object.
QString responseJson(const PasskeyKey& key, base::Json response, base::Json extensions)
{
    // Both members carry the same text, because JSON has no binary type for the raw id.
    const QString id = key.credentialIdB64();
    base::Json json = base::Json::object();
    json["id"] = base::toJson(id);
    json["rawId"] = base::toJson(id);
    json["type"] = kPublicKeyType;
    json["authenticatorAttachment"] = kAttachmentPlatform;
    json["response"] = std::move(response);
    json["clientExtensionResults"] = std::move(extensions);
    return base::dumpJsonString(json);
}

std::string b64(QByteArrayView bytes)
{
    return base::toBase64Url(bytes).toStdString();
}

} // namespace

// ---- the key -------------------------------------------------------------------

QString PasskeyKey::credentialIdB64() const
{
    return base::toBase64Url(_credentialId);
}

QByteArray PasskeyKey::coseKey() const
{
    // cborEncode sorts the keys by their encoded bytes, 01, 03, 20, 21 and 22, which gives the
    // order 1, 3, -1, -2, -3.
    QCborMap map;
    map.insert(kCoseKty, kCoseKtyEc2);
    map.insert(kCoseAlg, kCoseAlgorithmEs256);
    map.insert(kCoseCrv, kCoseCrvP256);
    map.insert(kCoseX, _publicX);
    map.insert(kCoseY, _publicY);
    return cborEncode(map);
}

QByteArray PasskeyKey::subjectPublicKeyInfo() const
{
    // 26 prefix bytes, the point marker and two 32-byte coordinates make 91 bytes, in agreement
    // with the lengths fixed inside the prefix.
    QByteArray out;
    out.reserve(kSubjectPublicKeyInfoBytes);
    out.append(kSpkiPrefix, kSpkiPrefixBytes);
    out.append(kUncompressedPoint);
    out.append(_publicX);
    out.append(_publicY);
    return out;
}

namespace detail {

PasskeyKey makePasskeyKey(const QString& rpId, base::SecretBytes privateScalar, const QByteArray& credentialId)
{
    // The scalar must be checked before the public key is computed from it. The relying party ID
    // is stored as given, so callers normalise it first.
    if (!base::crypto::p256IsValidScalar(privateScalar.view())) {
        throw base::InvalidArgumentError(QStringLiteral("the private scalar is not a P-256 private key"));
    }
    if (credentialId.size() != kCredentialIdBytes) {
        throw base::InvalidArgumentError(QStringLiteral("a credential id has 17 bytes"));
    }
    const QByteArray point = base::crypto::p256PublicKey(privateScalar.view());
    PasskeyKey key;
    key._rpId = rpId;
    key._privateScalar = std::move(privateScalar);
    // Byte 0 of the point is the marker of the uncompressed form; x and y follow it.
    key._publicX = point.mid(1, kCoordinateBytes);
    key._publicY = point.mid(1 + kCoordinateBytes, kCoordinateBytes);
    key._credentialId = credentialId;
    key._aaguid = QLatin1String(kAaguid);
    return key;
}

base::SecretBytes scalarFromWideBytes(QByteArrayView wide)
{
    // Bit by bit, most significant first: r = 2r + bit, less m when r >= m, with
    // the subtraction always done and its result picked by a mask, so the time
    // taken does not depend on the secret.
    Limbs r{};
    // Computes (wide mod (n - 1)) + 1, which lies in 1 to n - 1 and so is always a valid private
    // key. With n = 7 and input 7, binary 111, r runs 1, 3, then 7 - 6 = 1, and the result is 2.
    // The ninth limb is needed because doubling r can pass 256 bits.
    Limbs t{};
    for (const char byte : wide) {
        for (int bit = 7; bit >= 0; --bit) {
            // The new bit enters as the first carry, so one pass both doubles r and adds the bit.
            std::uint32_t carry = (static_cast<unsigned char>(byte) >> bit) & 1U;
            for (std::uint32_t& limb : r) {
                const std::uint32_t next = limb >> 31;
                limb = (limb << 1) | carry;
                carry = next;
            }
            std::uint64_t borrow = 0;
            for (std::size_t i = 0; i < r.size(); ++i) {
                const std::uint64_t diff = std::uint64_t{r[i]} - kOrderMinusOne[i] - borrow;
                t[i] = static_cast<std::uint32_t>(diff);
                // A negative difference wraps around in 64 bits and sets the top bit: 3 - 5 stores
                // 0xFFFFFFFE and borrows 1.
                borrow = diff >> 63;
            }
            // No borrow means r >= m and gives a mask of all ones, which picks t; a borrow gives
            // zero and keeps r. One subtraction is enough, as r was below m and 2r + 1 is
            // therefore below 2m.
            const std::uint32_t take = static_cast<std::uint32_t>(0) - static_cast<std::uint32_t>(1 - borrow);
            for (std::size_t i = 0; i < r.size(); ++i) {
                r[i] = (t[i] & take) | (r[i] & ~take);
            }
        }
    }
    // r < n - 1, so r + 1 fits the eight low limbs.
    std::uint64_t carry = 1;
    for (std::uint32_t& limb : r) {
        const std::uint64_t sum = std::uint64_t{limb} + carry;
        limb = static_cast<std::uint32_t>(sum);
        carry = sum >> 32;
    }
    base::SecretBytes out(base::crypto::kP256ScalarBytes);
    for (qsizetype i = 0; i < base::crypto::kP256ScalarBytes; ++i) {
        // The output is big-endian while the limbs are not: byte 0 is the top byte of limb 7, and
        // byte 31 the low byte of limb 0.
        const auto limb = static_cast<std::size_t>((base::crypto::kP256ScalarBytes - 1 - i) / 4);
        const int shift = static_cast<int>((base::crypto::kP256ScalarBytes - 1 - i) % 4) * 8;
        out[i] = static_cast<unsigned char>(r[limb] >> shift);
    }
    wipeLimbs(r);
    wipeLimbs(t);
    return out;
}

QByteArray aaguidBytesOf(QStringView text)
{
    QString digits = text.toString();
    digits.remove(QLatin1Char('-'));
    // Dashes are dropped wherever they stand, so only the number of digits is checked here;
    // fromHex judges the digits themselves.
    if (digits.size() != 2 * kAaguidBytes) {
        throw base::FormatError(QLatin1String(kBadAaguid));
    }
    try {
        return base::fromHex(digits);
    } catch (const base::FormatError&) {
        // Replaces the decoder's message, so that a wrong length and a wrong digit are reported
        // alike.
        throw base::FormatError(QLatin1String(kBadAaguid));
    }
}

PasskeyKey derivePasskeyKeyNow(const base::SecretBytes& seed, const QString& rpId, std::int64_t index)
{
    if (index < 0) {
        throw negativeIndex();
    }
    // Normalised before it enters the derivation, so " Site.test" and "site.test" lead to the same
    // key.
    const QString rp = normalizeRpId(rpId);
    // Index 0 of site.test gives "site.test/0". This text is part of the derivation, so its form
    // must stay fixed.
    const QString site = rp + QLatin1Char('/') + QString::number(index);
    const QString scalarInfo = QLatin1String(kScalarLabel) + site;
    const QString idInfo = QLatin1String(kCredentialIdLabel) + site;
    const base::SecretBytes wide = base::crypto::hkdfSha256(seed.view(), {}, scalarInfo.toUtf8(), kWideScalarBytes);
    const base::SecretBytes idBytes =
        base::crypto::hkdfSha256(seed.view(), {}, idInfo.toUtf8(), kCredentialIdDerivedBytes);
    QByteArray credentialId(1, kCredentialIdVersion);
    credentialId.append(idBytes.view());
    return makePasskeyKey(rp, scalarFromWideBytes(wide.view()), credentialId);
}

} // namespace detail

// ---- the functions -------------------------------------------------------------

QFuture<PasskeyKey> derivePasskeyKey(const base::SecretBytes& seed, const QString& rpId, std::int64_t index)
{
    if (index < 0) {
        // The error travels in the future, so the caller handles it there and not as a throw from
        // this call.
        return QtFuture::makeExceptionalFuture<PasskeyKey>(negativeIndex());
    }
    // Captured by value, because the task may still run after the caller's references are gone.
    return base::runInWorker([seed, rpId, index]() { return detail::derivePasskeyKeyNow(seed, rpId, index); });
}

QString normalizeRpId(QStringView rpId)
{
    qsizetype begin = 0;
    qsizetype end = rpId.size();
    // The bounds test comes first, so blank or empty input ends as an empty string and is never
    // read out of range. Blanks inside the ID stay.
    while (begin < end && isWhiteSpace(rpId[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(rpId[end - 1].unicode())) {
        --end;
    }
    return rpId.sliced(begin, end - begin).toString().toLower();
}

QByteArray rpIdHash(QStringView rpId)
{
    // Normalises again, so a raw ID and the one stored in a key give the same hash.
    return base::crypto::sha256(normalizeRpId(rpId).toUtf8());
}

QByteArray sha256Bytes(QByteArrayView bytes)
{
    return base::crypto::sha256(bytes);
}

QString clientDataJson(const QString& challenge, bool create, const QString& origin)
{
    base::Json json = base::Json::object();
    json["type"] = create ? kTypeCreate : kTypeGet;
    // Inserted as given: the challenge must already be the base64url text that the relying party
    // expects.
    json["challenge"] = base::toJson(challenge);
    json["origin"] = base::toJson(origin);
    json["crossOrigin"] = false;
    return base::dumpJsonString(json);
}

QByteArray assertionAuthData(QStringView rpId)
{
    // 32 bytes of hash, 1 of flags and 4 of counter, 37 in all. The counter is a constant, so no
    // count has to be kept between sign-ins.
    base::ByteWriter out(kAssertionAuthDataBytes);
    out.bytes(rpIdHash(rpId)).u8(kAssertionFlags).u32(kSignCount);
    return out.take();
}

QByteArray attestationAuthData(const PasskeyKey& key)
{
    // WebAuthn fixes this order and there are no separators. After the same 37-byte layout as in
    // an assertion come 16 bytes of AAGUID, a 2-byte length and the 17-byte id, so the COSE key
    // starts at offset 72.
    base::ByteWriter out(kAttestationAuthDataBytes);
    out.bytes(rpIdHash(key.rpId()))
        .u8(kAttestationFlags)
        .u32(kSignCount)
        .bytes(detail::aaguidBytesOf(key.aaguid()))
        .u16(static_cast<std::uint16_t>(key.credentialId().size()))
        .bytes(key.credentialId())
        .bytes(key.coseKey());
    return out.take();
}

QByteArray aaguidBytes()
{
    // Uses the same parser as attestationAuthData, so both yield identical bytes for the same
    // identifier.
    return detail::aaguidBytesOf(QString::fromLatin1(kAaguid));
}

QByteArray attestationObjectNone(QByteArrayView authData)
{
    QCborMap map;
    map.insert(QLatin1String(kFmt), QLatin1String(kFmtNone));
    // The "none" format requires a statement that is present but empty. In the output the shorter
    // keys come first: fmt, attStmt, authData.
    map.insert(QLatin1String(kAttStmt), QCborMap());
    map.insert(QLatin1String(kAuthData), authData.toByteArray());
    return cborEncode(map);
}

QByteArray cborEncode(const QCborValue& value)
{
    return encodeOne(value);
}

QByteArray signWebAuthn(const PasskeyKey& key, QByteArrayView authData, QByteArrayView clientDataHash)
{
    // WebAuthn signs the authenticator data followed directly by the SHA-256 hash of the client
    // data, not by the JSON. Neither length is checked here.
    QByteArray message;
    message.reserve(authData.size() + clientDataHash.size());
    message.append(authData);
    message.append(clientDataHash);
    return base::crypto::p256SignDer(key.privateScalar().view(), message);
}

QByteArray derSignature(QByteArrayView r, QByteArrayView s)
{
    // A 32-byte number takes at most 35 bytes here, so two of them stay at 70, well below the
    // limit.
    const QByteArray body = derInteger(r) + derInteger(s);
    if (body.size() > 127) {
        throw base::InvalidArgumentError(QStringLiteral("DER signature too long"));
    }
    return QByteArray(1, 0x30) + static_cast<char>(body.size()) + body;
}

QString base64UrlNoPad(QByteArrayView bytes)
{
    return base::toBase64Url(bytes);
}

QByteArray base64UrlDecode(QStringView text)
{
    QString standard = text.toString();
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores the padding that base64url leaves out: 22 characters gain two signs and become 24.
    // Text that is already padded has a multiple of four and stays as it is.
    while (standard.size() % 4 != 0) {
        standard.append(QLatin1Char('='));
    }
    return base::fromBase64(standard, QStringLiteral("base64url"));
}

QString registrationResponseJson(QByteArrayView attestationObject, const QString& clientData, const PasskeyKey& key)
{
    base::Json response = base::Json::object();
    response[kClientDataJsonKey] = b64(clientData.toUtf8());
    response["attestationObject"] = b64(attestationObject);
    // Built anew from the key. It equals the copy inside attestationObject only if that was made
    // from the same key.
    response[kAuthenticatorDataKey] = b64(attestationAuthData(key));
    // Lets a relying party read the public key without parsing CBOR.
    response["publicKey"] = b64(key.subjectPublicKeyInfo());
    response["publicKeyAlgorithm"] = kCoseAlgorithmEs256;
    response["transports"] = base::Json::array({"internal", "hybrid"});
    base::Json extensions = base::Json::object();
    // Tells the relying party that the credential is discoverable.
    extensions["credProps"]["rk"] = true;
    return responseJson(key, std::move(response), std::move(extensions));
}

QString assertionResponseJson(QByteArrayView authData, const QString& clientData, const PasskeyKey& key,
                              QByteArrayView signature, const QString& userHandle)
{
    base::Json response = base::Json::object();
    // The relying party checks the signature over what it decodes here, so clientData and authData
    // must be exactly those that were signed.
    response[kClientDataJsonKey] = b64(clientData.toUtf8());
    response[kAuthenticatorDataKey] = b64(authData);
    response["signature"] = b64(signature);
    // Goes in unencoded, unlike the members above, so the caller must pass it as base64url text.
    response["userHandle"] = base::toJson(userHandle);
    return responseJson(key, std::move(response), base::Json::object());
}

} // namespace hollin::webauthn
