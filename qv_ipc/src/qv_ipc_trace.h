#pragma once

#include <QString>

// The transport's diagnostic trace: debug lines "[qv_ipc] ..." written only when
// the environment variable QV_IPC_TRACE is "1".
namespace qv_ipc {

inline constexpr char kTraceVariable[] = "QV_IPC_TRACE";
inline constexpr char kTracePrefix[] = "[qv_ipc] ";

// Reads the variable now; each listener and channel asks once, when it is made.
[[nodiscard]] bool traceEnabled();
void trace(const QString& line);

} // namespace qv_ipc
