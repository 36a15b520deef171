#pragma once

#include "base/errors.h"

namespace mosswick {

// A kit object used in a state it does not allow (for example an anchor that was never resolved).
using KitError = base::Error;
QV_DECLARE_ERROR(StateError, KitError)

} // namespace mosswick
