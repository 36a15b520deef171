#pragma once

#include "base/errors.h"
#include "base/json_fwd.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Parsing, writing and typed access for base::Json (base/json_fwd.h).
namespace base {

// The deepest nesting of arrays and objects taken from outside or stored JSON.
// Copying, comparing and writing a value recurse once per level, and one line
// holds tens of thousands of levels; no format of ours nests beyond a handful.
inline constexpr int kMaxJsonDepth = 64;

// JSON text that does not parse, nests deeper than kMaxJsonDepth or holds a
// number that does not fit. The message says what failed and where, never
// quoting the text.
QV_DECLARE_ERROR(JsonSyntaxError, FormatError)

// Parses UTF-8 JSON with its nesting bounded: the first array or object past
// kMaxJsonDepth stops the parser before it is built. Every failure of the JSON
// library ends as JsonSyntaxError. Every reader of outside or stored JSON parses
// through this; its time grows with the text's length alone.
[[nodiscard]] Json parseJsonBounded(QByteArrayView utf8);
// parseJsonBounded for readers that treat any failure as "no value".
[[nodiscard]] std::optional<Json> tryParseJsonBounded(QByteArrayView utf8);

// parseJsonBounded, failing with FormatError "Invalid JSON in <what>"; the text
// never quotes the input, which may hold a password.
[[nodiscard]] Json parseJson(QByteArrayView utf8, const QString& what);
// Compact UTF-8 text (no spaces, non-ASCII written as is).
[[nodiscard]] QByteArray dumpJson(const Json& value);
[[nodiscard]] QString dumpJsonString(const Json& value);

[[nodiscard]] inline Json toJson(const QString& s) { return Json(s.toStdString()); }
[[nodiscard]] inline QString toQString(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
[[nodiscard]] Json toJson(const QStringList& list);

// Typed getters. The `opt` forms return nothing when the member is missing or
// null, and throw FormatError "<member>: expected <type>" when it has another
// type. The `Or` forms return the fallback when it is missing or null.
// `object` must be a JSON object; anything else throws FormatError.
[[nodiscard]] std::optional<QString> optString(const Json& object, const char* member);
[[nodiscard]] std::optional<std::int64_t> optInt64(const Json& object, const char* member);
[[nodiscard]] std::optional<bool> optBool(const Json& object, const char* member);
[[nodiscard]] std::optional<double> optDouble(const Json& object, const char* member); // integers too
[[nodiscard]] std::optional<QStringList> optStringList(const Json& object, const char* member);
[[nodiscard]] const Json* optObject(const Json& object, const char* member);
[[nodiscard]] const Json* optArray(const Json& object, const char* member);

[[nodiscard]] QString stringOr(const Json& object, const char* member, const QString& fallback = {});
[[nodiscard]] std::int64_t int64Or(const Json& object, const char* member, std::int64_t fallback = 0);
[[nodiscard]] bool boolOr(const Json& object, const char* member, bool fallback = false);
[[nodiscard]] double doubleOr(const Json& object, const char* member, double fallback = 0);
[[nodiscard]] QStringList stringListOr(const Json& object, const char* member, const QStringList& fallback = {});

// Required members: throw FormatError "<member>: missing" when absent.
[[nodiscard]] QString requireString(const Json& object, const char* member);
[[nodiscard]] std::int64_t requireInt64(const Json& object, const char* member);

// Writers that leave out a member holding its default.
void putString(Json& object, const char* member, const QString& value); // always written
void putStringIfNotEmpty(Json& object, const char* member, const QString& value);
void putOptString(Json& object, const char* member, const std::optional<QString>& value);
void putBoolIfTrue(Json& object, const char* member, bool value);
void putInt64IfNotZero(Json& object, const char* member, std::int64_t value);
void putOptInt64(Json& object, const char* member, const std::optional<std::int64_t>& value);
void putStringListIfNotEmpty(Json& object, const char* member, const QStringList& value);

// Throws FormatError "<what>: expected an object" unless `value` is an object.
void requireObject(const Json& value, const QString& what);

} // namespace base
