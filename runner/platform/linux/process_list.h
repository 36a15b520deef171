#pragma once

#include <QStringList>

namespace runner::platform {

// The executable file names of every running process that can be seen: the
// target of its executable link when readable (else its short command name),
// and the last component of its first argument when that differs (a program run
// through a compatibility layer is named there).
[[nodiscard]] QStringList runningExecutableNames();

} // namespace runner::platform
