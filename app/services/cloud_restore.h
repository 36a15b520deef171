#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

// Restoring a profile from the cloud copy: everything both copies hold, downloaded
// into a fresh archive folder and zipped as a backup's archive is.
namespace app {

class CloudSyncService;

enum class CloudProbeOutcome
{
    restored,
    empty,
    failed,
    cancelled,
};

// What the probe of the seed import found: the user text of a failure, and the outcome.
struct CloudProbeResult
{
    std::optional<QString> error;
    CloudProbeOutcome outcome = CloudProbeOutcome::cancelled;

    [[nodiscard]] bool operator==(const CloudProbeResult&) const = default;
};

inline constexpr QLatin1String kCloudZipName{"cloud.zip"};

// Reports (done, total) after each object; what it throws ends the download.
using CloudDownloadProgress = std::function<void(qsizetype done, qsizetype total)>;

// "cloud.zip" in a new "qv_cloud_restore_" folder of the service's temporary
// folder, with the sealed copy's files and the legacy copy's files the sealed one
// lacks; nothing (and no folder left) when neither copy holds anything. Neither
// layout's index is read or stored. On failure the folder is gone.
[[nodiscard]] QFuture<std::optional<QString>> downloadCloudCopyAsZip(CloudSyncService& sync,
                                                                     CloudDownloadProgress progress);

} // namespace app
