#pragma once

#include "base/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

// The keys of the user's space on the storage service and the signature that every
// request to it carries. The service rebuilds the signing text from the request and
// checks it against the storage id, so the text and the headers are byte-exact.
namespace jessamor {

inline constexpr char kStorageHeader[] = "X-QV-Storage";
inline constexpr char kTimeHeader[] = "X-QV-Time";
inline constexpr char kNonceHeader[] = "X-QV-Nonce";
inline constexpr char kSignatureHeader[] = "X-QV-Sig";

constexpr qsizetype kStorageNonceBytes = 16;

// Header name and value, in the order they are to be set.
using StorageHeaders = QList<std::pair<QByteArray, QByteArray>>;

// An Ed25519 pair. Immutable.
class StorageKeys final
{
public:
    StorageKeys(base::SecretBytes privateSeed, QByteArray publicKey);

    // The 32-byte seed of RFC 8032.
    [[nodiscard]] const base::SecretBytes& privateSeed() const noexcept { return _privateSeed; }
    [[nodiscard]] const QByteArray& publicKey() const noexcept { return _publicKey; }
    // The name of the user's space: encodeStorageId of the public key.
    [[nodiscard]] QString storageId() const;

private:
    base::SecretBytes _privateSeed;
    QByteArray _publicKey;
};

// The pair whose seed is HKDF-SHA256(seed, empty salt, info label, 32 bytes). Throws
// base::InvalidArgumentError for a seed that is not 64 bytes.
[[nodiscard]] StorageKeys deriveStorageKeys(const base::SecretBytes& seed, QByteArrayView label);

// bech32 with the prefix "qvs": 62 characters beginning "qvs1". Throws
// base::InvalidArgumentError "Ed25519 public key must be 32 bytes" for another length.
[[nodiscard]] QString encodeStorageId(QByteArrayView publicKey);

// "QVS1", the method in upper case, the path, the time, the nonce and the body's
// SHA-256 in hex, joined by line feeds with none at the end.
[[nodiscard]] QString storageSigningString(const QString& method, const QString& path, std::int64_t timeMs,
                                           const QString& nonce, const QString& bodySha256Hex);

// 16 fresh random bytes in URL-safe base64 without padding: 22 characters.
[[nodiscard]] QString newStorageNonce();

// The lower-case hex SHA-256 of empty input, the body hash of a request without a body.
[[nodiscard]] QString emptyBodySha256Hex();

// The four headers of a signed request under a fresh nonce: the storage id, the time,
// the nonce and the Ed25519 signature of the signing text in padded standard base64.
// `path` is the text the client appends to the service's base address.
[[nodiscard]] StorageHeaders signStorageRequest(const StorageKeys& keys, const QString& bodySha256Hex,
                                                const QString& method, const QString& path, std::int64_t timeMs);

} // namespace jessamor
