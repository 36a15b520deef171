/*
 * Derives an Ed25519 key pair from the phrase seed and a label, and signs storage requests with
 * it. The public key, in bech32, is the storage id that goes out with a request. Signing draws a
 * nonce, builds the text from method, path, time, nonce and body hash, and returns the signature
 * beside the id, time and nonce. Nothing is kept between calls, and the same seed and label give
 * the same pair.
 */
#include "jessamor/src/storage_keys.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errors.h"
#include "jessamor/src/bech32.h"
#include "jessamor/src/phrase_seed.h"

namespace jessamor {

namespace {

constexpr qsizetype kSeedBytes = base::crypto::kEd25519SeedBytes;

constexpr QLatin1String kSigningVersion{"QVS1"};
constexpr QLatin1Char kLineFeed{'\n'};

} // namespace

StorageKeys::StorageKeys(base::SecretBytes privateSeed, QByteArray publicKey)
    : _privateSeed(std::move(privateSeed)), _publicKey(std::move(publicKey))
{}

QString StorageKeys::storageId() const
{
    return encodeStorageId(_publicKey);
}

StorageKeys deriveStorageKeys(const base::SecretBytes& seed, QByteArrayView label)
{
    // Checked before the derivation because HKDF accepts input of any length and would turn a
    // wrong seed into a valid but different pair.
    requirePhraseSeed(seed);
    base::SecretBytes privateSeed = base::crypto::hkdfSha256(seed.view(), {}, label, kSeedBytes);
    QByteArray publicKey = base::crypto::ed25519PublicKey(privateSeed.view());
    return {std::move(privateSeed), std::move(publicKey)};
}

QString encodeStorageId(QByteArrayView publicKey)
{
    if (publicKey.size() != base::crypto::kEd25519PublicKeyBytes) {
        throw base::InvalidArgumentError(QStringLiteral("Ed25519 public key must be 32 bytes"));
    }
    return encodeBech32(kStorageIdHrp, publicKey);
}

QString storageSigningString(const QString& method, const QString& path, std::int64_t timeMs, const QString& nonce,
                             const QString& bodySha256Hex)
{
    // For example, "get", "/a" and time 5 give "QVS1\nGET\n/a\n5\n", then the nonce, a line feed
    // and the hash.
    return kSigningVersion + kLineFeed + method.toUpper() + kLineFeed + path + kLineFeed + QString::number(timeMs) +
           kLineFeed + nonce + kLineFeed + bodySha256Hex;
}

QString newStorageNonce()
{
    return base::toBase64Url(base::crypto::randomBytes(kStorageNonceBytes));
}

QString emptyBodySha256Hex()
{
    return base::toHex(base::crypto::sha256({}));
}

StorageHeaders signStorageRequest(const StorageKeys& keys, const QString& bodySha256Hex, const QString& method,
                                  const QString& path, std::int64_t timeMs)
{
    // Drawn once and held, since the signed text and the nonce header must carry the same value.
    const QString nonce = newStorageNonce();
    const QString time = QString::number(timeMs);
    const QByteArray text = storageSigningString(method, path, timeMs, nonce, bodySha256Hex).toUtf8();
    const QByteArray signature = base::crypto::ed25519Sign(keys.privateSeed().view(), text);
    return {
        {kStorageHeader, keys.storageId().toLatin1()},
        {kTimeHeader, time.toLatin1()},
        {kNonceHeader, nonce.toLatin1()},
        {kSignatureHeader, base::toBase64(signature).toLatin1()},
    };
}

} // namespace jessamor
