#include "base/json.h"

namespace base {

namespace {

QString memberText(const char* member)
{
    return QString::fromUtf8(member);
}

[[noreturn]] void wrongType(const char* member, const char* expected)
{
    throw FormatError(memberText(member) + QStringLiteral(": expected ") + QString::fromLatin1(expected));
}

// The member, or nullptr when it is missing or null. Throws unless `object` is an object.
const Json* member(const Json& object, const char* name)
{
    if (!object.is_object()) {
        throw FormatError(QStringLiteral("Expected a JSON object"));
    }
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

} // namespace

Json parseJson(QByteArrayView utf8, const QString& what)
{
    Json value = Json::parse(utf8.begin(), utf8.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        throw FormatError(QStringLiteral("Invalid JSON in ") + what);
    }
    return value;
}

QByteArray dumpJson(const Json& value)
{
    // Invalid UTF-8 in a string is replaced rather than thrown on: a text taken
    // from outside must never make a writer fail half-way.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return {text.data(), static_cast<qsizetype>(text.size())};
}

QString dumpJsonString(const Json& value)
{
    return QString::fromUtf8(dumpJson(value));
}

Json toJson(const QStringList& list)
{
    Json array = Json::array();
    for (const QString& s : list) {
        array.push_back(s.toStdString());
    }
    return array;
}

std::optional<QString> optString(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        wrongType(name, "a string");
    }
    return toQString(v->get_ref<const std::string&>());
}

std::optional<std::int64_t> optInt64(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            wrongType(name, "a 64-bit integer");
        }
        return v->get<std::int64_t>();
    }
    wrongType(name, "an integer");
}

std::optional<bool> optBool(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        wrongType(name, "a boolean");
    }
    return v->get<bool>();
}

std::optional<double> optDouble(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        wrongType(name, "a number");
    }
    return v->get<double>();
}

std::optional<QStringList> optStringList(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_array()) {
        wrongType(name, "a list of strings");
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(v->size()));
    for (const Json& item : *v) {
        if (!item.is_string()) {
            wrongType(name, "a list of strings");
        }
        out.append(toQString(item.get_ref<const std::string&>()));
    }
    return out;
}

const Json* optObject(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (v && !v->is_object()) {
        wrongType(name, "an object");
    }
    return v;
}

const Json* optArray(const Json& object, const char* name)
{
    const Json* v = member(object, name);
    if (v && !v->is_array()) {
        wrongType(name, "a list");
    }
    return v;
}

QString stringOr(const Json& object, const char* name, const QString& fallback)
{
    return optString(object, name).value_or(fallback);
}

std::int64_t int64Or(const Json& object, const char* name, std::int64_t fallback)
{
    return optInt64(object, name).value_or(fallback);
}

bool boolOr(const Json& object, const char* name, bool fallback)
{
    return optBool(object, name).value_or(fallback);
}

double doubleOr(const Json& object, const char* name, double fallback)
{
    return optDouble(object, name).value_or(fallback);
}

QStringList stringListOr(const Json& object, const char* name, const QStringList& fallback)
{
    return optStringList(object, name).value_or(fallback);
}

QString requireString(const Json& object, const char* name)
{
    auto v = optString(object, name);
    if (!v) {
        throw FormatError(memberText(name) + QStringLiteral(": missing"));
    }
    return *v;
}

std::int64_t requireInt64(const Json& object, const char* name)
{
    auto v = optInt64(object, name);
    if (!v) {
        throw FormatError(memberText(name) + QStringLiteral(": missing"));
    }
    return *v;
}

void putString(Json& object, const char* name, const QString& value)
{
    object[name] = value.toStdString();
}

void putStringIfNotEmpty(Json& object, const char* name, const QString& value)
{
    if (!value.isEmpty()) {
        putString(object, name, value);
    }
}

void putOptString(Json& object, const char* name, const std::optional<QString>& value)
{
    if (value) {
        putString(object, name, *value);
    }
}

void putBoolIfTrue(Json& object, const char* name, bool value)
{
    if (value) {
        object[name] = true;
    }
}

void putInt64IfNotZero(Json& object, const char* name, std::int64_t value)
{
    if (value != 0) {
        object[name] = value;
    }
}

void putOptInt64(Json& object, const char* name, const std::optional<std::int64_t>& value)
{
    if (value) {
        object[name] = *value;
    }
}

void putStringListIfNotEmpty(Json& object, const char* name, const QStringList& value)
{
    if (!value.isEmpty()) {
        object[name] = toJson(value);
    }
}

void requireObject(const Json& value, const QString& what)
{
    if (!value.is_object()) {
        throw FormatError(what + QStringLiteral(": expected an object"));
    }
}

} // namespace base
