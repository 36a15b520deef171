#pragma once

// A crash must not write the process's memory (keys, the seed, decrypted text)
// to a core file.
namespace runner::platform {

// Writes no core file from now on (both core size limits 0, which the process
// cannot raise again) and makes the process not dumpable, which also keeps the
// user's other processes from attaching to it or reading its memory. Called
// first in main, before anything is decrypted. False when the system refused
// either step; the program runs on.
bool disableCoreDumps() noexcept;

} // namespace runner::platform
