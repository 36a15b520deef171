/*
 * Turns the JSON text of a passkey creation or sign-in into a typed request, or throws. Both
 * public parse functions run a parser inside withTypedFailures; the parser bounds and parses the
 * text through parseRequestObject, then reads one member after another. Members differ in
 * strictness: a required text is refused when missing, an optional text may be absent but not of
 * another type, and a credential list skips entries it cannot use. The checks run in a fixed
 * order, so a request with several problems reports the first. No state is kept between calls.
 */
#include "hollin/src/webauthn_request.h"

#include "hollin/src/webauthn.h"

#include "base/json.h"

#include <QByteArray>

#include <utility>

namespace hollin {

namespace {

using base::Json;

// Being noreturn, it lets functions such as resolveRpId end in a refusal without a value to
// return.
[[noreturn]] void refuse(QStringView name, QStringView message)
{
    throw WebAuthnRequestException(name.toString(), message.toString());
}

// The request's top-level object. The description of a failed parse never
// quotes the request.
Json parseRequestObject(const QString& json)
{
    const QByteArray utf8 = json.toUtf8();
    // The bound counts UTF-8 bytes, not QString's UTF-16 units: 600,000 two-byte characters make
    // 1,200,000 bytes and are refused, though the text has fewer than 1,048,576 units.
    if (utf8.size() > kMaxRequestBytes) {
        refuse(kDomTypeError, kRequestTooLarge);
    }
    Json value;
    try {
        value = base::parseJsonBounded(utf8);
    } catch (const base::JsonSyntaxError& e) {
        refuse(kDomTypeError, QString(kBadJsonPrefix.toString() + e.message()));
    }
    // This stands outside the try, so valid JSON that is no object, such as a list, ends in the
    // plain format failure and not in a TypeError.
    base::requireObject(value, QStringLiteral("request"));
    return value;
}

// Runs a parser so that no failure of the JSON library escapes it: each one
// ends as the passkey code's own error, which the window passes on.
template <typename Parse> auto withTypedFailures(Parse parse)
{
    try {
        // Refusals and base::FormatError pass through unchanged; only the JSON library's own
        // exceptions are translated.
        return parse();
    } catch (const Json::exception&) {
        refuse(kDomTypeError, QString(kBadJsonPrefix.toString() + QStringLiteral("unexpected value")));
    }
}

// A member that must be a text or null; another type is a plain format failure.
std::optional<QString> textOrNull(const Json& object, const char* member)
{
    return base::optString(object, member);
}

// The normalised id of the text, or nothing when it is empty once trimmed.
std::optional<QString> nonEmptyRpId(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString normalised = webauthn::normalizeRpId(*text);
    if (normalised.isEmpty()) {
        return std::nullopt;
    }
    return normalised;
}

// Both ids are judged after normalisation. A named id of blanks trims to nothing and gives way to
// the fallback, while " ABC " wins as "abc". Refuses with `missing` when neither leaves any text.
QString resolveRpId(const std::optional<QString>& named, const std::optional<QString>& fallback, QStringView missing)
{
    if (std::optional<QString> id = nonEmptyRpId(named)) {
        return *id;
    }
    if (std::optional<QString> id = nonEmptyRpId(fallback)) {
        return *id;
    }
    refuse(kDomTypeError, missing);
}

// A member that is tested rather than typed: anything but a non-empty text is missing.
QString requiredText(const Json& object, const char* member, QStringView missing)
{
    const auto it = object.find(member);
    // The order of the tests matters: end() must not be dereferenced, and get_ref throws on a
    // value that is no string.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        refuse(kDomTypeError, missing);
    }
    return base::toQString(it->get_ref<const std::string&>());
}

// A member that is absent or no array reads as an empty list, which for a sign-in means no
// restriction (see allows).
QList<PasskeyDescriptor> descriptorsOf(const Json& request, const char* member)
{
    QList<PasskeyDescriptor> out;
    const auto list = request.find(member);
    if (list == request.end() || !list->is_array()) {
        return out;
    }
    // Counted as sent, before entries are skipped or copied: 4096 pass, 4097 are refused.
    if (static_cast<qsizetype>(list->size()) > kMaxCredentialDescriptors) {
        refuse(kDomTypeError, kTooManyCredentials);
    }
    for (const Json& entry : *list) {
        if (!entry.is_object()) {
            continue;
        }
        const auto id = entry.find("id");
        if (id != entry.end() && id->is_string()) {
            out.append(PasskeyDescriptor{base::toQString(id->get_ref<const std::string&>())});
        }
    }
    return out;
}

// True unless the relying party lists numeric algorithms and ES256 is not among them.
bool acceptsEs256(const Json& request)
{
    const auto params = request.find("pubKeyCredParams");
    if (params == request.end() || !params->is_array()) {
        return true;
    }
    // Tells a list without numeric algorithms, which is accepted, from one that names only others:
    // [] passes, [{"alg": -8}] does not.
    bool anyNumeric = false;
    for (const Json& entry : *params) {
        if (!entry.is_object()) {
            continue;
        }
        const auto alg = entry.find("alg");
        if (alg == entry.end() || !alg->is_number()) {
            continue;
        }
        anyNumeric = true;
        // A float is compared as one, so -7.0 counts. An unsigned value is ruled out before the
        // conversion, because 18446744073709551609 read as a signed 64-bit number would turn into
        // -7.
        const bool es256 = alg->is_number_float() ? alg->get<double>() == double(webauthn::kCoseAlgorithmEs256)
                                                  : !alg->is_number_unsigned() &&
                                                        alg->get<std::int64_t>() == webauthn::kCoseAlgorithmEs256;
        if (es256) {
            return true;
        }
    }
    return !anyNumeric;
}

PasskeyCreationRequest parseCreation(const QString& json, const std::optional<QString>& fallbackRpId)
{
    const Json request = parseRequestObject(json);
    // These iterators point into `request`, which has to stay alive and unchanged while they are
    // used.
    const auto rp = request.find("rp");
    const auto user = request.find("user");
    if (rp == request.end() || !rp->is_object() || user == request.end() || !user->is_object()) {
        refuse(kDomTypeError, kRpUserMissing);
    }
    PasskeyCreationRequest out;
    // An absent or null rp.id leads to the fallback; a number there is a format failure even when
    // a fallback exists.
    out.rpId = resolveRpId(textOrNull(*rp, "id"), fallbackRpId, kRpIdMissingInCreation);
    if (!acceptsEs256(request)) {
        refuse(kDomNotSupportedError, kEs256NotAccepted);
    }
    out.challenge = requiredText(request, "challenge", kChallengeMissing);
    out.userId = requiredText(*user, "id", kUserIdMissing);
    out.rpName = textOrNull(*rp, "name").value_or(QString());
    out.userName = textOrNull(*user, "name").value_or(QString());
    out.userDisplayName = textOrNull(*user, "displayName").value_or(QString());
    out.excludeCredentials = descriptorsOf(request, "excludeCredentials");
    return out;
}

// Here the relying-party id is a top-level text, where a creation nests it under "rp". No user or
// algorithm is read.
PasskeyAssertionRequest parseAssertion(const QString& json, const std::optional<QString>& fallbackRpId)
{
    const Json request = parseRequestObject(json);
    PasskeyAssertionRequest out;
    out.rpId = resolveRpId(textOrNull(request, "rpId"), fallbackRpId, kRpIdMissingInAssertion);
    out.challenge = requiredText(request, "challenge", kChallengeMissing);
    out.allowCredentials = descriptorsOf(request, "allowCredentials");
    return out;
}

} // namespace

WebAuthnRequestException::WebAuthnRequestException(QString name, QString message)
    : base::Error(std::move(message)), _name(std::move(name))
{}

WebAuthnRequestException::~WebAuthnRequestException() = default;

QString WebAuthnRequestException::toString() const
{
    return _name + QStringLiteral(": ") + message();
}

PasskeyCreationRequest PasskeyCreationRequest::parse(const QString& json, const std::optional<QString>& fallbackRpId)
{
    // Capturing by reference holds because withTypedFailures calls the lambda before it returns.
    return withTypedFailures([&]() { return parseCreation(json, fallbackRpId); });
}

PasskeyAssertionRequest PasskeyAssertionRequest::parse(const QString& json, const std::optional<QString>& fallbackRpId)
{
    return withTypedFailures([&]() { return parseAssertion(json, fallbackRpId); });
}

bool PasskeyAssertionRequest::allows(QStringView credentialId) const
{
    if (allowCredentials.isEmpty()) {
        return true;
    }
    for (const PasskeyDescriptor& allowed : allowCredentials) {
        if (allowed.id == credentialId) {
            return true;
        }
    }
    return false;
}

} // namespace hollin
