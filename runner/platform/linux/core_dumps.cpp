/*
 * Turns off core files through two separate process settings, a resource limit and the dumpable
 * flag.
 */
#include "runner/platform/linux/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace runner::platform {

bool disableCoreDumps() noexcept
{
    const struct rlimit none = {0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    // Tried even when the limit was refused.
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

} // namespace runner::platform
