#pragma once

#include "app/crypto/sealed_stream.h"
#include "app/services/profile_scope.h"

#include "base/clock.h"
#include "base/secret_bytes.h"

#include <QFuture>
#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace app {

class AppFlags;
class ArchiveStartup;
class ChatStore;
class PasskeySeed;
class SecureStore;

inline constexpr QStringView kBackupsFolderName = u"backups";
inline constexpr QStringView kDecoyFolderSuffix = u"_decoy";
// The prefix of the working folder of an export, in the private temporary folder.
inline constexpr QStringView kExportTempPrefix = u"qv_export";
// The plaintext zip inside that folder.
inline constexpr QStringView kExportZipName = u"archive.zip";
inline constexpr QLatin1String kBackupFailedPrefix{"backup failed: "};

// Backup files (".qvb"): the profile's archive folder zipped and sealed into a
// container under the backup key of the phrase seed, so that every device restored
// from the same phrase opens it and nobody else can. Holds no state: everything is
// read from the archive, the preferences, the secure store and the phrase.
class BackupStore final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        ArchiveStartup& archive;
        AppFlags& flags;
        SecureStore& secureStore;
        PasskeySeed& passkeys;
        ChatStore& chats;
        const base::Clock& clock;
    };

    explicit BackupStore(Dependencies dependencies, QObject* parent = nullptr);

    // Writes a backup of the current profile into `target`, with `name` in the
    // container's header. The zip is built in a fresh folder of the private
    // temporary folder, which is deleted in every outcome; the target is written
    // under a temporary name and renamed, so a failure leaves what stood there.
    // A failure of the worker is base::FileSystemError "backup failed: <reason>"
    // naming the target; the phrase's, the archive's and the temporary folder's
    // failures pass unchanged.
    [[nodiscard]] QFuture<void> writeTo(const QString& target, const QString& name);

    // Opens a sealed backup (`sealed` set) or a sealed file addressed to this
    // identity (clear) into `target`, reporting the fraction of the body done.
    // The target should lie in the private temporary folder: it is the plaintext.
    // The decoders' failures pass unchanged (base::AuthenticationError for another
    // seed or identity, base::FormatError for a damaged or foreign file); a failure
    // leaves what stood at the target.
    [[nodiscard]] QFuture<void> unwrap(const QString& source, const QString& target, const ProgressCallback& onProgress,
                                       bool sealed);

    // Whether the user should be reminded to make a backup.
    [[nodiscard]] QFuture<bool> needsAttention();
    // Whether the profile holds contacts or messages (vault records alone do not count).
    [[nodiscard]] QFuture<bool> hasBackupableData();

    // "backups", or "backups_decoy" for the decoy; only built, not created.
    [[nodiscard]] static QString backupsDirectory(const QString& appSupportDir, ProfileSlot slot);
    // Deletes the slot's folder with everything inside, in a worker; every error is ignored.
    static QFuture<void> wipe(const QString& appSupportDir, ProfileSlot slot);

private:
    Dependencies _deps;
};

namespace detail {

// What the export's worker receives, by value.
struct BackupJob
{
    QString archiveRoot;
    QString zipPath;
    QString targetPath;
    base::SecretBytes backupKey;
    QString name;
    std::int64_t createdAtMs = 0;
};

// The worker's body: the zip of the archive root, then the container around it.
void buildBackup(const BackupJob& job);

} // namespace detail

} // namespace app
