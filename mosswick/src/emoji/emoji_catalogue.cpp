/*
 * Turns a compiled-in table of emoji rows into the catalogue's name and keyword sets and into a
 * lookup of skin tone forms. Both are built separately from the same rows, each on the first call
 * that needs it, and then kept.
 */
#include "mosswick/src/emoji/emoji_catalogue.h"

#include <QHash>
#include <QStringList>

#include <array>
#include <cstddef>

namespace mosswick {
namespace {

// One table row. A null keyword text leaves the emoji out of that language's set, and null
// toneForms means it has no toned forms.
struct CatalogueRow
{
    EmojiCategory category;
    const char* emoji;
    const char* name;
    bool hasSkinTone;
    std::array<const char*, 5> keywords; // en, ru, es, fr, pt
    const char* toneForms;               // five forms, light to dark, separated by spaces
};

constexpr CatalogueRow kRows[] = {
#include "mosswick/src/emoji/emoji_catalogue_table.inc"
};

constexpr int kToneCount = 5;

// A row's keywords are English first, then kCatalogueKeywordLanguages.
constexpr auto& kLocalizedLanguages = kCatalogueKeywordLanguages;

// Appends to the set's list of the category, opening a new list when the category changes.
void append(CatalogueSet& set, EmojiCategory category, CatalogueEmoji emoji)
{
    // Compares with the last list alone, so rows of one category must stand together in the table;
    // a category that came back later would open a second list.
    if (set.isEmpty() || set.constLast().category != category) {
        set.append(CatalogueCategoryList{category, {}});
    }
    set.last().emoji.append(std::move(emoji));
}

EmojiCatalogue buildCatalogue()
{
    EmojiCatalogue catalogue;
    catalogue.localizedKeywords.reserve(static_cast<qsizetype>(kLocalizedLanguages.size()));
    // Each language gets its set up front, even if it stays empty, so that position i in the list
    // matches language i below.
    for (const char* language : kLocalizedLanguages) {
        catalogue.localizedKeywords.append({QString::fromLatin1(language), CatalogueSet{}});
    }
    for (const CatalogueRow& row : kRows) {
        const QString emoji = QString::fromUtf8(row.emoji);
        append(catalogue.defaultSet, row.category, {emoji, QString::fromUtf8(row.name), row.hasSkinTone});
        if (row.keywords[0] != nullptr) {
            append(catalogue.englishKeywords, row.category,
                   {emoji, QString::fromUtf8(row.keywords[0]), row.hasSkinTone});
        }
        for (std::size_t i = 0; i < kLocalizedLanguages.size(); ++i) {
            // Shifted by one because slot 0 is English: "ru" at i = 0 reads slot 1 and "pt" at i =
            // 3 reads slot 4.
            if (const char* text = row.keywords[i + 1]; text != nullptr) {
                append(catalogue.localizedKeywords[static_cast<qsizetype>(i)].second, row.category,
                       {emoji, QString::fromUtf8(text), row.hasSkinTone});
            }
        }
    }
    return catalogue;
}

QHash<QString, QStringList> buildToneForms()
{
    QHash<QString, QStringList> forms;
    for (const CatalogueRow& row : kRows) {
        if (row.toneForms != nullptr) {
            forms.insert(QString::fromUtf8(row.emoji), QString::fromUtf8(row.toneForms).split(u' '));
        }
    }
    return forms;
}

} // namespace

const EmojiCatalogue& builtInEmojiCatalogue()
{
    static const EmojiCatalogue catalogue = buildCatalogue();
    return catalogue;
}

std::optional<QString> catalogueToneForm(const QString& emoji, int modifierIndex)
{
    static const QHash<QString, QStringList> forms = buildToneForms();
    // Checked before the lookup: 0 to 4 are valid, and -1 or 5 gives no form.
    if (modifierIndex < 0 || modifierIndex >= kToneCount) {
        return std::nullopt;
    }
    const auto found = forms.constFind(emoji);
    // A row that does not list exactly five forms counts as having none, which keeps at() within
    // bounds.
    if (found == forms.constEnd() || found->size() != kToneCount) {
        return std::nullopt;
    }
    return found->at(modifierIndex);
}

} // namespace mosswick
