#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;

// A map of values in insertion order. Keys are values too; inserting an existing
// key replaces its value in place.
class EncodableMap final
{
public:
    using Entry = std::pair<EncodableValue, EncodableValue>;

    EncodableMap();
    EncodableMap(std::initializer_list<Entry> entries);

    void insert(EncodableValue key, EncodableValue value);
    [[nodiscard]] const EncodableValue* find(const EncodableValue& key) const;
    // The value under a text key, or nullptr.
    [[nodiscard]] const EncodableValue* find(const QString& key) const;
    // Defined below EncodableValue: the entries' type is incomplete here.
    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool isEmpty() const noexcept;
    [[nodiscard]] std::vector<Entry>::const_iterator begin() const;
    [[nodiscard]] std::vector<Entry>::const_iterator end() const;

    friend bool operator==(const EncodableMap& a, const EncodableMap& b);

private:
    std::vector<Entry> _entries;
};

// One value of the standard message codec: null, bool, 32-bit and 64-bit
// integers, double, text, bytes, lists and maps. The three number types stay
// distinct: int32 1, int64 1 and 1.0 are three different values. Values cross
// between the program and the application as copies.
class EncodableValue final
{
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, QString, QByteArray,
                                 EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(bool value) : _value(value) {}
    EncodableValue(std::int32_t value) : _value(value) {}
    EncodableValue(std::int64_t value) : _value(value) {}
    EncodableValue(double value) : _value(value) {}
    EncodableValue(QString value) : _value(std::move(value)) {}
    EncodableValue(QByteArray value) : _value(std::move(value)) {}
    EncodableValue(EncodableList value) : _value(std::move(value)) {}
    EncodableValue(EncodableMap value) : _value(std::move(value)) {}
    // Qt's qint64 is long long, which is another type than std::int64_t here.
    template<typename T>
        requires(std::is_same_v<T, long long> && !std::is_same_v<long long, std::int64_t>)
    EncodableValue(T value) : _value(static_cast<std::int64_t>(value))
    {
    }
    // Anything else (C strings, long long, unsigned ...) would convert silently to
    // the wrong type, so it does not compile.
    template<typename T>
    EncodableValue(T) = delete;

    [[nodiscard]] bool isNull() const noexcept { return std::holds_alternative<std::monostate>(_value); }
    [[nodiscard]] bool isBool() const noexcept { return std::holds_alternative<bool>(_value); }
    [[nodiscard]] bool isInt32() const noexcept { return std::holds_alternative<std::int32_t>(_value); }
    [[nodiscard]] bool isInt64() const noexcept { return std::holds_alternative<std::int64_t>(_value); }
    [[nodiscard]] bool isDouble() const noexcept { return std::holds_alternative<double>(_value); }
    [[nodiscard]] bool isString() const noexcept { return std::holds_alternative<QString>(_value); }
    [[nodiscard]] bool isBytes() const noexcept { return std::holds_alternative<QByteArray>(_value); }
    [[nodiscard]] bool isList() const noexcept { return std::holds_alternative<EncodableList>(_value); }
    [[nodiscard]] bool isMap() const noexcept { return std::holds_alternative<EncodableMap>(_value); }

    template<typename T>
    [[nodiscard]] const T* getIf() const noexcept
    {
        return std::get_if<T>(&_value);
    }

    // Lenient readers for handlers: another type reads as the fallback.
    [[nodiscard]] bool isTrue() const noexcept; // only the boolean true
    [[nodiscard]] QString stringOr(const QString& fallback = {}) const;
    // A 32- or 64-bit integer as its value.
    [[nodiscard]] std::optional<std::int64_t> integer() const noexcept;
    // The value under a text key when this is a map; null otherwise.
    [[nodiscard]] EncodableValue member(const QString& key) const;

    [[nodiscard]] const Variant& variant() const noexcept { return _value; }

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a._value == b._value; }

private:
    Variant _value;
};

inline std::size_t EncodableMap::size() const noexcept
{
    return _entries.size();
}

inline bool EncodableMap::isEmpty() const noexcept
{
    return _entries.empty();
}

inline std::vector<EncodableMap::Entry>::const_iterator EncodableMap::begin() const
{
    return _entries.begin();
}

inline std::vector<EncodableMap::Entry>::const_iterator EncodableMap::end() const
{
    return _entries.end();
}

} // namespace engine
