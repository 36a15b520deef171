/*
 * Encodes a raw X25519 public key as its bech32 address, refusing a wrong length before the shared
 * encoder sees it.
 */
#include "app/crypto/bech32.h"

#include "base/errors.h"
#include "jessamor/src/bech32.h"

namespace app {

QString encodeIdentityAddress(QByteArrayView x25519PublicKey)
{
    if (x25519PublicKey.size() != jessamor::kAddressKeyBytes) {
        throw base::InvalidArgumentError(QStringLiteral("X25519 public key must be 32 bytes"));
    }
    return jessamor::encodeBech32(jessamor::kAddressHrp, x25519PublicKey);
}

} // namespace app
