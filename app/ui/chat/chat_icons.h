#pragma once

#include "mosswick/src/icons.h"

// The icons of the contact sheets, the chat menu, the chat list and the picker.
namespace app::chat_icons {

[[nodiscard]] const mosswick::Icon& star();
[[nodiscard]] const mosswick::Icon& starOutline();
[[nodiscard]] const mosswick::Icon& personAdd();
[[nodiscard]] const mosswick::Icon& chatBubble();
[[nodiscard]] const mosswick::Icon& doneAll();
[[nodiscard]] const mosswick::Icon& cleaning();
[[nodiscard]] const mosswick::Icon& history();
[[nodiscard]] const mosswick::Icon& folder();
[[nodiscard]] const mosswick::Icon& schedule();
[[nodiscard]] const mosswick::Icon& logout();

} // namespace app::chat_icons
