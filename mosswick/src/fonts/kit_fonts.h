#pragma once

#include <QFont>
#include <QStringList>

namespace mosswick {

// The font families the kit draws text in, tried in this order for every
// character: Latin, Cyrillic and Greek, then Arabic and Persian, then Bengali,
// then colour emoji. Emoji come last so that digits, "#" and "*", which the emoji
// font also has, stay text. A character none of them has falls to the system's
// own fallback.
[[nodiscard]] const QStringList& kitFontFamilies();

// Gives `font` the kit's families, after the families of `first` (the monospace
// families of code).
void applyKitFontFamilies(QFont& font, const QStringList& first = {});

} // namespace mosswick
