#pragma once

#include "app/ui/backup_flows.h"

namespace app {

class DataScreenImportSlot;
struct ShellHooks;

// Fills the shell's backup members: the export of its menus and of Ctrl+S owners,
// the import of opened backup files, the refresh offer and the data screen's Ctrl+O.
void bindBackupHooks(ShellHooks& hooks, const BackupFlowServices& services, DataScreenImportSlot& dataImport);

} // namespace app
