/*
 * Holds the kit's fixed font fallback list, built once on first use, and applies it to a font
 * behind the families a caller prefers.
 */
#include "mosswick/src/fonts/kit_fonts.h"

namespace mosswick {

const QStringList& kitFontFamilies()
{
    static const QStringList families{QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Arabic"),
                                      QStringLiteral("Noto Sans Bengali"), QStringLiteral("Noto Color Emoji")};
    return families;
}

void applyKitFontFamilies(QFont& font, const QStringList& first)
{
    font.setFamilies(first + kitFontFamilies());
}

} // namespace mosswick
