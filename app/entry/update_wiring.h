#pragma once

#include "fenwold/src/store_update.h"

#include <memory>

namespace base {
class Clock;
class TimerService;
} // namespace base

namespace engine {
class Messenger;
}

namespace fenwold {
class UpdateCheck;
}

namespace app {

struct ShellHooks;
struct UpdateSheetServices;

// How the running program was installed, decided from its own executable's
// folder; on a store install the store provider answers over `messenger`.
[[nodiscard]] std::unique_ptr<fenwold::UpdatePlatform> makeUpdatePlatform(engine::Messenger& messenger);

// The sheets' services: the checker and installers over the private downloads folder.
[[nodiscard]] UpdateSheetServices updateSheetServices(fenwold::UpdateCheck& check, base::TimerService& timers);

// The checker's sweep of earlier downloads at start, and the shell's update offer.
void wireUpdates(fenwold::UpdateCheck& check, ShellHooks& hooks, base::TimerService& timers,
                 const base::Clock& clock);

} // namespace app
