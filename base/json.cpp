/*
 * Turns UTF-8 text into Json values and back, and reads or writes single members with their type
 * checked. Text runs through an event parser into BoundedBuilder, which stops at the nesting
 * limit; parseJsonBounded turns the failure recorded there into a JsonSyntaxError, and the two
 * other parse functions only change how that error reaches the caller. The getters share one
 * lookup that treats a null member as missing, and are layered: the opt forms check the type,
 * while the Or and require forms decide what absence means.
 */
#include "base/json.h"

#include <vector>

namespace base {

namespace {

QString memberText(const char* member)
{
    return QString::fromUtf8(member);
}

// Marked noreturn so that a getter such as optInt64 may end with this call and no return
// statement.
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
    // Points into `object` itself, so it holds only while that object lives and gains or loses no
    // members: an ordered object keeps its members in a vector, which may move them.
    return &*it;
}

// Builds the value from the parser's events as nlohmann's own builder does,
// refusing the first array or object past kMaxJsonDepth before it is built.
// (nlohmann's callback parser would do the same, but it scans every array
// again at the end of each object inside it: quadratic in a long list.)
class BoundedBuilder final : public Json::json_sax_t
{
public:
    enum class Failure
    {
        None,
        TooDeep,
        Syntax,
        OutOfRange,
        Other,
    };

    // Moves the value out, so it is meant for one call, after sax_parse has returned true.
    [[nodiscard]] Json take() { return std::move(_root); }
    [[nodiscard]] Failure failure() const noexcept { return _failure; }
    [[nodiscard]] std::size_t position() const noexcept { return _position; }

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override
    {
        // Inserts the member as null and remembers its address for the value event that follows. A
        // repeated name finds the existing member, so in {"a":1,"b":2,"a":3} the last value wins
        // and `a` keeps its first place. The address is not needed after that value, as another
        // key event comes before the next one in the same object.
        _member = &(*_open.back())[std::move(name)];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    // The parser calls this for errors in the text, not when `open` stops it by returning false,
    // so TooDeep is not overwritten here.
    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) override
    {
        _position = position;
        if (dynamic_cast<const Json::parse_error*>(&error) != nullptr) {
            _failure = Failure::Syntax;
        } else if (dynamic_cast<const Json::out_of_range*>(&error) != nullptr) {
            _failure = Failure::OutOfRange;
        } else {
            _failure = Failure::Other;
        }
        return false;
    }

private:
    // Where a value goes: the root, the end of the open array, or the member
    // just named in the open object.
    Json* place(Json value)
    {
        // With no container open the value is the document itself, either a scalar or the
        // outermost container.
        if (_open.empty()) {
            _root = std::move(value);
            return &_root;
        }
        Json& container = *_open.back();
        if (container.is_array()) {
            // Growing the array may move its earlier elements, but those are finished and nothing
            // in `_open` points at them; the containers on the stack stay where they are.
            container.push_back(std::move(value));
            return &container.back();
        }
        *_member = std::move(value);
        return _member;
    }
    bool put(Json value)
    {
        (void)place(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        // The size counts the containers around the new one. With a limit of 64, the 64th level
        // sees 63 and is opened; the 65th sees 64 and is refused, and returning false ends the
        // parse.
        if (_open.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
            _failure = Failure::TooDeep;
            return false;
        }
        // The empty container goes into its parent first and the stack keeps its address there, so
        // later events fill it in place and closing it is a mere pop.
        _open.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        _open.pop_back();
        return true;
    }

    Json _root;
    // The containers still open, outermost first. The pointers own nothing: they lead to `_root`
    // or into it.
    std::vector<Json*> _open;
    Json* _member = nullptr;
    Failure _failure = Failure::None;
    std::size_t _position = 0;
};

} // namespace

Json parseJsonBounded(QByteArrayView utf8)
{
    BoundedBuilder builder;
    bool parsed = false;
    try {
        // Parsing is strict by default: text after the first complete value, as in `{} x`, is an
        // error, and so is empty input.
        parsed = Json::sax_parse(utf8.begin(), utf8.end(), &builder);
    } catch (const Json::exception&) {
        // A library exception that did not arrive through parse_error leaves Failure::None and
        // ends in the general message below.
        parsed = false;
    }
    if (parsed) {
        return builder.take();
    }
    // nlohmann's own messages quote the text they stopped at.
    switch (builder.failure()) {
    case BoundedBuilder::Failure::TooDeep:
        throw JsonSyntaxError(QStringLiteral("nesting deeper than ") + QString::number(kMaxJsonDepth) +
                              QStringLiteral(" levels"));
    case BoundedBuilder::Failure::Syntax:
        throw JsonSyntaxError(QStringLiteral("syntax error at byte ") +
                              QString::number(qulonglong(builder.position())));
    case BoundedBuilder::Failure::OutOfRange:
        throw JsonSyntaxError(QStringLiteral("number out of range"));
    case BoundedBuilder::Failure::None:
    case BoundedBuilder::Failure::Other:
        break;
    }
    throw JsonSyntaxError(QStringLiteral("malformed JSON"));
}

std::optional<Json> tryParseJsonBounded(QByteArrayView utf8)
{
    try {
        return parseJsonBounded(utf8);
    } catch (const JsonSyntaxError&) {
        return std::nullopt;
    }
}

Json parseJson(QByteArrayView utf8, const QString& what)
{
    try {
        return parseJsonBounded(utf8);
    } catch (const JsonSyntaxError&) {
        // The reason and byte position are dropped here; only the caller's name for the input is
        // reported.
        throw FormatError(QStringLiteral("Invalid JSON in ") + what);
    }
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
    // A default Json is null, so the array is made explicitly: an empty list becomes [].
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
        // The parser stores non-negative integers as unsigned. 9223372036854775807 still fits,
        // while 9223372036854775808 would turn negative in the conversion below, so it is refused.
        // A number such as 3.0 is a float and gets the "an integer" error instead.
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
    // Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992.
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
    // A present but empty array gives an empty list rather than nothing, so stringListOr returns
    // it and not the fallback.
    QStringList out;
    out.reserve(static_cast<qsizetype>(v->size()));
    for (const Json& item : *v) {
        // One item of another type, null included, fails the whole list; no partial list is
        // returned.
        if (!item.is_string()) {
            wrongType(name, "a list of strings");
        }
        out.append(toQString(item.get_ref<const std::string&>()));
    }
    return out;
}

// The result points into `object` and is valid only as long as that value lives unchanged.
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

// The fallback covers absence only: a member of the wrong type still throws, and an empty string
// is returned as it is.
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

// An empty string counts as present, so callers that need text must check for it themselves.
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

// Replaces a member of this name where it stands, or appends it. A null `object` becomes an object
// through operator[]; on other types the library throws its own exception, not FormatError.
void putString(Json& object, const char* name, const QString& value)
{
    object[name] = value.toStdString();
}

// Skipping does not remove: a value already stored under this name stays when the new one is
// empty.
void putStringIfNotEmpty(Json& object, const char* name, const QString& value)
{
    if (!value.isEmpty()) {
        putString(object, name, value);
    }
}

// A string that is present but empty is written, which putStringIfNotEmpty would leave out.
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

// A present 0 is written, so it can be told apart from an absent number when read back.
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
