/*
 * Classifies a stored exception by rethrowing it, which needs a non-null pointer, and matching its
 * type.
 */
#include "app/utils/cancellation.h"

#include "base/errors.h"

namespace app {

bool isCancelled(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const base::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace app
