#pragma once

#include <QString>

#include <exception>

namespace app {

// A failure's message for a log line or a status text: a base::Error's message,
// another exception's text, "unknown error" for anything else.
[[nodiscard]] QString errorText(const std::exception_ptr& error);

} // namespace app
