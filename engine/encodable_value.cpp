/*
 * Keeps map entries in a plain vector searched from the front, so inserting and finding take time
 * linear in the map's size. insert() keeps keys unique, which lets find() stop at the first match.
 * The value readers build on getIf(): a wrong type or an absent key gives a fallback instead of an
 * error.
 */
#include "engine/encodable_value.h"

namespace engine {

EncodableMap::EncodableMap() = default;

EncodableMap::EncodableMap(std::initializer_list<Entry> entries)
{
    // Duplicate keys collapse through insert(): {a:1, b:2, a:3} becomes {a:3, b:2}.
    for (const auto& entry : entries) {
        insert(entry.first, entry.second);
    }
}

void EncodableMap::insert(EncodableValue key, EncodableValue value)
{
    for (auto& entry : _entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(std::move(key), std::move(value));
}

const EncodableValue* EncodableMap::find(const EncodableValue& key) const
{
    for (const auto& entry : _entries) {
        if (entry.first == key) {
            // Points into the vector, so a later insert() may invalidate it.
            return &entry.second;
        }
    }
    return nullptr;
}

const EncodableValue* EncodableMap::find(const QString& key) const
{
    for (const auto& entry : _entries) {
        const QString* text = entry.first.getIf<QString>();
        if (text && *text == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

bool operator==(const EncodableMap& a, const EncodableMap& b)
{
    // Order counts: {a:1, b:2} differs from {b:2, a:1}.
    return a._entries == b._entries;
}

bool EncodableValue::isTrue() const noexcept
{
    const bool* value = getIf<bool>();
    return value && *value;
}

QString EncodableValue::stringOr(const QString& fallback) const
{
    const QString* text = getIf<QString>();
    return text ? *text : fallback;
}

std::optional<std::int64_t> EncodableValue::integer() const noexcept
{
    if (const auto* small = getIf<std::int32_t>()) {
        return *small;
    }
    if (const auto* large = getIf<std::int64_t>()) {
        return *large;
    }
    return std::nullopt;
}

EncodableValue EncodableValue::member(const QString& key) const
{
    const EncodableMap* map = getIf<EncodableMap>();
    if (!map) {
        return {};
    }
    const EncodableValue* value = map->find(key);
    // An absent key and a stored null look the same to the caller.
    return value ? *value : EncodableValue();
}

} // namespace engine
