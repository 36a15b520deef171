#pragma once

#include <QByteArrayView>
#include <QString>

namespace app {

// The address by which others know a user: the 32-byte X25519 public key in bech32
// with the prefix "qv" (61 characters, beginning "qv1"). Throws
// base::InvalidArgumentError for a key of another length.
[[nodiscard]] QString encodeIdentityAddress(QByteArrayView x25519PublicKey);

} // namespace app
