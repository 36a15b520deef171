#pragma once

#include <QString>

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace app {

// The CLDR plural categories, which also name the forms of a plural message.
enum class PluralCategory : std::uint8_t
{
    zero,
    one,
    two,
    few,
    many,
    other,
};

inline constexpr int kPluralCategoryCount = 6;

// The forms a plural message has, indexed by pluralIndex().
using PluralFormSet = std::bitset<kPluralCategoryCount>;

[[nodiscard]] constexpr std::size_t pluralIndex(PluralCategory category) noexcept
{
    return static_cast<std::size_t>(category);
}

// The CLDR plural category of the whole number `count` in the language
// `languageCode` ("ru"), by ICU's rules; other for a language ICU has no rules for.
[[nodiscard]] PluralCategory pluralCategory(const QString& languageCode, std::int64_t count);

// The form a plural message with `forms` shows for `count`: an exact 0, 1 or 2
// takes the form zero, one or two when the message has it; otherwise the CLDR
// category decides (two falling back to few), and a form the message lacks
// gives other. `forms` always holds other.
[[nodiscard]] PluralCategory choosePluralForm(const QString& languageCode, std::int64_t count,
                                              const PluralFormSet& forms);

} // namespace app
