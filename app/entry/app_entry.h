#pragma once

#include "engine/app_context.h"

// The entries the engine starts: `main` in the program's main window (with the
// command line's arguments), `passkeyMain` in the passkey window, and
// `passkeyDoneMain` for the passkey confirmation window.
QV_APP_ENTRY(main);
QV_APP_ENTRY(passkeyMain);
QV_APP_ENTRY(passkeyDoneMain);
