#include "app/services/backup_store.h"

#include "base/isolate_task.h"

#include <QDir>

namespace app {

QString BackupStore::backupsDirectory(const QString& appSupportDir, ProfileSlot slot)
{
    const QString name =
        kBackupsFolderName.toString() + (slot == ProfileSlot::decoy ? kDecoyFolderSuffix.toString() : QString());
    return QDir(appSupportDir).filePath(name);
}

QFuture<void> BackupStore::wipe(const QString& appSupportDir, ProfileSlot slot)
{
    const QString folder = backupsDirectory(appSupportDir, slot);
    return base::runInWorker([folder]() {
        QDir dir(folder);
        if (dir.exists()) {
            dir.removeRecursively(); // what stays is gone with the next wipe
        }
    });
}

} // namespace app
