#pragma once

#include "app/ui/cloud_offers.h"

#include <QWidget>

#include <functional>

namespace app {

class SecureStore;
struct ShellHooks;

// Fills the shell's cloud members: the runs at start and on leaving the window,
// the refresh of Ctrl+R and the lists' pull, and the legacy copy's prompts.
// `window` gives the window the refresh shows its sheets over (null: none is shown).
void bindCloudHooks(ShellHooks& hooks, const CloudCopyUiServices& services, SecureStore& secureStore,
                    std::function<QWidget*()> window);

} // namespace app
