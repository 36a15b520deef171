#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The constant tables behind the generated catalogue and the few operations
// that turn them into texts. Each language's table is built at compile time
// from the catalogue's tables (scripts/catalogue.py); nothing here is looked up
// by a key's name.
namespace app::detail {

// A fixed text in static storage, null-terminated, `size` UTF-16 units long.
struct TextRef
{
    const char16_t* data = nullptr;
    std::int32_t size = 0;
};

template <std::size_t N> [[nodiscard]] constexpr TextRef text(const char16_t (&literal)[N]) noexcept
{
    return {literal, static_cast<std::int32_t>(N - 1)};
}

// One segment of a message: the value of parameter `parameter` (counted from 0 in
// the key's order) or, when `parameter` is negative, the fixed `text`.
struct MessageSegment
{
    std::int32_t parameter = -1;
    TextRef text;
};

// The segments [first, first + count) of a language's segment table.
struct MessageRange
{
    std::int32_t first = 0;
    std::int32_t count = 0;
};

// A plural key's forms, in the order zero, one, two, few, many, other: the index
// of each form's message, or -1 where the language has no such form.
struct PluralForms
{
    std::array<std::int32_t, 6> message{-1, -1, -1, -1, -1, -1};
};

struct CatalogueTable
{
    const TextRef* plain;           // by plain key
    const MessageSegment* segments; // referenced by the messages
    const MessageRange* messages;   // by key with values, then every plural form
    const PluralForms* plurals;     // by plural key
};

// The plain text `index` as a QString over the static data (no copy).
[[nodiscard]] QString plainText(const CatalogueTable& table, std::int32_t index);

// Message `index` with each placeholder replaced by its value, unchanged.
[[nodiscard]] QString formatMessage(const CatalogueTable& table, std::int32_t index,
                                    std::initializer_list<QStringView> values);

// The form of plural key `index` that `count` selects under the plural rules of
// `languageCode`, with its placeholders replaced.
[[nodiscard]] QString formatPlural(const CatalogueTable& table, const QString& languageCode, std::int32_t index,
                                   std::int64_t count, std::initializer_list<QStringView> values);

} // namespace app::detail
