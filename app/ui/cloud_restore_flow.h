#pragma once

#include "app/services/cloud_restore.h"
#include "app/ui/backup_flows.h"

#include <QFuture>
#include <QWidget>

// Onboarding's look for a cloud copy of the imported phrase, and its restore.
namespace app {

class CloudSyncService;

inline constexpr QLatin1String kProbeCloudCopyFailed{"[probeCloudCopy] failed: "};

struct CloudRestoreServices
{
    CloudSyncService& sync;
    BackupFlowServices flows;
};

// Downloads both copies behind the progress sheet and imports them as a backup;
// `restored` turns the copy on. No server set: `cancelled` without a request.
QFuture<CloudProbeResult> probeAndRestoreFromCloud(QWidget* context, const CloudRestoreServices& services);

} // namespace app
