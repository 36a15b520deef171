#pragma once

#include "base/secret_bytes.h"

#include <QByteArrayView>
#include <QString>

// The keys of backups and of the cloud copy: derived from the phrase seed alone, so
// that whoever restores the phrase can open them and nobody else can.
namespace app {

constexpr qsizetype kBackupObjectNameBytes = 16;

// Immutable.
class BackupKeys final
{
public:
    BackupKeys(base::SecretBytes backupKey, base::SecretBytes namesKey);

    // The key of sealed containers (backup files and cloud objects).
    [[nodiscard]] const base::SecretBytes& backupKey() const noexcept { return _backupKey; }
    // The key that turns plain names into object names.
    [[nodiscard]] const base::SecretBytes& namesKey() const noexcept { return _namesKey; }

private:
    base::SecretBytes _backupKey;
    base::SecretBytes _namesKey;
};

// Both keys of a 64-byte phrase seed. Throws base::InvalidArgumentError for a seed of
// another length.
[[nodiscard]] BackupKeys deriveBackupKeys(const base::SecretBytes& seed);

// The name under which the cloud copy stores the object of `name`: the first 16 bytes
// of HMAC-SHA256(namesKey, UTF-8 of name) in lower-case hexadecimal, 32 characters.
// The same name gives the same object name for the same seed, and says nothing of it.
[[nodiscard]] QString backupObjectName(const base::SecretBytes& namesKey, const QString& name);

} // namespace app
