#pragma once

#include <exception>

namespace app {

// The failure only says that the owner of the work went away meanwhile
// (base::CancelledError): nothing to report.
[[nodiscard]] bool isCancelled(const std::exception_ptr& error);

} // namespace app
