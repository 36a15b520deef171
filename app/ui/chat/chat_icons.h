#pragma once

#include "mosswick/src/icons.h"

// The icons of the contact sheets, the chat menu, the message menu, the chat list and the picker.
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
[[nodiscard]] const mosswick::Icon& visibilityOutlined();
[[nodiscard]] const mosswick::Icon& playCircleOutlined();
[[nodiscard]] const mosswick::Icon& editOutlined();
[[nodiscard]] const mosswick::Icon& lockOutlined();
[[nodiscard]] const mosswick::Icon& dataObject();
[[nodiscard]] const mosswick::Icon& flagOutlined();

} // namespace app::chat_icons
