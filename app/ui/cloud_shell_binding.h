#pragma once

#include "app/ui/cloud_offers.h"

#include <QWidget>

#include <functional>

namespace mosswick {
class PullToTitleController;
} // namespace mosswick

namespace app {

class SecureStore;
struct ShellHooks;

// The title spinner of `pull` that also turns while the copy syncs.
[[nodiscard]] QWidget* cloudPullSpinner(mosswick::PullToTitleController& pull, CloudSyncService& sync);

// Fills the shell's cloud members: the runs at start and on leaving the window,
// the refresh of Ctrl+R and the lists' pull with its title spinner, the offer to
// keep a copy and the legacy copy's prompts.
// `window` gives the window the refresh shows its sheets over (null: none is shown).
void bindCloudHooks(ShellHooks& hooks, const CloudCopyUiServices& services, SecureStore& secureStore,
                    std::function<QWidget*()> window);

} // namespace app
