/*
 * Splits one phrase seed into two keys by running deriveKey under two labels, then uses the second
 * key in an HMAC that hides plain names.
 */
#include "app/crypto/backup_keys.h"

#include "app/crypto/identity_keys.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "jessamor/src/phrase_seed.h"

namespace app {

BackupKeys::BackupKeys(base::SecretBytes backupKey, base::SecretBytes namesKey)
    : _backupKey(std::move(backupKey)), _namesKey(std::move(namesKey))
{}

BackupKeys deriveBackupKeys(const base::SecretBytes& seed)
{
    // A seed of the wrong length throws here, before a key is derived from it.
    jessamor::requirePhraseSeed(seed);
    base::SecretBytes backupKey = deriveKey(seed.view(), kLabelBackupKey);
    base::SecretBytes namesKey = deriveKey(seed.view(), kLabelBackupNames);
    return {std::move(backupKey), std::move(namesKey)};
}

QString backupObjectName(const base::SecretBytes& namesKey, const QString& name)
{
    const QByteArray mac = base::crypto::hmacSha256(namesKey.view(), name.toUtf8());
    // Keeps the first half of the 32-byte MAC.
    return base::toHex(QByteArrayView(mac).first(kBackupObjectNameBytes));
}

} // namespace app
