#pragma once

#include <QException>
#include <QString>

#include <exception>

namespace app {

// A failure's message for a log line or a status text: a base::Error's message,
// another exception's text, "unknown error" for anything else.
[[nodiscard]] QString errorText(const std::exception_ptr& error);
// The same for a failure handed to a future's failure handler, by its own type
// (a copy of the QException itself would keep only its base).
[[nodiscard]] QString errorText(const QException& error);
// The type of a failure as a C++ name ("app::KeyStoreWriteException").
[[nodiscard]] QString errorTypeName(const std::exception_ptr& error);
// The failure's text, a new line and its type and text: what debug lines give as
// the failure's trace.
[[nodiscard]] QString errorTextWithTrace(const std::exception_ptr& error);

} // namespace app
