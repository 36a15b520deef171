#pragma once

#include <QString>

namespace mosswick {

// Skin tones in the chooser's order; `none` adds no modifier.
enum class SkinTone
{
    none,
    light,
    mediumLight,
    medium,
    mediumDark,
    dark,
};

// The tone's modifier character (U+1F3FB light ... U+1F3FF dark); empty for `none`.
[[nodiscard]] QString skinToneModifier(SkinTone tone);

// The emoji with the tone applied. An emoji that already carries a modifier, or `none`,
// stays as it is. An emoji of the catalogue takes its listed toned form, so a person pair
// gets the tone on both persons and a keyed emoji loses its presentation selector; any
// other emoji of two or more code units gets the modifier after its first two.
[[nodiscard]] QString applySkinTone(const QString& emoji, SkinTone tone);

} // namespace mosswick
