#pragma once

#include "app/services/profile_scope.h"

#include <QFuture>
#include <QString>
#include <QStringView>

namespace app {

inline constexpr QStringView kBackupsFolderName = u"backups";
inline constexpr QStringView kDecoyFolderSuffix = u"_decoy";

// The per-profile folder of backup files in the application-support folder.
class BackupStore final
{
public:
    // "backups", or "backups_decoy" for the decoy; only built, not created.
    [[nodiscard]] static QString backupsDirectory(const QString& appSupportDir, ProfileSlot slot);
    // Deletes the slot's folder with everything inside, in a worker; every error is ignored.
    static QFuture<void> wipe(const QString& appSupportDir, ProfileSlot slot);
};

} // namespace app
