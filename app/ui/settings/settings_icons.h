#pragma once

#include "mosswick/src/icons.h"

// The icons of the settings, the block list, the profile deletion and the
// introduction (Material icons, Apache License 2.0).
namespace app::icons {

[[nodiscard]] const mosswick::Icon& flag();
[[nodiscard]] const mosswick::Icon& personOff();
[[nodiscard]] const mosswick::Icon& autoFix();
[[nodiscard]] const mosswick::Icon& tag();
[[nodiscard]] const mosswick::Icon& build();
[[nodiscard]] const mosswick::Icon& calendar();
[[nodiscard]] const mosswick::Icon& science();
[[nodiscard]] const mosswick::Icon& update();
[[nodiscard]] const mosswick::Icon& privacy();
[[nodiscard]] const mosswick::Icon& gavel();
[[nodiscard]] const mosswick::Icon& terminal();
[[nodiscard]] const mosswick::Icon& cloudOff();
[[nodiscard]] const mosswick::Icon& noteEditing();
[[nodiscard]] const mosswick::Icon& backup();
[[nodiscard]] const mosswick::Icon& send();

} // namespace app::icons
