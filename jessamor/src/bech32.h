#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QString>
#include <QStringView>

// bech32 as in BIP-173 (checksum constant 1, not bech32m).
namespace jessamor {

// The human-readable part of identity addresses and of storage ids.
inline constexpr QLatin1String kAddressHrp{"qv"};
inline constexpr QLatin1String kStorageIdHrp{"qvs"};
constexpr qsizetype kAddressKeyBytes = 32;

// `hrp`, "1", the bytes regrouped into 5-bit values (zero-padded) and the checksum.
// `hrp` is expected to be lower-case printable ASCII.
[[nodiscard]] QString encodeBech32(const QString& hrp, QByteArrayView bytes);

// The 32-byte key of an address "qv1...". Upper and mixed case are accepted; the
// text is not trimmed. Throws base::FormatError naming what is wrong.
[[nodiscard]] QByteArray decodeBech32(QStringView text);

} // namespace jessamor
