/*
 * Maps each layout mode to its stored name and back; the lookup compares exactly, so "Sealed" or
 * an unknown name gives nothing.
 */
#include "app/services/cloud_copy_mode.h"

namespace app {

QString cloudCopyModeName(CloudCopyMode mode)
{
    return mode == CloudCopyMode::sealed ? QStringLiteral("sealed") : QStringLiteral("dual");
}

std::optional<CloudCopyMode> cloudCopyModeFromName(QStringView name)
{
    for (const CloudCopyMode mode : kCloudCopyModes) {
        if (name == cloudCopyModeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

} // namespace app
