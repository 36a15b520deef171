#pragma once

#include "app/services/backup_merge.h"
#include "app/ui/cloud_offers.h"

#include <QFuture>
#include <QWidget>

#include <optional>

// The refresh from the cloud copy that pulling a list down or Ctrl+R runs, and
// the sheet of what a cloud pull changed.
namespace app {

class SecureStore;

// Undecided: the offer. Off, or no server: a notice where to turn it on. On: a run; its failure
// in an error sheet, a pull that changed something in the result sheet, else nothing.
QFuture<void> refreshFromCloud(QWidget* context, const CloudCopyUiServices& services, SecureStore& secureStore);

// The merge result sheet with the cloud's titles; an empty result without one.
QFuture<void> showCloudMergeResultSheet(QWidget* context, SecureStore& secureStore,
                                        const std::optional<BackupMergeResult>& result);

} // namespace app
