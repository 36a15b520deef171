#pragma once

#include "app/ui/chat/envelope_import.h"

namespace app {

struct ShellHooks;

// Fills the shell's imports of pasted or scanned envelopes and opened sealed files.
void bindChatImportHooks(ShellHooks& hooks, const ChatImportServices& services);

} // namespace app
