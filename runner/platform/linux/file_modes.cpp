/*
 * Masks out the group and other permission bits for the whole process.
 */
#include "runner/platform/linux/file_modes.h"

#include <sys/stat.h>

namespace runner::platform {

void keepCreatedFilesPrivate() noexcept
{
    (void)::umask(S_IRWXG | S_IRWXO);
}

} // namespace runner::platform
