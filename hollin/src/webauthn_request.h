#pragma once

#include "base/errors.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// The WebAuthn requests the program hands the passkey window, as JSON text in the
// shape of the WebAuthn options objects, turned into typed requests. Only what the
// authenticator depends on is checked; the rest is taken as given.
namespace hollin {

// The DOM error names the passkey code fails with; the window passes the name to
// the program, which picks the system's result by it.
inline constexpr QStringView kDomTypeError = u"TypeError";
inline constexpr QStringView kDomNotSupportedError = u"NotSupportedError";
inline constexpr QStringView kDomInvalidStateError = u"InvalidStateError";
inline constexpr QStringView kDomNotAllowedError = u"NotAllowedError";
inline constexpr QStringView kDomUnknownError = u"UnknownError";

// The messages of the parsers' refusals.
inline constexpr QStringView kBadJsonPrefix = u"bad JSON: ";
inline constexpr QStringView kRpUserMissing = u"rp/user missing";
inline constexpr QStringView kRpIdMissingInCreation = u"rp.id missing";
inline constexpr QStringView kEs256NotAccepted = u"ES256 not accepted by RP";
inline constexpr QStringView kChallengeMissing = u"challenge missing";
inline constexpr QStringView kUserIdMissing = u"user.id missing";
inline constexpr QStringView kRpIdMissingInAssertion = u"rpId missing";
// The program's requests stay far below these; anything larger is refused before
// it is parsed or held.
inline constexpr QStringView kRequestTooLarge = u"request too large";
inline constexpr QStringView kTooManyCredentials = u"too many credentials";

// Bounds of a request: its UTF-8 size, and the entries of one credential list.
inline constexpr qsizetype kMaxRequestBytes = 1024 * 1024;
inline constexpr qsizetype kMaxCredentialDescriptors = 4096;

// A passkey failure: a DOM error name and a message. The message never quotes the
// request.
class WebAuthnRequestException final : public base::Error
{
public:
    WebAuthnRequestException(QString name, QString message);
    ~WebAuthnRequestException() override;

    [[nodiscard]] const QString& name() const noexcept { return _name; }
    // "<name>: <message>".
    [[nodiscard]] QString toString() const override;

    void raise() const override { throw *this; }
    [[nodiscard]] WebAuthnRequestException* clone() const override { return new WebAuthnRequestException(*this); }

private:
    QString _name;
};

// One credential descriptor: the credential id text as the request gave it
// (base64url without padding when it comes from the program).
struct PasskeyDescriptor
{
    QString id;

    friend bool operator==(const PasskeyDescriptor&, const PasskeyDescriptor&) = default;
};

// A creation request. Made by parse: the relying-party id is normalised, the user
// id and the challenge are never empty; absent names are empty texts.
struct PasskeyCreationRequest
{
    QString rpId;
    QString rpName;
    QString userId;
    QString userName;
    QString userDisplayName;
    QString challenge;
    QList<PasskeyDescriptor> excludeCredentials; // in request order, duplicates kept

    // Throws WebAuthnRequestException for what the authenticator cannot serve, and
    // base::FormatError when the text is no JSON object or a member that must be a
    // text or null holds another type. `fallbackRpId` (the host of the request's
    // origin) is used only when the request names no relying party.
    [[nodiscard]] static PasskeyCreationRequest parse(const QString& json, const std::optional<QString>& fallbackRpId);

    friend bool operator==(const PasskeyCreationRequest&, const PasskeyCreationRequest&) = default;
};

// A sign-in request, made by parse like a creation request.
struct PasskeyAssertionRequest
{
    QString rpId;
    QString challenge;
    QList<PasskeyDescriptor> allowCredentials; // empty: any credential of the site

    [[nodiscard]] static PasskeyAssertionRequest parse(const QString& json, const std::optional<QString>& fallbackRpId);

    // Whether the list is empty or names `credentialId` exactly (case-sensitive, not decoded).
    [[nodiscard]] bool allows(QStringView credentialId) const;

    friend bool operator==(const PasskeyAssertionRequest&, const PasskeyAssertionRequest&) = default;
};

} // namespace hollin
