#pragma once

#include "mosswick/src/icons.h"

// The icons of the composer, its format toolbar, the voice controls and the emoji
// picker (Material icons, Apache License 2.0).
namespace app::icons {

[[nodiscard]] const mosswick::Icon& formatBold();
[[nodiscard]] const mosswick::Icon& formatItalic();
[[nodiscard]] const mosswick::Icon& formatUnderlined();
[[nodiscard]] const mosswick::Icon& formatStrikethrough();
[[nodiscard]] const mosswick::Icon& formatQuote();
[[nodiscard]] const mosswick::Icon& translate();
[[nodiscard]] const mosswick::Icon& moodOutlined();
[[nodiscard]] const mosswick::Icon& arrowUpwardRounded();
[[nodiscard]] const mosswick::Icon& mic();
// The emoji picker's categories.
[[nodiscard]] const mosswick::Icon& schedule();
[[nodiscard]] const mosswick::Icon& pets();
[[nodiscard]] const mosswick::Icon& restaurant();
[[nodiscard]] const mosswick::Icon& emojiEvents();
[[nodiscard]] const mosswick::Icon& directionsCar();
[[nodiscard]] const mosswick::Icon& lightbulbOutlined();
[[nodiscard]] const mosswick::Icon& hashTag();
[[nodiscard]] const mosswick::Icon& flagOutlined();
// Points against the reading direction (mirrored right to left).
[[nodiscard]] const mosswick::Icon& chevronLeft();

} // namespace app::icons
