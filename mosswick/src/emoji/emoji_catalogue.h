#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace mosswick {

// The picker's categories in their order; the catalogue uses the same enumeration.
// `recent` never holds dataset entries: the picker fills it from the recently picked
// emoji, and the dataset skips a catalogue's recent category.
enum class EmojiCategory
{
    recent,
    smileys,
    animals,
    foods,
    activities,
    travel,
    objects,
    symbols,
    flags,
};

// One emoji of a catalogue set. The text is the English name in the default set and
// " | "-separated keywords in a keyword set.
struct CatalogueEmoji
{
    QString emoji;
    QString text;
    bool hasSkinTone = false;
};

struct CatalogueCategoryList
{
    EmojiCategory category = EmojiCategory::smileys;
    QList<CatalogueEmoji> emoji;
};

using CatalogueSet = QList<CatalogueCategoryList>;

// Everything the emoji dataset is built from: the default set with names, the English
// keyword set and keyword sets of further languages in a fixed order.
struct EmojiCatalogue
{
    CatalogueSet defaultSet;
    CatalogueSet englishKeywords;
    QList<std::pair<QString, CatalogueSet>> localizedKeywords;
};

// Languages of the compiled-in catalogue's keyword sets, in their order.
inline constexpr std::array<const char*, 4> kCatalogueKeywordLanguages{"ru", "es", "fr", "pt"};

// The compiled-in catalogue (Unicode's emoji list with CLDR's keywords), built on first
// use and kept for the process's lifetime.
[[nodiscard]] const EmojiCatalogue& builtInEmojiCatalogue();

// The form of a plain catalogue emoji with one skin tone throughout (modifier 0 = light
// ... 4 = dark), as the data lists it; none for an emoji without toned forms.
[[nodiscard]] std::optional<QString> catalogueToneForm(const QString& emoji, int modifierIndex);

} // namespace mosswick
