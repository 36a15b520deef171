/*
 * Stores lambdas in the shell's hooks that start the backup flows; the flow hooks each copy the
 * services struct, whose references must outlive them.
 */
#include "app/ui/backup_shell_binding.h"

#include "app/ui/data_screen.h"
#include "app/ui/shell_hooks.h"

namespace app {

void bindBackupHooks(ShellHooks& hooks, const BackupFlowServices& services, DataScreenImportSlot& dataImport)
{
    hooks.exportBackup = [services](QWidget* context) {
        return exportBackup(context, services).then(QtFuture::Launch::Sync, [](bool) {});
    };
    hooks.importBackup = [services](QWidget* context, const QString& path) {
        return importBackup(context, services, {.source = path}).then(QtFuture::Launch::Sync, [](bool) {});
    };
    hooks.offers.backupRefresh = [services](QWidget* context) { return maybeOfferBackupRefresh(context, services); };
    // Holds the slot's address, so the slot must outlive the hook.
    hooks.dataScreenImport = [slot = &dataImport]() { (void)slot->run(); };
}

} // namespace app
